#include "cli/env.h"

#include <gtest/gtest.h>

#include <map>

#include "base/os/path.h"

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
    EXPECT_EQ(path_to_generic_utf8(s.config_path), c.config);
    EXPECT_EQ(path_to_generic_utf8(s.cache_dir), c.cache);
  }
}

// Windows sets no HOME as a rule: the profile folder comes before the
// current directory there, and HOME still wins when it is set.
TEST(EnvSettings, ProfileFolderStandsInForHomeOnWindows) {
  EnvSettings profile = read_env_settings(fake({{"USERPROFILE", "C:/Users/u"}}));
  EnvSettings both = read_env_settings(fake({{"USERPROFILE", "C:/Users/u"}, {"HOME", "/h"}}));
  EXPECT_EQ(path_to_generic_utf8(both.config_path), "/h/.config/quillctl/config.toml");
#ifdef _WIN32
  EXPECT_EQ(path_to_generic_utf8(profile.config_path), "C:/Users/u/.config/quillctl/config.toml");
  EXPECT_EQ(path_to_generic_utf8(profile.cache_dir), "C:/Users/u/.cache/quillctl");
#else
  EXPECT_EQ(path_to_generic_utf8(profile.config_path), ".config/quillctl/config.toml");
#endif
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
  EXPECT_EQ(path_to_utf8(*s.ca_cert), "ca.pem");
  EXPECT_EQ(s.poll_interval.count(), 2000);
}

}  // namespace
}  // namespace qm::cli
