#include "workcopy/working_copy.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "base/files.h"
#include "base/os/path.h"
#include "spec/spec_file.h"
#include "support/platform.h"
#include "support/temp_dir.h"
#include "workcopy/tree_plan.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

std::string layer(std::string_view name, std::string_view extra = "") {
  return "apiVersion = \"v1\"\nkind = \"Layer\"\n\n[metadata]\nname = \"" + std::string(name) +
         "\"\nowner = \"ops\"\n" + std::string(extra) +
         "\n[spec]\nprecedence = 10\nagentKind = \"telegraf\"\nselector = {}\n";
}

std::string canonical(std::string_view path, std::string_view text) {
  auto r = spec::parse_spec_text(path, text);
  EXPECT_TRUE(std::holds_alternative<std::string>(r));
  return std::holds_alternative<std::string>(r) ? std::get<std::string>(r) : "";
}

std::string show(const SpecFiles& files) {
  std::string out;
  for (const auto& [path, text] : files) out += path + "=" + text + ";";
  return out;
}

std::string show(const FileChanges& changes) {
  std::string out;
  for (const auto& [path, text] : changes) out += path + (text ? "=" + *text : " deleted") + ";";
  return out;
}

std::vector<std::string> tree(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it)
    out.push_back(path_to_generic_utf8(it->path().lexically_relative(dir)) +
                  (test::is_link(it->path()) ? "@" : it->is_directory() ? "/" : ""));
  std::sort(out.begin(), out.end());
  return out;
}

TEST(BaseInfoFile, WrittenInItsOwnOrder) {
  const std::pair<BaseInfo, std::string> cases[] = {
      {{7, std::nullopt}, "{\n  \"revision\": 7\n}\n"},
      {{12, ChangeSetRef{"abc", 3, std::nullopt}},
       "{\n  \"revision\": 12,\n  \"change_set\": {\n    \"id\": \"abc\",\n    \"number\": 3\n  }\n}\n"},
      {{-9223372036854775807 - 1, ChangeSetRef{"q\"\\\n", -1, "in_review"}},
       "{\n  \"revision\": -9223372036854775808,\n  \"change_set\": {\n    \"id\": \"q\\\"\\\\\\n\",\n"
       "    \"number\": -1,\n    \"state\": \"in_review\"\n  }\n}\n"},
  };
  for (const auto& [info, text] : cases) {
    EXPECT_EQ(base_info_text(info), text);
    auto back = parse_base_info(text);
    ASSERT_TRUE(back) << back.error().chain();
    EXPECT_EQ(base_info_text(*back), text);
  }
}

TEST(BaseInfoFile, ReadStrictly) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"revision": 5})", "r5"},
      {R"({"revision": 5, "change_set": null, "extra": [1, {"x": 2}]})", "r5"},
      {R"({"revision": 9223372036854775807, "change_set": {"id": "a", "number": 2, "state": null, "x": 1}})",
       "r9223372036854775807 a#2"},
      {R"( {"change_set": {"state": "open", "number": -4, "id": ""}, "revision": -3} )", "r-3 #-4 open"},
      {R"({"revision": 5.0})", "`revision` is not an integer within the signed 64-bit range"},
      {R"({"revision": 5e0})", "`revision` is not an integer within the signed 64-bit range"},
      {R"({"revision": 9223372036854775808})", "`revision` is not an integer within the signed 64-bit range"},
      {R"({"revision": "5"})", "`revision` is not an integer within the signed 64-bit range"},
      {R"({})", "missing member `revision`"},
      {R"({"revision": 1, "revision": 1})", "duplicate key at line 1 column 17"},
      {R"({"revision": 1} {})", "trailing characters at line 1 column 17"},
      {R"([1])", "expected a JSON object"},
      {R"({"revision": 1, "change_set": 3})", "`change_set` is not an object"},
      {R"({"revision": 1, "change_set": {"number": 3}})", "missing member `change_set.id`"},
      {R"({"revision": 1, "change_set": {"id": 3, "number": 3}})", "`change_set.id` is not a string"},
      {R"({"revision": 1, "change_set": {"id": "a"}})", "missing member `change_set.number`"},
      {R"({"revision": 1, "change_set": {"id": "a", "number": 1, "state": 2}})", "`change_set.state` is not a string"},
      {R"({"revision": 1, "change_set": {"id": "a", "id": "b", "number": 1}})", "duplicate key at line 1 column 43"},
  };
  for (const auto& [text, expected] : cases) {
    auto r = parse_base_info(text);
    std::string got;
    if (!r) {
      got = r.error().chain();
    } else {
      got = "r" + std::to_string(r->revision);
      if (const auto& cs = r->change_set)
        got += " " + cs->id + "#" + std::to_string(cs->number) + (cs->state ? " " + *cs->state : "");
    }
    EXPECT_EQ(got, expected) << text;
  }
  EXPECT_EQ(json::dump(change_set_ref_to_json({"a", 2, std::nullopt})), R"({"id":"a","number":2})");
  EXPECT_EQ(json::dump(change_set_ref_to_json({"a", 2, "open"})), R"({"id":"a","number":2,"state":"open"})");
}

