#include "e2e/server/fake_server.h"

#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <csignal>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include "e2e/server/test_pki.h"

namespace qm::test {
namespace {

// Sockets the same way on both systems: Winsock's are handles, not
// descriptors, and its calls take int lengths.
#ifdef _WIN32
using Socket = SOCKET;
// On Windows, sockets are SOCKET handles and the invalid value is INVALID_SOCKET.
constexpr Socket kNoSocket = INVALID_SOCKET;
void close_socket(Socket s) { closesocket(s); }
// Winsock must be started before any socket call. call_once does this once per process, however
// many servers are built.
void start_sockets() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}
// Winsock send has no MSG_NOSIGNAL, so no flag is passed. On POSIX, MSG_NOSIGNAL keeps a send to a
// closed peer from raising SIGPIPE.
constexpr int kNoSignal = 0;
constexpr int kShutBoth = SD_BOTH;
#else
using Socket = int;
constexpr Socket kNoSocket = -1;
void close_socket(Socket s) { ::close(s); }
void start_sockets() {}
constexpr int kNoSignal = MSG_NOSIGNAL;
constexpr int kShutBoth = SHUT_RDWR;
#endif

// ASCII-only lowercasing: adding 32 maps 'A'..'Z' to 'a'..'z' and leaves every other byte alone.
// Header names are compared after this.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

// Strips only spaces and tabs from both ends, as around a header value.
std::string_view trim(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

// Reason phrase for the status line. Codes not listed get "Status".
const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 412: return "Precondition Failed";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// Wraps the PEM text in a read-only memory BIO, hands it to read and frees the BIO afterwards.
// read's result, which may be null if parsing failed, is returned.
template <class F>
auto with_pem(const std::string& pem, F read) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  auto out = read(bio);
  BIO_free(bio);
  return out;
}

// ServerNamedElsewhere serves the pki's server_elsewhere pair; every other mode serves the normal
// server pair. Any load or parse failure throws.
SSL_CTX* make_tls_context(FakeTls tls) {
  const TestPki& pki = test_pki();
  const PemPair& own = tls == FakeTls::ServerNamedElsewhere ? pki.server_elsewhere : pki.server;
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  X509* cert = with_pem(own.cert, [](BIO* b) { return PEM_read_bio_X509(b, nullptr, nullptr, nullptr); });
  EVP_PKEY* key = with_pem(own.key, [](BIO* b) { return PEM_read_bio_PrivateKey(b, nullptr, nullptr, nullptr); });
  if (!ctx || !cert || !key || SSL_CTX_use_certificate(ctx, cert) != 1 ||
      SSL_CTX_use_PrivateKey(ctx, key) != 1)
    throw std::runtime_error("fake server: TLS set-up failed");
  // The context keeps its own references to the certificate and key, so the local ones are
  // released.
  X509_free(cert);
  EVP_PKEY_free(key);
  // Trust the test CA and refuse a handshake in which the client presents no certificate.
  if (tls == FakeTls::RequireClientCert) {
    X509* ca = with_pem(pki.ca.cert, [](BIO* b) { return PEM_read_bio_X509(b, nullptr, nullptr, nullptr); });
    X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx), ca);
    X509_free(ca);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  }
  return ctx;
}

