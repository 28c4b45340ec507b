/*
 * Checks how exit_code_for_error turns an error chain into a process exit code: 2 for a usage
 * error, 3 for API statuses 409, 412 and 422, and 1 for a plain error and for every other status.
 */
#include "cli/main_task.h"

#include <gtest/gtest.h>

#include "base/usage_error.h"
#include "http/api_error.h"

namespace qm::cli {
namespace {

// An ApiError with only its status set, so the status is the one thing the mapping can act on.
Error api_error(uint16_t status) {
  ApiError e;
  e.status = status;
  return api_error_value(e);
}

TEST(ExitCodeForError, UsageThenApiStatusThenOne) {
  EXPECT_EQ(exit_code_for_error(Error("plain")), 1);
  EXPECT_EQ(exit_code_for_error(usage_error("bad").context("reading x.json")), 2);
  // Walks 400 to 429 with a context layer on top, so the status is found below that layer.
  for (uint16_t status = 400; status < 430; ++status) {
    int want = status == 409 || status == 412 || status == 422 ? 3 : 1;
    EXPECT_EQ(exit_code_for_error(api_error(status).context("creating team")), want) << status;
  }
  EXPECT_EQ(exit_code_for_error(api_error(500)), 1);
  // Both kinds in one chain: the usage error wins.
  Error both = api_error(409).context("x");
  both = Error::with_payload("y", UsageError{"y"});
  EXPECT_EQ(exit_code_for_error(both), 2);
}

}  // namespace
}  // namespace qm::cli
