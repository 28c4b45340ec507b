// The functions that make file names of names a server or an input file
// chose. Whatever the text, a name they make is one component that stays in
// the folder it is joined to: never empty, never "." or "..", no "/", no
// backslash, no NUL or other control character, valid UTF-8, and short
// enough that the temporary file written beside it still has a legal name.
// The input is one name per line (the first also read as JSON for the
// functions that take a server's value).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "base/json.h"
#include "base/text.h"
#include "commands/fleet/agent.h"
#include "commands/local/wasm_modules.h"
#include "commands/testing/evidence.h"
#include "commands/testing/test.h"
#include "core/types.h"
#include "importers/alloy/alloy.h"
#include "spec/import/imported_names.h"

namespace {

// NAME_MAX less what a temporary sibling adds: ".{name}.{12 hex}.tmp".
constexpr size_t kLongestName = 255 - 18;

void check_component(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.size() > kLongestName) std::abort();
  if (!qm::is_valid_utf8(name)) std::abort();
  size_t pos = 0;
  while (pos < name.size()) {
    char32_t c = *qm::decode_utf8(name, pos);
    if (c == '/' || c == '\\' || c < 0x20 || (c >= 0x7f && c <= 0x9f)) std::abort();
  }
}

// A relative path of components that each pass check_component.
void check_relative_path(std::string_view path, size_t most_parts) {
  size_t parts = 0;
  for (;;) {
    size_t slash = path.find('/');
    check_component(path.substr(0, slash));
    if (++parts > most_parts) std::abort();
    if (slash == std::string_view::npos) return;
    path.remove_prefix(slash + 1);
  }
}

// Only characters of `allowed` (ASCII), or any character of `extra`.
bool only_of(std::string_view text, std::string_view allowed, std::string_view extra = {}) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t start = pos;
    if (!qm::decode_utf8(text, pos)) return false;
    std::string_view one = text.substr(start, pos - start);
    if (!(one.size() == 1 && allowed.find(one) != std::string_view::npos) &&
        extra.find(one) == std::string_view::npos)
      return false;
  }
  return true;
}

constexpr std::string_view kLowerDigits = "abcdefghijklmnopqrstuvwxyz0123456789";

void check_one(std::string_view text) {
  using namespace qm;
  check_component(safe_path_component(text));
  if (auto named = safe_path_component_if_named(text)) check_component(*named);
  else if (!(text.empty() || text == "." || text == "..")) std::abort();

  Json value = is_valid_utf8(text) ? Json(std::string(text)) : Json(lossy_utf8(text));
  check_component(diagnostics_bundle_name(value));
  check_component(trial_text_name(safe_path_component(text)));
  for (std::string_view module : {"parsers", "vrl"}) check_component(wasm_index_file_name("telegraf", text, module));

  // Evidence items: the text as kind and media type, then as a frame; the
  // index by the text's length (none, the extremes, a string). At most
  // "frames/{idx}.{ext}".
  const Json indexes[] = {Json(), Json(-9223372036854775807LL - 1), Json(18446744073709551615ULL), Json("7")};
  Json item = {{"kind", value}, {"media_type", value}};
  if (const Json& idx = indexes[text.size() % 4]; !idx.is_null()) item["idx"] = idx;
  check_relative_path(evidence_file_name(item), 2);
  item["kind"] = "frame";
  check_relative_path(evidence_file_name(item), 2);

  // Import ids: lower-case letters, digits and the extra characters, no
  // "-" at either end; layer files directly inside their prefix.
  for (std::string_view extra : {"", ".", "_"}) {
    std::string id = spec::sanitize_import_id(text, extra);
    if (!only_of(id, std::string(kLowerDigits) + "-", extra)) std::abort();
    if (!id.empty() && (id.front() == '-' || id.back() == '-')) std::abort();
  }
  // The layer's name from an input file's name: a valid name, and a file
  // name that can be written.
  std::string file_name = spec::imported_file_name(text, "input");
  if (!is_valid_name(SpecKind::Layer, file_name)) std::abort();
  std::string path = spec::imported_file_path("layers/imported", file_name);
  if (!std::string_view(path).starts_with("layers/imported/") || !path.ends_with(".toml")) std::abort();
  std::string_view file = std::string_view(path).substr(16);
  check_component(file);
  if (file.front() == '.') std::abort();  // no hidden layer file

  std::string label = importers::sanitize_alloy_label(text);
  if (!only_of(label, std::string(kLowerDigits) + "_")) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (auto parsed = qm::json::parse(input); parsed.ok()) {
    check_component(qm::diagnostics_bundle_name(*parsed));
    if (parsed->is_object()) check_relative_path(qm::evidence_file_name(*parsed), 2);
  }
  for (;;) {
    size_t newline = input.find('\n');
    check_one(input.substr(0, newline));
    if (newline == std::string_view::npos) break;
    input.remove_prefix(newline + 1);
  }
  return 0;
}
