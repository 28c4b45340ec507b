/*
 * Tests the secret readers in two settings. On a real pseudo-terminal, where the platform has one,
 * a helper thread types only after the echo goes off. The tests then check that the typed text
 * never comes back on the terminal, that the prompt and the closing line break reach the error
 * writer, and that the echo is on again afterwards. On in-memory streams, they check the pipe
 * path: which line is returned, what input is left unread, and that error text never contains the
 * value.
 */
#include "cli/terminal.h"

#ifndef _WIN32
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>
#endif

#include <thread>

#include <gtest/gtest.h>

namespace qm {
namespace {

#ifndef _WIN32
// What the terminal showed so far.
std::string drain(int master) {
  // Collects everything the terminal side shows. The loop stops once nothing more arrives within
  // 50 ms, or when a read fails or returns nothing.
  std::string shown;
  char buffer[256];
  pollfd p{master, POLLIN, 0};
  while (poll(&p, 1, 50) == 1) {
    ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    shown.append(buffer, static_cast<size_t>(n));
  }
  return shown;
}

// A pseudo-terminal whose far end types a line once the echo is off, as a
// person would after the prompt.
class Pty : public ::testing::Test {
 protected:
  // Both ends of the pseudo-terminal; the code under test reads from slave, and the test types and
  // listens on master.
  int master = -1, slave = -1;
  std::thread typist;

  void SetUp() override { ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0); }
  // The typist is joined before the descriptors close, so its write never lands on a closed
  // descriptor.
  void TearDown() override {
    if (typist.joinable()) typist.join();
    close(master);
    close(slave);
  }
  void type_when_silent(std::string text) {
    // The text is captured by value, so the thread does not depend on the caller's string.
    typist = std::thread([this, text] {
      termios mode{};
      // Checks the terminal mode up to 2000 times at 1 ms intervals, about two seconds. If the
      // echo is still on after that, the thread writes anyway, and the test fails on its checks
      // rather than hanging.
      for (int i = 0; i < 2000 && tcgetattr(master, &mode) == 0 && (mode.c_lflag & ECHO); ++i) usleep(1000);
      (void)!write(master, text.data(), text.size());
    });
  }
  // Reads the slave's settings, which are the ones the code under test changes and must restore.
  bool echo_on() const {
    termios mode{};
    return tcgetattr(slave, &mode) == 0 && (mode.c_lflag & ECHO);
  }
};

TEST_F(Pty, ReadsWithoutEchoAndRestoresTheMode) {
  type_when_silent("qmt_secret\n");
  Result<std::string> line = read_line_without_echo(slave);
  typist.join();
  ASSERT_TRUE(line) << line.error().chain();
  EXPECT_EQ(*line, "qmt_secret");
  // With the echo off, none of the typed text comes back through master.
  EXPECT_EQ(drain(master).find("qmt_secret"), std::string::npos);
  // The echo is on again once the read returns.
  EXPECT_TRUE(echo_on());
}

TEST_F(Pty, SecretPromptOnATerminalReadsSilentlyAndEndsTheLine) {
  type_when_silent("s3cret pass\r\n");
  // This reader's text must not be read: on a terminal, the value comes from terminal_fd.
  MemoryReader unused("not this");
  MemoryWriter err(true);
  Result<std::string> value = prompt_secret(unused, err, true, "password: ", slave);
  typist.join();
  ASSERT_TRUE(value) << value.error().chain();
  EXPECT_EQ(*value, "s3cret pass");
  // Only the prompt and the closing line break reach the error writer.
  EXPECT_EQ(err.text(), "password: \n");
  EXPECT_EQ(drain(master).find("s3cret"), std::string::npos);
  EXPECT_TRUE(echo_on());
}
#endif

TEST(PromptSecret, FromAPipeReadsOneLineWithoutPrompt) {
  struct Case {
    std::string input;
    std::string value;
    std::string rest;  // what a later read still gets
  };
  // The cases cover LF and CR LF endings, inner and outer spaces that are kept, input with no line
  // end, and empty input. In each case a later read gets exactly what followed the first line.
  const Case cases[] = {
      {"tok\nsecond\n", "tok", "second\n"},
      {"tok\r\nsecond", "tok", "second"},
      {"  spaced  \n", "  spaced  ", ""},
      {"no line end", "no line end", ""},
      {"", "", ""},
      {"\n", "", ""},
  };
  for (const Case& c : cases) {
    MemoryReader in(c.input);
    MemoryWriter err;
    Result<std::string> value = prompt_secret(in, err, false, "token: ");
    ASSERT_TRUE(value) << c.input;
    EXPECT_EQ(*value, c.value);
    EXPECT_EQ(err.text(), "");
    EXPECT_EQ(*in.read_to_end(), c.rest);
  }
}

TEST(PromptSecret, ErrorsNeverHoldTheValue) {
  const std::string secret = "hunter2";
  // One value has an invalid UTF-8 byte. The other is one line longer than kSecretLineMax, which
  // is 1 << 20 bytes. Both must fail without the secret in the error chain.
  const std::string inputs[] = {secret + "\xff\n", secret + std::string(kSecretLineMax, 'x')};
  for (const std::string& input : inputs) {
    MemoryReader in(input);
    MemoryWriter err;
    Result<std::string> value = prompt_secret(in, err, false, "token: ");
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error().chain().find(secret), std::string::npos) << value.error().chain();
  }
}

#ifndef _WIN32
TEST_F(Pty, SecretToTheEndOnATerminalEndsWithCtrlD) {
  // Ctrl-D at the start of a line ends the input in canonical mode; the line
  // breaks typed before it stay part of the value.
  type_when_silent("line one\nline two\n\x04");
  MemoryReader unused("not this");
  MemoryWriter err(true);
  // prompt_secret_to_end reads until the end of input, so the two lines and their line feeds form
  // one value.
  Result<std::string> value = prompt_secret_to_end(unused, err, true, "value of db (end with Ctrl-D):", slave);
  typist.join();
  ASSERT_TRUE(value) << value.error().chain();
  EXPECT_EQ(*value, "line one\nline two\n");
  // The prompt line is followed by a line feed, and nothing else reaches the error writer.
  EXPECT_EQ(err.text(), "value of db (end with Ctrl-D):\n");
  EXPECT_EQ(drain(master).find("line"), std::string::npos);
  EXPECT_TRUE(echo_on());
}
#endif

TEST(PromptSecret, ToTheEndFromAPipe) {
  // From a pipe the input comes back unchanged, CR LF and empty lines included.
  for (const std::string input : {"a\nb\r\n\n", "", "no end"}) {
    MemoryReader in(input);
    MemoryWriter err;
    Result<std::string> value = prompt_secret_to_end(in, err, false, "value:");
    ASSERT_TRUE(value) << input;
    EXPECT_EQ(*value, input);
    EXPECT_EQ(err.text(), "");
  }
  const std::string secret = "hunter2";
  // The same two failures as for one line: an invalid byte, and more than kSecretLineMax bytes in
  // total.
  for (const std::string& input : {secret + "\xff", secret + std::string(kSecretLineMax, 'x')}) {
    MemoryReader in(input);
    MemoryWriter err;
    Result<std::string> value = prompt_secret_to_end(in, err, false, "value:");
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error().chain().find(secret), std::string::npos) << value.error().chain();
  }
}

}  // namespace
}  // namespace qm
