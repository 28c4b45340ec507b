#pragma once

#include <string>

namespace qm {

// A random (version 4) UUID in its lower-case hyphenated text form, from the
// system's random source.
std::string uuid_v4();

}  // namespace qm
