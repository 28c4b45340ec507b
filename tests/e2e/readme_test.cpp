// The README's quick start, typed line by line as a new user would, against
// the fake API server answering as a Quillmesh server would for that session.
// The lines come from the README itself (the sh block under "## Quick start"),
// so a command renamed, an argument dropped or an output changed fails here
// rather than on the first page a user reads.
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/files.h"
#include "e2e/server/fake_server.h"
#include "support/process.h"
#include "support/tar_writer.h"
#include "support/temp_dir.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::FakeReply;
using test::FakeRequest;

// The lines of the first block fenced as `fence` after the line `heading`;
// none when there is no such block.
std::vector<std::string> fenced_block(std::string_view text, std::string_view heading, std::string_view fence) {
  std::vector<std::string> lines;
  enum { Before, Heading, Inside } at = Before;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (at == Before && line == heading) at = Heading;
    else if (at == Heading && line == fence) at = Inside;
    else if (at == Inside && line == "```") return lines;
    else if (at == Inside) lines.emplace_back(line);
  }
  return {};
}

// The words of a command line as a POSIX shell splits this simple form:
// blanks separate words, '...' and "..." quote (no escapes, no expansion),
// and a '#' that begins a word starts a comment. None for an open quote.
std::optional<std::vector<std::string>> shell_words(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == ' ' || c == '\t') {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
    } else if (c == '#' && !in_word) {
      break;
    } else if (c == '\'' || c == '"') {
      size_t close = line.find(c, i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      word += line.substr(i + 1, close - i - 1);
      i = close;
      in_word = true;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

TEST(Readme, ShellWords) {
  EXPECT_EQ(shell_words("quillctl changeset submit -m \"Tag the hosts\"  # why"),
            (std::vector<std::string>{"quillctl", "changeset", "submit", "-m", "Tag the hosts"}));
  EXPECT_EQ(shell_words("a 'b # c'd#e # f"), (std::vector<std::string>{"a", "b # cd#e"}));
  EXPECT_EQ(shell_words("   # only a comment"), std::vector<std::string>{});
  EXPECT_EQ(shell_words("a \"open"), std::nullopt);
}

const std::string kToken = "qmt_readme";

const std::string kWebLayer =
    "apiVersion = \"v1\"\nkind = \"Layer\"\n\n[metadata]\nname = \"web\"\nowner = \"ops\"\n\n"
    "[spec]\nprecedence = 10\nagentKind = \"telegraf\"\nselector = { matchLabels = { role = \"web\" } }\n";

// What the user's editor does to a layer: a tag for the hosts' site.
const std::string kEdit = "tags = { site = \"eu\" }\n";

// The server of the session: revision 42 with one layer; change set 7 is
// created, validated, submitted, approved and merged as revision 43, which
// holds the edit, and rollout 12 takes the Telegraf agents to it.
class QuickStartServer {
  std::atomic<int> latest_{42};  // before the server, whose routes read it

 public:
  test::FakeServer server;

  QuickStartServer() {
    on("GET", "/api/v1/me", [] { return json{{"display_name", "Ada"}, {"tenant", {{"slug", "acme"}}}}; });
    on("GET", "/api/v1/spec/revisions/latest", [this] { return json{{"revision", latest_.load()}}; });
    archive(42, kWebLayer);
    archive(43, kWebLayer + kEdit);
    const json created = {{"id", "cs-7"}, {"number", 7}, {"state", "draft"}, {"files_changed", 1}};
    const json validated = {{"id", "cs-7"},         {"number", 7},        {"state", "open"},
                            {"title", "Tag the web hosts with their site"}, {"digest", "sha256:d7"},
                            {"validated", true},    {"validation", {{"ok", true}}}};
    on("POST", "/api/v1/change-sets", [created] { return created; }, 201);
    on("POST", "/api/v1/change-sets/cs-7/validate", [] { return json{{"id", "op1"}, {"state", "succeeded"}}; }, 202);
    on("GET", "/api/v1/change-sets/cs-7", [this, validated] {
      json now = validated;
      if (latest_ == 43) now["state"] = "merged";
      return now;
    });
    on("POST", "/api/v1/change-sets/cs-7/submit",
       [] { return json{{"number", 7}, {"state", "submitted"}, {"approved", false}}; });
    on("GET", "/api/v1/change-sets/7", [validated] { return validated; });
    on("GET", "/api/v1/change-sets/7/reviews", [] { return json{{"items", json::array()}}; });
    on("POST", "/api/v1/change-sets/7/reviews",
       [] { return json{{"decision", "approve"}, {"acting_teams", {"ops"}}}; }, 201);
    on("POST", "/api/v1/change-sets/7/merge", [this] {
      latest_ = 43;
      return json{{"revision", 43}};
    });
    on("POST", "/api/v1/rollouts", [] {
      return json{{"number", 12}, {"agent_kind", "telegraf"}, {"from_revision", 42}, {"to_revision", 43}};
    }, 201);
    on("GET", "/api/v1/rollouts/12", [] {
      return json{{"number", 12},        {"agent_kind", "telegraf"}, {"state", "completed"},
                  {"from_revision", 42}, {"to_revision", 43},        {"current_stage", 0},
                  {"stages", {{{"name", "all"}, {"agents_applied", 3}, {"agents_total", 3}}}}};
    });
  }

 private:
  void archive(int revision, const std::string& web_layer) {
    server.route("GET", "/api/v1/spec/revisions/" + std::to_string(revision) + "/archive",
                 [web_layer](const FakeRequest&) {
                   return FakeReply::text(
                       200, test::gzip(test::TarBuilder().file("layers/web.toml", web_layer).end().bytes()),
                       {{"content-type", "application/gzip"}});
                 });
  }
  template <class Reply>
  void on(const std::string& method, const std::string& path, Reply reply, int status = 200) {
    server.route(method, path, [reply, status](const FakeRequest&) { return FakeReply::json(status, reply()); });
  }
};

// What each quick-start command must print (on standard output, or for the
// waiting commands their progress on standard error); every one of them
// must be in the quick start.
struct Expected {
  std::vector<std::string> command;
  std::string out;
  std::string err;
};

TEST(Readme, QuickStartRunsAgainstTheServer) {
  const Result<std::string> readme = read_file(fs::path(QM_SOURCE_DIR) / "README.md");
  ASSERT_TRUE(readme) << readme.error().chain();
  const std::vector<std::string> lines = fenced_block(*readme, "## Quick start", "```sh");
  ASSERT_FALSE(lines.empty()) << "README.md has no ```sh block under \"## Quick start\"";

  QuickStartServer fake;
  const std::string url = fake.server.url();
  const std::vector<Expected> expected = {
      {{"login"}, "logged in to " + url + " as Ada in tenant acme; context 127.0.0.1\n", ""},
      {{"spec", "pull"}, "r42: 1 files in ", ""},
      {{"status"}, "M layers/web.toml\n", ""},
      {{"diff"}, "site", ""},
      {{"changeset", "submit"}, "CS-7 submitted\n", ""},
      {{"changeset", "show"}, "CS-7 Tag the web hosts with their site", ""},
      {{"changeset", "review"}, "approve CS-7 as ops\n", ""},
      {{"changeset", "merge"}, "merged CS-7 as r43\n", ""},
      {{"rollout", "start"}, "started RO-12 (telegraf) r42 \u2192 r43\n", ""},
      {{"rollout", "wait"}, "", "RO-12 completed"},
      {{"rebase"}, "r42 \u2192 r43", ""},
  };

  test::TempDir home;
  fs::path cwd = home.path();
  fs::path edited;
  std::set<size_t> ran;
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    std::optional<std::vector<std::string>> words = shell_words(line);
    ASSERT_TRUE(words.has_value()) << "an open quote";
    if (words->empty()) continue;
    if ((*words)[0] == "cd" && words->size() == 2) {
      cwd /= (*words)[1];
      ASSERT_TRUE(fs::is_directory(cwd));
      continue;
    }
    if ((*words)[0] == "$EDITOR" && words->size() == 2) {
      edited = cwd / (*words)[1];
      ASSERT_TRUE(fs::is_regular_file(edited)) << "the revision the test serves has only layers/web.toml";
      ASSERT_TRUE(write_file(edited, kWebLayer + kEdit));
      continue;
    }
    ASSERT_EQ((*words)[0], "quillctl") << "the test knows quillctl, cd DIR and $EDITOR FILE lines only";
    std::vector<std::string> argv(words->begin() + 1, words->end());
    // The README's server stands for the test's.
    for (size_t i = 0; i + 1 < argv.size(); ++i)
      if (argv[i] == "--server") argv[i + 1] = url;

    size_t which = expected.size();
    for (size_t i = 0; i < expected.size(); ++i)
      if (argv.size() >= expected[i].command.size() &&
          std::equal(expected[i].command.begin(), expected[i].command.end(), argv.begin()))
        which = i;
    ASSERT_LT(which, expected.size()) << "a command the test does not script the server for";
    ran.insert(which);

    test::RunOptions options;
    options.env = std::map<std::string, std::string>{{"HOME", home.str()}};
    options.cwd = cwd.string();
    if (argv[0] == "login") options.stdin_text = kToken + "\n";
    test::RunResult r = test::run_quillctl(argv, options);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find(expected[which].out), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(expected[which].err), std::string::npos) << r.err;
  }

  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_TRUE(ran.contains(i)) << "the quick start no longer shows quillctl " << expected[i].command[0] << " "
                                 << (expected[i].command.size() > 1 ? expected[i].command[1] : "");
  // The quick start ends on the merged revision, with nothing left to
  // submit and the merged change set forgotten.
  test::RunOptions options;
  options.env = std::map<std::string, std::string>{{"HOME", home.str()}};
  options.cwd = cwd.string();
  test::RunResult status = test::run_quillctl({"status"}, options);
  EXPECT_EQ(status.code, 0) << status.err;
  EXPECT_EQ(status.out, "base r43\nno changes\n");
  // Every request went out with the token login stored.
  for (const FakeRequest& request : fake.server.requests())
    EXPECT_EQ(request.header("authorization"), "Bearer " + kToken) << request.target;
  // The edit is still there: nothing the commands did rewrote the user's file.
  ASSERT_FALSE(edited.empty()) << "the quick start no longer edits a layer";
  Result<std::string> after = read_file(edited);
  EXPECT_EQ(after ? *after : after.error().chain(), kWebLayer + kEdit);
}

