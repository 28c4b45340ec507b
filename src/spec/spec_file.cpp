#include "spec/spec_file.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <optional>

#include "base/text.h"
#include "spec/canonical/canonical.h"
#include "spec/loader.h"
#include "spec/canonical/object_value.h"
#include "spec/checks/rule_sets.h"
#include "spec/checks/template_checks.h"

namespace qm::spec {

namespace {

using KindMask = uint32_t;

// For the rows of kind rule sets, e.g. {kinds({SpecKind::Layer, SpecKind::Route}), ...}.
constexpr KindMask kinds(std::initializer_list<SpecKind> list) {
  KindMask mask = 0;
  for (SpecKind k : list) mask |= KindMask{1} << static_cast<unsigned>(k);
  return mask;
}
constexpr KindMask kAllKinds = (KindMask{1} << kSpecKindCount) - 1;

struct RuleSet {
  KindMask applies_to;
  void (*run)(std::string_view file, const SpecObject& object, Diagnostics& out);
};

// Run in this order; the common rules come first.
constexpr RuleSet kRuleSets[] = {
    {kAllKinds, check_metadata},
    {kinds({SpecKind::Layer}), check_layer},
    {kinds({SpecKind::Route}), check_route},
    {kinds({SpecKind::Test}), check_test},
    {kinds({SpecKind::TestModule}), check_test_module},
    {kinds({SpecKind::Monitor}), check_monitor},
    {kinds({SpecKind::Environment}), check_environment},
    {kinds({SpecKind::Suite}), check_suite},
    {kinds({SpecKind::Usage}), check_usage},
    {kinds({SpecKind::RolloutPolicy}), check_rollout_policy},
    {kinds({SpecKind::Placement}), check_placement},
    {kinds({SpecKind::Settings}), check_settings},
    {kinds({SpecKind::Pipeline}), check_pipeline},
    {kinds({SpecKind::Attachment}), check_attachment},
    {kinds({SpecKind::Workload}),
     [](std::string_view file, const SpecObject& object, Diagnostics& out) {
       validate_workload(file, object.metadata.name, std::get<Workload>(object.spec), out);
     }},
    {kinds({SpecKind::Template}),
     [](std::string_view file, const SpecObject& object, Diagnostics& out) {
       validate_template(file, std::get<Template>(object.spec), out);
     }},
    {kinds({SpecKind::Targets}),
     [](std::string_view file, const SpecObject& object, Diagnostics& out) {
       validate_targets(file, std::get<Targets>(object.spec), out);
     }},
};

Diagnostics one_finding(std::string_view code, std::string message, std::string_view file) {
  return Diagnostics{make_diagnostic_fmt(code, std::move(message), file)};
}

// The bytes of the path as UTF-8 characters; a byte that does not start a
// valid sequence counts as itself, which the later tests refuse or accept
// on its value alone.
bool has_refused_character(std::string_view path) {
  for (size_t i = 0; i < path.size();) {
    unsigned char b = static_cast<unsigned char>(path[i]);
    if (b < 0x20 || b == 0x7f || b == '\\') return true;
    // U+0080..U+009F is encoded as C2 80..C2 9F.
    if (b == 0xc2 && i + 1 < path.size()) {
      unsigned char n = static_cast<unsigned char>(path[i + 1]);
      if (n >= 0x80 && n <= 0x9f) return true;
    }
    ++i;
  }
  return false;
}

}  // namespace

bool is_valid_spec_path(std::string_view path) {
  constexpr std::string_view ext = ".toml";
  if (path.size() < ext.size() || !path.ends_with(ext)) return false;
  if (path.size() > kMaxSpecPathBytes) return false;
  if (path.front() == '/') return false;
  size_t start = 0;
  while (true) {
    size_t slash = path.find('/', start);
    std::string_view segment = path.substr(start, slash == std::string_view::npos
                                                      ? std::string_view::npos
                                                      : slash - start);
    if (segment.empty() || segment.front() == '.') return false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return !has_refused_character(path);
}

Diagnostic make_diagnostic(std::string_view code, std::string_view message, std::string_view file) {
  return make_diagnostic_fmt(code, std::string(message), file);
}

Diagnostic make_diagnostic_fmt(std::string_view code, std::string message, std::string_view file) {
  Diagnostic d;
  d.level = Level::Syntax;
  d.severity = Severity::Error;
  d.code = std::string(code);
  d.message = std::move(message);
  d.file = std::string(file);
  return d;
}

Diagnostic with_path(Diagnostic diagnostic, std::string_view path) {
  diagnostic.path = std::string(path);
  return diagnostic;
}

Diagnostic with_file(Diagnostic diagnostic, std::string_view file) {
  diagnostic.file = std::string(file);
  return diagnostic;
}

void push_diagnostic(Diagnostics& list, Diagnostic diagnostic) {
  list.push_back(std::move(diagnostic));
}

void sort_diagnostics(Diagnostics& list) {
  std::stable_sort(list.begin(), list.end(), [](const Diagnostic& a, const Diagnostic& b) {
    return a.message < b.message;  // std::string compares bytes as unsigned
  });
}

Diagnostics validate_spec_object(std::string_view file, const SpecObject& object) {
  Diagnostics out;
  KindMask mine = KindMask{1} << static_cast<unsigned>(object.kind);
  for (const RuleSet& set : kRuleSets)
    if (set.applies_to & mine) set.run(file, object, out);
  return out;
}

namespace {

// Whether tables and arrays nest `levels` deep or more below `value`.
bool nests(const toml::Value& value, size_t levels) {
  if (levels == 0) return true;
  if (value.is_table()) {
    for (const toml::Entry& e : value.as_table().entries())
      if (nests(e.value, levels - 1)) return true;
  } else if (value.is_array()) {
    for (const toml::Value& item : value.as_array().items)
      if (nests(item, levels - 1)) return true;
  }
  return false;
}

// `over_limit` is set when the one finding is a breach of the loader's
// limits or of the canonical text's. `text` is where the comments come from;
// none for a text of our writer, which writes none.
SpecFileResult load_spec_tree(std::string_view path, std::optional<std::string_view> text, Result<Json> document,
                              bool& over_limit);

SpecFileResult load_spec_file_checked(std::string_view path, std::string_view text, bool& over_limit) {
  if (!is_valid_spec_path(path))
    return one_finding("spec.invalid_path", "invalid spec path " + quoted(path), path);
  return load_spec_tree(path, text, load_spec_toml(text), over_limit);
}

}  // namespace

SpecFileResult load_spec_file(std::string_view path, std::string_view text) {
  bool over_limit = false;
  return load_spec_file_checked(path, text, over_limit);
}

Result<SpecFileResult> load_written_spec_file(std::string_view path, std::string_view text, toml::Table table) {
  bool over_limit = false;
  SpecFileResult loaded = [&]() -> SpecFileResult {
    // Reading the text back could only fail where the text is not UTF-8 or
    // nests deeper than the reader goes; those rare files take the reader's
    // way, so that its message is the one reported.
    constexpr size_t kDirectDepth = kMaxSpecDepth + 2;
    static_assert(2 * kDirectDepth < toml::kMaxDepth);
    if (text.size() > kMaxSpecFileBytes || !is_valid_utf8(text)) return load_spec_file_checked(path, text, over_limit);
    for (const toml::Entry& e : table.entries()) {
      if (!nests(e.value, kDirectDepth)) continue;
      SpecFileResult read = load_spec_file_checked(path, text, over_limit);
      // Our own text fails the reader only where it nests past the
      // reader's depth: a breach of a limit too.
      if (const auto* findings = std::get_if<Diagnostics>(&read))
        over_limit = over_limit || findings->front().line.has_value();
      return read;
    }
    if (!is_valid_spec_path(path))
      return one_finding("spec.invalid_path", "invalid spec path " + quoted(path), path);
    return load_spec_tree(path, std::nullopt, load_spec_table(std::move(table)), over_limit);
  }();
  if (over_limit) return Error(std::get<Diagnostics>(loaded).front().message);
  return loaded;
}

namespace {

SpecFileResult load_spec_tree(std::string_view path, std::optional<std::string_view> text, Result<Json> document,
                              bool& over_limit) {
  if (!document) {
    Diagnostic d = make_diagnostic_fmt("spec.syntax", document.error().message(), path);
    if (const LoadError* e = document.error().find<LoadError>()) {
      d.message = e->message;
      d.line = e->line;
      over_limit = e->over_limit;
    }
    return Diagnostics{std::move(d)};
  }

  auto object = parse_object_envelope(*document);
  if (!object) return one_finding("spec.schema", object.error().chain(), path);

  Diagnostics findings = validate_spec_object(path, *object);
  if (!findings.empty()) {
    sort_diagnostics(findings);
    return findings;
  }

  std::string canonical = write_canonical_object(object_to_toml_value(*object), object->kind,
                                                 text ? collect_source_comments(*text) : SourceComments());
  if (canonical.size() > kMaxCanonicalBytes) {
    over_limit = true;
    return one_finding("spec.syntax",
                       "file is " + std::to_string(canonical.size()) +
                           " bytes in canonical form, the limit is " +
                           std::to_string(kMaxCanonicalBytes),
                       path);
  }
  return LoadedSpec{std::move(*object), std::string(path), std::move(canonical)};
}

}  // namespace

SpecTextResult parse_spec_text(std::string_view path, std::string_view text) {
  SpecFileResult r = load_spec_file(path, text);
  if (auto* loaded = std::get_if<LoadedSpec>(&r)) return std::move(loaded->canonical);
  return std::move(std::get<Diagnostics>(r));
}

}  // namespace qm::spec
