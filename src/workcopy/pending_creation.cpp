/*
 * Keeps one pending creation, an idempotency key with its request object, as a JSON file at the
 * place a PendingRecord names. It is written before the request goes out, read back on a later run
 * and dropped once answered. Reading checks that the key is UUID text and the request an object,
 * and a record that fails to parse is reported with its path as context.
 */
#include "workcopy/pending_creation.h"

#include <system_error>

#include "base/files.h"
#include "base/json_access.h"
#include "base/os/dir.h"
#include "base/os/path.h"
#include "base/uuid.h"

namespace qm {
namespace fs = std::filesystem;

namespace {

Result<PendingCreation> parse_pending(std::string_view text) {
  Json doc = TRY(json::parse_unique_keys(text));
  if (!doc.is_object()) return Error("expected a JSON object");
  // A key that is absent or not a string comes back null here, so it is refused with the same
  // message as a malformed UUID.
  const std::string* key = string_member(doc, "idempotency_key");
  // Sent as a header: nothing but a UUID's characters may go there.
  if (!key || !is_uuid_text(*key)) return Error("`idempotency_key` is not a UUID");
  const Json& request = member(doc, "request");
  if (!request.is_object()) return Error("`request` is not an object");
  return PendingCreation{*key, request};
}

}  // namespace

PendingRecord change_set_creation_record(const WorkingCopy& wc) { return {wc.root, ".quillmesh/creating.json"}; }

Result<std::optional<PendingCreation>> read_pending_creation(const PendingRecord& record) {
  const fs::path file = record.folder / record.relative;
  Result<os::EntryKind> kind = os::followed_kind(file);
  // An entry whose kind cannot be found counts as no record, like a missing one; only a present
  // file is read.
  if (!kind || *kind == os::EntryKind::Missing) return std::optional<PendingCreation>();
  std::string text = TRY(read_file(file));
  Result<PendingCreation> pending = parse_pending(text);
  if (!pending) return std::move(pending).error().context("reading " + path_to_native_utf8(file));
  return std::optional<PendingCreation>(std::move(*pending));
}

Status write_pending_creation(const PendingRecord& record, const PendingCreation& pending) {
  const fs::path file = record.folder / record.relative;
  if (std::error_code ec = create_private_directories(file.parent_path()))
    return Error::from_errno(ec.value()).context("writing " + path_to_native_utf8(file));
  Json text = {{"idempotency_key", pending.idempotency_key}, {"request", pending.request}};
  // Mode 0600 leaves the file readable and writable by its owner alone.
  return write_file_under(record.folder, record.relative, json::dump(text) + "\n", true, 0600);
}

Status drop_pending_creation(const PendingRecord& record) {
  const fs::path file = record.folder / record.relative;
  return os::remove_path(file).context("removing " + path_to_native_utf8(file));
}

}  // namespace qm
