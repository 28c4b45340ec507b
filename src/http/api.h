// The REST helpers every command reaches the API through: which requests
// may be repeated and how, what counts as a failure, how bodies become JSON,
// pagination, and the encoding of path segments and queries.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "http/api_error.h"
#include "http/interrupt.h"
#include "http/transport.h"

namespace qm {

ApiRequest new_request(Method method, std::string path);
ApiRequest with_header(ApiRequest request, std::string name, std::string value);
// Compact JSON body and ("content-type", "application/json").
ApiRequest with_json_body(ApiRequest request, const Json& value);
// Form encoding with spaces as "%20": for path segments and cursors.
std::string url_encode(std::string_view text);
// path?name=value&... with spaces as "+"; pairs without a value are left out.
std::string with_query_string(std::string path,
                              const std::vector<std::pair<std::string, std::optional<std::string>>>& query);
// The first value whose name matches regardless of ASCII case.
std::optional<std::string> find_header(const HeaderList& headers, std::string_view name);
bool response_is_success(const ApiResponse& response);

// What a caller needs a successful answer to be.
// - `Document` takes any JSON document, an empty body (or one of white
//   space alone) read as null: for every answer read with fallbacks, where
//   a member of something that is no object is simply missing (lists and
//   views, which show it as "-" or not at all, and the commands whose exit
//   code or message follows from what is missing), for creates, whose
//   answer is the object made, and for every answer printed as it came
//   (JSON mode). The default.
// - `Object` takes a JSON object only: where the command cannot go on or
//   deliver without a member of the answer (an id it polls, records or
//   sends a request to next, a credential it writes).
// - `Any` takes whatever came, a body that is not JSON at all read as null:
//   for an answer that is not looked at in either output mode, and where a
//   body that is no JSON stands for no answer at all (a catalog import, the
//   assistant providers).
// `Document` and `Object` refuse a body that is not JSON at all (a proxy's
// page, junk, a document cut short or nested too deep), `Object` also an
// empty body and JSON of another kind, with "unexpected answer from
// {METHOD} {path}: {what it was}" (see unexpected_answer), so that nothing
// is printed or kept that the server did not say, and a command that reads
// its answer ends the same way in both output modes.
enum class Expect : uint8_t { Any, Document, Object };

// "unexpected answer from {METHOD} {path}: {what}": the error of a 2xx
// answer that does not hold what the command needs, `what` saying what came
// or what is missing ("no token in it").
Error unexpected_answer(Method method, std::string_view path, std::string_view what);

// The retry policy: the last reply whatever its status, or the last
// transport error.
Result<ApiResponse> api_send_with_retry(ApiTransport& api, ApiRequest request);
// A reply with a 2xx status; any other status becomes an ApiError.
Result<ApiResponse> api_send_checked(ApiTransport& api, ApiRequest request);
// The body of a 2xx reply as JSON, of the shape asked for (see Expect).
Result<Json> api_send_json(ApiTransport& api, ApiRequest request, Expect expect = Expect::Document);
// The same reading of a body that api_send_checked or api_send_with_retry
// brought, for the request `method` `path`. A body that would take more
// than `memory_budget` once read is refused, whatever is expected: "answer
// from {METHOD} {path} is too large: it would take more than {size} once
// read".
Result<Json> read_answer(std::string_view body, Method method, std::string_view path, Expect expect,
                         uint64_t memory_budget = json::kMemoryBudget);

Result<Json> api_get_json(ApiTransport& api, std::string path, Expect expect = Expect::Document);
Result<Json> api_put_json(ApiTransport& api, std::string path, const Json& body, Expect expect = Expect::Document);
Result<Json> api_post_json(ApiTransport& api, std::string path, const Json& body, Expect expect = Expect::Document);
Result<Json> api_patch_json(ApiTransport& api, std::string path, const Json& body, Expect expect = Expect::Document);
Result<Json> api_delete(ApiTransport& api, std::string path, Expect expect = Expect::Document);
// None when the server answered 404.
Result<std::optional<Json>> api_get_json_optional(ApiTransport& api, std::string path,
                                                  Expect expect = Expect::Document);
// Every page's `items` in one object, with `next_cursor` null. Holds every
// page at once: for small collections whose caller needs the joined object.
// Long lists go through api_walk_pages, lookups through api_find_in_pages.
Result<Json> api_get_all_pages(ApiTransport& api, const std::string& path);

// What a page visitor wants next.
enum class PageWalk { Continue, Stop };
// Sees one page, an object whose `items` is an array (see api_walk_pages),
// which it may take apart or move from, and whether it is the last page. The
// page is dropped once the visitor returns.
using PageVisitor = std::function<Result<PageWalk>(Json& page, bool last)>;

// No real listing comes near this many pages (a hundred million items).
inline constexpr size_t kMaxPages = 100000;

// Walks a paginated collection one page at a time, holding no earlier page:
// the way to read a list that may be long. The requests are those of
// api_get_all_pages (`limit=1000` after "?" or "&", then the url-encoded
// `next_cursor` for as long as a page has a string one), each retried by
// api_get_json. A page may be any JSON document (Expect::Document): one that
// is no object counts as an empty object, and `items` that are missing or
// no array as none, so the visitor always sees an `items` array. A server
// that hands back a cursor of this walk a second time, or new cursors past
// kMaxPages pages, would keep the walk going for ever: that is an error. An
// error of a page or of the visitor ends the walk with it.
Status api_walk_pages(ApiTransport& api, const std::string& path, const PageVisitor& visit);

// The first item of the collection at `path` whose member `field` (name,
// email, slug, ...) is a string equal to `value` byte for byte; none only
// when no page holds one. Pages are read until the item turns up, so an
// object beyond the first page is found too. Use it for every lookup of an
// object by a name.
Result<std::optional<Json>> api_find_in_pages(ApiTransport& api, const std::string& path,
                                              std::string_view field, std::string_view value);

// Ids and names put into request paths. Each gives `url_encode` of the text
// (a "/" inside stays in the one segment, as "%2F"), and refuses the empty
// text, "." and "..", which would name another resource than the one meant.
// Use path_segment_arg for text the user typed: a usage error (exit code 2)
// that names the argument, e.g. path_segment_arg("NAME", name).
Result<std::string> path_segment_arg(std::string_view argument, std::string_view text);
// For an id or name that came from the server: a plain error that names the
// object, e.g. path_segment_from_server("change set demo", id).
Result<std::string> path_segment_from_server(std::string_view object, std::string_view text);
// The string `id` of a server object that a following request needs, as a
// path segment (checked as by path_segment_from_server); the error "no id in
// {what}" when it is missing or not a string, so that a request never goes
// to the collection path instead, e.g. server_id_segment(team, "team ops").
Result<std::string> server_id_segment(const Json& object, std::string_view what);
Result<std::string> api_get_bytes(ApiTransport& api, std::string path);

// api_send_json raced against Ctrl-C: none when Ctrl-C came first, and the
// request (or the pause between its attempts) is abandoned.
Result<std::optional<Json>> api_send_json_or_interrupt(ApiTransport& api, ApiRequest request,
                                                       CtrlCFuture& interrupt, Expect expect = Expect::Document);

}  // namespace qm
