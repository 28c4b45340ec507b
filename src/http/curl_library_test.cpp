#include "http/curl_library.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qm {
namespace {

// Only a libcurl doing its TLS with OpenSSL 3 can take the program's
// OpenSSL objects; any other is named by the library it uses.
TEST(CurlLibrary, OnlyOpenSsl3IsAccepted) {
  struct Case {
    std::optional<std::string> ssl_version;
    bool accepted;
    std::string library;
  };
  const Case cases[] = {
      {"OpenSSL/3.0.20", true, "OpenSSL/3.0.20"},
      {"OpenSSL/3.1.4+quic", true, "OpenSSL/3.1.4+quic"},
      {"OpenSSL/1.1.1w", false, "OpenSSL/1.1.1w"},
      {"OpenSSL/30.0.0", false, "OpenSSL/30.0.0"},
      {"LibreSSL/3.8.2", false, "LibreSSL/3.8.2"},
      {"BoringSSL", false, "BoringSSL"},
      {"GnuTLS/3.7.9", false, "GnuTLS/3.7.9"},
      {"NSS/3.87", false, "NSS/3.87"},
      {"mbedTLS/3.4.0", false, "mbedTLS/3.4.0"},
      // Several built in: the one not in parentheses is in use.
      {"OpenSSL/3.0.11 (GnuTLS/3.7.9)", true, "OpenSSL/3.0.11"},
      {"(GnuTLS/3.7.9) OpenSSL/3.0.11", true, "OpenSSL/3.0.11"},
      {"(OpenSSL/3.0.11) GnuTLS/3.7.9", false, "GnuTLS/3.7.9"},
      {"(OpenSSL/3.0.11)", false, "(OpenSSL/3.0.11)"},
      {"", false, "no TLS library"},
      {std::nullopt, false, "no TLS library"},
  };
  for (const Case& c : cases) {
    const char* given = c.ssl_version ? c.ssl_version->c_str() : nullptr;
    const std::string shown = c.ssl_version.value_or("(null)");
    char library[64];
    EXPECT_EQ(qm_curl_tls_is_openssl3(given, library, sizeof library) != 0, c.accepted) << shown;
    EXPECT_EQ(std::string(library), c.library) << shown;
  }
  // A name longer than the room for it is cut, never overrun.
  char small[8];
  EXPECT_EQ(qm_curl_tls_is_openssl3("OpenSSL/3.0.20", small, sizeof small), 1);
  EXPECT_EQ(std::string(small), "OpenSSL");
}

}  // namespace
}  // namespace qm
