#include "cli/env.h"

#include <cstdlib>

#include "base/text.h"

namespace qm::cli {

EnvLookup process_env() {
  return [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
  };
}

namespace {

// The base folder from an XDG variable, else HOME/fallback, else the
// fallback relative to the current directory.
std::filesystem::path xdg_base(const EnvLookup& env, const char* xdg_var, const char* fallback) {
  if (auto v = env(xdg_var)) return *v;
  if (auto home = env("HOME")) return std::filesystem::path(*home) / fallback;
  return fallback;
}

// A text variable counts as unset when empty or not valid UTF-8.
std::optional<std::string> text_var(const EnvLookup& env, const char* name) {
  auto v = env(name);
  if (!v || v->empty() || !is_valid_utf8(*v)) return std::nullopt;
  return v;
}

}  // namespace

std::filesystem::path config_file_path(const EnvLookup& env) {
  if (auto v = env("QUILLCTL_CONFIG")) return *v;
  return xdg_base(env, "XDG_CONFIG_HOME", ".config") / "quillctl" / "config.toml";
}

std::filesystem::path cache_dir_path(const EnvLookup& env) {
  return xdg_base(env, "XDG_CACHE_HOME", ".cache") / "quillctl";
}

EnvSettings read_env_settings(const EnvLookup& env) {
  EnvSettings s;
  s.config_path = config_file_path(env);
  s.cache_dir = cache_dir_path(env);
  s.server = text_var(env, "QUILLCTL_SERVER");
  s.token = text_var(env, "QUILLCTL_TOKEN");
  if (auto ca = env("QUILLCTL_CA_CERT"); ca && !ca->empty()) s.ca_cert = *ca;
  return s;
}

}  // namespace qm::cli
