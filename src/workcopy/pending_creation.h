// The creation of a change set that was sent but whose answer is not yet
// recorded in base.json: the request and its idempotency key, kept in
// `.quillmesh/creating.json` from before the request is sent until the
// answer is recorded. A submit cut short in between (a lost answer, a kill)
// sends the same request with the same key when run again, so the server
// creates one change set, not two.
#pragma once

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

// None when no creation is pending. A record that cannot be read is an
// error naming the file.
Result<std::optional<PendingCreation>> read_pending_creation(const WorkingCopy& wc);
// Written whole and flushed before the request goes out.
Status write_pending_creation(const WorkingCopy& wc, const PendingCreation& pending);
// Once the server's answer is recorded, or the server refused the request.
Status drop_pending_creation(const WorkingCopy& wc);

}  // namespace qm
