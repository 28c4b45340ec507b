/*
 * Tests the Ctrl-C futures on POSIX by sending SIGINT to the test process. Each test first
 * installs stray_handler as the SIGINT action, which the futures must save while they listen and
 * put back afterwards; g_stray shows whether a press ever reached it. The cases check when the
 * handler is present, that a press ends sleeps and reaches every polled future, and that
 * api_send_json_or_interrupt gives up both a held reply and a retry wait.
 */
#include "http/interrupt.h"

#include <csignal>
#include <thread>

#include <gtest/gtest.h>

#include "e2e/server/fake_server.h"
#include "http/api.h"

namespace qm {
namespace {

using namespace std::chrono_literals;
using test::FakeReply;
using test::FakeServer;

volatile std::sig_atomic_t g_stray = 0;
void stray_handler(int) { g_stray = 1; }

// Stands in for the default disposition, which would end the test process.
class Interrupt : public ::testing::Test {
 protected:
  struct sigaction saved {};
  void SetUp() override {
    struct sigaction action {};
    action.sa_handler = stray_handler;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &saved);
    g_stray = 0;
  }
  void TearDown() override { sigaction(SIGINT, &saved, nullptr); }

  // A null new action only reads the current disposition.
  static void (*current_handler())(int) {
    struct sigaction now {};
    sigaction(SIGINT, nullptr, &now);
    return now.sa_handler;
  }
  // Presses Ctrl-C after `delay`, from another thread.
  static std::thread ctrl_c_after(std::chrono::milliseconds delay) {
    return std::thread([delay] {
      std::this_thread::sleep_for(delay);
      // The signal goes to the whole process, so the handler may run on any of its threads.
      kill(getpid(), SIGINT);
    });
  }
};

TEST_F(Interrupt, HandlerOnlyWhileAPolledFutureLives) {
  InterruptFactory factory;
  {
    auto future = factory();
    EXPECT_EQ(current_handler(), stray_handler);  // creating registers nothing
    // Sleeping polls the future and so installs the handler; no press comes within 20 ms, hence
    // false.
    EXPECT_FALSE(future->sleep_for(20ms));
    EXPECT_NE(current_handler(), stray_handler);
    auto second = factory();
    EXPECT_FALSE(second->ready());
    // ready() polled the second future, so two listeners existed; dropping one leaves the count at
    // one and the handler in place.
    second.reset();
    EXPECT_NE(current_handler(), stray_handler);  // the first still listens
  }
  EXPECT_EQ(current_handler(), stray_handler);
}

TEST_F(Interrupt, CtrlCEndsASleep) {
  InterruptFactory factory;
  auto future = factory();
  auto other = factory();
  // Polled but never waited on: it must still hear the press.
  other->poll_fd();
  std::thread press = ctrl_c_after(50ms);
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(future->sleep_for(20s));
  press.join();
  // Far below the 20 s sleep, so the press, not the timeout, ended it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_TRUE(future->ready());
  EXPECT_TRUE(other->ready());  // every listening future hears it
  // This future registers after the press, so nothing was written to its channel.
  EXPECT_FALSE(factory()->ready());  // a new one does not
  // The stray handler was replaced, not chained to.
  EXPECT_EQ(g_stray, 0);
}

TEST_F(Interrupt, CtrlCAbandonsALongPoll) {
  FakeServer server;
  auto api = *build_http_client(server.url(), "qmt_t", std::nullopt);
  InterruptFactory factory;

  FakeReply held = FakeReply::json(200, {{"state", "running"}});
  // The reply is held well past the press at 100 ms.
  held.delay = 30s;
  server.enqueue("GET", "/api/v1/suite-runs/r", held);
  // Then a 503 whose retry wait Ctrl-C cuts short.
  server.enqueue("GET", "/api/v1/suite-runs/s", FakeReply::text(503, "", {{"retry-after", "10"}}));
  for (const char* path : {"/api/v1/suite-runs/r", "/api/v1/suite-runs/s"}) {
    SCOPED_TRACE(path);
    auto future = factory();
    std::thread press = ctrl_c_after(100ms);
    auto start = std::chrono::steady_clock::now();
    auto result = api_send_json_or_interrupt(*api, new_request(Method::Get, path), *future);
    press.join();
    ASSERT_TRUE(result.ok()) << result.error().chain();
    // An ok result holding false is how the call reports that Ctrl-C cut it short.
    EXPECT_FALSE(*result);
    // Below both the 30 s delay and the 10 s retry-after.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
  }
  // Each path reached the server once: the 503 was not sent again after Ctrl-C.
  EXPECT_EQ(server.requests().size(), 2u);

  // Without Ctrl-C the reply comes through, on a transport still usable.
  server.enqueue("GET", "/api/v1/suite-runs/t", FakeReply::json(200, {{"state", "passed"}}));
  auto future = factory();
  auto result = api_send_json_or_interrupt(*api, new_request(Method::Get, "/api/v1/suite-runs/t"), *future, Expect::Object);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ((**result)["state"], "passed");
}

}  // namespace
}  // namespace qm