// One accepted connection, plain or TLS.
class Stream {
 public:
  Stream(Socket fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
  // Sends TLS close_notify before freeing the session. The socket itself is closed by the
  // connection thread, not here.
  ~Stream() {
    if (ssl_) {
      SSL_shutdown(ssl_);
      SSL_free(ssl_);
    }
  }
  // Returns the byte count, or 0 or a negative value on close or error. Callers treat anything at
  // or below 0 as the end of the connection.
  long read(char* buf, size_t n) {
    if (ssl_) return SSL_read(ssl_, buf, static_cast<int>(n));
    return ::recv(fd_, buf, static_cast<int>(n), 0);
  }
  // send and SSL_write may take fewer bytes than offered, so this loops until all are written. It
  // returns false on the first failed write.
  bool write_all(std::string_view data) {
    while (!data.empty()) {
      long n = ssl_ ? SSL_write(ssl_, data.data(), static_cast<int>(data.size()))
                    : ::send(fd_, data.data(), static_cast<int>(data.size()), kNoSignal);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

 private:
  Socket fd_;
  SSL* ssl_;
};

}  // namespace

// Shared between the FakeServer, its acceptor and the connection threads. Every mutable field
// below is read or written under mu.
struct FakeServer::State {
  FakeTls tls = FakeTls::None;
  SSL_CTX* ssl_ctx = nullptr;
  Socket listen_fd = kNoSocket;
#ifndef _WIN32
  // Self-pipe: the destructor writes one byte to wake[1] so that the acceptor's poll returns.
  int wake[2] = {-1, -1};
#endif
  uint16_t port = 0;

  mutable std::mutex mu;
  std::condition_variable cv;
  bool stopping = false;
  bool keep_alive = true;
  // release_held increments this counter; each hold snapshot that sees it change stops waiting.
  uint64_t release_generation = 0;
  // FIFO of scripted replies per (method, target-or-path) pair. Each reply is used at most once.
  std::map<std::pair<std::string, std::string>, std::deque<FakeReply>> queues;
  std::map<std::pair<std::string, std::string>, FakeHandler> routes;
  std::vector<FakeRequest> log;
  // Count of accepted connections, reported by connections().
  size_t accepted = 0;
  // Sockets of live connections, so the destructor can shut them down and unblock reads in
  // progress.
  std::set<Socket> open_fds;
  std::vector<std::thread> threads;
  std::thread acceptor;

  // Queues win over routes, and a full target wins over its bare path. For example, "GET
  // /api/v1/agents?kind=quillmesh-agent&limit=1000" finds no queue under the full target, then
  // pops the queue under "/api/v1/agents".
  FakeReply choose(const FakeRequest& request) {
    std::unique_lock lock(mu);
    for (const std::string& key : {request.target, request.path()}) {
      auto q = queues.find({request.method, key});
      if (q != queues.end() && !q->second.empty()) {
        FakeReply reply = std::move(q->second.front());
        q->second.pop_front();
        return reply;
      }
    }
    for (const std::string& key : {request.target, request.path()}) {
      auto r = routes.find({request.method, key});
      if (r != routes.end()) {
        FakeHandler handler = r->second;
        // The lock is released before calling the handler. mu is not recursive, so a handler that
        // calls enqueue or route would otherwise deadlock.
        lock.unlock();
        return handler(request);
      }
    }
    return FakeReply::json(404, {{"title", "Not Found"},
                                 {"detail", "no route for " + request.method + " " + request.target}});
  }

  // Holds a reply for its delay; false when the server is stopping.
  bool hold(std::chrono::milliseconds delay) {
    // The generation is read before waiting, so only a release that happens during this wait ends
    // it early. The wait also ends on stopping or when the delay elapses.
    std::unique_lock lock(mu);
    uint64_t generation = release_generation;
    cv.wait_for(lock, delay, [&] { return stopping || release_generation != generation; });
    return !stopping;
  }

  void serve(Socket fd) {
    SSL* ssl = nullptr;
    std::string client_certificate;
    // Only a TLS server performs the handshake here. If it fails, the session is freed and the
    // error queue cleared, so a stale error cannot leak into later OpenSSL calls.
    if (ssl_ctx) {
      ssl = SSL_new(ssl_ctx);
      SSL_set_fd(ssl, static_cast<int>(fd));
      if (SSL_accept(ssl) != 1) {
        SSL_free(ssl);
        ERR_clear_error();
        return;
      }
      // The client certificate's common name, if any, is copied onto every request on this
      // connection.
      if (X509* peer = SSL_get1_peer_certificate(ssl)) {
        char name[256] = {};
        X509_NAME_get_text_by_NID(X509_get_subject_name(peer), NID_commonName, name, sizeof name);
        client_certificate = name;
        X509_free(peer);
      }
    }
    Stream stream(fd, ssl);
    std::string buffer;
    char chunk[16384];
    for (;;) {
      size_t head_end;
      // Reads until the blank line that ends the head. A head still incomplete past 1 MiB ends the
      // connection.
      while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
        if (buffer.size() > (1 << 20)) return;
        long n = stream.read(chunk, sizeof chunk);
        if (n <= 0) return;
        buffer.append(chunk, static_cast<size_t>(n));
      }
      FakeRequest request;
      std::string_view head(buffer.data(), head_end);
      size_t line_end = head.find("\r\n");
      std::string_view request_line = head.substr(0, line_end);
      size_t sp1 = request_line.find(' ');
      size_t sp2 = request_line.rfind(' ');
      // The request line needs two spaces. The target is whatever lies between the first and the
      // last space.
      if (sp1 == std::string_view::npos || sp2 <= sp1) return;
      request.method = std::string(request_line.substr(0, sp1));
      request.target = std::string(request_line.substr(sp1 + 1, sp2 - sp1 - 1));
      size_t content_length = 0;
      bool close_after = false;
      while (line_end != std::string_view::npos) {
        size_t start = line_end + 2;
        line_end = head.find("\r\n", start);
        std::string_view line = head.substr(start, line_end == std::string_view::npos ? std::string_view::npos : line_end - start);
        size_t colon = line.find(':');
        // Lines without a colon are skipped. Header names are stored lowercased.
        if (colon == std::string_view::npos) continue;
        std::string name = lower(line.substr(0, colon));
        std::string value(trim(line.substr(colon + 1)));
        // A Content-Length that does not parse as a number ends the connection.
        if (name == "content-length" &&
            std::from_chars(value.data(), value.data() + value.size(), content_length).ec != std::errc())
          return;
        if (name == "connection" && lower(value) == "close") close_after = true;
        request.headers.emplace_back(std::move(name), std::move(value));
      }
      // Drops the head and its terminating CRLFCRLF. Bytes already read past it begin the body, or
      // the next pipelined request.
      buffer.erase(0, head_end + 4);
      while (buffer.size() < content_length) {
        long n = stream.read(chunk, sizeof chunk);
        if (n <= 0) return;
        buffer.append(chunk, static_cast<size_t>(n));
      }
      request.body = buffer.substr(0, content_length);
      buffer.erase(0, content_length);
      request.client_certificate = client_certificate;
      {
        std::lock_guard lock(mu);
        // The request is logged before a reply is chosen, so dropped, delayed and unmatched
        // requests still appear in requests().
        log.push_back(request);
      }
      FakeReply reply = choose(request);
      // A delayed reply ends the connection unanswered if the server stops during the wait.
      if (reply.delay.count() > 0 && !hold(reply.delay)) return;
      // A dropped reply closes the connection without sending anything.
      if (reply.drop) return;
      std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
      bool has_length = false;
      for (const auto& [name, value] : reply.headers) {
        has_length |= lower(name) == "content-length";
        out += name + ": " + value + "\r\n";
      }
      // A streamed reply is chunked unless its own headers set a Content-Length, in which case the
      // pieces go out raw.
      const bool streamed = !reply.piece.empty();
      const bool chunked = streamed && !has_length;
      if (chunked)
        out += "transfer-encoding: chunked\r\n";
      else if (!has_length)
        out += "content-length: " + std::to_string(reply.body.size()) + "\r\n";
      {
        std::lock_guard lock(mu);
        // With keep-alive off, the reply announces the close and the loop ends after sending it.
        if (!keep_alive) {
          out += "connection: close\r\n";
          close_after = true;
        }
      }
      out += "\r\n";
      out += chunked ? chunk_of(reply.body) : reply.body;
      if (!stream.write_all(out)) return;
      if (streamed) {
        const std::string piece = chunked ? chunk_of(reply.piece) : reply.piece;
        // pieces == 0 means no limit: pieces keep going until a write fails or the server stops
        // during a gap.
        for (uint64_t sent = 0; reply.pieces == 0 || sent < reply.pieces; ++sent) {
          if (reply.gap.count() > 0 && !hold(reply.gap)) return;
          if (!stream.write_all(piece)) return;
        }
        // The zero-size chunk ends a chunked body.
        if (chunked && !stream.write_all("0\r\n\r\n")) return;
      }
      if (close_after) return;
    }
  }

  // One chunk of a chunked body; nothing for an empty text, whose chunk
  // would end the body.
  static std::string chunk_of(std::string_view data) {
    // For "abc" this gives "3\r\nabc\r\n", with the size in hex.
    if (data.empty()) return {};
    char size[32];
    snprintf(size, sizeof size, "%zx\r\n", data.size());
    return size + std::string(data) + "\r\n";
  }

  void accept_loop() {
    for (;;) {
#ifdef _WIN32
      // The destructor wakes a waiting accept by connecting once more.
      Socket fd = ::accept(listen_fd, nullptr, nullptr);
      if (fd == kNoSocket) {
        std::lock_guard lock(mu);
        if (stopping) return;
        continue;
      }
      SetHandleInformation(reinterpret_cast<HANDLE>(fd), HANDLE_FLAG_INHERIT, 0);
#else
      // Waits on the listening socket and the wake pipe together. A readable wake pipe means the
      // server is shutting down.
      pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents) return;
      // SOCK_CLOEXEC keeps the accepted socket from passing to programs the tests start.
      Socket fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
#endif
      int one = 1;
      // TCP_NODELAY sends small writes, such as streamed pieces, without batching them.
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
      std::lock_guard lock(mu);
      // stopping is checked under mu, so no connection or thread is added once the destructor has
      // begun its shutdown.
      if (stopping) {
        close_socket(fd);
        return;
      }
      ++accepted;
      open_fds.insert(fd);
      // The connection thread removes its socket from open_fds and closes it under mu, so the
      // destructor never shuts down a closed socket.
      threads.emplace_back([this, fd] {
        serve(fd);
        std::lock_guard inner(mu);
        open_fds.erase(fd);
        close_socket(fd);
      });
    }
  }
};

