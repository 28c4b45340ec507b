#include "spec/loader.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "toml/toml.h"

namespace qm::spec {
namespace {

Error load_error(std::string message, std::optional<uint32_t> line = std::nullopt, bool over_limit = false) {
  LoadError error{message, line, over_limit};
  return Error::with_payload(std::move(message), std::move(error));
}

// Depth-first, tables in ascending key order, so the first fault in that
// order is the one reported; `keys_` counts every key of the document.
// The parsed document is dropped afterwards, so its strings are moved into
// the tree rather than copied (the document is ours and not const; only the
// reader's accessor is).
class TreeBuilder {
 public:
  // False with `error()` set at the first fault.
  bool convert(toml::Value& value, int depth, Json& out) {
    if (depth > kMaxSpecDepth) return fail_limit(fmt::format("nesting deeper than {}", kMaxSpecDepth));
    switch (value.type()) {
      case toml::Type::string: {
        auto& text = const_cast<std::string&>(value.as_string());
        if (text.size() > kMaxSpecStringBytes)
          return fail_limit(fmt::format("string of {} bytes, the limit is {}", text.size(),
                                        kMaxSpecStringBytes));
        out = std::move(text);
        return true;
      }
      case toml::Type::integer: {
        int64_t number = value.as_integer();
        if (number >= 0)
          out = static_cast<uint64_t>(number);
        else
          out = number;
        return true;
      }
      case toml::Type::floating: {
        double number = value.as_float();
        if (!std::isfinite(number)) return fail("nan and inf are not allowed");
        out = number;
        return true;
      }
      case toml::Type::boolean:
        out = value.as_bool();
        return true;
      case toml::Type::date_time:
        return fail(fmt::format("datetime {} is not supported; quote it as a string",
                                value.as_date_time().rfc3339()));
      case toml::Type::array: {
        out = Json::array();
        auto& items = out.get_ref<Json::array_t&>();
        auto& source = value.as_array().items;
        items.resize(source.size());
        for (size_t i = 0; i < source.size(); ++i)
          if (!convert(source[i], depth + 1, items[i])) return false;
        return true;
      }
      case toml::Type::table:
        return convert_table(value.as_table(), depth, out);
    }
    return true;
  }

  const std::string& error() const { return error_; }
  bool over_limit() const { return over_limit_; }

 private:
  bool convert_table(toml::Table& source, int depth, Json& out) {
    // The entries in key order, on a stack shared by the whole walk so that
    // a table costs no allocation of its own.
    const size_t base = order_.size();
    for (toml::Entry& entry : source.entries()) order_.push_back(&entry);
    auto by_key = [](const toml::Entry* a, const toml::Entry* b) { return a->key < b->key; };
    if (!std::is_sorted(order_.begin() + base, order_.end(), by_key))
      std::sort(order_.begin() + base, order_.end(), by_key);
    out = Json::object();
    auto& table = out.get_ref<Json::object_t&>();
    for (size_t i = base; i < order_.size(); ++i) {
      if (++keys_ > kMaxSpecKeys) return fail_limit(fmt::format("more than {} keys", kMaxSpecKeys));
      toml::Entry* entry = order_[i];
      auto slot = table.emplace_hint(table.end(), entry->key, Json());
      if (!convert(entry->value, depth + 1, slot->second)) return false;
    }
    order_.resize(base);
    return true;
  }

  bool fail(std::string message) {
    error_ = std::move(message);
    return false;
  }
  bool fail_limit(std::string message) {
    over_limit_ = true;
    return fail(std::move(message));
  }

  size_t keys_ = 0;
  bool over_limit_ = false;
  std::vector<toml::Entry*> order_;
  std::string error_;
};

}  // namespace

Result<Json> load_spec_toml(std::string_view text) {
  if (text.size() > kMaxSpecFileBytes)
    return load_error(fmt::format("file is {} bytes, the limit is {}", text.size(), kMaxSpecFileBytes),
                      std::nullopt, true);
  auto document = toml::parse(text);
  if (!document.ok()) {
    const Error& error = document.error();
    const toml::ParseError* at = error.find<toml::ParseError>();
    if (!at) return load_error(error.message());
    size_t end = std::min(at->offset, text.size());
    auto line = static_cast<uint32_t>(std::count(text.begin(), text.begin() + end, '\n') + 1);
    return load_error(at->message, line);
  }
  return load_spec_table(std::move(document->root));
}

Result<Json> load_spec_table(toml::Table table) {
  toml::Value root(std::move(table));
  TreeBuilder builder;
  Json tree;
  if (!builder.convert(root, 0, tree)) return load_error(builder.error(), std::nullopt, builder.over_limit());
  return tree;
}

}  // namespace qm::spec
