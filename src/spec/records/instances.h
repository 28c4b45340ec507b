// The `instances` tables of Layer and Template bodies, read by hand with
// messages that name the instance, and the key check of hand-read tables.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "spec/records/template_parts.h"

namespace qm::spec {

enum class Ensure : uint8_t { Present, Absent };

enum class MergeDirective : uint8_t { Append };

using MergePath = std::vector<std::string>;

struct Instance {
  Ensure ensure = Ensure::Present;
  Json options = Json::object();
  std::map<MergePath, MergeDirective> merge;
  std::optional<std::string> raw;
  std::optional<std::string> notes;
  bool operator==(const Instance&) const = default;
};

// A template's instance: never absent, never merging; may repeat itself
// once per value of a parameter.
struct TemplateInstance {
  Instance instance;
  std::optional<ForEach> for_each;
  bool operator==(const TemplateInstance&) const = default;
};

using Instances = std::map<std::string, Instance>;
using TemplateInstances = std::map<std::string, TemplateInstance>;

// The table itself, or "expected a table" / "unknown field <key quoted>"
// for the first key in byte order that is not allowed.
Result<const Json::object_t*> check_table_keys(const Json& value,
                                               std::initializer_list<std::string_view> allowed);

// A dotted path whose segments may be double-quoted (backslash takes the
// next character literally).
Result<MergePath> parse_merge_path(std::string_view text);

// "instances.<key>: <message>", with a hint when the instance looks like a
// dotted table header left unquoted.
std::string instance_error_message(std::string_view key, const Json& value,
                                   std::string_view message);

Result<Instances> parse_instances(const Json* value);
Result<TemplateInstances> parse_template_instances(const Json* value);

Json instances_to_value(const Instances& instances);

}  // namespace qm::spec
