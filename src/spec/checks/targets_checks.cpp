// The rules of target sets: where the targets come from, the Infoblox query
// when there is one, the bounds, and the attribute expressions, which are
// read against what the source offers.
#include <charconv>
#include <string>

#include "base/text.h"
#include "core/glob.h"
#include "core/selector.h"
#include "core/types.h"
#include "spec/checks/rule_helpers.h"
#include "spec/checks/rule_sets.h"
#include "spec/checks/targets_checks.h"

namespace qm::spec {
namespace {

// The inclusive upper bound for targets.max, whose lower bound is 1.
constexpr uint32_t kMaxTargets = 20000;
constexpr size_t kMaxExtattrNameBytes = 128;
constexpr size_t kMaxExtattrValueBytes = 256;
constexpr size_t kMaxViewBytes = 256;
constexpr size_t kMaxAttributeBytes = 63;

// Invalid covers both a connection together with hosts and a source with neither.
enum class SourceKind { Query, Push, Hosts, Invalid };

// Reported from validate_targets both with and without a connection.
const char kNotBoth[] =
    "source names a connection (with an Infoblox query or for pushes) or hosts, not both";
const char kNeedsObject[] =
    "query fields (networkView, networks, networkAttrs, name, dnsView) need an object";

// Any one of these fields counts. They are reported when there is no object to query.
bool has_query_fields(const TargetSource& s) {
  return s.network_view || !s.networks.empty() || !s.network_attrs.empty() || s.name || s.dns_view;
}

// [a-z][a-z0-9_]*, 1 to 63 bytes: attribute and column names.
bool is_column_name(std::string_view text) {
  // Uppercase and leading digits are refused, so "Site" fails on its first byte.
  if (text.empty() || text.size() > kMaxAttributeBytes || text.front() < 'a' || text.front() > 'z')
    return false;
  return text.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") == std::string_view::npos;
}

// A view is 1 to 256 bytes with no control character. Exactly 256 passes.
bool is_view(std::string_view text) {
  return !text.empty() && text.size() <= kMaxViewBytes && !has_control_char(text);
}

// One decimal number 0 to 255, without leading zeros.
bool is_octet(std::string_view text) {
  // A leading zero is refused unless the octet is the single digit "0". Three digits at most still
  // lets "256" reach the value bound.
  if (text.empty() || text.size() > 3 || (text.size() > 1 && text.front() == '0')) return false;
  unsigned value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Checking end against the text's end makes any non-digit, such as "+1" or " 1", a failure.
  return error == std::errc() && end == text.data() + text.size() && value <= 255;
}

bool is_ipv4_address(std::string_view text) {
  // 15 is the length of the longest dotted quad, 255.255.255.255.
  if (text.size() > 15) return false;
  for (int part = 0; part < 4; ++part) {
    // The first three parts end at a dot and the fourth runs to the end. "1.2.3.4.5" therefore
    // fails because its fourth part "4.5" is not an octet.
    const size_t dot = part < 3 ? text.find('.') : text.size();
    if (dot == std::string_view::npos || !is_octet(text.substr(0, dot))) return false;
    text.remove_prefix(part < 3 ? dot + 1 : dot);
  }
  return text.empty();
}

SourceKind source_kind(const TargetSource& s) {
  // Without a connection, only hosts with no object is valid. An object or missing hosts makes the
  // source Invalid.
  if (!s.connection) return !s.object && s.hosts ? SourceKind::Hosts : SourceKind::Invalid;
  if (s.hosts) return SourceKind::Invalid;
  return s.object ? SourceKind::Query : SourceKind::Push;
}

// Only called for the Query kind, so s.object is set here.
void check_query(std::string_view file, const TargetSource& s, Diagnostics& out) {
  const char code[] = "targets.query";
  if (*s.object == WapiObject::RecordHost) {
    if (s.network_view || !s.networks.empty() || !s.network_attrs.empty())
      report(out, file, code, "networkView, networks and networkAttrs are for ipv4address",
             "spec.source");
    if (!s.name)
      report(out, file, code, "record:host takes a name pattern", "spec.source");
    else if (auto glob = compile_glob(*s.name); !glob)
      report(out, file, code, "name " + quoted(*s.name) + ": " + glob.error().message(),
             "spec.source.name");
  } else {
    if (s.name || s.dns_view)
      report(out, file, code, "name and dnsView are for record:host", "spec.source");
    // Exactly one of the two is required: both empty and both non-empty are reported with the same
    // message.
    if (s.networks.empty() == s.network_attrs.empty())
      report(out, file, code, "ipv4address takes networks or networkAttrs", "spec.source");
    for (const std::string& network : s.networks)
      if (!is_ipv4_network(network))
        report(out, file, code, quoted(network) + " is not an IPv4 network in CIDR notation",
               "spec.source.networks");
    // An empty value is accepted; only its length and control characters are checked.
    for (const auto& [key, value] : s.network_attrs)
      if (!is_extattr_name(key) || value.size() > kMaxExtattrValueBytes || has_control_char(value))
        report(out, file, code, "invalid extensible attribute " + quoted(key),
               "spec.source.networkAttrs");
  }
  // Both views are checked whatever the object, after the object's own rules.
  for (const auto* view : {&s.network_view, &s.dns_view})
    if (*view && !is_view(**view))
      report(out, file, code, "invalid view " + quoted(**view), "spec.source");
}

// The problem with an attribute's expression for the source kind, or none.
std::optional<std::string_view> expression_problem(SourceKind kind, const TargetSource& s,
                                                   std::string_view e) {
  // Returns the remainder of the expression after the prefix, or nullopt when the prefix is
  // absent.
  auto after = [&](std::string_view prefix) -> std::optional<std::string_view> {
    if (!e.starts_with(prefix)) return std::nullopt;
    return e.substr(prefix.size());
  };
  switch (kind) {
    case SourceKind::Query: {
      auto own = after("extattrs.");
      if (own && is_extattr_name(*own)) return std::nullopt;
      // record:host accepts only its own extattrs. network.extattrs is checked only for
      // ipv4address.
      if (*s.object == WapiObject::RecordHost) return "is not extattrs.<attribute>";
      auto network = after("network.extattrs.");
      if (network && is_extattr_name(*network)) return std::nullopt;
      return "is not extattrs.<attribute> or network.extattrs.<attribute>";
    }
    case SourceKind::Push:
      if (is_column_name(e)) return std::nullopt;
      return "is not a column name ([a-z][a-z0-9_]*)";
    case SourceKind::Hosts: {
      auto label = after("labels.");
      if (label && check_label_key(*label).ok()) return std::nullopt;
      return "is not labels.<label key>";
    }
    // For an Invalid source, expressions are not judged, since the source is already reported.
    case SourceKind::Invalid:
      break;
  }
  return std::nullopt;
}

}  // namespace

bool is_extattr_name(std::string_view text) {
  return !text.empty() && text.size() <= kMaxExtattrNameBytes && !has_control_char(text) &&
         text.find_first_of("=~,&") == std::string_view::npos;
}

bool is_ipv4_network(std::string_view text) {
  const size_t slash = text.find('/');
  if (slash == std::string_view::npos || !is_ipv4_address(text.substr(0, slash))) return false;
  std::string_view prefix = text.substr(slash + 1);
  if (prefix.starts_with('+')) prefix.remove_prefix(1);
  // At most two digits, so "100" is refused before parsing. Unlike an octet, "08" is accepted.
  if (prefix.empty() || prefix.size() > 2) return false;
  unsigned length = 0;
  auto [end, error] = std::from_chars(prefix.data(), prefix.data() + prefix.size(), length);
  return error == std::errc() && end == prefix.data() + prefix.size() && length <= 32;
}

void validate_targets(std::string_view file, const Targets& targets, Diagnostics& out) {
  const TargetSource& s = targets.source;
  const SourceKind kind = source_kind(s);
  if (!s.connection) {
    if (kind == SourceKind::Invalid)
      report(out, file, "targets.source", kNotBoth, "spec.source");
    else if (has_query_fields(s))
      report(out, file, "targets.source", kNeedsObject, "spec.source");
  } else {
    if (kind == SourceKind::Push && has_query_fields(s))
      report(out, file, "targets.source", kNeedsObject, "spec.source");
    if (kind == SourceKind::Invalid) report(out, file, "targets.source", kNotBoth, "spec.source");
    // The connection name is checked even when the source is Invalid.
    if (!is_dns_label(*s.connection))
      report(out, file, "spec.invalid_name", "invalid connection name " + quoted(*s.connection),
             "spec.source.connection");
    if (kind == SourceKind::Query) check_query(file, s, out);
  }
  if (targets.max < 1 || targets.max > kMaxTargets)
    report(out, file, "targets.max", "max is 1 to " + std::to_string(kMaxTargets), "spec.max");
  // The bound applies only when removedPercent is given. 100 itself passes.
  if (targets.limits.removed_percent && *targets.limits.removed_percent > 100)
    report(out, file, "targets.limits", "removedPercent is at most 100", "spec.limits");
  for (const auto& [name, expression] : targets.attrs) {
    const std::string path = "spec.attrs." + name;
    // key, address and name are refused even though they match the pattern.
    if (!is_column_name(name) || name == "key" || name == "address" || name == "name")
      report(out, file, "targets.attr",
             "attribute " + quoted(name) + " must match [a-z][a-z0-9_]* and not be key, address or name",
             path);
    // The expression is judged even after its name was reported, so one attribute can produce two
    // reports.
    if (auto problem = expression_problem(kind, s, expression))
      report(out, file, "targets.attr",
             "attribute " + name + ": " + quoted(expression) + " " + std::string(*problem), path);
  }
}

}  // namespace qm::spec
