/*
 * Reports the process id, the host name and the number of CPUs the process may run on. It uses the
 * Win32 calls on Windows and POSIX and Linux affinity calls elsewhere. A host name the system
 * cannot give becomes an error that asks for --hostname.
 */
#include "base/os/host.h"

#include "base/text.h"

#ifdef _WIN32
#include <windows.h>

#include "base/os/wide.h"
#else
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#endif

namespace qm::os {

namespace {

Error no_host_name() { return Error("cannot determine this machine's host name; pass --hostname"); }

}  // namespace

#ifdef _WIN32

unsigned long process_id() { return GetCurrentProcessId(); }

Result<std::string> machine_host_name() {
  DWORD size = 0;
  // This call has no buffer, so it only learns the size needed, counting the terminating NUL.
  GetComputerNameExW(ComputerNamePhysicalDnsHostname, nullptr, &size);
  if (size == 0) return no_host_name();
  std::wstring name(size, L'\0');
  if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, name.data(), &size) || size == 0)
    return no_host_name();
  // On success, size holds the length without the NUL, so the resize drops it.
  name.resize(size);
  return utf8_from_wide(name);
}

unsigned usable_cpus() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  // A failed call or an empty mask counts as one CPU.
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system) || process == 0) return 1;
  unsigned count = 0;
  // Each step clears the lowest set bit, so a mask of 0b1011 takes three steps and gives 3.
  for (; process; process &= process - 1) ++count;
  return count;
}

#else

unsigned long process_id() { return static_cast<unsigned long>(::getpid()); }

Result<std::string> machine_host_name() {
  char name[HOST_NAME_MAX + 1] = {};
  // Passing one byte less than the zeroed buffer keeps the last byte zero, so the name ends in a
  // NUL even if it is cut short.
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return no_host_name();
  return lossy_utf8(name);
}

unsigned usable_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  // Never reports fewer than one CPU.
  return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
}

#endif

}  // namespace qm::os
