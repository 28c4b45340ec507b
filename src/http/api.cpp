/*
 * Sends requests to the API through an ApiTransport and turns the answers into JSON values or
 * errors. Three layers stack: send_with_retry repeats attempts on transport errors, 503 and 429
 * within fixed limits; send_checked turns a non-2xx status into an ApiError; read_answer parses
 * the body against the caller's Expect. The public helpers build requests by value and choose a
 * layer, and api_walk_pages pages through cursors on top of api_get_json.
 */
#include "http/api.h"

#include <chrono>
#include <set>

#include <fmt/format.h>

#include "base/digest.h"
#include "base/json_access.h"
#include "base/text.h"
#include "base/url.h"
#include "base/usage_error.h"
#include "base/uuid.h"

namespace qm {
namespace {

using std::chrono::milliseconds;

// Only GET is always repeatable. A POST is repeatable unless request.agent is set or its path
// starts with the tokens or enrollment-tokens prefix, and every other method is sent once.
bool is_repeatable(const ApiRequest& request) {
  switch (request.method) {
    case Method::Get: return true;
    case Method::Post:
      return !request.agent && !request.path.starts_with("/api/v1/tokens") &&
             !request.path.starts_with("/api/v1/enrollment-tokens");
    default: return false;
  }
}

// "retry-after" in whole seconds (digits only, one leading '+' allowed),
// capped at 10; anything else means one second.
milliseconds retry_delay(const ApiResponse& response) {
  // "+3" waits 3000 ms and "30" is capped to 10000 ms. "0" gives no wait, while "1.5", "+" or a
  // value past uint64_t falls back to 1000 ms.
  constexpr milliseconds kDefault{1000};
  std::optional<std::string> value = find_header(response.headers, "retry-after");
  if (!value || value->empty()) return kDefault;
  std::string_view digits = *value;
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return kDefault;
  uint64_t seconds = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return kDefault;
    uint64_t d = static_cast<uint64_t>(c - '0');
    if (seconds > (UINT64_MAX - d) / 10) return kDefault;
    seconds = seconds * 10 + d;
  }
  return milliseconds(std::min<uint64_t>(seconds, 10) * 1000);
}

// No attempt starts later than this after the first one did (beside a long
// poll's hold): a server that stalls is given up after two attempts, not
// retried for a quarter of an hour.
constexpr std::chrono::seconds kRetryTime{120};

Result<ApiResponse> send_with_retry(ApiTransport& api, ApiRequest request, CtrlCFuture* interrupt) {
  const bool repeatable = is_repeatable(request);
  // The key is added once before the loop, so every attempt carries the same key; a key the caller
  // already set is kept.
  if (repeatable && request.method == Method::Post &&
      !find_header(request.headers, "idempotency-key"))
    request.headers.emplace_back("idempotency-key", uuid_v4());
  auto interrupted = [] { return Error::with_payload("interrupted", Interrupted{}); };
  // The deadline counts from now and is widened by the long-poll hold, so a held request does not
  // use up the retry time.
  const ApiTransport::Clock::time_point last_start = api.now() + kRetryTime + request.long_poll;
  for (int attempt = 1;; ++attempt) {
    Result<ApiResponse> outcome = api.send(request, interrupt);
    milliseconds wait{0};
    // Transport errors are retried only for repeatable requests, at most three attempts in all,
    // waiting 500 ms and then 1000 ms. Interrupted, NotRetryable and UntrustedServer errors return
    // at once.
    if (!outcome.ok()) {
      const Error& error = outcome.error();
      if (error.has<Interrupted>() || error.has<NotRetryable>() || error.has<UntrustedServer>() || !repeatable ||
          attempt >= 3)
        return outcome;
      wait = milliseconds(500 * attempt);
    } else if (outcome->status == 503 && repeatable && attempt < 3) {
      wait = retry_delay(*outcome);
    } else if (outcome->status == 429 && attempt <= 4) {
      wait = retry_delay(*outcome);
    } else {
      return outcome;
    }
    // When the wait would push the next start past the deadline, the last outcome is returned as
    // it is, whether an error or a 503/429 response.
    if (api.now() + wait > last_start) return outcome;
    // A pause cut short by the interrupt ends the call with an Interrupted error rather than the
    // last outcome.
    if (wait.count() > 0 && !api.pause(wait, interrupt)) return interrupted();
  }
}

Result<ApiResponse> send_checked(ApiTransport& api, ApiRequest request, CtrlCFuture* interrupt) {
  // Method and path are copied first because request is moved into the send.
  const Method method = request.method;
  const std::string path = request.path;
  ApiResponse response = TRY(send_with_retry(api, std::move(request), interrupt));
  if (response_is_success(response)) return response;
  // The request label below is set only for bodies that are no problem document, and it prefers
  // the URL the response came from over the request path.
  ApiError error = parse_api_error(response);
  // A proxy's page or an empty body does not say which request failed.
  if (!is_problem_body(error.body))
    error.request =
        fmt::format("{} {}", method_name(method), response.url.empty() ? path : url_for_display(response.url));
  return api_error_value(std::move(error));
}

Result<Json> send_json(ApiTransport& api, ApiRequest request, CtrlCFuture* interrupt, Expect expect) {
  const Method method = request.method;
  const std::string path = request.path;
  ApiResponse response = TRY(send_checked(api, std::move(request), interrupt));
  return read_answer(response.body, method, path, expect);
}

Result<Json> send_with_json_body(ApiTransport& api, Method method, std::string path, const Json& body,
                                 Expect expect) {
  return api_send_json(api, with_json_body(new_request(method, std::move(path)), body), expect);
}

// What an answer was, for the message that it was not what was needed.
std::string json_kind_text(const Json& value) {
  // Integer, unsigned and floating values all fall to the default, as does any other value type.
  switch (value.type()) {
    case Json::value_t::object: return "a JSON object";
    case Json::value_t::array: return "a JSON array";
    case Json::value_t::string: return "a JSON string";
    case Json::value_t::boolean: return "a JSON boolean";
    case Json::value_t::null: return "JSON null";
    default: return "a JSON number";
  }
}

}  // namespace

