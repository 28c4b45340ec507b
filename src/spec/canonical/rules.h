// The decisions behind a canonical spec text: in which order a table's keys
// come, which entries are key = value lines and which are sections, and
// which key order a nested table takes. These lists are part of the
// canonical format: changing one changes the canonical text of every spec
// file that uses the keys.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "core/types.h"

namespace qm::spec {

// An ordered list of keys; an empty list means plain byte order.
using KeyList = std::span<const std::string_view>;

// The path of a table from the root as comments see it: table keys, and
// array positions in decimal ({"spec", "stages", "1"}).
using CommentPath = std::span<const std::string>;

KeyList metadata_key_list();
KeyList spec_key_list(SpecKind kind);
// A parameter written inline under `params`.
KeyList inline_param_key_list();
// The fixed order of a reference written inline (`param`, `each`, `format`
// or `targets`, `where`, `format`); empty for any other table.
KeyList fixed_inline_key_list(const Json& table);

// The listed keys the table has, in the list's order, then its other keys in
// ascending byte order.
std::vector<const Json::object_t::value_type*> ordered_keys(const Json& table, KeyList list);

// A reference shape that stands in for a plain value (secret, parameter or
// target reference).
bool is_value_form(const Json& table);

enum class EntryForm : uint8_t {
  line,        // key = value
  param_line,  // key = value, the inline table in the parameter key order
  section,     // [header] or [[header]] blocks of its own
};

// `path` is the comment path of the table holding `key`; `free_form` is on
// below a `with`, `tags`, `output` or `options` section.
EntryForm is_line_entry(CommentPath path, std::string_view key, const Json& value, bool free_form);
bool is_line(CommentPath path, std::string_view key, const Json& value, bool free_form);
bool is_inline_table(std::string_view key, const Json& table, bool free_form);
bool is_inline_param(const Json& param);
// Whether the section under `key` turns the free-form flag on.
bool starts_free_form(std::string_view key);

// The key list of the table (or array-of-tables element) under `key` in the
// table at `path`; empty when it takes byte order.
KeyList nested_key_list(CommentPath path, std::string_view key, bool array_element);

}  // namespace qm::spec
