// SHA-256, hexadecimal and base64 text.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace qm {

// The 32-byte SHA-256 digest of `data`.
std::string sha256(std::string_view data);

// Lower-case hexadecimal, two digits per byte.
std::string hex(std::string_view bytes);

// Standard base64 alphabet with '=' padding.
std::string base64_encode(std::string_view bytes);
// Accepts exactly what base64_encode produces: the standard alphabet, padded
// to a multiple of four, unused bits zero, no white space.
Result<std::string> base64_decode(std::string_view text);

}  // namespace qm
