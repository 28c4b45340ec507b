// Any JSON document as a Chrome Recorder export: no crash, and every script
// the import returns compiles, with only generated code on its code lines
// (recorded texts stay inside string literals and comments).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/json.h"
#include "spec/spec_file.h"
#include "testscript/compile_check.h"
#include "testscript/recorder_import.h"

namespace {

bool only_generated_code(const std::string& script) {
  size_t pos = 0;
  while (pos < script.size()) {
    size_t end = script.find('\n', pos);
    if (end == std::string::npos) end = script.size();
    std::string_view line(script.data() + pos, end - pos);
    if (!line.empty() && !line.starts_with("//") && !line.starts_with("app.")) return false;
    if (line.find('\r') != std::string_view::npos || line.find("\xE2\x80\xA8") != std::string_view::npos ||
        line.find("\xE2\x80\xA9") != std::string_view::npos)
      return false;
    pos = end + 1;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto recording = qm::json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!recording) return 0;
  qm::ChromeImportResult result =
      qm::import_chrome_recording(qm::ChromeImportOptions{"fuzz", "qa", "5m", std::nullopt}, *recording);
  const auto* imported = std::get_if<qm::ChromeImport>(&result);
  if (!imported) return 0;
  // The returned text must load again; its script is what runners execute.
  auto loaded = qm::spec::load_spec_file(imported->test.path, imported->test.text);
  const auto* spec = std::get_if<qm::spec::LoadedSpec>(&loaded);
  if (!spec) std::abort();
  const std::string& script = std::get<qm::spec::Test>(spec->object.spec).script;
  if (!only_generated_code(script)) std::abort();
  if (qm::check_script_compiles(script)) std::abort();
  return 0;
}