// The builders take the request by value and return it, so calls nest as in
// with_json_body(new_request(method, path), body).
ApiRequest new_request(Method method, std::string path) {
  ApiRequest request;
  request.method = method;
  request.path = std::move(path);
  return request;
}

ApiRequest with_header(ApiRequest request, std::string name, std::string value) {
  request.headers.emplace_back(std::move(name), std::move(value));
  return request;
}

ApiRequest with_json_body(ApiRequest request, const Json& value) {
  request.body = json::dump(value);
  request.headers.emplace_back("content-type", "application/json");
  return request;
}

namespace {
// The byte rule of application/x-www-form-urlencoded.
std::string form_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  // Letters, digits and * - . _ stay as they are and a space becomes '+'. Every other byte,
  // including each byte of a multi-byte character, becomes %XX in upper-case hex, so "a b/c" gives
  // "a+b%2Fc".
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' ||
        c == '-' || c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}
}  // namespace

std::string url_encode(std::string_view text) {
  std::string encoded = form_encode(text);
  std::string out;
  out.reserve(encoded.size());
  // A '+' in the form output can only stand for a space, since a literal '+' was already escaped
  // to %2B. So "a b+c" becomes "a+b%2Bc" and then "a%20b%2Bc".
  for (char c : encoded) {
    if (c == '+')
      out += "%20";
    else
      out += c;
  }
  return out;
}

std::string with_query_string(
    std::string path,
    const std::vector<std::pair<std::string, std::optional<std::string>>>& query) {
  // Entries without a value are skipped; the first one written gets '?' and later ones '&'. For
  // example, /x with a=1, b unset and c="d e" gives /x?a=1&c=d+e.
  char separator = '?';
  for (const auto& [name, value] : query) {
    if (!value) continue;
    path += separator;
    path += form_encode(name);
    path += '=';
    path += form_encode(*value);
    separator = '&';
  }
  return path;
}

std::optional<std::string> find_header(const HeaderList& headers, std::string_view name) {
  // Names compare ignoring ASCII case, and the first match wins.
  for (const auto& [n, v] : headers)
    if (equal_ignoring_ascii_case(n, name)) return v;
  return std::nullopt;
}

bool response_is_success(const ApiResponse& response) {
  return response.status >= 200 && response.status <= 299;
}

Result<ApiResponse> api_send_with_retry(ApiTransport& api, ApiRequest request) {
  return send_with_retry(api, std::move(request), nullptr);
}

