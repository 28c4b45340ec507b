/*
 * Shared fetch-and-print helpers for the command handlers. In JSON mode each helper pretty-prints
 * the server's JSON; otherwise it renders a table or a line of text. The paged listing walks the
 * pages through api_walk_pages and passes each one to a writer that spools to disk. Nothing is
 * written until finish runs after the last page.
 */
#include "commands/common.h"

#include "base/text.h"
#include "base/url.h"
#include "cli/arg_parsers.h"
#include "http/api.h"
#include "output/paged_json.h"
#include "output/paged_table.h"

namespace qm {

Result<Json> key_value_object(std::span<const std::string> texts) {
  return Json(TRY(cli::parse_key_value_args(texts)));
}

std::optional<std::string> shown_server(const CommandContext& ctx) {
  // Without an API client there is no server to show, the same as when the client reports none.
  std::optional<std::string> server = ctx.api ? ctx.api->server() : std::nullopt;
  if (!server) return std::nullopt;
  return std::string(without_trailing_slashes(url_for_display(*server)));
}

Status print_message(CommandContext& ctx, std::string_view text) {
  if (ctx.json) return print_json_pretty(ctx, Json{{"message", std::string(text)}, {"ok", true}});
  return write_stdout_line(ctx, text);
}

Status print_paged_list(CommandContext& ctx, const std::string& path, const std::vector<std::string>& headers,
                        const std::function<TableRow(const Json&)>& row, const PagedItemFilter& keep,
                        const RowOrder& order) {
  if (ctx.json) {
    // Written page by page: a listing of a million items costs one page.
    PagedJsonWriter writer(ctx);
    Json last = Json::object();
    TRY(api_walk_pages(*ctx.api, path, [&](Json& page, bool is_last) -> Result<PageWalk> {
      TRY(writer.add_page(page, keep));
      // Only the last page is kept whole, because the members beside items come from it; earlier
      // pages are left to the writer.
      if (is_last) last = std::move(page);
      return PageWalk::Continue;
    }));
    return writer.finish(std::move(last));
  }
  // The rows wait on disk until the last page has set the widths.
  PagedTableWriter table(headers, order);
  TRY(api_walk_pages(*ctx.api, path, [&](Json& page, bool) -> Result<PageWalk> {
    // Items are read from page["items"], and keep, when set, drops rows before they reach the
    // table.
    for (const Json& item : page["items"])
      if (!keep || keep(item)) TRY(table.add_row(row(item)));
    return PageWalk::Continue;
  }));
  return table.finish(ctx);
}

Status print_fetched(CommandContext& ctx, std::string path, ColumnSpec columns) {
  return print_fetched(ctx, std::move(path), items_table(columns));
}

Status print_reply(CommandContext& ctx, const Json& reply, const AnswerTable& table) {
  if (ctx.json) return print_json_pretty(ctx, reply);
  return print_answer_table(ctx, table, reply);
}

Status print_fetched(CommandContext& ctx, std::string path, const AnswerTable& table) {
  Json reply = TRY(api_get_json(*ctx.api, std::move(path), Expect::Document));
  return print_reply(ctx, reply, table);
}

Status print_paged_list(CommandContext& ctx, const std::string& path, ColumnSpec columns) {
  // The lambda captures columns by value, so every row is built from the same spec.
  return print_paged_list(ctx, path, column_headers(columns),
                          [columns](const Json& item) { return row_from_item(item, columns); });
}

}  // namespace qm
