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
#include "http/api.h"
#include "output/context.h"
#include "output/output.h"

namespace qm {

// The member `key` of an object; null when the value is no object or has no
// such member.
const Json& member(const Json& object, std::string_view key);

// The value when it is an array, else an empty array: what a list that is
// missing or mistyped in a reply shows, no lines.
const Json& items_of(const Json& value);
// items_of the member `key`.
const Json& array_member(const Json& object, std::string_view key);

// A copy of `answer` in which every object element of the array member
// `list` went through `derive`, which adds the members a table shows; the
// answer itself, printed in JSON mode, stays as the server sent it.
template <class Derive>
Json with_derived_members(const Json& answer, std::string_view list, Derive derive) {
  Json copy = answer;
  if (copy.is_object())
    if (auto it = copy.find(list); it != copy.end() && it->is_array())
      for (Json& element : *it)
        if (element.is_object()) derive(element);
  return copy;
}

// The text of a JSON string; null for any other value.
const std::string* string_value(const Json& value);
// The text of a string member; null when it is missing or no string.
const std::string* string_member(const Json& object, std::string_view key);

// Whether the member holds the JSON value true: "true", 1 or a missing key
// all count as not true.
bool is_true(const Json& object, std::string_view key);

// A string member's text; the empty text for anything else.
std::string text_member(const Json& object, std::string_view key);

// An integer member within the signed 64-bit range; none for anything else
// (missing, null, a float, a string, an unsigned beyond the range).
std::optional<int64_t> int64_member(const Json& object, std::string_view key);

// A count: an integer member from 0 to 2^64-1; none for a negative or
// fractional number and for anything else.
std::optional<uint64_t> count_member(const Json& object, std::string_view key);

// The text as a JSON string, or null when absent: request bodies send every
// key, an option not given as null.
Json optional_json(const std::optional<std::string>& text);

// KEY=VALUE texts as a JSON object of strings (a later key wins); the usage
// error "expected KEY=VALUE, got {}" for a text without "=" or key.
Result<Json> key_value_object(std::span<const std::string> texts);

// A reply body as JSON; null when it is empty or not JSON.
Json json_body_or_null(std::string_view body);

// A one-line effect message ("forgot host web-1"); in JSON mode the object
// {"message": text, "ok": true}, which scripts test for success.
Status print_message(CommandContext& ctx, std::string_view text);

// In JSON mode the reply pretty-printed and nothing else; otherwise the text
// that `render` builds from it, written unchanged.
template <class Render>
Status print_reply(CommandContext& ctx, const Json& reply, Render&& render) {
  if (ctx.json) return print_json_pretty(ctx, reply);
  return write_stdout(ctx, render(reply));
}

// GET `path` and print the reply as print_reply does: the whole of a
// `show`-style command.
template <class Render>
  requires std::invocable<Render&, const Json&>
Status print_fetched(CommandContext& ctx, std::string path, Render&& render) {
  Json reply = TRY(api_get_json(*ctx.api, std::move(path)));
  return print_reply(ctx, reply, std::forward<Render>(render));
}
// The same for a reply whose "items" print as the table of `columns`.
Status print_fetched(CommandContext& ctx, std::string path, ColumnSpec columns);

// A paginated collection printed page by page, as `api_get_all_pages` and
// `print_reply` would print it, without holding the pages: JSON mode keeps
// each item as its pretty text, table mode as the cells `row` gives (the
// widths need every row); the members beside `items` come from the last
// page, as when joined. The way to print a list that may be long.
// With `keep`, only the items it accepts are printed, in JSON mode too.
using PagedItemFilter = std::function<bool(const Json&)>;
Status print_paged_list(CommandContext& ctx, const std::string& path, const std::vector<std::string>& headers,
                        const std::function<TableRow(const Json&)>& row, const PagedItemFilter& keep = {});
// The same with the headers and cells of `columns`, as table_from_items
// would lay the joined items out.
Status print_paged_list(CommandContext& ctx, const std::string& path, ColumnSpec columns);

}  // namespace qm
