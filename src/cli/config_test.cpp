#include "cli/config.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "base/files.h"
#include "support/temp_dir.h"

namespace qm::cli {
namespace {

TEST(Config, MissingFileIsEmpty) {
  test::TempDir dir;
  auto config = load_config(dir.path() / "none" / "config.toml");
  ASSERT_TRUE(config) << config.error().chain();
  EXPECT_FALSE(config->current);
  EXPECT_TRUE(config->contexts.empty());
}

TEST(Config, ReadsContextsIgnoringUnknownKeys) {
  test::TempDir dir;
  auto path = dir.write("config.toml", R"(# mine
current = "ghost"
extra = 1
[contexts.prod]
server = "https://q.example"
token = "qmt_a"
ca_cert = "/etc/ca.pem"
color = "blue"
[contexts."a b.c"]
server = "http://localhost:8080"
token = "qmt_b"
)");
  auto config = load_config(path);
  ASSERT_TRUE(config) << config.error().chain();
  EXPECT_EQ(*config->current, "ghost");
  ASSERT_EQ(config->contexts.size(), 2u);
  EXPECT_EQ(config->contexts.at("prod").ca_cert->string(), "/etc/ca.pem");
  EXPECT_FALSE(config->contexts.at("a b.c").ca_cert);
}

TEST(Config, LoadFailuresNameThePath) {
  test::TempDir dir;
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"[contexts.p]\nserver = \"s\"\n", "contexts.p: missing field `token`"},
      {"[contexts]\np = 1\n", "contexts.p: invalid type: integer `1`, expected struct Ctx"},
      {"current = \n", "TOML parse error at line 1, column 11: "},
      {"\xff", "stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    auto path = dir.write("config.toml", c.text);
    auto config = load_config(path);
    ASSERT_FALSE(config) << c.text;
    EXPECT_EQ(config.error().chain().rfind("reading " + path.string() + ": " + c.message, 0), 0u)
        << config.error().chain();
  }
}

TEST(Config, SavedLayoutAndPrivateMode) {
  test::TempDir dir;
  Config config;
  set_current_context(config, "prod", Ctx{"https://q.example", "qmt_a", std::nullopt});
  config.contexts["A.b"] = Ctx{"http://h", "qmt_b", std::filesystem::path("/ca.pem")};
  auto path = dir.path() / "quillctl" / "config.toml";
  ASSERT_TRUE(save_config(config, path));
  EXPECT_EQ(*read_file(path),
            "current = \"prod\"\n"
            "\n"
            "[contexts.\"A.b\"]\n"
            "server = \"http://h\"\n"
            "token = \"qmt_b\"\n"
            "ca_cert = \"/ca.pem\"\n"
            "\n"
            "[contexts.prod]\n"
            "server = \"https://q.example\"\n"
            "token = \"qmt_a\"\n");
#ifndef _WIN32
  struct stat st {};
  stat(path.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
  auto back = load_config(path);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->contexts.count("A.b"), 1u);

  EXPECT_EQ(*config_text(Config{}), "[contexts]\n");
}

// A change made under the lock: one that fails leaves the file as it was
// and takes the lock away with it, so the next change goes through and
// keeps what was there.
TEST(Config, UpdatedUnderTheLock) {
  test::TempDir dir;
  auto path = dir.path() / "quillctl" / "config.toml";
  ASSERT_TRUE(update_config(path, [](Config& c) -> Status {
    set_current_context(c, "a", Ctx{"http://a", "qmt_a", std::nullopt});
    return {};
  }));
  const std::string before = *read_file(path);
  Status failed = update_config(path, [](Config& c) -> Status {
    c.current = "b";
    return Error("no context b");
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().chain(), "no context b");
  EXPECT_EQ(*read_file(path), before);

  ASSERT_TRUE(update_config(path, [](Config& c) -> Status {
    set_current_context(c, "b", Ctx{"http://b", "qmt_b", std::nullopt});
    return {};
  }));
  auto back = load_config(path);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->current, "b");
  EXPECT_EQ(back->contexts.size(), 2u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()), {}), 1);
}

