// The creation of an object that was sent but whose answer is not yet in
// hand: the request and its idempotency key, kept in a file from before the
// request is sent until the answer is recorded. A command cut short in
// between (a lost answer, a kill) sends the same request with the same key
// when run again, so the server makes one object, not two. `changeset
// submit` keeps the record in its working copy; `changeset revert`, which
// needs none, in the cache folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/json.h"
#include "workcopy/working_copy.h"

namespace qm {

struct PendingCreation {
  std::string idempotency_key;  // a UUID
  Json request;                 // the body of the creation, an object
};

// Where a record is kept: the file `relative` below `folder`. Folders
// missing below `folder` are made owner-only.
struct PendingRecord {
  std::filesystem::path folder;
  std::filesystem::path relative;
};

// The record of the change set that `changeset submit` creates for `wc`.
PendingRecord change_set_creation_record(const WorkingCopy& wc);

// None when no creation is pending. A record that cannot be read is an
// error naming the file.
Result<std::optional<PendingCreation>> read_pending_creation(const PendingRecord& record);
// Written whole, owner-only, and flushed before the request goes out.
Status write_pending_creation(const PendingRecord& record, const PendingCreation& pending);
// Once the server's answer is recorded, or the server refused the request.
Status drop_pending_creation(const PendingRecord& record);

}  // namespace qm
