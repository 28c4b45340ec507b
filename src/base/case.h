// Unicode case conversion from the generated tables (case_tables.inc).
#pragma once

#include <string>
#include <string_view>

namespace qm {

// The full upper-case mapping of every character, independent of language
// and locale ("straße" gives "STRASSE"). Bytes that are not valid UTF-8 are
// kept as they are.
std::string to_upper_full(std::string_view text);
// Every character lower-cased one to one by the C.UTF-8 locale's tables
// (without that locale, ASCII letters only). Bytes that are not valid
// UTF-8 are kept as they are.
std::string to_lower_simple(std::string_view text);

}  // namespace qm