class WorkingCopyFiles : public ::testing::Test {
 protected:
  test::TempDir dir;
  fs::path root() const { return dir.path() / "wc"; }
  void make_copy(int64_t revision, const SpecFiles& base) {
    for (const auto& [path, text] : base) {
      dir.write("wc/.quillmesh/base/" + path, text);
      dir.write("wc/" + path, text);
    }
    dir.write("wc/.quillmesh/base.json", base_info_text({revision, std::nullopt}));
  }
  WorkingCopy wc() const { return WorkingCopy{root(), {1, std::nullopt}}; }
};

TEST_F(WorkingCopyFiles, FoundFromBelowLexically) {
  make_copy(4, {});
  fs::create_directories(root() / "a/b/c");
  fs::create_directories(root() / "a/.quillmesh/base.json");  // a directory marks nothing
  auto found = find_working_copy(root() / "a/b/c");
  ASSERT_TRUE(found && *found) << (found ? "none" : found.error().chain());
  EXPECT_EQ((*found)->root, root());
  EXPECT_EQ((*found)->base.revision, 4);
  EXPECT_EQ(require_working_copy(root() / "a/b/c/.")->root, root());

  auto none = require_working_copy(dir.path());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().chain(), "not in a working copy (run `quillctl spec pull` first)");

  dir.write("wc/.quillmesh/base.json", R"({"revision": 5.0})");
  auto bad = require_working_copy(root() / "a");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().chain(), "reading " + test::shown_path(root() / ".quillmesh/base.json") +
                                     ": `revision` is not an integer within the signed 64-bit range");
}

TEST_F(WorkingCopyFiles, ScansTakeOnlySpecFiles) {
  dir.write("t/layers/base.toml", "b");
  dir.write("t/Zeta.toml", "z");
  dir.write("t/a.TOML", "no");
  dir.write("t/.git/x.toml", "no");
  dir.write("t/.hidden.toml", "no");
  dir.write("t/.toml", "no");
  dir.write("t/x.toml.bak", "no");
  dir.write("t/sub/.dot/y.toml", "no");
  dir.write("elsewhere/linked.toml", "no");
  test::make_link(dir.path() / "elsewhere/linked.toml", dir.path() / "t/link.toml");
  test::make_directory_link(dir.path() / "elsewhere", dir.path() / "t/linkdir");
  fs::create_directory(dir.path() / "t/dir.toml");
  auto files = scan_working_copy_files(dir.path() / "t");
  ASSERT_TRUE(files) << files.error().chain();
  EXPECT_EQ(show(*files), "Zeta.toml=z;layers/base.toml=b;");

  EXPECT_EQ(show(*scan_working_copy_files(dir.path() / "missing")), "");
  EXPECT_EQ(show(*scan_working_copy_files(dir.path() / "t/Zeta.toml")), "");

  dir.write("t/layers/latin.toml", "caf\xe9");
  auto bad = scan_working_copy_files(dir.path() / "t");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().chain(),
            "reading " + test::shown_path(dir.path() / "t/layers/latin.toml") + ": stream did not contain valid UTF-8");
}

