#include "base/error.h"

#include <cstring>
#include <string>

namespace qm {

Error Error::from_errno(int errnum) {
  char buf[256];
#ifdef _WIN32
  if (strerror_s(buf, sizeof buf, errnum) != 0) buf[0] = '\0';
  const char* text = buf;
#else
  // GNU strerror_r may return a static string instead of filling buf.
  const char* text = strerror_r(errnum, buf, sizeof buf);
#endif
  // The form users know from other tools: "No such file or directory (os error 2)".
  return with_payload(std::string(text) + " (os error " + std::to_string(errnum) + ")",
                      OsError{errnum});
}

std::string Error::chain() const {
  std::string out;
  for (size_t i = 0; i < nodes_.size(); ++i) {
    if (i) out += ": ";
    out += nodes_[i].message;
  }
  return out;
}

const std::string& Error::message() const {
  static const std::string empty;
  return nodes_.empty() ? empty : nodes_.front().message;
}

std::vector<std::string_view> Error::messages() const {
  std::vector<std::string_view> out;
  out.reserve(nodes_.size());
  for (const Node& n : nodes_) out.push_back(n.message);
  return out;
}

}  // namespace qm
