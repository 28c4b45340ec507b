// The Usage kind: which hosts report software usage, and how apps are
// grouped into products.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/selector.h"
#include "spec/reading.h"

namespace qm::spec {

// Both name and match are required<>; match is a vector, so unlike a map it can hold repeated
// texts and keeps them in sequence.
struct Product {
  std::string name;
  std::vector<std::string> match;
  bool operator==(const Product&) const = default;
};

struct UsageApps {
  std::optional<std::string> unmapped;
  bool operator==(const UsageApps&) const = default;
};

// domains is required<> while idle_threshold is an optional text kept unparsed here.
struct UsageWeb {
  std::vector<std::string> domains;
  std::optional<std::string> idle_threshold;
  bool operator==(const UsageWeb&) const = default;
};

// port starts at 0 and is uint16_t, so it cannot hold a value above 65535; products starts as an
// empty list.
struct Usage {
  Selector selector;
  std::string interval;
  uint16_t port = 0;
  std::vector<Product> products;
  UsageApps apps;
  std::optional<UsageWeb> web;
  bool operator==(const Usage&) const = default;
};

template <>
struct RecordInfo<Product> {
  static constexpr std::string_view name = "Product";
  static constexpr Field<Product> fields[] = {
      required<&Product::name>("name"),
      required<&Product::match>("match"),
  };
};

template <>
struct RecordInfo<UsageApps> {
  static constexpr std::string_view name = "UsageApps";
  static constexpr Field<UsageApps> fields[] = {
      optional<&UsageApps::unmapped>("unmapped"),
  };
};

template <>
struct RecordInfo<UsageWeb> {
  static constexpr std::string_view name = "UsageWeb";
  static constexpr Field<UsageWeb> fields[] = {
      required<&UsageWeb::domains>("domains"),
      optional<&UsageWeb::idle_threshold>("idleThreshold"),
  };
};

// apps is a plain record written with WriteRule::Always, whereas web is a std::optional record
// registered through optional<>.
template <>
struct RecordInfo<Usage> {
  static constexpr std::string_view name = "Usage";
  static constexpr Field<Usage> fields[] = {
      required<&Usage::selector>("selector"),
      required<&Usage::interval>("interval"),
      required<&Usage::port>("port"),
      defaulted<&Usage::products>("products"),
      defaulted<&Usage::apps>("apps", WriteRule::Always),
      optional<&Usage::web>("web"),
  };
};

}  // namespace qm::spec
