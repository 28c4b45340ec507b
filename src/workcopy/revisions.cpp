/*
 * Asks the server's spec API for the newest revision number, and downloads one revision's archive
 * and unpacks it into its files.
 */
#include "workcopy/revisions.h"

#include <fmt/format.h>

#include "http/api.h"
#include "workcopy/archive.h"

namespace qm {

Result<int64_t> latest_revision(ApiTransport& api) {
  Json answer = TRY(api_get_json(api, "/api/v1/spec/revisions/latest"));
  if (answer.is_object()) {
    auto it = answer.find("revision");
    if (it != answer.end())
      if (std::optional<int64_t> revision = json::as_int64(*it)) return *revision;
  }
  // Reached when the answer is no object or its `revision` is missing or not a 64-bit integer; the
  // whole answer is shown.
  return Error(fmt::format("no revision in {}", json::dump(answer)));
}

Result<SpecFiles> download_revision_archive(ApiTransport& api, int64_t revision) {
  std::string body = TRY(api_get_bytes(api, fmt::format("/api/v1/spec/revisions/{}/archive", revision)));
  return unpack_revision_archive(body);
}

}  // namespace qm
