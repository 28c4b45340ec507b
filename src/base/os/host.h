// Facts about the machine the program runs on.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace qm::os {

// The operating system's name as the API knows it, in lower case.
#ifdef _WIN32
inline constexpr std::string_view kOsName = "windows";
#else
inline constexpr std::string_view kOsName = "linux";
#endif

// This process's id.
unsigned long process_id();

// The machine's host name (on Windows its physical DNS host name), with
// anything that is not valid Unicode replaced; an error when the system has
// none to give.
Result<std::string> machine_host_name();

// The CPUs this process may run on (one when pinned to one).
unsigned usable_cpus();

}  // namespace qm::os
