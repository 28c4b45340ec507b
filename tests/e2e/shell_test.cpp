// The shell through the built binary: version, help, parse failures, and
// the context command against a configuration in a temporary HOME.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "support/platform.h"
#include "support/process.h"
#include "support/special_files.h"
#include "support/temp_dir.h"

namespace qm {
namespace {

using test::RunOptions;
using test::run_quillctl;

RunOptions in_home(const test::TempDir& home) {
  RunOptions o;
  o.env = std::map<std::string, std::string>{{"HOME", home.str()}};
  o.cwd = home.str();
  return o;
}

TEST(Shell, VersionHelpAndParseFailures) {
  test::TempDir home;
  // A broken configuration must not matter to any of these.
  home.write(".config/quillctl/config.toml", "not toml at all = = =");
  auto o = in_home(home);

  auto v = run_quillctl({"--version"}, o);
  EXPECT_EQ(v.code, 0);
  EXPECT_EQ(v.out, "quillctl 1.0.0-rc.9 (38afeab023c4)\n");
  EXPECT_EQ(v.err, "");

  // Whatever the executable is called, it speaks as quillctl.
  std::filesystem::copy_file(QM_QUILLCTL_PATH, home.path() / "qc");
  auto renamed = test::run_program((home.path() / "qc").string(), {"-V"}, o);
  EXPECT_EQ(renamed.out, "quillctl 1.0.0-rc.9 (38afeab023c4)\n");

  auto help = run_quillctl({"--help"}, o);
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("Usage: quillctl [OPTIONS] <COMMAND>"), std::string::npos);
  EXPECT_NE(help.out.find("--no-wait"), std::string::npos);
  EXPECT_EQ(help.out.find('\x1b'), std::string::npos);

  auto bare = run_quillctl({}, o);
  EXPECT_EQ(bare.code, 2);
  EXPECT_EQ(bare.out, "");
  EXPECT_NE(bare.err.find("Usage: quillctl"), std::string::npos);

  for (auto argv : std::vector<std::vector<std::string>>{
           {"no-such-command"}, {"-o", "JSON", "context", "list"}, {"context"}}) {
    auto r = run_quillctl(argv, o);
    EXPECT_EQ(r.code, 2) << argv[0];
    EXPECT_EQ(r.out, "") << argv[0];
    EXPECT_FALSE(r.err.empty()) << argv[0];
  }
}

// Output into a pipe whose reader has gone (`| head` once head has exited)
// ends the command with the same error on every system.
TEST(Shell, AClosedOutputPipeIsABrokenPipe) {
  test::TempDir home;
  home.write("empty.mib", "");
  auto o = in_home(home);
  o.closed_stdout = true;
  for (auto argv : std::vector<std::vector<std::string>>{
           {"commands"}, {"-o", "json", "commands"}, {"-o", "json", "mib", "empty.mib"}}) {
    auto r = run_quillctl(argv, o);
    EXPECT_EQ(r.code, 1) << argv.back();
    EXPECT_EQ(r.err, "error: Broken pipe (os error 32)\n") << argv.back();
  }
}

TEST(Shell, ContextListAndUse) {
  test::TempDir home;
  auto o = in_home(home);

  auto empty = run_quillctl({"context", "list"}, o);
  EXPECT_EQ(empty.code, 0);
  EXPECT_EQ(empty.out, "CURRENT  NAME  SERVER\n");
  auto empty_json = run_quillctl({"-o", "json", "context", "list"}, o);
  EXPECT_EQ(empty_json.out, "[]\n");
  auto missing = run_quillctl({"context", "use", "prod"}, o);
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.err, "error: no context prod\n");
  EXPECT_FALSE(std::filesystem::exists(home.path() / ".config"));

  home.write(".config/quillctl/config.toml",
             "# kept until the next write\ncurrent = \"ghost\"\n"
             "[contexts.prod]\nserver = \"https://prod.example\"\ntoken = \"qmt_p\"\n"
             "[contexts.Dev]\nserver = \"http://localhost:8080\"\ntoken = \"qmt_d\"\n"
             "[contexts.ops]\nserver = \"https://alice:hunter2@ops.example\"\ntoken = \"qmt_o\"\n");
  o.extra_env["QUILLCTL_SERVER"] = "https://override.example";
  auto list = run_quillctl({"context", "list", "--context", "prod"}, o);
  EXPECT_EQ(list.out,
            "CURRENT  NAME  SERVER\n"
            "         Dev   http://localhost:8080\n"
            "         ops   https://alice:***@ops.example\n"
            "         prod  https://prod.example\n");

