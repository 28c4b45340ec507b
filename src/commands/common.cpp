#include "commands/common.h"

#include "cli/arg_parsers.h"
#include "http/api.h"

namespace qm {

const Json& member(const Json& object, std::string_view key) {
  static const Json null;
  if (!object.is_object()) return null;
  auto it = object.find(key);
  return it == object.end() ? null : *it;
}

const Json& items_of(const Json& value) {
  static const Json empty = Json::array();
  return value.is_array() ? value : empty;
}

const Json& array_member(const Json& object, std::string_view key) { return items_of(member(object, key)); }

const std::string* string_value(const Json& value) {
  return value.is_string() ? &value.get_ref<const std::string&>() : nullptr;
}

const std::string* string_member(const Json& object, std::string_view key) {
  return string_value(member(object, key));
}

bool is_true(const Json& object, std::string_view key) {
  const Json& v = member(object, key);
  return v.is_boolean() && v.get<bool>();
}

std::string text_member(const Json& object, std::string_view key) {
  const std::string* text = string_member(object, key);
  return text ? *text : std::string();
}

std::optional<int64_t> int64_member(const Json& object, std::string_view key) {
  return json::as_int64(member(object, key));
}

std::optional<uint64_t> count_member(const Json& object, std::string_view key) {
  const Json& v = member(object, key);
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer() && v.get<int64_t>() >= 0) return static_cast<uint64_t>(v.get<int64_t>());
  return std::nullopt;
}

Json optional_json(const std::optional<std::string>& text) { return text ? Json(*text) : Json(); }

Result<Json> key_value_object(std::span<const std::string> texts) {
  return Json(TRY(cli::parse_key_value_args(texts)));
}

Json json_body_or_null(std::string_view body) {
  Result<Json> parsed = json::parse(body);
  return parsed ? std::move(parsed).value() : Json();
}

Status print_message(CommandContext& ctx, std::string_view text) {
  if (ctx.json) return print_json_pretty(ctx, Json{{"message", std::string(text)}, {"ok", true}});
  return write_stdout_line(ctx, text);
}

Status print_paged_list(CommandContext& ctx, const std::string& path, const std::vector<std::string>& headers,
                        const std::function<TableRow(const Json&)>& row, const PagedItemFilter& keep) {
  // JSON mode: the items' text as it stands inside the joined document's
  // "items" list, each element four spaces deep.
  std::string items_text;
  std::vector<TableRow> rows;
  Json last = Json::object();
  TRY(api_walk_pages(*ctx.api, path, [&](Json& page, bool is_last) -> Result<PageWalk> {
    if (page.is_object()) {
      if (auto it = page.find("items"); it != page.end() && it->is_array()) {
        for (const Json& item : *it) {
          if (keep && !keep(item)) continue;
          if (!ctx.json) {
            rows.push_back(row(item));
            continue;
          }
          items_text += items_text.empty() ? "\n    " : ",\n    ";
          json::append_pretty(items_text, item, 4);
        }
      }
    }
    if (is_last) last = page.is_object() ? std::move(page) : Json::object();
    return PageWalk::Continue;
  }));
  if (!ctx.json) return write_stdout(ctx, render_table(headers, rows));

  last["items"] = Json::array();
  last["next_cursor"] = nullptr;
  std::string text = json::dump_pretty(last);
  text += '\n';
  // The items go where the empty list stands. Only top-level members start
  // a line two spaces deep, and "items" is one of them, once.
  constexpr std::string_view kEmptyItems = "\n  \"items\": []";
  size_t at = text.find(kEmptyItems);
  if (items_text.empty() || at == std::string::npos) return ctx.stdout->write_all(text);
  size_t list_at = at + kEmptyItems.size() - 2;
  TRY(ctx.stdout->write_all(std::string_view(text).substr(0, list_at + 1)));
  TRY(ctx.stdout->write_all(items_text));
  TRY(ctx.stdout->write_all("\n  "));
  return ctx.stdout->write_all(std::string_view(text).substr(list_at + 1));
}

Status print_fetched(CommandContext& ctx, std::string path, ColumnSpec columns) {
  return print_fetched(ctx, std::move(path),
                       [columns](const Json& r) { return table_from_items(member(r, "items"), columns); });
}

Status print_paged_list(CommandContext& ctx, const std::string& path, ColumnSpec columns) {
  return print_paged_list(ctx, path, column_headers(columns),
                          [columns](const Json& item) { return row_from_item(item, columns); });
}

}  // namespace qm
