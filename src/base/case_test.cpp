#include "base/case.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

TEST(Case, UpperFull) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"health", "HEALTH"},
      {"label/app.kubernetes.io-name_1", "LABEL/APP.KUBERNETES.IO-NAME_1"},
      {"straße", "STRASSE"},           // one character becomes two
      {"ﬃ", "FFI"},                    // a ligature becomes three
      {"ǆ", "Ǆ"},                      // a digraph goes to its upper form, not the title one
      {"ŉ", "ʼN"},
      {"éλ", "ÉΛ"},
      {"i", "I"},                      // no Turkish dotted capital without a language
      {"日本", "日本"},
      {"", ""},
      {"a\xff" "b", "A\xff" "B"},      // invalid bytes stay
  };
  for (const Case& c : cases) EXPECT_EQ(to_upper_full(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace qm