// "/api/v1/monitors?limit=1000" gives "/api/v1/monitors". A target without '?' is returned whole,
// since find yields npos.
std::string FakeRequest::path() const { return target.substr(0, target.find('?')); }

// Stored names are already lowercase, so only the wanted name is lowercased. The first match is
// returned.
std::optional<std::string> FakeRequest::header(std::string_view name) const {
  std::string wanted = lower(name);
  for (const auto& [n, v] : headers)
    if (n == wanted) return v;
  return std::nullopt;
}

size_t FakeRequest::header_count(std::string_view name) const {
  std::string wanted = lower(name);
  size_t count = 0;
  for (const auto& h : headers) count += h.first == wanted;
  return count;
}

// The content-type header is appended after any headers the caller passed. The body is the compact
// dump of the JSON.
FakeReply FakeReply::json(int status, const nlohmann::json& body, FakeHeaders headers) {
  headers.emplace_back("content-type", "application/json");
  return text(status, body.dump(), std::move(headers));
}

FakeReply FakeReply::text(int status, std::string body, FakeHeaders headers) {
  FakeReply reply;
  reply.status = status;
  reply.headers = std::move(headers);
  reply.body = std::move(body);
  return reply;
}

// The body is empty; piece is sent pieces times (0 for no limit), with gap between sends.
FakeReply FakeReply::streamed(int status, std::string piece, uint64_t pieces, std::chrono::milliseconds gap,
                             FakeHeaders headers) {
  FakeReply reply = text(status, "", std::move(headers));
  reply.piece = std::move(piece);
  reply.pieces = pieces;
  reply.gap = gap;
  return reply;
}

