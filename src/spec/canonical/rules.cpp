/*
 * Decides how a spec's JSON tree is laid out as canonical text: the order of each table's keys,
 * and whether each entry is a key = value line or a section of its own. Fixed key lists feed
 * ordered_keys, which puts the listed keys first and every other key after them. There is one list
 * per spec kind, plus lists for metadata, inline parameters, references and some nested tables.
 * is_line_entry chooses an entry's form from its path, key and value, and asks is_inline_table,
 * is_inline_param and is_value_form in turn. The writer keeps a free-form flag, set below the keys
 * starts_free_form names, which lets small tables outside the fixed name list stay on one line.
 */
#include "spec/canonical/rules.h"

#include <algorithm>
#include <array>

#include "spec/canonical/canonical.h"

namespace qm::spec {
namespace {

using namespace std::string_view_literals;

// Key order of the metadata table; a key this list lacks is still written, only after the listed
// ones.
constexpr std::string_view kMetadataKeys[] = {"name", "owner", "description", "labels"};

// A key's place in each of these lists is where it is written in a spec of the matching kind: a
// layer writes precedence before agentKind, whatever order its source had.
constexpr std::string_view kLayerKeys[] = {
    "precedence", "agentKind", "agentVersions", "routes",     "selector", "tags",
    "tagsFromLabels", "upgradeTo", "useDefaults", "uses", "instances"};
constexpr std::string_view kRouteKeys[] = {"agentKind", "usableBy", "output"};
constexpr std::string_view kSecretKeys[] = {"minAssurance", "grant", "constraints", "source",
                                            "allowInUnreviewed"};
constexpr std::string_view kTestKeys[] = {"timeout", "selector", "environments", "browser",
                                          "desktop", "evidence", "secrets",      "imports",
                                          "script",  "params",   "files"};
// Only script is pinned first; any other key of a test module follows it in byte order.
constexpr std::string_view kTestModuleKeys[] = {"script"};
constexpr std::string_view kMonitorKeys[] = {"test",    "interval",    "selector",
                                             "timeout", "environment", "params"};
constexpr std::string_view kSuiteKeys[] = {
    "tests",      "testSelector", "setup",      "teardown", "selector",    "environment",
    "params",     "matrix",       "matrixExclude", "cases", "quarantine",  "retries",
    "maxParallel", "failFast",    "schedule",   "timezone", "notify"};
constexpr std::string_view kUsageKeys[] = {"selector", "interval", "port",
                                           "apps",     "web",      "products"};
constexpr std::string_view kWorkloadKeys[] = {
    "connector", "agentKind",   "version",        "image",          "replicas",
    "labels",    "podAnnotations", "ports",       "resources",      "persistence",
    "volumes",   "maxUnavailable", "nodeSelector", "tolerations",   "priorityClassName",
    "topologySpread", "env",    "podMonitor"};
constexpr std::string_view kRolloutPolicyKeys[] = {"appliesTo", "stages", "guardrails"};
constexpr std::string_view kApprovalPolicyKeys[] = {"anyHost", "requireExternalRef",
                                                    "externalRefPattern"};
constexpr std::string_view kSettingsKeys[] = {
    "projectedLabels", "hostTag",        "watchInterval",  "pollTimeout",
    "upgradeSourceUri", "heartbeat",     "status",         "metricLabels",
    "failedRunsKept",  "passedRunsKept", "suiteRunsKept",  "statusEvents",
    "agentLogs",       "secretDeliveries", "artifactsUnreferenced", "silentAgents",
    "diagnostics",     "defaultModel",   "promptAddendum", "mcp",
    "labels",          "requiredTags",   "requiredAnyTags", "forbiddenTags",
    "forbiddenAlertLabels"};
constexpr std::string_view kPlacementKeys[] = {"among", "count", "spread", "label", "grace"};
constexpr std::string_view kTemplateKeys[] = {"agentKind", "usableBy", "useTag",
                                              "params",    "instances", "alerts"};
constexpr std::string_view kTargetsKeys[] = {"usableBy", "key",    "attrs",
                                             "max",      "limits", "source"};
constexpr std::string_view kPipelineKeys[] = {"layer",    "inputs",   "source",
                                              "profile",  "url",      "username",
                                              "password", "usableBy", "senders"};
constexpr std::string_view kAttachmentKeys[] = {"agentKind", "pipeline",     "input",
                                                "selector",  "measurements", "enabled"};
constexpr std::string_view kEnvironmentKeys[] = {"selector", "values"};

// In SpecKind value order.
constexpr std::array<KeyList, kSpecKindCount> kSpecKeyLists = {
    kLayerKeys,          kRouteKeys,    kSecretKeys,       kTestKeys,    kTestModuleKeys,
    kMonitorKeys,        kSuiteKeys,    kUsageKeys,        kWorkloadKeys, kRolloutPolicyKeys,
    kApprovalPolicyKeys, kSettingsKeys, kPlacementKeys,    kTemplateKeys, kTargetsKeys,
    kPipelineKeys,       kAttachmentKeys, kEnvironmentKeys};

// Order of a parameter table written on one line under params, handed out by inline_param_key_list
// for EntryForm::param_line entries.
constexpr std::string_view kParamKeys[] = {"type",  "required", "default",
                                           "values", "alert",   "description"};
// Chosen by fixed_inline_key_list whenever a table has a param or each key, whatever their values.
constexpr std::string_view kParamRefKeys[] = {"param", "each", "format"};
// Chosen only when targets holds a string; a targets table or array takes byte order instead.
constexpr std::string_view kTargetRefKeys[] = {"targets", "where", "format"};

// Element orders for arrays of tables, picked by nested_key_list: cases and notify only directly
// under spec, stages at any depth, cookies only under browser.
constexpr std::string_view kCaseKeys[] = {"name", "params"};
constexpr std::string_view kStageKeys[] = {"name", "selector", "bakeTime"};
constexpr std::string_view kNotifyKeys[] = {"kind", "url", "on", "secretRef", "repo", "context"};
constexpr std::string_view kCookieKeys[] = {"name",   "value",    "domain",  "path",
                                            "secure", "httpOnly", "sameSite"};
// Orders of the browser and desktop tables one level below the root.
constexpr std::string_view kBrowserKeys[] = {
    "startUrl",    "allowHosts",  "viewport",    "locale",   "timezone",
    "colorScheme", "permissions", "geolocation", "httpAuth", "cookies"};
constexpr std::string_view kDesktopKeys[] = {"app", "args", "allowHosts"};
// Orders of each entry under uses and under alerts, matched at the second path level.
constexpr std::string_view kUseKeys[] = {"template", "with", "tags", "alertLabels", "notes"};
constexpr std::string_view kAlertKeys[] = {"expr",    "absent",      "window", "for",
                                           "summary", "description", "labels"};

// Tables under these keys are always one line (`browser` only when the
// free-form flag is on; the browser rule decides otherwise).
constexpr std::string_view kInlineTableNames[] = {
    "anyHost",   "browser",      "forEach",      "grant",         "among",       "label",
    "attrs",     "hosts",        "selector",     "usableBy",      "viewport",    "httpAuth",
    "appliesTo", "heartbeat",    "testSelector", "networkAttrs",  "matrixExclude",
    "constraints", "matchLabels", "alertLabels", "geolocation",   "labels",      "limits"};

// A linear search, which suits lists of a few dozen keys; an empty list holds nothing, so every
// key counts as unlisted.
bool listed(KeyList list, std::string_view key) {
  return std::find(list.begin(), list.end(), key) != list.end();
}

bool is_inline_table_name(std::string_view key) { return listed(kInlineTableNames, key); }

// Arrays of tables under these keys stay one line.
bool is_inline_array_name(std::string_view key) {
  // matchExpressions is inline only as an array; as a table it goes by kInlineTableNames, which
  // lacks it.
  return key == "matchExpressions" || is_inline_table_name(key);
}

// True only when the key exists and holds a string, so a targets key holding a table or a number
// makes no reference.
bool has_text(const Json& table, const char* key) {
  auto it = table.find(key);
  return it != table.end() && it->is_string();
}

// An array whose elements are all tables, none of them a value form: the
// shape written as an array of tables.
bool is_plain_table_array(const Json& value) {
  // An empty array fails here, so an empty value never counts as an array of tables.
  if (!value.is_array() || value.empty()) return false;
  for (const Json& item : value)
    if (!item.is_object() || is_value_form(item)) return false;
  return true;
}

}  // namespace

KeyList metadata_key_list() { return kMetadataKeys; }

KeyList spec_key_list(SpecKind kind) { return kSpecKeyLists[static_cast<size_t>(kind)]; }

KeyList inline_param_key_list() { return kParamKeys; }

// The pointers point into the table's own members and stay valid only while the table lives
// unchanged. The second loop skips listed keys the first loop already took, so each member appears
// once. Example: kMetadataKeys with members a, name, z, owner gives name, owner, a, z.
std::vector<const Json::object_t::value_type*> ordered_keys(const Json& table, KeyList list) {
  // The table must be an object.
  const auto& members = table.get_ref<const Json::object_t&>();
  std::vector<const Json::object_t::value_type*> out;
  out.reserve(members.size());
  for (std::string_view key : list) {
    auto it = members.find(std::string(key));
    if (it != members.end()) out.push_back(&*it);
  }
  for (const auto& member : members)
    if (list.empty() || !listed(list, member.first)) out.push_back(&member);
  return out;
}

// The tests run in this order: any secretRef or param key, an each key set to true, a table
// holding label alone, then a string targets. {each = false} alone is no value form; {label = "x",
// y = 1} falls through to the targets test and fails it.
bool is_value_form(const Json& table) {
  if (!table.is_object() || table.empty()) return false;
  if (table.contains("secretRef") || table.contains("param")) return true;
  if (auto each = table.find("each"); each != table.end() && each->is_boolean() && each->get<bool>())
    return true;
  if (table.size() == 1 && table.contains("label")) return true;
  return has_text(table, "targets");
}

// Unlike is_value_form, an each key of any value picks the parameter order here.
KeyList fixed_inline_key_list(const Json& table) {
  if (table.contains("param") || table.contains("each")) return kParamRefKeys;
  if (has_text(table, "targets")) return kTargetRefKeys;
  return {};
}

// Only these four keys start a free-form region.
bool starts_free_form(std::string_view key) {
  return key == "with" || key == "tags" || key == "output" || key == "options";
}

// Arrays come first: an empty array, or one holding any scalar or value form, stays one line, and
// an array of plain tables becomes [[key]] sections unless its key is an inline array name. For
// tables, three path rules come before the general inline test: a parameter under the second-level
// params, entries below files or secrets, and params inside a spec.cases element.
EntryForm is_line_entry(CommentPath path, std::string_view key, const Json& value,
                        bool free_form) {
  if (value.is_array()) {
    if (value.empty()) return EntryForm::line;
    for (const Json& item : value)
      if (!item.is_object() || is_value_form(item)) return EntryForm::line;
    // Example: an array of plain tables under selector stays one line because selector is an
    // inline table name, while stages = [{name = "a"}] becomes [[stages]] sections.
    return is_inline_array_name(key) ? EntryForm::line : EntryForm::section;
  }
  // Scalars are always key = value.
  if (!value.is_object()) return EntryForm::line;
  // A parameter that fails is_inline_param falls through to the general test below.
  if (path.size() == 2 && path[1] == "params" && is_inline_param(value))
    return EntryForm::param_line;
  // Applies to a path such as {"spec", "files"}: every table directly under it stays on one line,
  // whatever its size.
  if (path.size() == 2 && (path[1] == "files" || path[1] == "secrets")) return EntryForm::line;
  // Covers {"spec", "cases", "<n>"}: the params table of a case element is one line.
  if (path.size() == 3 && path[0] == "spec" && path[1] == "cases" && key == "params")
    return EntryForm::line;
  // A with table itself gets the free-form leniency even when the flag is still off, because the
  // flag only applies below it.
  return is_inline_table(key, value, free_form || key == "with") ? EntryForm::line
                                                                 : EntryForm::section;
}

// param_line counts as a line.
bool is_line(CommentPath path, std::string_view key, const Json& value, bool free_form) {
  return is_line_entry(path, key, value, free_form) != EntryForm::section;
}

// Outside free form, a browser table is one line only when all its keys are among startUrl,
// allowHosts and viewport, and an empty one qualifies. In free form it skips this branch and,
// being an inline table name, is always one line.
bool is_inline_table(std::string_view key, const Json& table, bool free_form) {
  if (key == "browser" && !free_form) {
    for (const auto& [name, _] : table.items())
      if (name != "startUrl" && name != "allowHosts" && name != "viewport") return false;
    return true;
  }
  // Listed names, empty tables, secret references and target references are one line whatever
  // their size.
  if (is_inline_table_name(key) || table.empty() || table.contains("secretRef") ||
      has_text(table, "targets"))
    return true;
  // A parameter reference holding only param and possibly format is one line; each or any other
  // key sends it on to the free-form test.
  if (table.contains("param")) {
    bool only_reference = true;
    for (const auto& [name, _] : table.items())
      only_reference = only_reference && (name == "param" || name == "format");
    if (only_reference) return true;
  }
  // Outside free form every remaining table is a section. Inside it, a table stays on one line
  // only with at most four keys, no nested plain table or array of plain tables, and at most 80
  // bytes of canonical text. Five short scalar keys therefore still make a section.
  if (!free_form || table.size() > 4) return false;
  for (const Json& value : table) {
    if (value.is_object() && !is_value_form(value)) return false;
    if (is_plain_table_array(value)) return false;
  }
  return write_canonical_value(table).size() <= 80;
}

// Any nested table, even a value form, keeps a parameter off one line, and so does an array of
// plain tables; otherwise its canonical text must fit in 120 bytes.
bool is_inline_param(const Json& param) {
  for (const Json& value : param)
    if (value.is_object() || is_plain_table_array(value)) return false;
  return write_canonical_value(param).size() <= 120;
}

// Array elements and plain tables are matched separately. For plain tables, browser and desktop
// match under any one-element path. A second-level path element of uses or alerts gives every
// entry there the use or alert order.
KeyList nested_key_list(CommentPath path, std::string_view key, bool array_element) {
  const bool at_spec = path.size() == 1 && path[0] == "spec";
  if (array_element) {
    if (key == "cases" && at_spec) return kCaseKeys;
    if (key == "stages") return kStageKeys;
    if (key == "notify" && at_spec) return kNotifyKeys;
    if (key == "cookies" && path.size() == 2 && path[1] == "browser") return kCookieKeys;
    return {};
  }
  if (key == "browser" && path.size() == 1) return kBrowserKeys;
  if (key == "desktop" && path.size() == 1) return kDesktopKeys;
  if (path.size() == 2 && path[1] == "uses") return kUseKeys;
  if (path.size() == 2 && path[1] == "alerts") return kAlertKeys;
  return {};
}

}  // namespace qm::spec
