// The REST helpers every command reaches the API through: which requests
// may be repeated and how, what counts as a failure, how bodies become JSON,
// pagination, and the encoding of path segments and queries.
#pragma once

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

// The retry policy: the last reply whatever its status, or the last
// transport error.
Result<ApiResponse> api_send_with_retry(ApiTransport& api, ApiRequest request);
// A reply with a 2xx status; any other status becomes an ApiError.
Result<ApiResponse> api_send_checked(ApiTransport& api, ApiRequest request);
// The body of a 2xx reply as JSON: null when empty, the document, or else a
// JSON string of the text.
Result<Json> api_send_json(ApiTransport& api, ApiRequest request);

Result<Json> api_get_json(ApiTransport& api, std::string path);
Result<Json> api_put_json(ApiTransport& api, std::string path, const Json& body);
Result<Json> api_post_json(ApiTransport& api, std::string path, const Json& body);
Result<Json> api_patch_json(ApiTransport& api, std::string path, const Json& body);
Result<Json> api_delete(ApiTransport& api, std::string path);
// None when the server answered 404.
Result<std::optional<Json>> api_get_json_optional(ApiTransport& api, std::string path);
// Every page's `items` in one object, with `next_cursor` null.
Result<Json> api_get_all_pages(ApiTransport& api, const std::string& path);
Result<std::string> api_get_bytes(ApiTransport& api, std::string path);

// api_get_json raced against Ctrl-C: none when Ctrl-C came first, and the
// request (or the pause between its attempts) is abandoned.
Result<std::optional<Json>> api_get_json_or_interrupt(ApiTransport& api, std::string path,
                                                      CtrlCFuture& interrupt);

}  // namespace qm
