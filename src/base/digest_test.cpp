/*
 * Checks SHA-256 against known digests through hex, round-trips base64 both ways, and checks that
 * strict decoding refuses malformed input.
 */
#include "base/digest.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

TEST(Digest, Sha256Hex) {
  EXPECT_EQ(hex(sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hex(std::string("\x00\x0f\xf0\xff", 4)), "000ff0ff");
}

TEST(Base64, RoundTrips) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"},
      {std::string("\xff\xfe\x00", 3), "//4A"}, {"\xfb\xff", "+/8="},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(base64_encode(bytes), text);
    auto back = base64_decode(text);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(*back, bytes);
  }
}

TEST(Base64, StrictDecodeRefuses) {
  // Each string breaks one rule: missing or misplaced padding, a newline or space, a non-multiple
  // length, URL-safe digits, or nonzero unused bits.
  for (const char* bad : {"Zg", "Zg=", "Zm9v\n", "Zm9", "Z===", "Zh==", "Zm9=", "Zg==Zg==", "=Zg=", "Zm-v", "Zm_v",
                          "Zg =", "Z=g="}) {
    auto r = base64_decode(bad);
    ASSERT_FALSE(r) << bad;
    // The check only asks that the message start with the prefix, since no context was added.
    EXPECT_EQ(r.error().chain().rfind("invalid base64: ", 0), 0u) << bad;
  }
}

}  // namespace
}  // namespace qm
