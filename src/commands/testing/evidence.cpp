/*
 * Turns a test run's evidence list into files on disk. Each item's JSON gives it a relative file
 * name, built from its kind, index and media type. free_file_name then moves a name already used
 * in this download to a numbered variant. download_test_evidence fetches the items one at a time
 * and writes each before requesting the next, so a failure leaves the earlier files in place. A
 * per-name counter in the download keeps the numbering from starting over for each duplicate.
 */
#include "commands/testing/evidence.h"

#include <algorithm>
#include <map>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "base/files.h"
#include "base/os/path.h"
#include "cli/helpers.h"
#include "commands/common.h"
#include "http/api.h"

namespace qm {

namespace fs = std::filesystem;

namespace {

// Matching is exact and case-sensitive: "image/PNG" or a type with parameters such as ";
// charset=utf-8" gives "bin", and so does a missing type.
std::string_view extension_of(const std::string* media_type) {
  static constexpr std::pair<std::string_view, std::string_view> kExtensions[] = {
      {"application/json", "json"}, {"image/jpeg", "jpg"}, {"image/png", "png"},
      {"text/plain", "txt"},        {"text/html", "html"},
  };
  if (media_type)
    for (const auto& [type, extension] : kExtensions)
      if (*media_type == type) return extension;
  return "bin";
}

// `idx` as the server wrote it, in either sign; 0 for anything else.
template <class Format>
std::string with_idx(const Json& item, Format&& format) {
  const Json& idx = member(item, "idx");
  // The unsigned case comes first so that an idx above the int64 range, such as
  // 18446744073709551615, prints in full.
  if (idx.is_number_unsigned()) return format(idx.get<uint64_t>());
  if (idx.is_number_integer()) return format(idx.get<int64_t>());
  // A string idx such as "5", or a missing idx, counts as 0.
  return format(int64_t{0});
}

}  // namespace

std::string evidence_file_name(const Json& item) {
  std::string_view extension = extension_of(string_member(item, "media_type"));
  const std::string* kind_text = string_member(item, "kind");
  // A missing or non-string kind becomes "evidence". A kind from the server is reduced to one
  // component: ".." becomes "unnamed" and separators become "_".
  std::string kind = kind_text ? safe_path_component(*kind_text) : "evidence";
  // {:04} pads to four characters including the sign, so 7 becomes "0007" and -7 becomes "-007";
  // longer numbers such as 12345 stay as they are.
  if (kind == "frame") return with_idx(item, [&](auto idx) { return fmt::format("frames/{:04}.{}", idx, extension); });
  // These kinds ignore idx, so two traces ask for the same name and rely on free_file_name to tell
  // them apart.
  if (kind == "trace" || kind == "console" || kind == "network") return fmt::format("{}.{}", kind, extension);
  return with_idx(item, [&](auto idx) { return fmt::format("{}-{}.{}", idx, kind, extension); });
}

std::string free_file_name(const TakenNames& taken, std::string_view name, size_t* next_number) {
  if (!taken.contains(name)) return std::string(name);
  size_t last = name.rfind('/');
  // `last` is where the final path component starts. For "frames/0001.png" it is 7 and the dot is
  // at 11, which gives "frames/0001-2.png".
  last = last == std::string_view::npos ? 0 : last + 1;
  size_t dot = name.rfind('.');
  // A leading dot starts a name, not an extension.
  if (dot == std::string_view::npos || dot <= last) dot = name.size();
  // Numbering never goes below 2. With a counter, the search resumes where the previous name of
  // this stem stopped.
  for (size_t n = next_number ? std::max<size_t>(*next_number, 2) : 2;; ++n) {
    std::string candidate = fmt::format("{}-{}{}", name.substr(0, dot), n, name.substr(dot));
    if (taken.contains(candidate)) continue;
    // The counter moves just past the number handed out, so the next call does not test it again.
    if (next_number) *next_number = n + 1;
    return candidate;
  }
}

Result<std::vector<std::string>> download_test_evidence(CommandContext& ctx, std::string_view run,
                                                        const Json& run_value, const fs::path& dir) {
  // The directory is made before anything else, so it exists even when the run has no evidence.
  if (std::error_code ec = make_directories(dir)) return file_error(dir, ec.message());
  std::vector<std::string> written;
  TakenNames taken;
  // Per name, where its numbering goes on: a server may list a great many
  // items of one name, and counting up from 2 for each would take their
  // square.
  std::map<std::string, size_t, std::less<>> next_numbers;
  const Json& items = member(run_value, "evidence");
  // A missing or non-array evidence value returns an empty list without any request.
  if (!items.is_array()) return written;
  // The run id comes from the server and is encoded as a single segment, so "r/1" becomes "r%2F1".
  std::string base = "/api/v1/test-runs/" + TRY(path_segment_from_server("test run", run)) + "/evidence/";
  for (const Json& item : items) {
    // The request uses the item's own idx, while the file name may carry another number.
    std::string idx = with_idx(item, [](auto n) { return std::to_string(n); });
    std::string bytes = TRY(api_get_bytes(*ctx.api, base + idx));
    std::string wanted = evidence_file_name(item);
    // A std::map reference stays valid as other names are added, so this counter can be updated
    // across iterations.
    size_t& next_number = next_numbers.try_emplace(wanted, 2).first->second;
    std::string name = free_file_name(taken, wanted, &next_number);
    // The chosen name is taken before the next item, so a later duplicate moves on to the next
    // number.
    taken.insert(name);
    // The first failed fetch or write returns at once, and the files written so far stay.
    TRY(write_file_creating_dirs(dir, name, bytes));
    written.push_back(display_path(dir / path_from_utf8(name)));
  }
  return written;
}

}  // namespace qm