  auto use = run_quillctl({"context", "use", "prod"}, o);
  EXPECT_EQ(use.code, 0);
  EXPECT_EQ(use.out, "using context prod\n");
  EXPECT_EQ(home.read(".config/quillctl/config.toml"),
            "current = \"prod\"\n\n"
            "[contexts.Dev]\nserver = \"http://localhost:8080\"\ntoken = \"qmt_d\"\n\n"
            "[contexts.ops]\nserver = \"https://alice:hunter2@ops.example\"\ntoken = \"qmt_o\"\n\n"
            "[contexts.prod]\nserver = \"https://prod.example\"\ntoken = \"qmt_p\"\n");
  test::expect_mode(home.path() / ".config/quillctl/config.toml", 0600);

  auto json = run_quillctl({"context", "list", "--output=json"}, o);
  EXPECT_EQ(json.out,
            "[\n  {\n    \"current\": false,\n    \"name\": \"Dev\",\n    \"server\": "
            "\"http://localhost:8080\"\n  },\n  {\n    \"current\": false,\n    \"name\": \"ops\",\n    \"server\": "
            "\"https://alice:***@ops.example\"\n  },\n  {\n    \"current\": true,\n    \"name\": "
            "\"prod\",\n    \"server\": \"https://prod.example\"\n  }\n]\n");
}

TEST(Shell, ConfigurationFileFromTheEnvironment) {
  test::TempDir home;
  auto o = in_home(home);
  o.extra_env["QUILLCTL_CONFIG"] = (home.path() / "elsewhere.toml").string();
  home.write("elsewhere.toml", "[contexts.x]\nserver = \"s\"\n");
  auto r = run_quillctl({"context", "list"}, o);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "error: reading " + (home.path() / "elsewhere.toml").string() +
                       ": contexts.x: missing field `token`\n");

  // Neither HOME nor XDG: relative to the current directory.
  RunOptions bare;
  bare.env = std::map<std::string, std::string>{};
  bare.cwd = home.str();
  home.write(".config/quillctl/config.toml",
             "[contexts.c]\nserver = \"https://c.example\"\ntoken = \"qmt_c\"\n");
  auto rel = run_quillctl({"context", "list"}, bare);
  EXPECT_NE(rel.out.find("https://c.example"), std::string::npos);
}

#ifndef _WIN32
// The configuration file and the CA file are read only when they are
// regular files: a named pipe at either (whose open would wait for a writer
// for ever) ends the command at once, naming it, and is never opened: its
// writer still waits afterwards.
TEST(Shell, ANamedPipeForTheConfigurationOrTheCaFileIsNeverOpened) {
  test::TempDir home;
  const std::filesystem::path pipe = home.path() / "pipe";
  const std::filesystem::path config = home.path() / ".config/quillctl/config.toml";
  std::filesystem::create_directories(config.parent_path());
  ASSERT_TRUE(test::make_fifo(pipe));
  ASSERT_TRUE(test::make_fifo(config));
  test::PipeWriter pipe_writer(pipe);
  test::PipeWriter config_writer(config);
  test::OpenWatch watch({pipe, config});
  ASSERT_TRUE(watch.ok());
  const std::string server = "https://127.0.0.1:9";
  struct Row {
    std::map<std::string, std::string> env;
    std::vector<std::string> args;
    std::filesystem::path named;
  };
  const Row rows[] = {
      {{{"QUILLCTL_CONFIG", pipe.string()}}, {"context", "list"}, pipe},
      {{}, {"context", "list"}, config},
      {{}, {"hosts"}, config},
      {{{"QUILLCTL_CONFIG", (home.path() / "none.toml").string()},
        {"QUILLCTL_SERVER", server},
        {"QUILLCTL_TOKEN", "qmt_t"},
        {"QUILLCTL_CA_CERT", pipe.string()}},
       {"hosts"},
       pipe},
      {{{"QUILLCTL_CONFIG", (home.path() / "none.toml").string()}},
       {"login", "--server", server, "--ca-cert", pipe.string()},
       pipe},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args[0] + " " + row.named.string());
    RunOptions o = in_home(home);
    o.extra_env = row.env;
    o.stdin_text = "qmt_t\n";
    o.time_limit = std::chrono::seconds(60);
    auto r = run_quillctl(row.args, o);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("reading " + row.named.string() + ": not a regular file"), std::string::npos) << r.err;
  }
  EXPECT_EQ(watch.opened(), std::set<std::filesystem::path>{});
  EXPECT_TRUE(pipe_writer.still_waiting());
  EXPECT_TRUE(config_writer.still_waiting());
}
#endif

}  // namespace
}  // namespace qm
