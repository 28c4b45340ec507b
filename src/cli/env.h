// What the process takes from its environment, read once at start.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace qm::cli {

struct EnvSettings {
  std::filesystem::path config_path;
  std::filesystem::path cache_dir;
  std::optional<std::string> server;
  std::optional<std::string> token;
  std::optional<std::filesystem::path> ca_cert;
  std::chrono::milliseconds poll_interval{2000};
};

// Looks up one variable; nullopt when unset. Tests pass their own.
using EnvLookup = std::function<std::optional<std::string>(const char*)>;
EnvLookup process_env();

std::filesystem::path config_file_path(const EnvLookup& env);
std::filesystem::path cache_dir_path(const EnvLookup& env);
EnvSettings read_env_settings(const EnvLookup& env = process_env());

}  // namespace qm::cli
