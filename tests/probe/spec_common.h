// Loading a spec file for the spec probes: its text and value tree, or the
// failure reported on standard error (a syntax fault with its line).
#pragma once

#include <optional>
#include <string>

#include "base/files.h"
#include "base/json.h"
#include "probe/probe.h"
#include "spec/loader.h"

namespace qm::probe {

struct LoadedSpec {
  std::string text;
  Json tree;
};

inline std::optional<LoadedSpec> load_spec_or_report(const std::string& path) {
  auto text = read_file(path);
  if (!text) {
    err(text.error().chain() + "\n");
    return std::nullopt;
  }
  auto tree = spec::load_spec_toml(*text);
  if (!tree) {
    const auto* error = tree.error().find<spec::LoadError>();
    std::string line = error && error->line ? "line " + std::to_string(*error->line) + ": " : "";
    err(line + tree.error().message() + "\n");
    return std::nullopt;
  }
  return LoadedSpec{std::move(*text), std::move(*tree)};
}

}  // namespace qm::probe
