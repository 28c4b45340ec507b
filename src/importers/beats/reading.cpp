// Finding and reading Beats configuration files: the files of a path that
// mention the beat, the external input files they name, and YAML texts
// with their dotted keys unfolded.
#include <algorithm>
#include <utility>

#include "base/os/path.h"
#include "base/text.h"
#include "importers/beats/beats.h"
#include "importers/common/listing.h"
#include "importers/yaml/yaml.h"
#include "spec/import/imported_names.h"

namespace qm::importers {

namespace fs = std::filesystem;

namespace {

std::vector<std::string_view> split_dots(std::string_view key) {
  std::vector<std::string_view> pieces;
  for (size_t start = 0;;) {
    size_t dot = key.find('.', start);
    pieces.push_back(key.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) return pieces;
    start = dot + 1;
  }
}

// The value unfolded, and the height of the result (a scalar is 0, a
// collection one more than its highest member). `level` is the value's own
// nesting level, so that a tree deeper than the bound is refused before
// the recursion goes on.
Result<std::pair<Json, int>> expand(const Json& value, int level) {
  if (level > kBeatsMaxDepth && value.is_structured())
    return Error("dotted keys nest deeper than " + std::to_string(kBeatsMaxDepth));
  if (value.is_array()) {
    Json out = Json::array();
    int height = 0;
    for (const Json& element : value) {
      auto [child, h] = TRY(expand(element, level + 1));
      out.push_back(std::move(child));
      height = std::max(height, h);
    }
    return std::pair{std::move(out), height + 1};
  }
  if (!value.is_object()) return std::pair{value, 0};
  Json out = Json::object();
  int height = 0;
  for (const auto& [key, member] : value.items()) {
    auto [child, h] = TRY(expand(member, level + 1));
    std::vector<std::string_view> pieces = split_dots(key);
    // Every member of the rebuilt object comes whole from one source key,
    // below the path that key names.
    int reach = static_cast<int>(pieces.size()) - 1 + h;
    if (level + reach > kBeatsMaxDepth)
      return Error("dotted keys nest deeper than " + std::to_string(kBeatsMaxDepth));
    height = std::max(height, reach);
    Json* at = &out;
    for (size_t i = 0; i + 1 < pieces.size(); ++i) {
      Json& next = (*at)[std::string(pieces[i])];
      if (!next.is_object()) next = Json::object();
      at = &next;
    }
    std::string leaf(pieces.back());
    auto existing = at->find(leaf);
    if (existing != at->end() && existing->is_object() && child.is_object()) {
      for (auto& [k, v] : child.items()) (*existing)[k] = std::move(v);
    } else {
      (*at)[leaf] = std::move(child);
    }
  }
  return std::pair{std::move(out), height + 1};
}

// The stock form "${path.config}/inputs.d/*.yml": a directory, then a name
// pattern whose only wildcard is a leading run of "*".
struct InputsPattern {
  fs::path directory;
  std::string suffix;
};

InputsPattern inputs_pattern(std::string text, const fs::path& base) {
  constexpr std::string_view marker = "${path.config}/";
  for (size_t at; (at = text.find(marker)) != std::string::npos;) text.erase(at, marker.size());
  InputsPattern out;
  size_t slash = text.rfind('/');
  std::string dir = slash == std::string::npos ? "." : text.substr(0, slash);
  if (slash == 0) dir = "/";
  out.suffix = slash == std::string::npos ? text : text.substr(slash + 1);
  out.suffix.erase(0, out.suffix.find_first_not_of('*') == std::string::npos
                          ? out.suffix.size()
                          : out.suffix.find_first_not_of('*'));
  fs::path d = path_from_utf8(dir);
  out.directory = d.is_absolute() ? d : base / d;
  return out;
}

// An external input file below the configuration's directory is named by
// its path there with "/" between parts, so that one import names it alike
// on every platform; one elsewhere by its whole path, as the system shows
// it.
std::string relative_name(const fs::path& file, const fs::path& base) {
  fs::path rel = file.lexically_relative(base);
  if (rel.empty() || *rel.begin() == "..") return lossy_utf8(path_to_native_utf8(file));
  return recorded_name(lossy_utf8(path_to_generic_utf8(rel)));
}

Result<std::vector<ExternalInputFile>> read_external_inputs(std::string_view text,
                                                            const fs::path& base) {
  std::vector<ExternalInputFile> out;
  auto parsed = parse_beats_yaml("config", text);
  if (!parsed || !parsed->is_object()) return out;  // the conversion reports it
  std::optional<Json> path = take_dotted_value(*parsed, "filebeat.config.inputs.path");
  if (!path || !path->is_string()) return out;
  InputsPattern pattern = inputs_pattern(path->get<std::string>(), base);
  auto listed = list_regular_files(pattern.directory);
  if (!listed) return out;  // the conversion says the inputs were not imported
  for (const ListedFile& f : *listed) {
    if (!path_to_utf8(f.path).ends_with(pattern.suffix)) continue;
    std::string text = TRY(read_text_file(f.path));
    out.push_back({relative_name(f.path, base), std::move(text)});
  }
  return out;
}

}  // namespace

std::string_view beat_name(BeatKind kind) {
  return kind == BeatKind::winlogbeat ? "winlogbeat" : "filebeat";
}

Result<Json> parse_beats_yaml(std::string_view name, std::string_view text) {
  auto refused = [&](std::string message) {
    return Error::with_payload(message, spec::ParseError{std::nullopt, message});
  };
  auto read = read_yaml(text);
  if (!read) return refused(std::string(name) + ": not valid YAML: " + read.error().chain());
  auto expanded = expand_dotted_keys(read->value);
  if (!expanded) return refused(std::string(name) + ": " + expanded.error().chain());
  return std::move(*expanded);
}

Result<Json> expand_dotted_keys(const Json& value) {
  auto [out, height] = TRY(expand(value, 1));
  (void)height;
  return std::move(out);
}

std::optional<Json> take_dotted_value(Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  size_t dot = key.find('.');
  auto member = object.find(std::string(key.substr(0, dot)));
  if (member == object.end()) return std::nullopt;
  if (dot == std::string_view::npos) {
    Json value = std::move(*member);
    object.erase(member);
    return value;
  }
  if (!member->is_object()) return std::nullopt;
  std::optional<Json> value = take_dotted_value(*member, key.substr(dot + 1));
  if (member->empty()) object.erase(member);
  return value;
}

bool insert_dotted_value(Json& object, std::string_view key, Json value) {
  std::vector<std::string_view> pieces = split_dots(key);
  if (!object.is_object() || pieces.size() > static_cast<size_t>(kBeatsMaxDepth)) return false;
  Json* at = &object;
  for (size_t i = 0; i + 1 < pieces.size(); ++i) {
    std::string piece(pieces[i]);
    auto member = at->find(piece);
    if (member == at->end()) member = at->emplace(piece, Json::object()).first;
    if (!member->is_object()) return false;
    at = &*member;
  }
  (*at)[std::string(pieces.back())] = std::move(value);
  return true;
}

bool is_beats_yaml_entry(const fs::path& path) {
  if (!importers::is_regular_file(path)) return false;
  std::string name = lossy_utf8(path_to_utf8(path.filename()));
  std::optional<std::string_view> ext = file_extension(name);
  return ext == std::optional<std::string_view>("yaml") || ext == std::optional<std::string_view>("yml");
}

Result<spec::ImportedFile> import_beats_config(BeatKind kind, const InputPath& input,
                                               const spec::ImportOptions& options) {
  const fs::path& path = input.read;
  std::vector<fs::path> candidates;
  fs::path base;
  std::string import_name;
  if (importers::is_regular_file(path)) {
    candidates.push_back(path);
    base = path.parent_path();
    if (base.empty()) base = ".";
    import_name = std::string(file_stem(shown_name(path)));
  } else {
    for (const ListedFile& f : TRY(list_regular_files(path)))
      if (is_beats_yaml_entry(f.path)) candidates.push_back(f.path);
    base = path;
    import_name = shown_name(path);
  }
  const std::string beat(beat_name(kind));
  std::vector<BeatsConfigFile> taken;
  for (const fs::path& candidate : candidates) {
    std::string text = TRY(read_text_file(candidate));
    if (text.find(beat + ".") == std::string::npos && text.find(beat + ":") == std::string::npos)
      continue;
    std::vector<ExternalInputFile> external = TRY(read_external_inputs(text, base));
    taken.push_back({shown_name(candidate), std::move(text), std::move(external)});
  }
  if (taken.empty()) return Error("no " + beat + " config in " + input.shown());
  return write_elastic_agent_layer(kind, import_name, taken, options);
}

}  // namespace qm::importers
