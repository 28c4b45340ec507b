// The system's cryptographic primitives: OpenSSL's libcrypto and the
// kernel's random source on Linux, CNG (bcrypt) on Windows.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qm::os {

// The 32 bytes of the SHA-256 digest of `data`.
std::string sha256_digest(std::string_view data);

// Fills `size` bytes at `out` from the system's cryptographic random
// generator, which cannot fail once the system runs (the process ends if it
// does).
void random_bytes(void* out, size_t size);

// Overwrites `size` bytes at `p` with zeros in a way the compiler keeps
// (for secrets about to be dropped).
void wipe_memory(void* p, size_t size);

}  // namespace qm::os