#ifndef _WIN32
// Permission bits and the umask are POSIX's; Windows folders get their
// access list from the platform layer.
// The folders made for the file are owner-only even under umask 000; one
// that exists keeps its mode. A failed save names the file.
TEST(Config, SavedIntoOwnerOnlyFoldersAndFailuresNameTheFile) {
  test::TempDir dir;
  std::filesystem::create_directory(dir.path() / "home");
  ::chmod((dir.path() / "home").c_str(), 0755);
  mode_t before = ::umask(0);
  Status saved = save_config(Config{}, dir.path() / "home/.config/quillctl/config.toml");
  ::umask(before);
  ASSERT_TRUE(saved) << saved.error().chain();
  auto mode_of = [&](const char* relative) {
    struct stat st {};
    ::stat((dir.path() / relative).c_str(), &st);
    return st.st_mode & 0777;
  };
  EXPECT_EQ(mode_of("home"), 0755u);
  EXPECT_EQ(mode_of("home/.config"), 0700u);
  EXPECT_EQ(mode_of("home/.config/quillctl"), 0700u);
  EXPECT_EQ(mode_of("home/.config/quillctl/config.toml"), 0600u);

  dir.write("plain", "");
  for (const auto& path : {dir.path() / "plain/config.toml", dir.path() / "plain/sub/config.toml"}) {
    Status failed = save_config(Config{}, path);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().chain().rfind("writing " + path.string() + ": ", 0), 0u) << failed.error().chain();
  }
}
#endif

TEST(Config, Resolution) {
  Config config;
  config.current = "prod";
  config.contexts["prod"] = Ctx{"https://prod", "qmt_p", std::filesystem::path("/p.pem")};
  config.contexts["dev"] = Ctx{"https://dev", "qmt_d", std::nullopt};
  EnvSettings env;

  auto st = resolve_server_and_token(config, std::nullopt, env);
  EXPECT_EQ(*st->server, "https://prod");
  EXPECT_EQ(resolve_ca_cert(config, std::nullopt, env)->string(), "/p.pem");

  st = resolve_server_and_token(config, std::string("dev"), env);
  EXPECT_EQ(*st->token, "qmt_d");
  EXPECT_FALSE(resolve_ca_cert(config, std::string("dev"), env));

  env.token = "qmt_env";
  env.ca_cert = std::filesystem::path("env.pem");
  st = resolve_server_and_token(config, std::nullopt, env);
  EXPECT_EQ(*st->server, "https://prod");
  EXPECT_EQ(*st->token, "qmt_env");
  EXPECT_EQ(resolve_ca_cert(config, std::string("ghost"), env)->string(), "env.pem");

  env.server = "https://env";
  auto missing = resolve_server_and_token(config, std::string("ghost"), env);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().chain(), "no context ghost");

  config.current = "gone";  // a current context that is not stored is no context
  st = resolve_server_and_token(config, std::nullopt, EnvSettings{});
  EXPECT_FALSE(st->server);
  EXPECT_FALSE(st->token);
}

TEST(Config, ContextNameFromServer) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://Q.Example:8443/x", "q.example"},
      {"http://[::1]:80", "[::1]"},
      {"http://alice:pw@q.example", "q.example"},
      {"q.example:8443", "q.example:8443"},
      {"not a url", "not a url"},
      // No URL to a browser, yet libcurl's: the name is the text, without
      // the password.
      {"http://alice:Pw9zz@[::1%25lo]:8080", "http://alice:***@[::1%25lo]:8080"},
      {"http://alice:p/w@q.example/", "http://alice:***@q.example/"},
      {"//alice:pw@q.example", "//alice:***@q.example"},
      {"alice:pw@q.example:8443", "alice:***@q.example:8443"},
  };
  for (const auto& [server, name] : cases) EXPECT_EQ(context_name_from_server(server), name) << server;
}

}  // namespace
}  // namespace qm::cli
