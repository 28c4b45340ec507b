#include "commands/common.h"

#include "cli/arg_parsers.h"
#include "http/api.h"

namespace qm {

Result<Json> key_value_object(std::span<const std::string> texts) {
  return Json(TRY(cli::parse_key_value_args(texts)));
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