TEST_F(WorkingCopyFiles, ChangesAgainstTheBase) {
  const std::string text = layer("web", "labels = { b = \"2\", a = \"1\" }");
  const std::string canon = canonical("layers/web.toml", text);
  make_copy(1, {{"layers/web.toml", canon}, {"layers/db.toml", canon}, {"layers/gone.toml", "g"}});
  EXPECT_EQ(show(*working_copy_changes(wc())), "");

  // Same canonical text in another spelling: no change. Text that no longer
  // parses, a new empty file and a missing one are changes.
  ASSERT_NE(text, canon);
  dir.write("wc/layers/web.toml", text);
  dir.write("wc/layers/db.toml", canon + "[[broken");
  dir.write("wc/layers/new.toml", "");
  fs::remove(root() / "layers/gone.toml");
  EXPECT_EQ(show(*working_copy_changes(wc())),
            "layers/db.toml=" + canon + "[[broken;layers/gone.toml deleted;layers/new.toml=;");
  EXPECT_TRUE(same_spec_text("layers/web.toml", text, canon));
  EXPECT_FALSE(same_spec_text("layers/web.toml", canon, text)) << "the base text is never parsed";

  // The comparison keeps the base texts of the changes it holds, or all.
  auto changed = compare_working_copy(wc(), BaseTexts::changed);
  ASSERT_TRUE(changed) << changed.error().chain();
  EXPECT_EQ(changed->changes, *working_copy_changes(wc()));
  EXPECT_EQ(show(changed->base), "layers/db.toml=" + canon + ";layers/gone.toml=g;");
  auto all = compare_working_copy(wc(), BaseTexts::all);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->base, *read_base_copy(wc()));

  // A file read in the same pass as its base text, in a deeper folder,
  // with a name that sorts between others: each side still pairs by name.
  dir.write("wc/.quillmesh/base/layers/deep/m.toml", canon);
  dir.write("wc/layers/deep/m.toml", canon + "# more\n");
  dir.write("wc/layers/deep/a.toml", "a");
  dir.write("wc/.quillmesh/base/layers/deep/z.toml", "z");
  EXPECT_EQ(show(*working_copy_changes(wc())), "layers/db.toml=" + canon +
                                                   "[[broken;layers/deep/a.toml=a;layers/deep/m.toml=" + canon +
                                                   "# more\n;layers/deep/z.toml deleted;layers/gone.toml deleted;"
                                                   "layers/new.toml=;");
  dir.write("wc/.quillmesh/base/layers/deep/y.toml", "caf\xe9");
  auto bad = working_copy_changes(wc());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().chain(), "reading " + test::shown_path(root() / ".quillmesh/base/layers/deep/y.toml") +
                                     ": stream did not contain valid UTF-8");
  fs::remove_all(root() / ".quillmesh/base/layers/deep");
  fs::remove_all(root() / "layers/deep");

  // Without a base copy every tree file is a change.
  fs::remove_all(root() / ".quillmesh/base");
  EXPECT_EQ(show(*working_copy_changes(wc())),
            "layers/db.toml=" + canon + "[[broken;layers/new.toml=;layers/web.toml=" + text + ";");
}

