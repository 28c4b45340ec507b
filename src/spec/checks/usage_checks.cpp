// The rules of usage reporting.
#include <map>
#include <set>
#include <string>

#include "base/text.h"
#include "core/duration.h"
#include "core/glob.h"
#include "spec/checks/rule_helpers.h"
#include "spec/checks/rule_sets.h"
#include "spec/checks/value_checks.h"

namespace qm::spec {
namespace {

// The usage source reports whole hours.
constexpr uint64_t kMinIntervalSeconds = 3600;
// Ports below 1024 are refused; 1024 itself passes.
constexpr uint16_t kMinPort = 1024;

// Lowercase ASCII letters, digits, '_' and '-' only; the empty name is refused.
bool is_product_name(std::string_view name) {
  constexpr std::string_view allowed = "abcdefghijklmnopqrstuvwxyz0123456789_-";
  return !name.empty() && name.find_first_not_of(allowed) == std::string_view::npos;
}

// The name under which visits to a domain are reported: trimmed, without
// leading "*." labels, ASCII letters lowered.
std::string reporting_form(std::string_view domain) {
  // Trimming comes first so that a blank before "*." does not stop the stripping: "
  // *.*.EXAMPLE.com" becomes "example.com".
  domain = trim_white_space(domain);
  while (domain.starts_with("*.")) domain.remove_prefix(2);
  std::string form(domain);
  for (char& c : form)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return form;
}

// A form of only stars and dots (or nothing) matches every domain: such an
// entry would count every site a user visits, whatever else the list says.
bool matches_everything(std::string_view form) {
  // Stripping "*." prefixes first means "*", "**", "*.*", "*." and "" all reach here as stars,
  // dots or nothing, and all give true.
  return form.find_first_not_of("*.") == std::string_view::npos;
}

// The set holds only well-formed names, so a malformed name is never a repeat. The first valid
// occurrence is kept and each later one is reported. "other" is reported whether it is valid or
// repeated.
void check_products(std::string_view file, const Usage& usage, Diagnostics& out) {
  std::set<std::string, std::less<>> names;
  for (size_t i = 0; i < usage.products.size(); ++i) {
    const Product& product = usage.products[i];
    const std::string at = "spec.products." + std::to_string(i) + ".";
    if (!is_product_name(product.name))
      report(out, file, "usage.product_name",
             "product name " + quoted(product.name) + " must match [a-z0-9_-]+", at + "name");
    else if (!names.insert(product.name).second)
      report(out, file, "usage.product_name", "product " + quoted(product.name) + " is named twice",
             at + "name");
    if (product.name == "other")
      report(out, file, "usage.product_name",
             quoted(product.name) + " is the name unmatched apps are reported under", at + "name");
    if (product.match.empty())
      report(out, file, "usage.product_match", "a product needs at least one match pattern",
             at + "match");
    // Every pattern is compiled, and a failure is reported at its own index, for example
    // spec.products.1.match.1.
    for (size_t j = 0; j < product.match.size(); ++j)
      if (auto glob = compile_glob(product.match[j]); !glob)
        report(out, file, "usage.product_match",
               "pattern " + quoted(product.match[j]) + ": " + glob.error().chain(),
               at + "match." + std::to_string(j));
  }
}

void check_web(std::string_view file, const UsageWeb& web, Diagnostics& out) {
  // An empty domain list is reported, and the loop below then does nothing.
  if (web.domains.empty())
    report(out, file, "usage.web_domains",
           "web.domains lists the domains to count; without one, remove web", "spec.web.domains");
  // Reporting form to the last domain that gave it.
  std::map<std::string, std::string_view, std::less<>> forms;
  for (size_t j = 0; j < web.domains.size(); ++j) {
    const std::string& domain = web.domains[j];
    const std::string path = "spec.web.domains." + std::to_string(j);
    // A domain that fails to compile as a glob is reported and skipped, so it never takes part in
    // a clash.
    if (auto glob = compile_glob(domain); !glob) {
      report(out, file, "usage.web_domains", "domain " + quoted(domain) + ": " + glob.error().chain(),
             path);
      continue;
    }
    std::string form = reporting_form(domain);
    // Entries that match everything are reported and kept out of the map, so two "*." entries give
    // two everything-findings and no clash.
    if (matches_everything(form)) {
      report(out, file, "usage.web_domains", "a domain allowlist cannot be \"*\"", path);
      continue;
    }
    auto [it, added] = forms.try_emplace(form, domain);
    if (!added) {
      report(out, file, "usage.web_domains",
             quoted(domain) + " and " + quoted(it->second) + " would both be reported as " +
                 quoted(form),
             path);
      it->second = domain;
    }
  }
  // The idle threshold is optional; only its syntax is checked.
  if (web.idle_threshold && !parse_duration(*web.idle_threshold))
    report(out, file, "spec.invalid_duration", "invalid idleThreshold " + quoted(*web.idle_threshold),
           "spec.web.idleThreshold");
}

}  // namespace

// Precondition: object.spec holds a Usage, otherwise std::get throws std::bad_variant_access.
void check_usage(std::string_view file, const SpecObject& object, Diagnostics& out) {
  const Usage& usage = std::get<Usage>(object.spec);
  // An unparsable interval gets only the invalid-duration finding; the minimum is checked only on
  // a parsed value. Tests show 3599.5s refused and 3600.5s and 90m accepted.
  if (auto interval = parse_duration(usage.interval); !interval)
    report(out, file, "spec.invalid_duration", "invalid duration " + quoted(usage.interval),
           "spec.interval");
  else if (interval->seconds < kMinIntervalSeconds)
    report(out, file, "usage.interval", "interval is at least 1h: the source reports whole hours",
           "spec.interval");
  if (usage.port < kMinPort)
    report(out, file, "usage.port", "port is above 1023", "spec.port");
  // The comparison is exact, with no trimming or case folding, so "Drop" and " drop" are refused;
  // an absent value is accepted.
  if (usage.apps.unmapped && *usage.apps.unmapped != "drop" && *usage.apps.unmapped != "bucket")
    report(out, file, "usage.unmapped", "unmapped is drop or bucket, not " + quoted(*usage.apps.unmapped),
           "spec.apps.unmapped");
  check_products(file, usage, out);
  // The web checks run only when a web section is present.
  if (usage.web) check_web(file, *usage.web, out);
}

}  // namespace qm::spec
