// The whole Hiera conversion: a hierarchy and its data files, written to a
// scratch folder, imported into Telegraf layers. The input is hiera.yaml,
// then any number of files, each after a line "=== {path below the
// folder}". A hierarchy whose data directories would leave the folder is
// not run (the importer reads what the user points it at). Whatever the
// YAML, the import fails with a message or makes layers that each lie in
// their own file directly inside a level's folder below the prefix, with
// one path each, and read back as TOML.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "base/files.h"
#include "base/json_access.h"
#include "importers/hiera/hiera.h"
#include "importers/yaml/yaml.h"
#include "scratch_dir.h"
#include "toml/toml.h"

namespace {

namespace fs = std::filesystem;

// A relative path of plain components, none of them "." or "..".
bool stays_inside(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.size() > 200) return false;
  for (const auto& part : fs::path(path))
    if (part == "." || part == ".." || part.empty()) return false;
  return path.find('\0') == std::string_view::npos;
}

// Only hierarchies whose data directories stay inside the folder.
bool data_dirs_stay_inside(std::string_view hiera_yaml) {
  auto read = qm::importers::read_yaml(hiera_yaml);
  if (!read) return true;  // refused before any folder is read
  const qm::Json& root = read->value;
  if (const std::string* dir = qm::string_member(qm::member(root, "defaults"), "datadir"))
    if (!stays_inside(*dir)) return false;
  const qm::Json& hierarchy = qm::member(root, "hierarchy");
  if (hierarchy.is_array())
    for (const qm::Json& level : hierarchy)
      if (const std::string* dir = qm::string_member(level, "datadir"))
        if (!stays_inside(*dir)) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static qm::fuzz::ScratchDir scratch("fuzz_hiera");
  const fs::path& dir = scratch.path;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) fs::remove_all(entry.path(), ec);

  std::string_view input(reinterpret_cast<const char*>(data), size);
  constexpr std::string_view kMark = "\n=== ";
  size_t cut = input.find(kMark);
  std::string_view hiera_yaml = input.substr(0, cut);
  if (!data_dirs_stay_inside(hiera_yaml)) return 0;
  if (!qm::write_file(dir / "hiera.yaml", hiera_yaml).ok()) std::abort();
  for (int files = 0; cut != std::string_view::npos && files < 16; ++files) {
    input.remove_prefix(cut + kMark.size());
    size_t line_end = input.find('\n');
    std::string_view path = input.substr(0, line_end);
    cut = input.find(kMark);
    std::string_view content = line_end == std::string_view::npos || (cut != std::string_view::npos && cut < line_end)
                                   ? std::string_view()
                                   : input.substr(line_end + 1, cut == std::string_view::npos ? cut : cut - line_end - 1);
    if (!stays_inside(path) || path == "hiera.yaml") continue;
    fs::create_directories((dir / path).parent_path(), ec);
    (void)qm::write_file(dir / path, content);
  }

  qm::importers::HieraImportSettings settings;
  settings.facts = {{"trusted.certname", "host"}, {"facts.os.family", "os"}};
  auto result = qm::importers::import_hiera_hierarchy(dir, settings);
  if (!result.ok()) {
    if (result.error().chain().empty()) std::abort();
    return 0;
  }
  std::set<std::string> paths;
  for (const qm::spec::ImportedFile& file : result->objects) {
    // "layers/hiera/{level}/{file}.toml", each part a plain visible name.
    std::string_view path = file.path;
    if (!path.starts_with("layers/hiera/") || !path.ends_with(".toml")) std::abort();
    std::string_view rest = path.substr(13);
    size_t slash = rest.find('/');
    if (slash == 0 || slash == std::string_view::npos || rest.find('/', slash + 1) != std::string_view::npos) std::abort();
    std::string_view name = rest.substr(slash + 1);
    if (name.front() == '.' || rest.front() == '.') std::abort();
    if (!paths.insert(file.path).second) std::abort();
    if (!qm::toml::parse(file.text).ok()) std::abort();
  }
  return 0;
}
