#include "workcopy/rebase.h"

#include <gtest/gtest.h>

#include "base/os/path.h"
#include "spec/spec_file.h"

namespace qm {
namespace {

const std::string kLayer =
    "apiVersion = \"v1\"\nkind = \"Layer\"\n\n[metadata]\nname = \"web\"\nowner = \"ops\"\n\n"
    "[spec]\nprecedence = 10\nagentKind = \"telegraf\"\nselector = {}\n";

// One row per line of the decision table: the three texts of one path (none
// where absent) and what becomes of the working file.
TEST(RebaseWorkingCopyFiles, DecisionTable) {
  using Text = std::optional<std::string>;
  const std::string path = "layers/web.toml";
  auto parsed = spec::parse_spec_text(path, kLayer);
  ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
  const std::string canonical = std::get<std::string>(parsed);
  std::string reformatted = canonical;  // the same canonical text in another spelling
  reformatted.replace(reformatted.find("owner = "), 8, "owner   =   ");
  ASSERT_TRUE(same_spec_text(path, reformatted, canonical));
  const struct {
    std::string_view name;
    Text b, w, n;
    bool updated;
    Text update;
    bool conflict;
  } cases[] = {
      {"added on the server", {}, {}, "n\n", true, "n\n", false},
      {"added locally only", {}, "w\n", {}, false, {}, false},
      {"added alike on both sides", {}, "x\n", "x\n", false, {}, false},
      {"added differently on both sides", {}, "w\n", "n\n", true,
       "<<<<<<< working copy\nw\n=======\nn\n>>>>>>> r9\n", true},
      {"added empty locally", {}, "", "n\n", true, "n\n", false},
      {"gone everywhere", "b\n", {}, {}, false, {}, false},
      {"removed locally, kept on the server", "b\n", {}, "b\n", false, {}, false},
      {"removed locally, changed on the server", "b\n", {}, "n", true,
       "<<<<<<< working copy\n# (deleted)\n=======\nn\n>>>>>>> r9\n", true},
      {"unchanged locally, removed on the server", "b\n", "b\n", {}, true, {}, false},
      {"unchanged locally, changed on the server", "b\n", "b\n", "n\n", true, "n\n", false},
      {"reformatted locally, changed on the server", canonical, reformatted, "n\n", true, "n\n", false},
      {"reformatted locally, unchanged on the server", canonical, reformatted, canonical, false, {}, false},
      {"changed locally, removed on the server", "b\n", "", {}, true,
       "<<<<<<< working copy\n\n=======\n# (deleted)\n>>>>>>> r9\n", true},
      {"changed locally only", "b\n", "w\n", "b\n", false, {}, false},
      {"the same change on both sides", "b\n", "w\n", "w\n", false, {}, false},
      {"changes merged", "1\n2\n3\n", "one\n2\n3\n", "1\n2\nthree\n", true, "one\n2\nthree\n", false},
      {"changes in conflict", "1\n", "w\n", "n\n", true, "<<<<<<< working copy\nw\n=======\nn\n>>>>>>> r9\n", true},
  };
  for (const auto& c : cases) {
    SpecFiles base, working, latest;
    if (c.b) base[path] = *c.b;
    if (c.w) working[path] = *c.w;
    if (c.n) latest[path] = *c.n;
    RebaseOutcome outcome = rebase_working_copy_files(base, working, latest, 9);
    FileChanges expected;
    if (c.updated) expected[path] = c.update;
    EXPECT_EQ(outcome.updates, expected) << c.name;
    EXPECT_EQ(outcome.conflicts, c.conflict ? std::vector<std::string>{path} : std::vector<std::string>{})
        << c.name;
  }
}

// Where names ignore letter case, an edit of a file the revision holds only
// in other letter case goes along under the revision's spelling, to be
// merged there; an unchanged file, and one the revision still spells so,
// stay where they are. Elsewhere those are other files: nothing moves.
TEST(Rebase, AnEditFollowsARenameByCase) {
  SpecFiles base = {{"c.toml", "c\n"}, {"layers/a.toml", "one\n"}, {"layers/b.toml", "b\n"}};
  SpecFiles working = {{"c.toml", "C\n"}, {"layers/a.toml", "ONE\n"}, {"layers/b.toml", "b\n"}};
  const SpecFiles latest = {{"Layers/a.toml", "one\n"}, {"Layers/b.toml", "b\n"}, {"c.toml", "c2\n"}};
  const SpecFiles base_before = base, working_before = working;
  const std::vector<std::string> moved = follow_renames_by_case(base, working, latest);
  if (!kNamesIgnoreCase) {
    EXPECT_TRUE(moved.empty());
    EXPECT_EQ(base, base_before);
    EXPECT_EQ(working, working_before);
    return;
  }
  EXPECT_EQ(moved, std::vector<std::string>{"Layers/a.toml"});
  EXPECT_EQ(base, (SpecFiles{{"Layers/a.toml", "one\n"}, {"c.toml", "c\n"}, {"layers/b.toml", "b\n"}}));
  EXPECT_EQ(working, (SpecFiles{{"Layers/a.toml", "ONE\n"}, {"c.toml", "C\n"}, {"layers/b.toml", "b\n"}}));
}

}  // namespace
}  // namespace qm
