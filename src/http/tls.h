// What a client trusts and who it is, read from PEM text and handed to
// libcurl's OpenSSL backend, the same in the Linux and the Windows build.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <curl/curl.h>
#include <openssl/x509.h>

#include "base/error.h"

namespace qm {

struct TlsMaterial {
  TlsMaterial() = default;
  TlsMaterial(const TlsMaterial&) = delete;
  TlsMaterial& operator=(const TlsMaterial&) = delete;
  ~TlsMaterial();

  std::vector<X509*> extra_roots;  // owned
  // Certificate chain and key as one PEM text, handed to libcurl in memory.
  std::optional<std::string> identity_pem;
};

// Adds every certificate block of the PEM `text` to the extra roots, in
// order (blocks of other kinds, keys for instance, are passed over) and
// returns how many there were. An error when a certificate block does not
// read.
Result<size_t> add_pem_roots(TlsMaterial& tls, std::string_view text);

// Takes a certificate chain and its private key, joined in one PEM text, as
// the client's identity; an error when they do not form one.
Status set_pem_identity(TlsMaterial& tls, std::string pem);

// Sets the TLS material on a libcurl handle; false when libcurl refuses.
bool apply_tls(CURL* handle, const TlsMaterial& tls);

}  // namespace qm
