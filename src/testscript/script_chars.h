// Unicode character properties the script scanners classify by.
#pragma once

namespace qm {

bool is_unicode_white_space(char32_t c);
bool is_unicode_alphabetic(char32_t c);
bool is_unicode_numeric(char32_t c);  // general category Nd, Nl or No
inline bool is_unicode_alphanumeric(char32_t c) {
  return is_unicode_alphabetic(c) || is_unicode_numeric(c);
}

}  // namespace qm
