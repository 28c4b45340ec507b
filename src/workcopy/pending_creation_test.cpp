/*
 * Checks the pending-creation record end to end: it is written, read back equal, dropped twice
 * without failing, and refused with an error naming its path when its key or request is malformed.
 * A second test keeps the record under a cache folder that does not exist yet and, off Windows,
 * checks that the folders come out 0700 and the file 0600.
 */
#include "workcopy/pending_creation.h"

#include <gtest/gtest.h>

#include "support/platform.h"
#include "support/temp_dir.h"

namespace qm {
namespace {

TEST(PendingCreation, KeptUntilDroppedAndReadWithSuspicion) {
  test::TempDir dir;
  WorkingCopy wc{dir.path(), {5, std::nullopt}};
  dir.write(".quillmesh/base.json", base_info_text(wc.base));
  const PendingRecord record = change_set_creation_record(wc);
  // No record yet: the read succeeds and holds an empty optional.
  EXPECT_FALSE(read_pending_creation(record).value());

  const PendingCreation pending{"0f8e2d6c-5b4a-4c3d-9e2f-1a0b9c8d7e6f", Json{{"title", "t"}, {"base_revision", 5}}};
  ASSERT_TRUE(write_pending_creation(record, pending));
  auto read = read_pending_creation(record);
  ASSERT_TRUE(read && *read) << (read ? "none" : read.error().chain());
  EXPECT_EQ((*read)->idempotency_key, pending.idempotency_key);
  EXPECT_EQ((*read)->request, pending.request);
  ASSERT_TRUE(drop_pending_creation(record));
  EXPECT_FALSE(read_pending_creation(record).value());
  // Dropping a record that is already gone still succeeds.
  ASSERT_TRUE(drop_pending_creation(record));

  // The key goes into a header: nothing but a UUID is taken.
  const std::pair<const char*, const char*> refused[] = {
      {R"({"idempotency_key": "x\r\nauthorization: t", "request": {}})", "`idempotency_key` is not a UUID"},
      {R"({"idempotency_key": 5, "request": {}})", "`idempotency_key` is not a UUID"},
      {R"({"idempotency_key": "0f8e2d6c-5b4a-4c3d-9e2f-1a0b9c8d7e6f", "request": []})", "`request` is not an object"},
  };
  // The first text hides a line break and a further header's text inside the key. The second gives
  // a number as the key, which is refused as not a UUID too.
  for (const auto& [text, message] : refused) {
    dir.write(".quillmesh/creating.json", text);
    auto bad = read_pending_creation(record);
    ASSERT_FALSE(bad) << text;
    // The message is the parse error under the "reading <path>" context that read_pending_creation
    // adds.
    EXPECT_EQ(bad.error().chain(),
              "reading " + test::shown_path(dir.path() / ".quillmesh/creating.json") + ": " + message);
  }
}

// A record kept outside a working copy (a revert's, in the cache folder):
// the folders it needs are made, owner-only, and so is the file.
TEST(PendingCreation, ARecordInAFolderStillToBeMade) {
  test::TempDir dir;
  // Neither cache nor creations exists yet, so the write has to make both.
  const PendingRecord record{dir.path() / "cache", "creations/ab.json"};
  const PendingCreation pending{"0f8e2d6c-5b4a-4c3d-9e2f-1a0b9c8d7e6f", Json{{"revert_revision", 5}}};
  ASSERT_TRUE(write_pending_creation(record, pending));
  auto read = read_pending_creation(record);
  ASSERT_TRUE(read && *read) << (read ? "none" : read.error().chain());
  EXPECT_EQ((*read)->request, pending.request);
#ifndef _WIN32
  namespace fs = std::filesystem;
  for (const fs::path& folder : {dir.path() / "cache", dir.path() / "cache/creations"})
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all) << folder;
  EXPECT_EQ(fs::status(dir.path() / "cache/creations/ab.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
#endif
}

}  // namespace
}  // namespace qm