// The code of a Markdown text: each line of a fenced block, and each inline
// code span (line breaks in it read as blanks).
std::vector<std::string> code_pieces(std::string_view text) {
  std::vector<std::string> pieces;
  bool fenced = false;
  std::string prose;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = std::min(text.find('\n', start), text.size());
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (line.starts_with("```")) fenced = !fenced;
    else if (fenced) pieces.emplace_back(line);
    else prose += std::string(line) + " ";
  }
  for (size_t open = prose.find('`'); open != std::string::npos; open = prose.find('`', open + 1)) {
    size_t close = prose.find('`', open + 1);
    if (close == std::string::npos) break;
    pieces.push_back(prose.substr(open + 1, close - open - 1));
    open = close;
  }
  return pieces;
}

// The command paths a piece of code names after "quillctl": its leading
// words in lower case, each "a|b" word standing for both, so that
// `quillctl import telegraf|vector PATH` names "import telegraf" and
// "import vector".
std::vector<std::vector<std::string>> named_paths(std::string_view code) {
  auto is_word = [](std::string_view w) {
    if (w.empty() || w[0] < 'a' || w[0] > 'z') return false;
    for (char c : w)
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    return true;
  };
  std::vector<std::vector<std::string>> paths;
  for (size_t at = code.find("quillctl "); at != std::string_view::npos; at = code.find("quillctl ", at + 1)) {
    std::optional<std::vector<std::string>> words = shell_words(code.substr(at + 9));
    if (!words) continue;
    std::vector<std::string> path;
    std::vector<std::string> alternatives;
    for (const std::string& w : *words) {
      if (w.find('|') != std::string::npos) {
        for (size_t from = 0; from <= w.size();) {
          size_t bar = std::min(w.find('|', from), w.size());
          alternatives.push_back(w.substr(from, bar - from));
          from = bar + 1;
        }
        if (!std::all_of(alternatives.begin(), alternatives.end(), is_word)) alternatives.clear();
        break;
      }
      if (!is_word(w)) break;
      path.push_back(w);
    }
    for (const std::string& a : alternatives) {
      paths.push_back(path);
      paths.back().push_back(a);
    }
    if (alternatives.empty() && !path.empty()) paths.push_back(path);
  }
  return paths;
}

