/*
 * Computes SHA-256 digests, fills buffers with cryptographic random bytes and wipes memory,
 * through CNG on Windows and through libcrypto and getrandom elsewhere. None of these calls
 * reports an error: a failure aborts the process. The Windows calls take ULONG lengths, so large
 * inputs and outputs are split into chunks of at most 2^30 bytes.
 */
#include "base/os/crypto.h"

#include <cstdint>
#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#else
#include <openssl/evp.h>
#include <string.h>
#include <sys/random.h>
#endif

namespace qm::os {

#ifdef _WIN32

std::string sha256_digest(std::string_view data) {
  std::string out(32, '\0');
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  // The && chain skips every later step once one fails, so a failed open leaves hash null, the
  // loop unrun and the finish skipped.
  bool ok = BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) &&
            BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0));
  while (ok && !data.empty()) {
    // An input of 3 GiB is hashed in three calls of 2^30 bytes.
    ULONG chunk = static_cast<ULONG>(std::min<size_t>(data.size(), 1u << 30));
    ok = BCRYPT_SUCCESS(BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())), chunk, 0));
    data.remove_prefix(chunk);
  }
  ok = ok && BCRYPT_SUCCESS(BCryptFinishHash(hash, reinterpret_cast<PUCHAR>(out.data()), 32, 0));
  // The handles are released before any abort below.
  if (hash) BCryptDestroyHash(hash);
  if (algorithm) BCryptCloseAlgorithmProvider(algorithm, 0);
  // The provider fails only when out of memory; there is no sensible value then.
  if (!ok) std::abort();
  return out;
}

void wipe_memory(void* p, size_t size) { SecureZeroMemory(p, size); }

void random_bytes(void* out, size_t size) {
  auto* p = static_cast<unsigned char*>(out);
  while (size > 0) {
    ULONG chunk = static_cast<ULONG>(std::min<size_t>(size, 1u << 30));
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, p, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) std::abort();
    p += chunk;
    size -= chunk;
  }
}

#else

std::string sha256_digest(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // EVP_Digest fails only when out of memory; there is no sensible value then.
  if (!EVP_Digest(data.data(), data.size(), md, &length, EVP_sha256(), nullptr)) std::abort();
  // length is 32 for SHA-256.
  return std::string(reinterpret_cast<const char*>(md), length);
}

void wipe_memory(void* p, size_t size) { explicit_bzero(p, size); }

void random_bytes(void* out, size_t size) {
  auto* p = static_cast<uint8_t*>(out);
  size_t got = 0;
  while (got < size) {
    // getrandom may give fewer bytes than asked, so each call continues from got.
    ssize_t n = getrandom(p + got, size - got, 0);
    if (n < 0) std::abort();  // the kernel's random source cannot fail once seeded
    got += static_cast<size_t>(n);
  }
}

#endif

}  // namespace qm::os