Result<ApiResponse> api_send_checked(ApiTransport& api, ApiRequest request) {
  return send_checked(api, std::move(request), nullptr);
}

Error unexpected_answer(Method method, std::string_view path, std::string_view what) {
  return Error(fmt::format("unexpected answer from {} {}: {}", method_name(method), path, what));
}

// A blank body is null unless an object is required, and a body that fails to parse is null only
// under Expect::Any. Going over memory_budget is an error under every expectation, and only
// Expect::Object requires the parsed value to be an object.
Result<Json> read_answer(std::string_view body, Method method, std::string_view path, Expect expect,
                         uint64_t memory_budget) {
  // White space alone says no more than nothing at all.
  if (json::is_blank(body)) {
    if (expect != Expect::Object) return Json(nullptr);
    return unexpected_answer(method, path, "an empty body");
  }
  Result<Json> parsed = json::parse(body, memory_budget);
  if (!parsed) {
    if (const json::TooLarge* large = parsed.error().find<json::TooLarge>())
      return Error(fmt::format("answer from {} {} is too large: it would take more than {} once read",
                               method_name(method), path, size_text(large->budget)));
    if (expect == Expect::Any) return Json(nullptr);
    return unexpected_answer(method, path,
                             fmt::format("not JSON ({}, {} bytes)", parsed.error().chain(), body.size()));
  }
  if (expect == Expect::Object && !parsed->is_object()) return unexpected_answer(method, path, json_kind_text(*parsed));
  return std::move(parsed).value();
}

Result<Json> api_send_json(ApiTransport& api, ApiRequest request, Expect expect) {
  return send_json(api, std::move(request), nullptr, expect);
}

Result<Json> api_get_json(ApiTransport& api, std::string path, Expect expect) {
  return api_send_json(api, new_request(Method::Get, std::move(path)), expect);
}

Result<Json> api_put_json(ApiTransport& api, std::string path, const Json& body, Expect expect) {
  return send_with_json_body(api, Method::Put, std::move(path), body, expect);
}

Result<Json> api_post_json(ApiTransport& api, std::string path, const Json& body, Expect expect) {
  return send_with_json_body(api, Method::Post, std::move(path), body, expect);
}

Result<Json> api_patch_json(ApiTransport& api, std::string path, const Json& body, Expect expect) {
  return send_with_json_body(api, Method::Patch, std::move(path), body, expect);
}

Result<Json> api_delete(ApiTransport& api, std::string path, Expect expect) {
  return api_send_json(api, new_request(Method::Delete, std::move(path)), expect);
}

// Only an ApiError with status 404 becomes an empty optional; transport errors and other statuses
// pass through.
Result<std::optional<Json>> api_get_json_optional(ApiTransport& api, std::string path, Expect expect) {
  Result<Json> result = api_get_json(api, std::move(path), expect);
  if (result.ok()) return std::optional<Json>(std::move(result).value());
  const ApiError* api_error = result.error().find<ApiError>();
  if (api_error && api_error->status == 404) return std::optional<Json>();
  return std::move(result).error();
}

// Each page asks for limit=1000 plus the previous next_cursor, URL-encoded, and the separator
// depends on whether path already has a query. A page that is not an object, or whose items is not
// an array, is normalized so visitors always find an items array. The visitor's last flag is true
// exactly when no string next_cursor came back.
Status api_walk_pages(ApiTransport& api, const std::string& path, const PageVisitor& visit) {
  const char separator = path.find('?') != std::string::npos ? '&' : '?';
  std::optional<std::string> cursor;
  // Every cursor of the walk: a server that leads back to one (a, b, a)
  // would keep us here for ever. Found before the page is shown, so that a
  // visitor never sees the same page twice. Each is kept as its digest: a
  // server can make its cursors as long as it likes, and a hundred thousand
  // of them kept whole could take gigabytes.
  std::set<std::string> seen;
  for (size_t pages = 1;; ++pages) {
    std::string page_path = path + separator + "limit=1000";
    if (cursor) page_path += "&cursor=" + url_encode(*cursor);
    Json page = TRY(api_get_json(api, std::move(page_path), Expect::Document));
    if (!page.is_object()) page = Json::object();
    if (Json& items = page["items"]; !items.is_array()) items = Json::array();
    std::optional<std::string> next;
    if (const std::string* text = string_member(page, "next_cursor")) next = *text;
    // These checks run before the visitor sees the page: the same cursor handed straight back, any
    // earlier cursor (a, b, a fails on the third page), and a next cursor still named on page
    // kMaxPages.
    if (next && cursor && *next == *cursor)
      return Error(fmt::format("paging {}: the server handed back the cursor it was given", path));
    if (next && !seen.insert(sha256(*next)).second)
      return Error(fmt::format("paging {}: the server handed back a cursor of an earlier page", path));
    if (next && pages == kMaxPages)
      return Error(fmt::format("paging {}: stopped after {} pages, the server still naming a next one", path,
                               kMaxPages));
    PageWalk walk = TRY(visit(page, !next));
    if (!next || walk == PageWalk::Stop) return {};
    cursor = std::move(next);
  }
}