FakeReply FakeReply::dropped() {
  FakeReply reply;
  reply.drop = true;
  return reply;
}

FakeServer::FakeServer(FakeTls tls) : state_(std::make_shared<State>()) {
  start_sockets();
#ifndef _WIN32
  // A client that hangs up mid-answer must not end the test process.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  State& s = *state_;
  s.tls = tls;
  if (tls != FakeTls::None) s.ssl_ctx = make_tls_context(tls);
#ifdef _WIN32
  s.listen_fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Not passed on to the programs the tests start.
  if (s.listen_fd != kNoSocket)
    SetHandleInformation(reinterpret_cast<HANDLE>(s.listen_fd), HANDLE_FLAG_INHERIT, 0);
#else
  s.listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
#endif
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port, which getsockname then reads back into addr.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  bool ok = s.listen_fd != kNoSocket &&
            ::bind(s.listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            ::listen(s.listen_fd, 64) == 0 &&
            ::getsockname(s.listen_fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
#ifndef _WIN32
  ok = ok && ::pipe2(s.wake, O_CLOEXEC) == 0;
#endif
  if (!ok) throw std::runtime_error("fake server: cannot listen on loopback");
  s.port = ntohs(addr.sin_port);
  // The acceptor holds a reference into state_, which lives until after the destructor joins it.
  s.acceptor = std::thread([&s] { s.accept_loop(); });
}

FakeServer::~FakeServer() {
  State& s = *state_;
  {
    std::lock_guard lock(s.mu);
    // Setting stopping and shutting down open sockets under one lock ends blocked reads and holds,
    // and stops new connection threads.
    s.stopping = true;
    for (Socket fd : s.open_fds) ::shutdown(fd, kShutBoth);
  }
  s.cv.notify_all();
#ifdef _WIN32
  {
    // A waiting accept is woken by connecting once more; the acceptor then sees stopping and
    // returns.
    Socket waker = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(s.port);
    ::connect(waker, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    s.acceptor.join();
    close_socket(waker);
  }
#else
  char byte = 1;
  (void)!::write(s.wake[1], &byte, 1);
  s.acceptor.join();
#endif
  // No thread is added once the acceptor has stopped.
  for (std::thread& t : s.threads) t.join();
  close_socket(s.listen_fd);
#ifndef _WIN32
  ::close(s.wake[0]);
  ::close(s.wake[1]);
#endif
  if (s.ssl_ctx) SSL_CTX_free(s.ssl_ctx);
}

std::string FakeServer::url() const {
  return (state_->tls == FakeTls::None ? "http://127.0.0.1:" : "https://127.0.0.1:") + std::to_string(state_->port);
}

uint16_t FakeServer::port() const { return state_->port; }

// Replies for the same method and path are served in the order they were queued.
void FakeServer::enqueue(std::string method, std::string path, FakeReply reply) {
  std::lock_guard lock(state_->mu);
  state_->queues[{std::move(method), std::move(path)}].push_back(std::move(reply));
}

void FakeServer::route(std::string method, std::string path, FakeHandler handler) {
  std::lock_guard lock(state_->mu);
  state_->routes[{std::move(method), std::move(path)}] = std::move(handler);
}

void FakeServer::set_keep_alive(bool on) {
  std::lock_guard lock(state_->mu);
  state_->keep_alive = on;
}

// Ends every hold in progress. Holds that start later wait their full delay again.
void FakeServer::release_held() {
  {
    std::lock_guard lock(state_->mu);
    ++state_->release_generation;
  }
  state_->cv.notify_all();
}

// Returns a copy of the log, taken under the lock.
std::vector<FakeRequest> FakeServer::requests() const {
  std::lock_guard lock(state_->mu);
  return state_->log;
}

void FakeServer::clear_requests() {
  std::lock_guard lock(state_->mu);
  state_->log.clear();
}

size_t FakeServer::connections() const {
  std::lock_guard lock(state_->mu);
  return state_->accepted;
}

}  // namespace qm::test
