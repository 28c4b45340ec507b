// Errors are values: Result<T> holds a T or an Error, and TRY unwraps or
// returns early. An Error is a chain of messages, outermost first; context
// added on the way up goes in front. A node may carry a typed payload
// (UsageError, ApiError, ...) that callers look up anywhere in the chain.
#pragma once

#include <any>
#include <cassert>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace qm {

// The payload of an error from the operating system: its errno value.
struct OsError {
  int code;
};

// What to do about an error, in lines of the program's own below the
// error's one line ("If the server uses a private CA, …"); attached, so
// that the chain stays one line, which text from outside cannot break.
struct ErrorAdvice {
  std::string text;
};

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) { nodes_.push_back({std::move(message), {}}); }

  // An error whose innermost node carries `payload`, found later by find<P>().
  template <class P>
  static Error with_payload(std::string message, P payload) {
    Error e;
    e.nodes_.push_back({std::move(message), std::any(std::move(payload))});
    return e;
  }

  // An error from an errno value, with the system's own message text and
  // an OsError payload.
  static Error from_errno(int errnum);

  // Adds a message in front of the chain ("reading config.toml: ...").
  Error& context(std::string message) & {
    nodes_.insert(nodes_.begin(), Node{std::move(message), {}});
    return *this;
  }
  Error&& context(std::string message) && { return std::move(context(std::move(message))); }

  // The messages joined by ": ", outermost first.
  std::string chain() const;
  // The outermost message alone.
  const std::string& message() const;
  // Every message, outermost first.
  std::vector<std::string_view> messages() const;

  // Gives the error as it stands a payload that find<P>() returns,
  // replacing one of that type attached before; the messages stay as
  // they are. For what a caller learns of a failure after it was made
  // (the warnings an import gathered before it failed).
  template <class P>
  Error& attach(P payload) & {
    for (std::any& a : attached_) {
      if (std::any_cast<P>(&a)) {
        a = std::move(payload);
        return *this;
      }
    }
    attached_.emplace_back(std::move(payload));
    return *this;
  }
  template <class P>
  Error&& attach(P payload) && { return std::move(attach(std::move(payload))); }

  template <class P>
  const P* find() const {
    for (const std::any& a : attached_)
      if (const P* p = std::any_cast<P>(&a)) return p;
    for (const Node& n : nodes_)
      if (const P* p = std::any_cast<P>(&n.payload)) return p;
    return nullptr;
  }
  template <class P>
  bool has() const { return find<P>() != nullptr; }

 private:
  struct Node {
    std::string message;
    std::any payload;
  };
  std::vector<Node> nodes_;
  std::vector<std::any> attached_;
};

template <class T>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  Result(const T& v) : v_(std::in_place_index<0>, v) {}
  Result(T&& v) : v_(std::in_place_index<0>, std::move(v)) {}
  template <class U, class = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                              !std::is_same_v<std::decay_t<U>, T> &&
                                              !std::is_same_v<std::decay_t<U>, Error> &&
                                              !std::is_same_v<std::decay_t<U>, Result>>>
  Result(U&& v) : v_(std::in_place_index<0>, T(std::forward<U>(v))) {}
  Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { assert(ok()); return std::get<0>(v_); }
  const T& value() const& { assert(ok()); return std::get<0>(v_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  Error& error() & { assert(!ok()); return std::get<1>(v_); }
  const Error& error() const& { assert(!ok()); return std::get<1>(v_); }
  Error&& error() && { assert(!ok()); return std::get<1>(std::move(v_)); }

  // Adds context to an error; a value passes through.
  Result context(std::string message) && {
    if (!ok()) std::get<1>(v_).context(std::move(message));
    return std::move(*this);
  }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  using value_type = void;
  Result() = default;
  Result(Error e) : e_(std::move(e)) {}
  bool ok() const { return !e_.has_value(); }
  explicit operator bool() const { return ok(); }
  void value() const { assert(ok()); }
  Error& error() & { return *e_; }
  const Error& error() const& { return *e_; }
  Error&& error() && { return std::move(*e_); }
  Result context(std::string message) && {
    if (e_) e_->context(std::move(message));
    return std::move(*this);
  }

 private:
  std::optional<Error> e_;
};

using Status = Result<void>;

}  // namespace qm

// Unwraps a Result or returns its error from the enclosing function.
// Keep it out of braced initializers after an element that owns memory
// (`{name, TRY(read(f))}`): clang does not destroy the elements already
// built when the statement expression returns. Unwrap into a local first.
#define TRY(...)                                              \
  ({                                                          \
    auto&& qm_try_result_ = (__VA_ARGS__);                    \
    if (!qm_try_result_.ok())                                 \
      return std::move(qm_try_result_).error();               \
    std::move(qm_try_result_).value();                        \
  })