// Asked to, a comparison names the tree files that are not UTF-8 and
// compares the rest: such a file is neither a change nor a deletion, and
// its base text, if any, is kept to tell an edit from an addition. The base
// copy is never let off, nor is a comparison that did not ask.
TEST_F(WorkingCopyFiles, TreeFilesThatAreNotUtf8AreNamedWhenAsked) {
  make_copy(1, {{"a.toml", "a"}, {"b.toml", "b"}, {"same.toml", "s"}});
  dir.write("wc/a.toml", "caf\xe9");
  dir.write("wc/b.toml", "b2");
  dir.write("wc/new.toml", "x\xff");
  for (BaseTexts keep : {BaseTexts::changed, BaseTexts::all}) {
    auto compared = compare_working_copy(wc(), keep, NotUtf8::report);
    ASSERT_TRUE(compared) << compared.error().chain();
    EXPECT_EQ(show(compared->changes), "b.toml=b2;");
    EXPECT_EQ(compared->not_utf8, (std::vector<std::string>{"a.toml", "new.toml"}));
    EXPECT_EQ(show(compared->base), keep == BaseTexts::all ? "a.toml=a;b.toml=b;same.toml=s;" : "a.toml=a;b.toml=b;");
  }
  const std::string tree_error =
      "reading " + test::shown_path(root() / "a.toml") + ": stream did not contain valid UTF-8";
  auto strict = compare_working_copy(wc(), BaseTexts::all);
  ASSERT_FALSE(strict);
  EXPECT_EQ(strict.error().chain(), tree_error);

  // The same bytes in the base copy: the base copy's fault, asked or not.
  dir.write("wc/.quillmesh/base/a.toml", "caf\xe9");
  auto bad_base = compare_working_copy(wc(), BaseTexts::changed, NotUtf8::report);
  ASSERT_FALSE(bad_base);
  EXPECT_EQ(bad_base.error().chain(),
            "reading " + test::shown_path(root() / ".quillmesh/base/a.toml") + ": stream did not contain valid UTF-8");
}

// Enough files in enough folders that several readers share the work:
// the outcome is the one a plain read of both trees gives.
TEST_F(WorkingCopyFiles, ManyFilesCompareAsAPlainReadDoes) {
  const std::string canon = canonical("layers/x.toml", layer("x"));
  SpecFiles base;
  for (int i = 0; i < 600; ++i) base.emplace(fmt::format("layers/g{}/f{}.toml", i % 7, i), fmt::format("v = {}\n", i));
  base.emplace("layers/canon.toml", canon);
  make_copy(1, base);
  for (int i = 0; i < 600; i += 37) dir.write(fmt::format("wc/layers/g{}/f{}.toml", i % 7, i), "edited");
  for (int i = 5; i < 600; i += 91) fs::remove(root() / fmt::format("layers/g{}/f{}.toml", i % 7, i));
  for (int i = 0; i < 9; ++i) dir.write(fmt::format("wc/layers/g{}/new{}.toml", i, i), "n");
  dir.write("wc/layers/canon.toml", layer("x"));

  SpecFiles tree = *scan_working_tree(wc());
  FileChanges expected;
  SpecFiles expected_base;
  for (const auto& [path, text] : tree) {
    auto it = base.find(path);
    if (it != base.end() && same_spec_text(path, text, it->second)) continue;
    expected.emplace(path, text);
    if (it != base.end()) expected_base.emplace(path, it->second);
  }
  for (const auto& [path, text] : base)
    if (!tree.count(path)) expected.emplace(path, std::nullopt), expected_base.emplace(path, text);
  ASSERT_EQ(expected.size(), 17u + 7u + 9u);

  auto compared = compare_working_copy(wc(), BaseTexts::changed);
  ASSERT_TRUE(compared) << compared.error().chain();
  EXPECT_EQ(compared->changes, expected);
  EXPECT_EQ(compared->base, expected_base);
  EXPECT_EQ(compare_working_copy(wc(), BaseTexts::all)->base, base);

  // Files that are not UTF-8 in several folders come back in path order,
  // whatever order the walk met them in.
  std::vector<std::string> latin;
  for (int i = 3; i < 600; i += 97) {
    latin.push_back(fmt::format("layers/g{}/f{}.toml", i % 7, i));
    dir.write("wc/" + latin.back(), "caf\xe9");
    expected.erase(latin.back());
    expected_base.emplace(latin.back(), base.at(latin.back()));
  }
  std::sort(latin.begin(), latin.end());
  compared = compare_working_copy(wc(), BaseTexts::changed, NotUtf8::report);
  ASSERT_TRUE(compared) << compared.error().chain();
  EXPECT_EQ(compared->not_utf8, latin);
  EXPECT_EQ(compared->changes, expected);
  EXPECT_EQ(compared->base, expected_base);
}

