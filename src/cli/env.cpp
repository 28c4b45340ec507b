#include "cli/env.h"

#include "base/os/environment.h"
#include "base/os/path.h"
#include "base/text.h"

namespace qm::cli {

EnvLookup process_env() {
  return [](const char* name) { return os::environment_variable(name); };
}

namespace {

// The base folder from an XDG variable, else HOME/fallback, else the
// fallback relative to the current directory. Windows sets no HOME as a
// rule: there the user's profile folder (USERPROFILE) comes before the
// current directory, so configuration files do not land in whatever folder
// a command happens to run in.
std::filesystem::path xdg_base(const EnvLookup& env, const char* xdg_var, const char* fallback) {
  if (auto v = env(xdg_var)) return path_from_utf8(*v);
  if (auto home = env("HOME")) return path_from_utf8(*home) / fallback;
#ifdef _WIN32
  if (auto profile = env("USERPROFILE")) return path_from_utf8(*profile) / fallback;
#endif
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
  if (auto v = env("QUILLCTL_CONFIG")) return path_from_utf8(*v);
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
  if (auto ca = env("QUILLCTL_CA_CERT"); ca && !ca->empty()) s.ca_cert = path_from_utf8(*ca);
  return s;
}

}  // namespace qm::cli
