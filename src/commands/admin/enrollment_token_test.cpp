/*
 * Checks print_enrollment_instructions against the full expected recipe for six agent kinds, and
 * against agent URLs that do or do not need shell quoting. Every expected recipe starts with
 * kRead, so the token is read once at the top and no recipe line carries it. Three kinds share the
 * single kAgentRun line.
 */
#include "commands/admin/enrollment_token.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

// -s keeps the typed token off the screen and -r keeps backslashes literal. The bare echo ends the
// prompt line that the silent read leaves open. The export is what lets sudo --preserve-env pass
// the variable on.
constexpr const char* kRead =
    "read -rsp 'Enrollment token: ' QUILLMESH_ENROLLMENT_TOKEN && echo && export QUILLMESH_ENROLLMENT_TOKEN\n";
// quillmesh-agent, logstash and alloy all expect this one line, with the URL appended and a
// newline ending the recipe.
constexpr const char* kAgentRun = "sudo --preserve-env=QUILLMESH_ENROLLMENT_TOKEN quillmesh-agent run --server-url ";

TEST(EnrollmentInstructions, EachKind) {
  const std::pair<const char*, std::string> cases[] = {
      {"telegraf",
       "# enroll (once per machine):\n"
       "sudo --preserve-env=QUILLMESH_ENROLLMENT_TOKEN quillctl agent enroll telegraf --agent-url "
       "https://qm.example:8444 --out /etc/telegraf/quillmesh.env\n"
       "# service:\n"
       "telegraf --config https://qm.example:8444/agent/v1/telegraf/config --config-url-watch-interval 1m "
       "--config-url-retry-attempts -1\n"},
      {"elastic-agent",
       "sudo ./elastic-agent install --url=https://qm.example:8444 --enrollment-token=\"$QUILLMESH_ENROLLMENT_TOKEN\"\n"},
      {"vector",
       "# enroll (once per machine): bootstrap, /etc/default/vector, systemd drop-in\n"
       "sudo --preserve-env=QUILLMESH_ENROLLMENT_TOKEN quillctl agent enroll vector --agent-url "
       "https://qm.example:8444\n"
       "# service:\n"
       "sudo systemctl daemon-reload && sudo systemctl enable --now vector\n"},
      {"quillmesh-agent", std::string(kAgentRun) + "https://qm.example:8444\n"},
      {"logstash", std::string(kAgentRun) + "https://qm.example:8444\n"},
      {"alloy", std::string(kAgentRun) + "https://qm.example:8444\n"},
  };
  for (const auto& [kind, lines] : cases)
    EXPECT_EQ(print_enrollment_instructions(kind, "https://qm.example:8444"), kRead + lines) << kind;
}

TEST(EnrollmentInstructions, UnusualUrlsAreOneLiteralShellWord) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://10.0.0.1:8444/a_b.c-d", "http://10.0.0.1:8444/a_b.c-d"},
      {"", ""},
      {"https://qm.example/$(reboot)", "'https://qm.example/$(reboot)'"},
      {"https://qm.example/it's", "'https://qm.example/it'\\''s'"},
      {"https://qm.example/a b;c&d", "'https://qm.example/a b;c&d'"},
      {"https://[::1]:8444", "'https://[::1]:8444'"},
  };
  for (const auto& [url, word] : cases) {
    std::string recipe = print_enrollment_instructions("telegraf", url);
    // The same word must appear in both telegraf lines: after --agent-url, and as the prefix of
    // the config URL.
    EXPECT_NE(recipe.find(std::string("--agent-url ") + word + " --out"), std::string::npos) << recipe;
    EXPECT_NE(recipe.find(std::string("--config ") + word + "/agent/v1"), std::string::npos) << recipe;
    EXPECT_EQ(print_enrollment_instructions("alloy", url), std::string(kRead) + kAgentRun + word + "\n");
  }
}

}  // namespace
}  // namespace qm
