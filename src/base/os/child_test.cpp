#include "base/os/child.h"

#include <gtest/gtest.h>

namespace qm::os {
namespace {

#ifdef _WIN32

// The system's reg, as `agent enroll alloy` runs it: its success line and
// its complaint both come back, as UTF-8 lines ending in a line feed alone.
TEST(Child, CapturesWhatASystemProgramSays) {
  const std::string key = "HKCU\\Software\\QuillctlChildTest";
  auto added = run_and_capture("reg", {"add", key, "/v", "v", "/d", "a b", "/f"});
  ASSERT_TRUE(added.ok()) << added.error().chain();
  EXPECT_EQ(added->code, 0) << added->output;
  EXPECT_FALSE(added->output.empty());
  EXPECT_EQ(added->output.find('\r'), std::string::npos) << added->output;
  auto queried = run_and_capture("reg", {"query", key, "/v", "v"});
  ASSERT_TRUE(queried.ok());
  EXPECT_NE(queried->output.find("a b"), std::string::npos) << queried->output;  // one argument, blank kept
  ASSERT_EQ(run_and_capture("reg", {"delete", key, "/f"})->code, 0);

  auto missing = run_and_capture("reg", {"query", key});
  ASSERT_TRUE(missing.ok());
  EXPECT_NE(missing->code, 0);
  EXPECT_FALSE(missing->output.empty());  // its message went to standard error
}

#else

TEST(Child, CapturesBothStreamsInOrderAndTheExitCode) {
  const struct {
    std::string script;
    int code;
    std::string output;
  } cases[] = {
      {"printf 'out\\n'; printf 'err\\n' >&2; printf 'more'; exit 3", 3, "out\nerr\nmore"},
      {"exit 0", 0, ""},
      {"kill -TERM $$", 128 + 15, ""},
  };
  for (const auto& c : cases) {
    auto run = run_and_capture("/bin/sh", {"-c", c.script});
    ASSERT_TRUE(run.ok()) << run.error().chain();
    EXPECT_EQ(run->code, c.code) << c.script;
    EXPECT_EQ(run->output, c.output) << c.script;
  }
}

// A child that writes more than is kept is still read to its end: it is
// never left blocked on a full pipe.
TEST(Child, KeepsTheStartOfALongOutput) {
  auto run = run_and_capture("/bin/sh", {"-c", "head -c 1000000 /dev/zero; echo done >&2"});
  ASSERT_TRUE(run.ok()) << run.error().chain();
  EXPECT_EQ(run->code, 0);
  EXPECT_EQ(run->output, std::string(kMaxCapturedOutput, '\0'));
}

#endif

TEST(Child, AProgramThatIsNotThereIsAnError) {
  auto run = run_and_capture("quillctl-no-such-program", {});
  EXPECT_FALSE(run.ok());
}

}  // namespace
}  // namespace qm::os