TEST(Readme, NamedPaths) {
  std::vector<std::vector<std::string>> named;
  for (const std::string& piece : code_pieces("Run `quillctl import telegraf|vector PATH` or, as quillctl does,\n"
                                              "`TOKEN=$(quillctl token\ncreate ci)`; `quillctl` and\n"
                                              "`quillctl [--object NAME]`.\n```sh\nquillctl spec pull acme # x\n```\n"))
    for (auto& path : named_paths(piece)) named.push_back(path);
  EXPECT_EQ(named, (std::vector<std::vector<std::string>>{
                       {"spec", "pull", "acme"}, {"import", "telegraf"}, {"import", "vector"}, {"token", "create"}}));
}

// A README line is read in a terminal or a diff as often as rendered: none
// reaches 400 characters (long table rows put their details below).
TEST(Readme, NoLineReaches400Characters) {
  const Result<std::string> readme = read_file(fs::path(QM_SOURCE_DIR) / "README.md");
  ASSERT_TRUE(readme) << readme.error().chain();
  size_t number = 0;
  for (size_t start = 0; start < readme->size();) {
    size_t end = std::min(readme->find('\n', start), readme->size());
    const std::string_view line = std::string_view(*readme).substr(start, end - start);
    ++number;
    start = end + 1;
    // Characters, not bytes: UTF-8 continuation bytes do not count.
    const auto characters = std::count_if(line.begin(), line.end(), [](char c) {
      return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    });
    EXPECT_LT(characters, 400) << "README.md line " << number << ": " << line.substr(0, 60) << "...";
  }
  EXPECT_GT(number, 100u);
}