Result<Json> api_get_all_pages(ApiTransport& api, const std::string& path) {
  Json::array_t items;
  Json out;
  // Items are moved out of each page into one array. The last page's other members are kept, with
  // its items replaced by the whole list and next_cursor set to null.
  TRY(api_walk_pages(api, path, [&](Json& page, bool last) -> Result<PageWalk> {
    for (Json& item : page["items"]) items.push_back(std::move(item));
    if (last) out = std::move(page);
    return PageWalk::Continue;
  }));
  out["items"] = std::move(items);
  out["next_cursor"] = nullptr;
  return out;
}

Result<std::optional<Json>> api_find_in_pages(ApiTransport& api, const std::string& path,
                                              std::string_view field, std::string_view value) {
  std::optional<Json> found;
  // The first object item whose field is a string equal to value is taken and the walk stops
  // there; non-string fields never match, and finding nothing gives an empty optional.
  TRY(api_walk_pages(api, path, [&](Json& page, bool) -> Result<PageWalk> {
    for (Json& item : page["items"]) {
      if (!item.is_object()) continue;
      auto it = item.find(field);
      if (it != item.end() && it->is_string() && it->get_ref<const std::string&>() == value) {
        found = std::move(item);
        return PageWalk::Stop;
      }
    }
    return PageWalk::Continue;
  }));
  return found;
}

namespace {
// url_encode leaves dots alone, so empty text, "." and ".." would pass through unchanged and, as a
// path segment, lead to another resource.
bool names_another_resource(std::string_view text) {
  return text.empty() || text == "." || text == "..";
}
}  // namespace

// Argument segments fail as usage errors; path_segment_from_server fails with a plain error that
// names the object instead.
Result<std::string> path_segment_arg(std::string_view argument, std::string_view text) {
  if (names_another_resource(text))
    return usage_error(fmt::format("{} cannot be {}", argument, text.empty() ? "empty" : quoted(text)));
  return url_encode(text);
}

Result<std::string> path_segment_from_server(std::string_view object, std::string_view text) {
  if (names_another_resource(text))
    return Error(fmt::format("{}: {} cannot be a request path segment", object, quoted(text)));
  return url_encode(text);
}

// When string_member finds no id, the error names what.
Result<std::string> server_id_segment(const Json& object, std::string_view what) {
  if (const std::string* id = string_member(object, "id")) return path_segment_from_server(what, *id);
  return Error(fmt::format("no id in {}", what));
}

// Returns the raw body of a 2xx answer without JSON parsing, after the same retries and status
// check.
Result<std::string> api_get_bytes(ApiTransport& api, std::string path) {
  ApiResponse response = TRY(api_send_checked(api, new_request(Method::Get, std::move(path))));
  return std::move(response.body);
}

// The only public call that passes an interrupt down. An interruption, whether from the transport
// or from a retry pause, becomes an empty optional, and every other error passes through.
Result<std::optional<Json>> api_send_json_or_interrupt(ApiTransport& api, ApiRequest request,
                                                       CtrlCFuture& interrupt, Expect expect) {
  Result<Json> result = send_json(api, std::move(request), &interrupt, expect);
  if (result.ok()) return std::optional<Json>(std::move(result).value());
  if (result.error().has<Interrupted>()) return std::optional<Json>();
  return std::move(result).error();
}

}  // namespace qm
