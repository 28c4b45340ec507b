#ifdef _WIN32

// Schannel verifies the server's chain against the system's trust store.
// libcurl can give it extra roots only as a PEM bundle (CURLOPT_CAINFO_BLOB),
// and then verifies against that bundle alone; so the bundle holds every
// root of the system store followed by the extra ones, and the extra roots
// come beside the system's, not in their place.
#include <windows.h>
#include <wincrypt.h>

#include <fmt/format.h>

#include "http/tls.h"

namespace qm {
namespace {

constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEnd = "-----END CERTIFICATE-----";

// The DER bytes of a certificate as a PEM block.
std::string pem_block(const BYTE* der, DWORD size) {
  DWORD length = 0;
  if (!CryptBinaryToStringA(der, size, CRYPT_STRING_BASE64 | CRYPT_STRING_NOCR, nullptr, &length)) return {};
  std::string base64(length, '\0');
  if (!CryptBinaryToStringA(der, size, CRYPT_STRING_BASE64 | CRYPT_STRING_NOCR, base64.data(), &length))
    return {};
  base64.resize(length);
  while (!base64.empty() && (base64.back() == '\0' || base64.back() == '\n')) base64.pop_back();
  return fmt::format("{}\n{}\n{}\n", kBegin, base64, kEnd);
}

// Every root of the current user's and the machine's trusted root store.
std::string system_roots_pem() {
  std::string out;
  HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
  if (!store) return out;
  PCCERT_CONTEXT cert = nullptr;
  while ((cert = CertEnumCertificatesInStore(store, cert)) != nullptr)
    out += pem_block(cert->pbCertEncoded, cert->cbCertEncoded);
  CertCloseStore(store, 0);
  return out;
}

}  // namespace

TlsMaterial::~TlsMaterial() = default;

Result<size_t> add_pem_roots(TlsMaterial& tls, std::string_view text) {
  size_t count = 0;
  size_t pos = 0;
  while ((pos = text.find(kBegin, pos)) != std::string_view::npos) {
    size_t body = pos + kBegin.size();
    size_t end = text.find(kEnd, body);
    if (end == std::string_view::npos) return Error("a certificate block has no end line");
    std::string_view base64 = text.substr(body, end - body);
    DWORD size = 0;
    BOOL decoded = CryptStringToBinaryA(base64.data(), static_cast<DWORD>(base64.size()), CRYPT_STRING_BASE64,
                                        nullptr, &size, nullptr, nullptr);
    std::string der(decoded ? size : 0, '\0');
    decoded = decoded && CryptStringToBinaryA(base64.data(), static_cast<DWORD>(base64.size()),
                                              CRYPT_STRING_BASE64, reinterpret_cast<BYTE*>(der.data()),
                                              &size, nullptr, nullptr);
    PCCERT_CONTEXT cert =
        decoded ? CertCreateCertificateContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()), size)
                : nullptr;
    if (!cert) return Error("a certificate block does not hold a certificate");
    tls.extra_roots.push_back(pem_block(cert->pbCertEncoded, cert->cbCertEncoded));
    CertFreeCertificateContext(cert);
    ++count;
    pos = end + kEnd.size();
  }
  return count;
}

Status set_pem_identity(TlsMaterial&, std::string) {
  // Schannel takes a client certificate only from a certificate store or a
  // PKCS #12 file, not as PEM certificate and key.
  return Error("a client certificate from PEM files is not supported by the Windows build");
}

bool apply_tls(CURL* h, const TlsMaterial& tls) {
  // A revocation list that cannot be fetched (a private CA often publishes
  // none) does not fail the connection; a revoked certificate still does.
  bool ok = curl_easy_setopt(h, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT)) == CURLE_OK;
  if (ok && !tls.extra_roots.empty()) {
    std::string bundle = system_roots_pem();
    for (const std::string& root : tls.extra_roots) bundle += root;
    curl_blob blob{bundle.data(), bundle.size(), CURL_BLOB_COPY};
    ok = curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob) == CURLE_OK;
  }
  return ok;
}

}  // namespace qm

#endif