TEST(SpecPathInWorkingCopy, Lexical) {
  WorkingCopy wc{"/w/copy/.", {1, std::nullopt}};
  const struct {
    const char* cwd;
    const char* arg;
    std::string expected;
  } cases[] = {
      {"/w/copy/layers", "../routes/r.toml", "routes/r.toml"},
      {"/w/copy", ".", ""},
      {"/w/copy/a/b", "../../x/./y.toml", "x/y.toml"},
      {"/elsewhere", "/w/copy/z.toml", "z.toml"},
      {"/w/copy", "../copy2/x.toml",
       test::shown_path("../copy2/x.toml") + " is outside the working copy " + test::shown_path("/w/copy/.")},
      {"/w/copy", "/other/x.toml",
       test::shown_path("/other/x.toml") + " is outside the working copy " + test::shown_path("/w/copy/.")},
      {"/w/copy", "../../../../w/copy/a.toml", "a.toml"},
      {"/w/copy/link", "../x.toml", "x.toml"},  // links are not resolved
  };
  for (const auto& c : cases) {
    auto r = spec_path_in_working_copy(wc, c.cwd, c.arg);
    EXPECT_EQ(r ? *r : r.error().chain(), c.expected) << c.cwd << " " << c.arg;
  }

  // A path typed with other letter case names the same folder where names
  // ignore case (Windows), and another one elsewhere.
  WorkingCopy home{path_from_utf8("/Users/ada/wc"), {1, std::nullopt}};
  for (const char* typed : {"/Users/ADA/wc/layers/a.toml", "/users/ada/WC/layers/a.toml"}) {
    auto r = spec_path_in_working_copy(home, "/Users/ada/wc", typed);
#ifdef _WIN32
    EXPECT_EQ(r ? *r : r.error().chain(), "layers/a.toml") << typed;
#else
    EXPECT_FALSE(r.ok()) << typed;
#endif
  }
  EXPECT_EQ(relative_spec_path("/a/b", "/a/b/c/d.toml"), "c/d.toml");
  EXPECT_EQ(relative_spec_path("/a/b", "/x/d.toml"), "/x/d.toml");
}

