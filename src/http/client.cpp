#include "http/client.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_map>

#include <fmt/format.h>

#include "base/text.h"
#include "base/url.h"
#include "http/curl_library.h"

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

struct Exchange : ResponseHead {
  std::string body;
  const TransferLimits* limits = nullptr;
  bool too_large = false;  // a success past its limit: the transfer ends
  bool cut = false;        // any other reply past its limit: kept, cut
  // An allocation failed in a callback: libcurl's C frames cannot be
  // unwound, so the transfer ends and the failure is raised again once
  // libcurl has returned.
  bool out_of_memory = false;
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  try {
    read_header_line(*ex, std::string_view(data, size * count));
  } catch (const std::bad_alloc&) {
    ex->out_of_memory = true;
    return 0;
  }
  return size * count;
}

bool is_success(int status) { return status >= 200 && status <= 299; }

// libcurl's bound on a whole head; one line of it is bounded by
// CURL_MAX_HTTP_HEADER.
constexpr uint64_t kMaxHeadBytes = 300 << 10;

// Why an answer's head was too large to read, or nothing. libcurl holds one
// line of a head in a buffer of CURL_MAX_HTTP_HEADER bytes and reports a
// longer line as "Out of memory": once the request is out and before the
// head is complete, that is what the code means. A whole head past
// kMaxHeadBytes ends in a receive error.
std::optional<std::string> head_too_large(CURL* h, CURLcode code) {
  long sent = 0;
  long head = 0;
  if (code == CURLE_OUT_OF_MEMORY && curl_easy_getinfo(h, CURLINFO_REQUEST_SIZE, &sent) == CURLE_OK && sent > 0)
    return fmt::format("the answer's header is too large: a line of it is longer than {}",
                       size_text(CURL_MAX_HTTP_HEADER));
  if (code == CURLE_RECV_ERROR && curl_easy_getinfo(h, CURLINFO_HEADER_SIZE, &head) == CURLE_OK &&
      static_cast<uint64_t>(head) > kMaxHeadBytes)
    return fmt::format("the answer's header is too large: more than {}", size_text(kMaxHeadBytes));
  return std::nullopt;
}

uint64_t body_limit(const Exchange& ex) {
  return is_success(ex.status) ? ex.limits->max_answer : ex.limits->max_error_answer;
}

// A body is reserved whole from its declared length, up to the limit a
// false header cannot push past: growing by doubling would hold the old and
// the new buffer at once, twice a large reply. A success declared larger
// than its limit is refused before its first byte is kept.
void reserve_declared_length(Exchange& ex) {
  const uint64_t limit = body_limit(ex);
  for (auto it = ex.lines.rbegin(); it != ex.lines.rend(); ++it) {
    if (it->first != "content-length") continue;
    uint64_t length = 0;
    for (char c : it->second) {
      if (c < '0' || c > '9') return;
      length = length * 10 + static_cast<uint64_t>(c - '0');
      if (length > limit) {
        ex.too_large = is_success(ex.status);
        break;
      }
    }
    ex.body.reserve(static_cast<size_t>(std::min(length, limit)));
    return;
  }
}

size_t take_body(Exchange* ex, char* data, size_t n) {
  if (ex->body.empty()) reserve_declared_length(*ex);
  if (ex->too_large) return 0;
  const uint64_t limit = body_limit(*ex);
  if (n > limit - ex->body.size()) {
    // Returning less than was handed over ends the transfer.
    if (is_success(ex->status)) {
      ex->too_large = true;
      return 0;
    }
    ex->body.append(data, static_cast<size_t>(limit - ex->body.size()));
    ex->cut = true;
    return 0;
  }
  ex->body.append(data, n);
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  try {
    return take_body(ex, data, size * count);
  } catch (const std::bad_alloc&) {
    ex->out_of_memory = true;
    return 0;
  }
}

}  // namespace

