#include "e2e/server/test_pki.h"

#include <cstdlib>
#include <memory>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace qm::test {
namespace {

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test PKI: ") + what);
}

struct Issued {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
};

void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A certificate for `cn`, signed by `issuer` (self-signed when null).
Issued issue(const char* cn, const Issued* issuer, bool is_ca, const char* san, const char* usage,
             long serial) {
  Issued out;
  out.key = EVP_EC_gen("P-256");
  check(out.key != nullptr, "key");
  out.cert = X509_new();
  X509_set_version(out.cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(out.cert), serial);
  X509_gmtime_adj(X509_getm_notBefore(out.cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(out.cert), 7 * 24 * 3600);
  X509_set_pubkey(out.cert, out.key);
  X509_NAME* name = X509_get_subject_name(out.cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                             -1, -1, 0);
  X509* issuer_cert = issuer ? issuer->cert : out.cert;
  X509_set_issuer_name(out.cert, X509_get_subject_name(issuer_cert));
  if (is_ca) {
    add_ext(out.cert, issuer_cert, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(out.cert, issuer_cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_ext(out.cert, issuer_cert, NID_basic_constraints, "critical,CA:FALSE");
    add_ext(out.cert, issuer_cert, NID_key_usage, "critical,digitalSignature");
    add_ext(out.cert, issuer_cert, NID_ext_key_usage, usage);
  }
  add_ext(out.cert, issuer_cert, NID_subject_key_identifier, "hash");
  if (san) add_ext(out.cert, issuer_cert, NID_subject_alt_name, san);
  check(X509_sign(out.cert, issuer ? issuer->key : out.key, EVP_sha256()) > 0, "sign");
  return out;
}

PemPair to_pem(const Issued& issued) {
  auto text = [](auto write) {
    BIO* bio = BIO_new(BIO_s_mem());
    write(bio);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<size_t>(n));
    BIO_free(bio);
    return out;
  };
  PemPair pem;
  pem.cert = text([&](BIO* b) { PEM_write_bio_X509(b, issued.cert); });
  pem.key = text([&](BIO* b) {
    PEM_write_bio_PrivateKey(b, issued.key, nullptr, nullptr, 0, nullptr, nullptr);
  });
  return pem;
}

void release(Issued& issued) {
  X509_free(issued.cert);
  EVP_PKEY_free(issued.key);
}

TestPki make_pki() {
  TestPki pki;
  Issued ca = issue("quillctl test CA", nullptr, true, nullptr, nullptr, 1);
  Issued server = issue("localhost", &ca, false, "IP:127.0.0.1,DNS:localhost", "serverAuth", 2);
  Issued client = issue("quillctl test agent", &ca, false, nullptr, "clientAuth", 3);
  Issued other_ca = issue("unrelated test CA", nullptr, true, nullptr, nullptr, 4);
  Issued other_client = issue("unrelated agent", &other_ca, false, nullptr, "clientAuth", 5);
  Issued elsewhere = issue("elsewhere.test", &ca, false, "IP:192.0.2.1,DNS:elsewhere.test", "serverAuth", 6);
  pki.ca = to_pem(ca);
  pki.server = to_pem(server);
  pki.server_elsewhere = to_pem(elsewhere);
  pki.client = to_pem(client);
  pki.other_ca = to_pem(other_ca);
  pki.other_client = to_pem(other_client);
  for (Issued* i : {&ca, &server, &elsewhere, &client, &other_ca, &other_client}) release(*i);
  return pki;
}

}  // namespace

const TestPki& test_pki() {
  static const TestPki pki = make_pki();
  return pki;
}

}  // namespace qm::test
