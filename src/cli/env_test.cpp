#include "cli/env.h"

#include <gtest/gtest.h>

#include <map>

namespace qm::cli {
namespace {

EnvLookup fake(std::map<std::string, std::string> vars) {
  return [vars](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(EnvSettings, ConfigAndCachePaths) {
  struct Case {
    std::map<std::string, std::string> vars;
    const char* config;
    const char* cache;
  } cases[] = {
      {{}, ".config/quillctl/config.toml", ".cache/quillctl"},
      {{{"HOME", "/home/u"}}, "/home/u/.config/quillctl/config.toml", "/home/u/.cache/quillctl"},
      {{{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "/x"}, {"XDG_CACHE_HOME", "/c"}},
       "/x/quillctl/config.toml", "/c/quillctl"},
      {{{"QUILLCTL_CONFIG", "/etc/q.toml"}, {"XDG_CONFIG_HOME", "/x"}}, "/etc/q.toml",
       ".cache/quillctl"},
      // An empty QUILLCTL_CONFIG is a path like any other.
      {{{"QUILLCTL_CONFIG", ""}, {"HOME", "/h"}}, "", "/h/.cache/quillctl"},
  };
  for (const auto& c : cases) {
    EnvSettings s = read_env_settings(fake(c.vars));
    EXPECT_EQ(s.config_path.string(), c.config);
    EXPECT_EQ(s.cache_dir.string(), c.cache);
  }
}

TEST(EnvSettings, OverridesIgnoreEmptyAndInvalidText) {
  EnvSettings s = read_env_settings(fake({{"QUILLCTL_SERVER", ""},
                                          {"QUILLCTL_TOKEN", "qmt_\xff"},
                                          {"QUILLCTL_CA_CERT", ""}}));
  EXPECT_FALSE(s.server);
  EXPECT_FALSE(s.token);
  EXPECT_FALSE(s.ca_cert);
  s = read_env_settings(fake({{"QUILLCTL_SERVER", "https://q.example"},
                              {"QUILLCTL_TOKEN", "qmt_x"},
                              {"QUILLCTL_CA_CERT", "ca.pem"}}));
  EXPECT_EQ(*s.server, "https://q.example");
  EXPECT_EQ(*s.token, "qmt_x");
  EXPECT_EQ(s.ca_cert->string(), "ca.pem");
  EXPECT_EQ(s.poll_interval.count(), 2000);
}

}  // namespace
}  // namespace qm::cli
