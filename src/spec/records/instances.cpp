/*
 * Reads the `instances` tables of layer and template bodies from parsed JSON into Instance
 * records, and writes them back. parse_instances hands each entry to read_instance, which runs
 * check_table_keys first and then checks each known field, putting the quoted instance key at the
 * front of every message. A failed key check goes through instance_error_message, which can add a
 * hint about an unquoted dotted header. Merge keys are split into segments by parse_merge_path.
 * parse_template_instances reads and removes forEach and refuses ensure and merge, then passes
 * what is left to parse_instances, so every entry meets the template rules before any entry meets
 * the instance rules.
 */
#include "spec/records/instances.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/text.h"
#include "base/json_keys.h"

namespace qm::spec {
namespace {

// The keys an instance table may hold. read_instance checks tables against this list, and
// instance_error_message uses it to tell instance keys apart from nested table names.
const std::initializer_list<std::string_view> kInstanceKeys = {"ensure", "options", "merge",
                                                                   "raw", "notes"};

// Linear search for an exact, case-sensitive match among the allowed keys.
bool is_instance_key(std::string_view key) {
  return std::find(kInstanceKeys.begin(), kInstanceKeys.end(), key) != kInstanceKeys.end();
}

// A character between single quotes, escaped as in the quoted form except
// that a single quote is escaped and a double quote is not.
std::string quoted_char(std::string_view ch) {
  // quoted wraps the text in double quotes, so dropping the first and last byte leaves only the
  // escaped body.
  std::string inner = quoted(ch);
  inner = inner.substr(1, inner.size() - 2);
  // The quoting rules are swapped here: the double quote that quoted escaped is shown bare, and a
  // bare single quote gets escaped. So "a"' reports '\'' and "a""b" reports '"'.
  if (inner == "\\\"") inner = "\"";
  if (inner == "'") inner = "\\'";
  return "'" + inner + "'";
}

// The length of the UTF-8 sequence starting at text[pos] (1 when invalid).
size_t char_length(std::string_view text, size_t pos) {
  // decode_utf8 moves next past the sequence at pos. The max makes callers advance by at least one
  // byte even if next did not move.
  size_t next = pos;
  decode_utf8(text, next);
  return std::max<size_t>(next - pos, 1);
}

// Reads one instance entry. Any field left out keeps the Instance default: present, empty options,
// no merge, no raw and no notes.
Result<Instance> read_instance(const std::string& key, const Json& value) {
  const std::string k = quoted(key);
  // A failed key check (not a table, or an unknown field) goes through instance_error_message so
  // it can carry the unquoted-header hint. The later checks format their own messages with k.
  auto checked = check_table_keys(value, kInstanceKeys);
  if (!checked.ok())
    return Error(instance_error_message(key, value, checked.error().message()));
  // The pointer refers into value, which must outlive every use of table.
  const Json::object_t& table = **checked;
  Instance out;

  // Comparing a Json with a string literal is false for any non-string, so ensure = true fails
  // like an unknown word. The match is case-sensitive, so "Present" fails too.
  if (auto it = table.find("ensure"); it != table.end()) {
    if (it->second == "present") out.ensure = Ensure::Present;
    else if (it->second == "absent") out.ensure = Ensure::Absent;
    else return Error(fmt::format(R"(instances.{}.ensure must be "present" or "absent")", k));
  }
  if (auto it = table.find("options"); it != table.end()) {
    if (!it->second.is_object())
      return Error(fmt::format("instances.{}.options must be a table", k));
    out.options = it->second;
  }
  // Entries are visited in the table's key order. For each one the directive is checked before the
  // path, so a bad directive is reported even when its path is also malformed.
  if (auto it = table.find("merge"); it != table.end()) {
    if (!it->second.is_object()) return Error(fmt::format("instances.{}.merge must be a table", k));
    for (const auto& [path, directive] : it->second.get_ref<const Json::object_t&>()) {
      if (directive != "append")
        return Error(fmt::format("instances.{}.merge.{}: the only directive is append", k,
                                 quoted(path)));
      Result<MergePath> segments = parse_merge_path(path);
      if (!segments.ok())
        return Error(fmt::format("instances.{}.merge: {}", k, segments.error().message()));
      // Two spellings of the same path, such as a.b and "a".b, parse to the same segments and end
      // up as one map entry.
      out.merge[std::move(segments).value()] = MergeDirective::Append;
    }
  }
  // raw and notes share one check; field points at the optional to fill.
  for (auto [name, field] : {std::pair{"raw", &out.raw}, std::pair{"notes", &out.notes}}) {
    auto it = table.find(name);
    if (it == table.end()) continue;
    if (!it->second.is_string()) return Error(fmt::format("instances.{}.{} must be a string", k, name));
    *field = it->second.get<std::string>();
  }
  return out;
}

}  // namespace

// Returns a pointer into value, valid only while value lives. With an empty allowed list, only an
// empty table passes.
Result<const Json::object_t*> check_table_keys(const Json& value,
                                               std::initializer_list<std::string_view> allowed) {
  if (!value.is_object()) return Error("expected a table");
  const auto& table = value.get_ref<const Json::object_t&>();
  // Keys are visited in the table's stored order, and the first unknown key in that order is the
  // one reported. {"zeta":1,"alpha":2} reports alpha.
  for (const auto& [key, item] : table)
    if (std::find(allowed.begin(), allowed.end(), key) == allowed.end())
      return Error("unknown field " + quoted(key));
  return &table;
}

// Each pass of the loop reads one segment, quoted or bare. It then either stops at the end of
// text, or consumes one dot and requires another segment.
Result<MergePath> parse_merge_path(std::string_view text) {
  MergePath out;
  size_t pos = 0;
  while (true) {
    std::string segment;
    // A double quote opens a quoted segment only at the start of a segment. Anywhere else it is an
    // ordinary byte, so a"b.c gives a"b and c.
    if (pos < text.size() && text[pos] == '"') {
      ++pos;
      bool closed = false;
      while (pos < text.size()) {
        const char c = text[pos];
        if (c == '"') {
          closed = true;
          ++pos;
          break;
        }
        // A backslash keeps the whole next UTF-8 character literally, with no escape codes, so \n
        // yields the letter n.
        if (c == '\\') {
          // A backslash as the last byte has nothing to keep.
          if (pos + 1 >= text.size()) return Error("dangling escape");
          const size_t n = char_length(text, pos + 1);
          segment.append(text.substr(pos + 1, n));
          pos += 1 + n;
          continue;
        }
        segment.push_back(c);
        ++pos;
      }
      if (!closed) return Error("unterminated quote in " + quoted(text));
      // After a closing quote only a dot or the end may follow, and the offending character is
      // shown in single quotes: "a"b reports 'b'. A quoted segment may be empty, as in "".x.
      if (pos < text.size() && text[pos] != '.')
        return Error(fmt::format("unexpected {} after quoted segment in {}",
                                 quoted_char(text.substr(pos, char_length(text, pos))),
                                 quoted(text)));
    } else {
      // find gives npos when no dot remains, and min clamps that to the end of text.
      const size_t end = std::min(text.find('.', pos), text.size());
      segment.assign(text.substr(pos, end - pos));
      // A bare segment may not be empty. This rejects an empty text, a leading dot and two dots in
      // a row.
      if (segment.empty()) return Error("empty segment in " + quoted(text));
      pos = end;
    }
    out.push_back(std::move(segment));
    if (pos >= text.size()) return out;
    ++pos;  // the "."
    // A dot at the very end, as in a., leaves no segment to read.
    if (pos >= text.size()) return Error("empty segment in " + quoted(text));
  }
}

// The hint is added only when three things hold: the key has no dot, its value is a non-empty
// table, and that table's first entry is itself a table. TOML gives this shape for a header such
// as [spec.instances.a.b].
std::string instance_error_message(std::string_view key, const Json& value,
                                   std::string_view message) {
  if (key.find('.') == std::string_view::npos && value.is_object() && !value.empty()) {
    // Only the first entry in key order is looked at.
    const auto& [inner_key, inner] = *value.get_ref<const Json::object_t&>().begin();
    if (inner.is_object()) {
      std::string suggestion = std::string(key) + "." + inner_key;
      // The suggestion goes one level deeper, to the first key of the inner table that is not an
      // instance key, then stops. For {"a":{"b":{"c":{...}}}} it builds a.b.c. For
      // {"a":{"b":{"ensure":"absent"}}} ensure is an instance key, so it stays a.b.
      for (const auto& [k, v] : inner.get_ref<const Json::object_t&>()) {
        if (!is_instance_key(k)) {
          suggestion += "." + k;
          break;
        }
      }
      return fmt::format(R"(instances.{}: {}; instance keys are one quoted key: [spec.instances."{}"])",
                         quoted(key), message, suggestion);
    }
  }
  return fmt::format("instances.{}: {}", quoted(key), message);
}

Result<Instances> parse_instances(const Json* value) {
  Instances out;
  // A null value means there is no instances table and gives an empty map.
  if (!value) return out;
  if (!value->is_object()) return Error("instances must be a table");
  // TRY returns the first failing entry, and entries are read in key order. So when b and a are
  // both faulty, the fault in a is reported even if b was written first.
  for (const auto& [key, item] : value->get_ref<const Json::object_t&>())
    out.emplace_hint(out.end(), key, TRY(read_instance(key, item)));
  return out;
}

Result<TemplateInstances> parse_template_instances(const Json* value) {
  TemplateInstances out;
  if (!value) return out;
  if (!value->is_object()) return Error("instances must be a table");
  Json stripped = Json::object();
  // A slot is made for every key, left empty when there is no forEach, so the lookup after
  // parse_instances always finds one.
  std::map<std::string, std::optional<ForEach>> for_each;
  for (const auto& [key, item] : value->get_ref<const Json::object_t&>()) {
    const std::string k = quoted(key);
    if (!item.is_object()) return Error(fmt::format("instances.{} must be a table", k));
    // Working on a copy lets forEach be removed without changing value.
    Json copy = item;
    std::optional<ForEach>& slot = for_each[key];
    if (auto it = copy.find("forEach"); it != copy.end()) {
      // The forEach element is moved out of copy and then erased from it.
      Result<ForEach> read = read_entry<ForEach>(std::move(*it));
      if (!read.ok())
        return Error(fmt::format("instances.{}.forEach: {}", k, read.error().message()));
      slot = std::move(read).value();
      // Without this erase, read_instance's key check would reject forEach as an unknown field.
      copy.erase("forEach");
    }
    // These run after forEach is read, so a bad forEach is reported first. ensure is refused even
    // when it is "present", and it is checked before merge.
    for (const char* refused : {"ensure", "merge"})
      if (copy.contains(refused))
        return Error(fmt::format("instances.{}: template instances take no {}", k, refused));
    stripped[key] = std::move(copy);
  }
  // Runs only after every entry has passed the template checks, so a template fault in b is
  // reported before an instance fault in a.
  Instances instances = TRY(parse_instances(&stripped));
  for (auto& [key, instance] : instances)
    out.emplace_hint(out.end(), key,
                     TemplateInstance{std::move(instance), std::move(for_each[key])});
  return out;
}

// Writes only fields that differ from the defaults, so an Instance{} becomes {}.
Json instances_to_value(const Instances& instances) {
  Json out = Json::object();
  for (const auto& [key, instance] : instances) {
    Json entry = Json::object();
    // Present is the default and is left out.
    if (instance.ensure == Ensure::Absent) entry["ensure"] = "absent";
    if (!instance.options.empty()) entry["options"] = instance.options;
    if (!instance.merge.empty()) {
      Json merge = Json::object();
      for (const auto& [path, directive] : instance.merge)
        merge[join_display_with_dots(path)] = "append";
      entry["merge"] = std::move(merge);
    }
    if (instance.raw) entry["raw"] = *instance.raw;
    if (instance.notes) entry["notes"] = *instance.notes;
    out[key] = std::move(entry);
  }
  return out;
}

}  // namespace qm::spec
