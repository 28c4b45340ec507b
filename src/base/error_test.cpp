/*
 * Exercises Error chains, payload lookup, attach replacing a payload of the same type, and TRY
 * propagation through a helper pair where quarter calls half twice.
 */
#include "base/error.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

struct Payload {
  int code;
};

Result<int> half(int n) {
  if (n % 2) return Error("odd number " + std::to_string(n));
  return n / 2;
}

Result<int> quarter(int n) {
  // A failure here returns unchanged: quarter(3) yields only "odd number 3".
  int h = TRY(half(n));
  // quarter(6): half(6) is 3, and half(3) fails, so "halving 3" goes in front.
  return TRY(std::move(half(h)).context("halving " + std::to_string(h)));
}

TEST(Error, ChainJoinsOutermostFirst) {
  Error e("No such file or directory (os error 2)");
  e.context("reading config.toml").context("loading configuration");
  EXPECT_EQ(e.chain(), "loading configuration: reading config.toml: No such file or directory (os error 2)");
  EXPECT_EQ(e.message(), "loading configuration");
  EXPECT_EQ(e.messages().size(), 3u);
}

TEST(Error, PayloadFoundAnywhereInChain) {
  Error e = Error::with_payload("bad flag", Payload{2}).context("parsing arguments");
  ASSERT_NE(e.find<Payload>(), nullptr);
  EXPECT_EQ(e.find<Payload>()->code, 2);
  EXPECT_FALSE(Error("plain").has<Payload>());
}

TEST(Error, AttachedPayloadsJoinTheChainsOwn) {
  struct Later {
    std::string what;
  };
  Error e = Error::with_payload("bad flag", Payload{2}).context("parsing arguments");
  e.attach(Later{"first"});
  // The second Later replaces the first. Attached payloads sit beside the chain, so its text stays
  // unchanged.
  e.attach(Later{"second"}).context("running");
  EXPECT_EQ(e.chain(), "running: parsing arguments: bad flag");
  ASSERT_NE(e.find<Later>(), nullptr);
  EXPECT_EQ(e.find<Later>()->what, "second");
  ASSERT_NE(e.find<Payload>(), nullptr);
  EXPECT_EQ(e.find<Payload>()->code, 2);
}

TEST(Error, TryPropagatesAndUnwraps) {
  EXPECT_EQ(*quarter(8), 2);
  EXPECT_EQ(quarter(3).error().chain(), "odd number 3");
  EXPECT_EQ(quarter(6).error().chain(), "halving 3: odd number 3");
}

TEST(Error, FromErrnoUsesSystemText) {
  // Relies on the system's strerror text for errno 2.
  EXPECT_EQ(Error::from_errno(2).chain(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace qm
