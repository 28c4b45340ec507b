// What every command group's handler shares between fetching a reply and
// printing it.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/json_access.h"
#include "http/api.h"
#include "output/context.h"
#include "output/output.h"

namespace qm {

// KEY=VALUE texts as a JSON object of strings (a later key wins); the usage
// error "expected KEY=VALUE, got {}" for a text without "=" or key.
Result<Json> key_value_object(std::span<const std::string> texts);

// The server's URL to show a person (a link to one of its pages, say): its
// password hidden, without trailing slashes; nullopt without a server.
std::optional<std::string> shown_server(const CommandContext& ctx);

// A one-line effect message ("forgot host web-1"); in JSON mode the object
// {"message": text, "ok": true}, which scripts test for success.
Status print_message(CommandContext& ctx, std::string_view text);

// In JSON mode the reply pretty-printed and nothing else; otherwise the text
// that `render` builds from it, written unchanged.
template <class Render>
  requires std::invocable<Render&, const Json&>
Status print_reply(CommandContext& ctx, const Json& reply, Render&& render) {
  if (ctx.json) return print_json_pretty(ctx, reply);
  return write_stdout(ctx, render(reply));
}

// GET `path` and print the reply as print_reply does: the whole of a
// `show`-style command.
template <class Render>
  requires std::invocable<Render&, const Json&>
Status print_fetched(CommandContext& ctx, std::string path, Render&& render) {
  Json reply = TRY(api_get_json(*ctx.api, std::move(path), Expect::Document));
  return print_reply(ctx, reply, std::forward<Render>(render));
}
// The same for a reply whose "items" print as the table of `columns`.
Status print_fetched(CommandContext& ctx, std::string path, ColumnSpec columns);

// A paginated collection printed as `api_get_all_pages` and `print_reply`
// would print it, without holding the pages: JSON mode keeps each page's
// items as their text (PagedJsonWriter), table mode the cells `row` gives
// (PagedTableWriter; the widths need every row), both in a scratch file, and
// the whole is written after the last page, so that a listing that fails
// part way prints nothing; the members beside `items` come from the last
// page, as when joined. The way to print a list that may be long. With
// `keep`, only the items it accepts are printed, in JSON mode too. With
// `order`, the table's rows are sorted by it (a stable sort, the rows still
// waiting on disk); JSON mode keeps the items in the order they came.
using PagedItemFilter = std::function<bool(const Json&)>;
Status print_paged_list(CommandContext& ctx, const std::string& path, const std::vector<std::string>& headers,
                        const std::function<TableRow(const Json&)>& row, const PagedItemFilter& keep = {},
                        const RowOrder& order = {});
// The same with the headers and cells of `columns`, as table_from_items
// would lay the joined items out.
Status print_paged_list(CommandContext& ctx, const std::string& path, ColumnSpec columns);

// print_reply and print_fetched of a table drawn from the reply: its rows
// wait on disk (print_answer_table) rather than in memory, where the table
// of a long list would take several times its answer.
Status print_reply(CommandContext& ctx, const Json& reply, const AnswerTable& table);
Status print_fetched(CommandContext& ctx, std::string path, const AnswerTable& table);

}  // namespace qm