// What a typed path reaches in the tree and in the base copy, spelt as
// stored, decides its spelling: a spelling either of them holds is kept (a
// rename by case on one side leaves the other's path typeable); else the
// tree's, then the base copy's; only names the scans take count.
TEST(TypedPathSpelling, KeepsASpellingEitherSideHoldsAndTakesOnlySpecNames) {
  using os::EntryKind;
  const std::vector<os::Dir::Entry> renamed = {{"Layers", EntryKind::Directory}, {"Web.toml", EntryKind::File}};
  const std::vector<os::Dir::Entry> base = {{"layers", EntryKind::Directory}, {"web.toml", EntryKind::File}};
  const struct {
    const char* typed;
    std::vector<os::Dir::Entry> tree, base;
    const char* spelt;
  } cases[] = {
      {"layers/web.toml", renamed, base, "layers/web.toml"},
      {"Layers/Web.toml", renamed, base, "Layers/Web.toml"},
      {"LAYERS/WEB.toml", renamed, base, "Layers/Web.toml"},
      {"LAYERS/WEB.toml", {}, base, "layers/web.toml"},
      {"layers", {renamed[0]}, {base[0]}, "layers"},
      {"LAYERS", {renamed[0]}, {base[0]}, "Layers"},
      // The longest part reached is spelt, the rest stays as typed.
      {"LAYERS/WEB.toml", {base[0]}, base, "layers/web.toml"},
      {"layers/new/X.toml", {renamed[0]}, {base[0]}, "layers/new/X.toml"},
      {"LAYERS/new/X.toml", {renamed[0]}, {}, "Layers/new/X.toml"},
      // Not spec files, so no spelling of a spec path.
      {"a.toml", {{"a.TOML", EntryKind::File}}, {}, "a.toml"},
      {"a.toml", {{"a.TOML", EntryKind::File}}, {{"a.toml", EntryKind::File}}, "a.toml"},
      {"LAYERS/WEB~1.TOM", {}, base, "layers/web.toml"},  // a short name reaches its long one
      {"LAYERS/WEB~1.BAK", {renamed[0], {"web.toml.bak", EntryKind::File}}, {}, "Layers/WEB~1.BAK"},
      {"LINK/a.toml", {{"link", EntryKind::Link}}, {}, "LINK/a.toml"},
      {".GIT/a.toml", {{".git", EntryKind::Directory}, {"a.toml", EntryKind::File}}, {}, ".GIT/a.toml"},
      {"", {}, {}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(typed_path_spelling(c.typed, {c.tree, c.base}), c.spelt) << c.typed;
}

TEST_F(WorkingCopyFiles, RemovingPrunesEmptiedDirectoriesButNeverTheRoot) {
  dir.write("wc/a/b/c.toml", "c");
  dir.write("wc/a/keep.toml", "k");
  ASSERT_TRUE(remove_tree_file(root(), "a/b/c.toml"));
  EXPECT_EQ(tree(root()), (std::vector<std::string>{"a/", "a/keep.toml"}));
  ASSERT_TRUE(remove_tree_file(root(), "a/keep.toml"));
  EXPECT_TRUE(tree(root()).empty());
  EXPECT_TRUE(fs::exists(root()));

  fs::create_directories(root() / "x/y");
  ASSERT_TRUE(remove_tree_file(root(), "x/y/missing.toml")) << "a missing file still prunes";
  EXPECT_TRUE(tree(root()).empty());

  fs::create_directories(root() / "d/sub.toml");
  ASSERT_TRUE(remove_tree_file(root(), "d/sub.toml"));
  EXPECT_TRUE(fs::is_directory(root() / "d/sub.toml")) << "a directory is never removed";

  // A file that will not go is named with the system's reason (where the
  // test can keep one from going).
  dir.write("wc/k/x.toml", "x");
  test::UnremovableFile kept(root() / "k/x.toml");
  if (kept.held()) {
    Status removed = remove_tree_file(root(), "k/x.toml");
    ASSERT_FALSE(removed);
    EXPECT_TRUE(removed.error().chain().starts_with("removing " + test::shown_path(root() / "k/x.toml") + ": "))
        << removed.error().chain();
  }
}

// Where names ignore letter case (Windows), a path typed in other case is
// the file it reaches, spelt as the tree, or else the base copy, stores it;
// elsewhere it is another path. Either way, no file goes on the strength of
// a name spelt otherwise.
TEST_F(WorkingCopyFiles, TypedPathsAreSpeltAsStoredAndRemoveOnlyTheirOwnFile) {
  make_copy(1, {{"layers/web.toml", "w"}, {"layers/gone.toml", "g"}});
  fs::remove(root() / "layers/gone.toml");
  const struct {
    const char* typed;
    const char* windows;
  } cases[] = {
      {"LAYERS/WEB.toml", "layers/web.toml"},
      {"Layers/Gone.TOML", "layers/gone.toml"},  // in the base copy only
      {"LAYERS/new/X.toml", "layers/new/X.toml"},
      {"NEW/x.toml", "NEW/x.toml"},
      {"LAYERS", "layers"},
      {"a.toml", "a.toml"},  // a.TOML is no spec file
  };
  dir.write("wc/a.TOML", "not a spec file");
  for (const auto& c : cases) {
    auto r = spec_path_in_working_copy(wc(), root(), c.typed);
#ifdef _WIN32
    EXPECT_EQ(r ? *r : r.error().chain(), c.windows) << c.typed;
#else
    EXPECT_EQ(r ? *r : r.error().chain(), c.typed) << c.typed;
#endif
  }

  for (const char* other : {"LAYERS/WEB.toml", "layers/WEB.toml", "Layers/web.toml"}) {
    ASSERT_TRUE(remove_tree_file(root(), other)) << other;
    EXPECT_EQ(dir.read("wc/layers/web.toml"), "w") << other;
  }
  ASSERT_TRUE(remove_tree_file(root(), "layers/web.toml"));
  EXPECT_FALSE(fs::exists(root() / "layers"));

  // Once a plan has found the file the working copy's own, it goes in
  // whatever spelling it is stored, and so do the folders it leaves empty.
  dir.write("wc/layers/web.toml", "w");
  ASSERT_TRUE(remove_tree_file(root(), "LAYERS/Web.toml", StoredSpelling::any));
  EXPECT_EQ(fs::exists(root() / "layers"), !kNamesIgnoreCase);
}

// Where names ignore letter case (Windows), a file about to be written
// under a path the tree spells otherwise takes the path's spelling, and so
// do the folders on its way that are the working copy's own, with all they
// hold; a folder of the user's, or a write that would leave two spec paths
// one in case, is refused with nothing renamed. Elsewhere a name spelt
// otherwise is another file: nothing is renamed.
TEST_F(WorkingCopyFiles, APathAboutToBeWrittenIsGivenItsSpellingWithAllItsFoldersHold) {
  const struct {
    std::vector<std::string> before;
    const char* path;
    std::vector<std::string> own;  // the folders the base copy holds
    std::vector<std::string> windows;  // the tree afterwards
    std::string refused;
  } cases[] = {
      {{"layers/Web.toml"}, "layers/web.toml", {}, {"layers/", "layers/web.toml"}, ""},
      {{"Layers/README.md", "Layers/SUB/x.bak"},
       "layers/sub/new.toml",
       {"layers", "layers/sub"},
       {"layers/", "layers/README.md", "layers/sub/", "layers/sub/x.bak"},
       ""},
      // Not the working copy's own: nothing is renamed.
      {{"Layers/README.md", "Layers/SUB/x.bak"},
       "layers/sub/new.toml",
       {"layers"},
       {"Layers/", "Layers/README.md", "Layers/SUB/", "Layers/SUB/x.bak"},
       "Layers/SUB is no folder of the working copy, and the restore writes layers/sub/new.toml there: move or "
       "remove it, then run the command again"},
      // A part missing ends the walk. A file where the path needs a folder
      // is not the working copy's own: nothing is renamed.
      {{"Extra/README.md"}, "extra/new/x.toml", {"extra"}, {"extra/", "extra/README.md"}, ""},
      {{"a/b.txt"},
       "A/B.TXT/c.toml",
       {"a"},
       {"a/", "a/b.txt"},
       "the file a/b.txt stands where the restore writes A/B.TXT/c.toml: move or remove it, then run the command "
       "again"},
      // A rename cut short between its two steps is finished.
      {{".Layers.respelling/a.toml"}, "Layers/a.toml", {}, {"Layers/", "Layers/a.toml"}, ""},
      // The folder takes the spelling with the other spec files it holds.
      {{"Layers/mine.toml", "Layers/web.toml"},
       "layers/web.toml",
       {"layers"},
       {"layers/", "layers/mine.toml", "layers/web.toml"},
       ""},
  };
  // The tree but for the working copy's own folder, where the respelling
  // is recorded while it is made.
  auto tree_below = [&] {
    std::vector<std::string> entries = tree(root());
    std::erase_if(entries, [](const std::string& entry) { return entry.starts_with(".quillmesh"); });
    return entries;
  };
  for (const auto& c : cases) {
    fs::remove_all(root());
    for (const std::string& path : c.before) dir.write("wc/" + path, "x");
    const std::vector<std::string> expected = kNamesIgnoreCase ? c.windows : tree_below();
    TreePlan plan;
    plan.root = root();
    plan.who = "the restore";
    plan.writes = {c.path};
    plan.own_files = {c.path};
    plan.own_folders.insert(c.own.begin(), c.own.end());
    Status respelt = check_tree_plan(plan);
    if (respelt) respelt = respell_tree_path(wc(), c.path);
    EXPECT_EQ(respelt.ok() ? "" : respelt.error().chain(), kNamesIgnoreCase ? c.refused : "") << c.path;
    EXPECT_EQ(tree_below(), expected) << c.path;
  }
}

TEST_F(WorkingCopyFiles, RemovingNeverGoesThroughALink) {
  dir.write("outside/layers/a.toml", "keep");
  fs::create_directories(root());
  test::make_directory_link(dir.path() / "outside/layers", root() / "layers");
  test::make_link(dir.path() / "outside/layers/a.toml", root() / "b.toml");
  ASSERT_TRUE(remove_tree_file(root(), "layers/a.toml"));
  ASSERT_TRUE(remove_tree_file(root(), "b.toml"));
  EXPECT_EQ(tree(root()), (std::vector<std::string>{"layers@"}));
  EXPECT_EQ(dir.read("outside/layers/a.toml"), "keep");
}

TEST_F(WorkingCopyFiles, PullingWritesTreeBaseAndInfo) {
  make_copy(5, {{"layers/old.toml", "o"}, {"layers/same.toml", "s"}});
  dir.write("wc/mine.toml", "user's own");
  dir.write("wc/README.md", "r");
  auto pulled = write_pulled_tree(root(), 6, {{"layers/same.toml", "s2"}, {"routes/new.toml", "n"}});
  ASSERT_TRUE(pulled) << pulled.error().chain();
  EXPECT_EQ(pulled->root, root());
  EXPECT_EQ(tree(root()), (std::vector<std::string>{
                              ".quillmesh/", ".quillmesh/base.json", ".quillmesh/base/", ".quillmesh/base/layers/",
                              ".quillmesh/base/layers/same.toml", ".quillmesh/base/routes/",
                              ".quillmesh/base/routes/new.toml", "README.md", "layers/", "layers/same.toml",
                              "mine.toml", "routes/", "routes/new.toml"}));
  EXPECT_EQ(dir.read("wc/.quillmesh/base.json"), "{\n  \"revision\": 6\n}\n");
  EXPECT_EQ(dir.read("wc/layers/same.toml"), "s2");

  WorkingCopy with_cs = *pulled;
  with_cs.base.change_set = ChangeSetRef{"cs1", 8, std::nullopt};
  ASSERT_TRUE(write_base_info(with_cs));
  EXPECT_EQ(find_working_copy(root()).value()->base.change_set->id, "cs1");
}

TEST_F(WorkingCopyFiles, NothingIsWrittenOrRemovedThroughALink) {
  make_copy(1, {{"a.toml", "a"}});
  dir.write("outside/keep.toml", "keep");
  // A linked base copy is removed as a link; a linked tree directory is
  // refused; a link at a file's own path is replaced.
  fs::remove_all(root() / ".quillmesh/base");
  test::make_directory_link(dir.path() / "outside", root() / ".quillmesh/base");
  test::make_directory_link(dir.path() / "outside", root() / "layers");
  fs::remove(root() / "a.toml");
  test::make_link(dir.path() / "outside/keep.toml", root() / "a.toml");

  ASSERT_TRUE(replace_base_copy(wc(), {{"keep.toml", "base"}}));
  EXPECT_FALSE(test::is_link(root() / ".quillmesh/base"));
  ASSERT_TRUE(apply_file_change(wc(), "a.toml", "new"));
  EXPECT_FALSE(test::is_link(root() / "a.toml"));
  auto through = apply_file_change(wc(), "layers/keep.toml", "evil");
  ASSERT_FALSE(through);
  EXPECT_EQ(through.error().chain(), "writing " + test::shown_path(root() / "layers/keep.toml") +
                                         ": refusing to write through a symbolic link: \"layers\" is a symbolic link");
  EXPECT_EQ(tree(dir.path() / "outside"), (std::vector<std::string>{"keep.toml"}));
  EXPECT_EQ(dir.read("outside/keep.toml"), "keep");
}

TEST(PathMatchesFilters, FilesAndDirectories) {
  const struct {
    std::string_view path;
    std::set<std::string> filters;
    bool matches;
  } cases[] = {
      {"layers/a.toml", {}, true},
      {"layers/a.toml", {"layers/a.toml"}, true},
      {"layers/a.toml", {"layers"}, true},
      {"layers/a.toml", {"layers//"}, true},
      {"layers2/a.toml", {"layers"}, false},
      {"layers/a.toml", {"layers/a"}, false},
      {"layers/sub/a.toml", {"other", "layers/sub"}, true},
      {"a.toml", {""}, true},  // the working-copy root
      {"a.toml", {"b.toml"}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(path_matches_filters(c.path, c.filters), c.matches) << c.path;
}

}  // namespace
}  // namespace qm
