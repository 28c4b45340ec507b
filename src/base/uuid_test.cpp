/*
 * Checks is_uuid_text against every accepted form and against near misses, and checks that uuid_v4
 * output passes that check, carries the version digit and differs between calls.
 */
#include "base/uuid.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

TEST(UuidText, TheFourFormsAndTheirNearMisses) {
  // Each near miss has, or is one character off, an accepted length (31, 32, 36, 38, 45), so it
  // reaches a form check that must refuse it rather than failing on length alone.
  const std::pair<const char*, bool> cases[] = {
      {"0123456789abcdefABCDEF0123456789", true},
      {"01234567-89ab-cdef-ABCD-ef0123456789", true},
      {"{01234567-89ab-cdef-abcd-ef0123456789}", true},
      {"urn:uuid:01234567-89ab-cdef-abcd-ef0123456789", true},
      {"URN:UUID:01234567-89AB-CDEF-ABCD-EF0123456789", true},
      {"Urn:Uuid:01234567-89ab-cdef-abcd-ef0123456789", true},
      // Near misses are names.
      {"0123456789abcdefABCDEF012345678", false},
      {"0123456789abcdefABCDEF012345678g", false},
      {"0123456789-abcdef-ABCDEF-0123456", false},
      {"01234567-89ab-cdef-abcdef0123456789", false},     // one hyphen missing
      {"01234567-89ab-cdef-abcd-ef012345678", false},     // one digit short
      {"0123456789ab-cdef-abcd-ef01-23456789", false},    // hyphens in other places
      {"{01234567-89ab-cdef-abcd-ef0123456789", false},   // brace unclosed
      {"(01234567-89ab-cdef-abcd-ef0123456789)", false},
      {"{0123456789abcdefABCDEF0123456789}", false},      // braces hold the hyphenated form only
      {"urn:uuid:0123456789abcdefABCDEF0123456789", false},
      {"urn:uuid:{01234567-89ab-cdef-abcd-ef0123456789}", false},
      {"urn-uuid:01234567-89ab-cdef-abcd-ef0123456789", false},
      {" 01234567-89ab-cdef-abcd-ef0123456789", false},
      {"", false},
      {"platform", false},
  };
  // The text is streamed into the failure message so a failing row is identifiable in the loop.
  for (const auto& [text, expected] : cases) EXPECT_EQ(is_uuid_text(text), expected) << text;
}

TEST(UuidText, GeneratedUuidsPass) {
  std::string id = uuid_v4();
  EXPECT_TRUE(is_uuid_text(id)) << id;
  // Index 14 is the first digit of the third group, which uuid_v4 forces to 4.
  EXPECT_EQ(id[14], '4');
  // Two random draws matching would take 122 equal random bits, so inequality is expected on every
  // run.
  EXPECT_NE(uuid_v4(), id);
}

}  // namespace
}  // namespace qm