// Every command the README and the documents name exists: its help page
// opens (exit 0), where a misspelt or removed command fails the parse.
TEST(Readme, EveryCommandTheDocumentsNameExists) {
  std::vector<fs::path> documents = {fs::path(QM_SOURCE_DIR) / "README.md"};
  for (const fs::directory_entry& e : fs::directory_iterator(fs::path(QM_SOURCE_DIR) / "docs"))
    if (e.path().extension() == ".md") documents.push_back(e.path());
  std::set<std::vector<std::string>> checked;
  test::TempDir home;
  test::RunOptions options;
  options.env = std::map<std::string, std::string>{{"HOME", home.str()}};
  options.cwd = home.str();
  for (const fs::path& document : documents) {
    Result<std::string> text = read_file(document);
    ASSERT_TRUE(text) << text.error().chain();
    for (const std::string& piece : code_pieces(*text))
      for (std::vector<std::string>& path : named_paths(piece)) {
        if (!checked.insert(path).second) continue;
        path.push_back("--help");
        test::RunResult r = test::run_quillctl(path, options);
        EXPECT_EQ(r.code, 0) << document.filename() << ": " << ::testing::PrintToString(path) << "\n" << r.err;
      }
  }
  EXPECT_GT(checked.size(), 10u);
}

}  // namespace
}  // namespace qm
