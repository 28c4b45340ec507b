#include "http/client.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

namespace qm {
namespace {

// libcurl's global set-up is not thread-safe; do it once, before any handle.
void global_init_once() {
  static const bool done = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return true;
  }();
  (void)done;
}

bool is_visible_value(std::string_view v) {
  for (unsigned char c : v)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  return true;
}

std::string_view trim_blanks(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

struct Exchange {
  // Field lines of the current answer, in arrival order.
  std::vector<std::pair<std::string, std::string>> lines;
  std::string body;
  int status = 0;
  bool head_done = false;
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new head: an interim 1xx answer may come before the final one.
    ex->lines.clear();
    ex->status = 0;
    size_t sp = line.find(' ');
    if (sp != std::string_view::npos)
      for (size_t i = sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
        ex->status = ex->status * 10 + (line[i] - '0');
  } else if (line.empty()) {
    if (ex->status >= 200) ex->head_done = true;
  } else if (line.front() != ' ' && line.front() != '\t') {
    size_t colon = line.find(':');
    if (colon != std::string_view::npos && colon > 0) {
      std::string name(line.substr(0, colon));
      for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      std::string_view value = trim_blanks(line.substr(colon + 1));
      ex->lines.emplace_back(std::move(name),
                             is_visible_value(value) ? std::string(value) : std::string());
    }
  }
  return size * count;
}

// A body is reserved whole from its declared length, up to a bound a false
// header cannot push past: growing by doubling would hold the old and the
// new buffer at once, twice a large reply.
constexpr size_t kMaxBodyReserve = size_t{256} << 20;

void reserve_declared_length(Exchange& ex) {
  for (auto it = ex.lines.rbegin(); it != ex.lines.rend(); ++it) {
    if (it->first != "content-length") continue;
    size_t length = 0;
    for (char c : it->second) {
      if (c < '0' || c > '9' || length > kMaxBodyReserve) return;
      length = length * 10 + static_cast<size_t>(c - '0');
    }
    ex.body.reserve(std::min(length, kMaxBodyReserve));
    return;
  }
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  if (ex->body.empty()) reserve_declared_length(*ex);
  ex->body.append(data, size * count);
  return size * count;
}

// The lines of one name follow each other where the name first appeared.
HeaderList group_by_name(std::vector<std::pair<std::string, std::string>> lines) {
  HeaderList out;
  out.reserve(lines.size());
  std::vector<bool> taken(lines.size(), false);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (taken[i]) continue;
    const std::string name = lines[i].first;
    for (size_t j = i; j < lines.size(); ++j) {
      if (!taken[j] && lines[j].first == name) {
        taken[j] = true;
        out.push_back(std::move(lines[j]));
      }
    }
  }
  return out;
}

}  // namespace

Result<std::shared_ptr<HttpClient>> HttpClient::build(const ClientBuilder& builder) {
  global_init_once();
  std::shared_ptr<HttpClient> client(new HttpClient());
  client->tls_ = builder.tls;
  client->multi_ = curl_multi_init();
  client->easy_ = curl_easy_init();
  if (!client->multi_ || !client->easy_) return Error("cannot create an HTTP client");
  CURL* h = client->easy_;
  std::string user_agent(kUserAgent);
  bool ok = curl_easy_setopt(h, CURLOPT_USERAGENT, user_agent.c_str()) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_TIMEOUT_MS,
                             static_cast<long>(kRequestTimeout.count() * 1000)) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            // The path goes out as built: libcurl would otherwise squash a
            // "/../" and send the request to another resource.
            curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_ERRORBUFFER, client->error_buffer_) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK;
  if (ok && client->tls_) ok = apply_tls(h, *client->tls_);
  if (!ok) return Error("cannot configure the HTTP client");
  return client;
}

HttpClient::~HttpClient() {
  if (easy_) curl_easy_cleanup(easy_);
  if (multi_) curl_multi_cleanup(multi_);
}

HttpClient::Outcome HttpClient::perform(Method method, const std::string& url,
                                        const std::vector<std::string>& header_lines,
                                        const std::optional<std::string>& body, int abandon_fd) {
  std::lock_guard lock(mutex_);
  CURL* h = easy_;
  Exchange ex;
  curl_slist* headers = nullptr;
  for (const std::string& line : header_lines) headers = curl_slist_append(headers, line.c_str());
  error_buffer_[0] = 0;

  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, nullptr);
  std::string name(method_name(method));
  if (body || method == Method::Post) {
    static const char kEmpty[] = "";
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(body ? body->size() : 0));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body ? body->data() : kEmpty);
    if (method != Method::Post) curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, name.c_str());
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    if (method != Method::Get) curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, name.c_str());
  }

  curl_multi_add_handle(multi_, h);
  bool abandoned = false;
  CURLMcode mc = CURLM_OK;
  for (;;) {
    int running = 0;
    mc = curl_multi_perform(multi_, &running);
    if (mc != CURLM_OK || running == 0) break;
    curl_waitfd extra{static_cast<curl_socket_t>(abandon_fd), CURL_WAIT_POLLIN, 0};
    mc = curl_multi_poll(multi_, abandon_fd >= 0 ? &extra : nullptr, abandon_fd >= 0 ? 1 : 0,
                         1000, nullptr);
    if (mc != CURLM_OK) break;
    if (abandon_fd >= 0 && (extra.revents & CURL_WAIT_POLLIN)) {
      abandoned = true;
      break;
    }
  }
  CURLcode code = CURLE_OK;
  int pending = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi_, &pending))
    if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) code = msg->data.result;
  curl_multi_remove_handle(multi_, h);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(headers);

  if (abandoned) return {Error::with_payload("interrupted", Interrupted{}), false};
  if (mc != CURLM_OK) return {Error(curl_multi_strerror(mc)), false};
  if (code != CURLE_OK) {
    std::string text = error_buffer_[0] ? std::string(error_buffer_) : curl_easy_strerror(code);
    if (ex.head_done)
      return {Error(fmt::format("error reading the body of {}: {}", url, text)), true};
    return {Error(text), false};
  }
  ApiResponse response;
  response.status = static_cast<uint16_t>(ex.status);
  response.headers = group_by_name(std::move(ex.lines));
  response.body = std::move(ex.body);
  return {std::move(response), true};
}

}  // namespace qm
