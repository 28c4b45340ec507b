#pragma once

#include <string>
#include <string_view>

namespace qm {

// A random (version 4) UUID in its lower-case hyphenated text form, from the
// system's random source.
std::string uuid_v4();

// Whether a text a user typed names an object by its UUID rather than by a
// name: 32 hexadecimal digits; the 8-4-4-4-12 hyphenated form; that form in
// braces; or that form behind "urn:uuid:" in any letter case. Digits may be
// of either case. Such a text is used as the id exactly as typed.
bool is_uuid_text(std::string_view text);

}  // namespace qm
