#include "http/tls.h"

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <memory>

namespace qm {
namespace {

std::string openssl_error_text() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "invalid PEM data";
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

// Every certificate block of a PEM text, in order; blocks of other kinds
// (keys, for instance) are passed over.
Result<std::vector<X509*>> read_pem_certificates(std::string_view text) {
  ERR_clear_error();
  BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  std::vector<X509*> certs;
  while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) certs.push_back(cert);
  unsigned long last = ERR_peek_last_error();
  if (ERR_GET_LIB(last) == ERR_LIB_PEM && ERR_GET_REASON(last) == PEM_R_NO_START_LINE) {
    ERR_clear_error();
    return certs;
  }
  for (X509* cert : certs) X509_free(cert);
  return Error(openssl_error_text());
}

// Never prompts for a pass phrase: an encrypted key simply does not read.
int no_passphrase(char*, int, int, void*) { return -1; }

// Adds the extra roots to the store of every new TLS context, beside the
// system's roots rather than in their place.
CURLcode add_extra_roots(CURL*, void* ssl_ctx, void* user) {
  const auto* tls = static_cast<const TlsMaterial*>(user);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  for (X509* cert : tls->extra_roots) X509_STORE_add_cert(store, cert);
  return CURLE_OK;
}

}  // namespace

TlsMaterial::~TlsMaterial() {
  for (X509* cert : extra_roots) X509_free(cert);
}

Result<size_t> add_pem_roots(TlsMaterial& tls, std::string_view text) {
  std::vector<X509*> certs = TRY(read_pem_certificates(text));
  tls.extra_roots.insert(tls.extra_roots.end(), certs.begin(), certs.end());
  return certs.size();
}

Status set_pem_identity(TlsMaterial& tls, std::string pem) {
  std::vector<X509*> certs = TRY(read_pem_certificates(pem));
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio.get(), nullptr, no_passphrase, nullptr);
  Status status;
  if (certs.empty())
    status = Error("no certificate found");
  else if (!key)
    status = Error(fmt::format("no private key found: {}", openssl_error_text()));
  else if (X509_check_private_key(certs.front(), key) != 1)
    status = Error("the private key does not belong to the certificate");
  ERR_clear_error();
  EVP_PKEY_free(key);
  for (X509* cert : certs) X509_free(cert);
  if (status.ok()) tls.identity_pem = std::move(pem);
  return status;
}

bool apply_tls(CURL* h, const TlsMaterial& tls) {
  bool ok = true;
#ifdef _WIN32
  // The Windows build's libcurl has no CA file of its own: the roots it
  // trusts are copied from the system's root store into each new TLS
  // context's store, beside the extra roots below.
  ok = curl_easy_setopt(h, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA)) == CURLE_OK;
#endif
  if (ok && !tls.extra_roots.empty()) {
    // The extra roots go into each new TLS context's own store: with
    // libcurl's store cache on, that store would be one shared between
    // contexts, and what this callback adds would leak from one to another.
    ok = curl_easy_setopt(h, CURLOPT_CA_CACHE_TIMEOUT, 0L) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, add_extra_roots) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &tls) == CURLE_OK;
  }
  if (ok && tls.identity_pem) {
    curl_blob blob{const_cast<char*>(tls.identity_pem->data()), tls.identity_pem->size(), CURL_BLOB_COPY};
    ok = curl_easy_setopt(h, CURLOPT_SSLCERTTYPE, "PEM") == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_SSLCERT_BLOB, &blob) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_SSLKEYTYPE, "PEM") == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_SSLKEY_BLOB, &blob) == CURLE_OK;
  }
  return ok;
}

}  // namespace qm
