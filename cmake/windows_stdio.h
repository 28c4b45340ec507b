// Force-included into every C++ file of the Windows build (CMakeLists.txt).
// The C runtime of mingw-w64 defines stdin, stdout and stderr as macros,
// which would rewrite every member of those names (the command context's
// streams are called so). Here they become constants of the same names that
// turn into the C runtime's FILE pointers wherever one is wanted, so
// fprintf(stderr, ...) in third-party headers still works.
#pragma once

#ifdef __cplusplus
#include <cstdio>

#undef stdin
#undef stdout
#undef stderr

struct QmCRuntimeStream {
  unsigned index;
  operator FILE*() const { return __acrt_iob_func(index); }
};
inline constexpr QmCRuntimeStream stdin{0};
inline constexpr QmCRuntimeStream stdout{1};
inline constexpr QmCRuntimeStream stderr{2};
#endif