void read_header_line(ResponseHead& head, std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new head: an interim 1xx answer may come before the final one.
    head.lines.clear();
    head.status = 0;
    size_t sp = line.find(' ');
    // Three digits at most: a longer run is no status, and must not
    // overflow the number.
    if (sp != std::string_view::npos)
      for (size_t i = sp + 1; i < line.size() && i <= sp + 3 && line[i] >= '0' && line[i] <= '9'; ++i)
        head.status = head.status * 10 + (line[i] - '0');
  } else if (line.empty()) {
    if (head.status >= 200) head.head_done = true;
  } else if (line.front() != ' ' && line.front() != '\t') {
    size_t colon = line.find(':');
    if (colon != std::string_view::npos && colon > 0) {
      std::string name(line.substr(0, colon));
      for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      std::string_view value = trim_blanks(line.substr(colon + 1));
      head.lines.emplace_back(std::move(name), is_visible_value(value) ? std::string(value) : std::string());
    }
  }
}

HeaderList group_by_name(HeaderList lines) {
  // Each line sorted by where its name first appeared, stably: one pass
  // per name would be quadratic in a head of many distinct names.
  std::unordered_map<std::string_view, size_t> first;
  std::vector<std::pair<size_t, size_t>> order;  // (first appearance of the name, line)
  order.reserve(lines.size());
  for (size_t i = 0; i < lines.size(); ++i) order.emplace_back(first.try_emplace(lines[i].first, i).first->second, i);
  std::sort(order.begin(), order.end());
  HeaderList out;
  out.reserve(lines.size());
  for (const auto& [name_at, i] : order) out.push_back(std::move(lines[i]));
  return out;
}


Result<std::shared_ptr<HttpClient>> HttpClient::build(const ClientBuilder& builder) {
  global_init_once();
  std::shared_ptr<HttpClient> client(new HttpClient());
  client->tls_ = builder.tls;
  client->multi_ = curl_multi_init();
  client->easy_ = curl_easy_init();
  if (!client->multi_ || !client->easy_) {
    if (const char* why = qm_curl_library_error(); *why)
      return Error(fmt::format("cannot load libcurl: {}", why));
    return Error("cannot create an HTTP client");
  }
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
                                        const std::optional<std::string>& body, int abandon_fd,
                                        const TransferLimits& limits, std::chrono::seconds long_poll) {
  std::lock_guard lock(mutex_);
  CURL* h = easy_;
  Exchange ex;
  ex.limits = &limits;
  curl_slist* headers = nullptr;
  for (const std::string& line : header_lines) headers = curl_slist_append(headers, line.c_str());
  error_buffer_[0] = 0;

  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, nullptr);
  // curl's low-speed limit: under one byte a second for the stall time.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>((limits.stall_time + long_poll).count()));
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

  if (ex.out_of_memory) throw std::bad_alloc();
  if (abandoned) return {Error::with_payload("interrupted", Interrupted{}), false};
  if (mc != CURLM_OK) return {Error(curl_multi_strerror(mc)), false};
  if (ex.too_large)
    // The same answer would come again: no retry.
    return {Error::with_payload(fmt::format("error reading the body of {}: the answer is larger than {}",
                                            url_for_display(url), size_text(limits.max_answer)),
                                NotRetryable{}),
            true};
  if (code != CURLE_OK && !ex.cut) {
    // libcurl's messages may name a URL, a proxy's from the environment too;
    // one that fills its buffer was cut to fit, maybe inside a password.
    std::string message = error_buffer_[0] ? std::string(error_buffer_) : curl_easy_strerror(code);
    std::string text = message.size() + 1 >= CURL_ERROR_SIZE ? hide_url_passwords_before_a_cut(message)
                                                             : hide_url_passwords(message);
    if (ex.head_done)
      return {Error(fmt::format("error reading the body of {}: {}", url_for_display(url), text)), true};
    // The same answer would come again: no retry.
    if (std::optional<std::string> why = head_too_large(h, code))
      return {Error::with_payload(*why, NotRetryable{}), false, true};
    if (code == CURLE_PEER_FAILED_VERIFICATION) return {Error::with_payload(text, UntrustedServer{}), false};
    return {Error(text), false};
  }
  ApiResponse response;
  response.status = static_cast<uint16_t>(ex.status);
  response.headers = group_by_name(std::move(ex.lines));
  response.body = std::move(ex.body);
  response.url = url;
  response.body_cut = ex.cut;
  char* redirect = nullptr;
  if (ex.status >= 300 && ex.status <= 399 && curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &redirect) == CURLE_OK &&
      redirect)
    response.redirect_url = redirect;
  return {std::move(response), true};
}

}  // namespace qm
