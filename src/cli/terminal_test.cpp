#include "cli/terminal.h"

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

namespace qm {
namespace {

// What the terminal showed so far.
std::string drain(int master) {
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

TEST(Terminal, ReadsWithoutEchoAndRestoresTheMode) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  // Types the token once the echo is off, as a person would after the prompt.
  std::thread typist([master] {
    termios mode{};
    for (int i = 0; i < 2000 && tcgetattr(master, &mode) == 0 && (mode.c_lflag & ECHO); ++i) usleep(1000);
    (void)!write(master, "qmt_secret\n", 11);
  });
  Result<std::string> line = read_line_without_echo(slave);
  typist.join();
  ASSERT_TRUE(line) << line.error().chain();
  EXPECT_EQ(*line, "qmt_secret");
  EXPECT_EQ(drain(master).find("qmt_secret"), std::string::npos);
  termios mode{};
  ASSERT_EQ(tcgetattr(slave, &mode), 0);
  EXPECT_TRUE(mode.c_lflag & ECHO);
  close(master);
  close(slave);
}

}  // namespace
}  // namespace qm
