#include "workcopy/tree_plan.h"

#include <map>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/os/path.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

// A tree described by its entries as stored: "a/b.toml" a file, "a/" a
// folder, "a@" a link to a regular file, "a@/dev/null" a link that leads to
// what is no regular file, "a|" a named pipe, "a.toml!" a file and "a/!" a
// folder another program holds open; the folders on the way of each are
// there too. A
// name reaches what it reaches on this system: on Windows an entry stored
// in other letter case as well. So the cases below are the plans met on
// each system, links included, which Wine cannot make on disk.
class FakeTree final : public TreeView {
 public:
  explicit FakeTree(const std::vector<std::string>& described) {
    for (std::string path : described) {
      os::EntryKind kind = os::EntryKind::File;
      const bool held = path.ends_with("!");
      if (held) path.pop_back();
      if (path.ends_with("/")) kind = os::EntryKind::Directory, path.pop_back();
      else if (path.ends_with("|")) kind = os::EntryKind::Other, path.pop_back();
      else if (const size_t at = path.find('@'); at != std::string::npos) {
        kind = os::EntryKind::Link;
        if (at + 1 < path.size()) link_targets_[path.substr(0, at)] = path.substr(at + 1);
        path.resize(at);
      }
      if (held) held_.insert(path);
      entries_[path] = kind;
      for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
        entries_.emplace(path.substr(0, slash), os::EntryKind::Directory);
    }
  }

  Result<std::optional<os::Dir::Entry>> reached(const std::string& folder, const std::string& name) override {
    for (const os::Dir::Entry& entry : TRY(list(folder)))
      if (same_path_text(entry.name, name)) return std::optional<os::Dir::Entry>(entry);
    return std::optional<os::Dir::Entry>();
  }

  Result<std::vector<os::Dir::Entry>> list(const std::string& folder) override {
    std::vector<os::Dir::Entry> out;
    for (const auto& [path, kind] : entries_)
      if (path.starts_with(folder) && path.size() > folder.size() && path.find('/', folder.size()) == std::string::npos)
        out.push_back({path.substr(folder.size()), kind});
    return out;
  }

  Result<bool> held(const std::string& folder, const std::string& name, os::HeldStep) override {
    return held_.count(folder + name) > 0;
  }

  Status link_replaceable(const std::string& folder, const std::string& name) override {
    auto target = link_targets_.find(folder + name);
    if (target == link_targets_.end()) return {};
    return Error(fmt::format("the link {} leads to {}, which is not a regular file",
                             path_to_native_utf8(fs::path("wc") / path_from_utf8(folder + name)), target->second));
  }

 private:
  std::map<std::string, os::EntryKind> entries_;
  std::set<std::string> held_;
  std::map<std::string, std::string> link_targets_;
};

std::string through_link(std::string_view action, std::string_view path, std::string_view link) {
  return fmt::format("{} {}: refusing to {} through a symbolic link: \"{}\" is a symbolic link",
                     action == "write" ? "writing" : "removing", path_to_native_utf8(fs::path("wc") / path_from_utf8(path)),
                     action, link);
}

std::string move_it(std::string_view problems, bool many = false) {
  return fmt::format("{}: move or remove {}, then run the command again", problems, many ? "them" : "it");
}

std::string close_it(const std::vector<std::string_view>& held) {
  std::string out;
  for (std::string_view path : held)
    (out += out.empty() ? "" : "; ") +=
        path_to_native_utf8(fs::path("wc") / path_from_utf8(path)) + " is in use by another program";
  return fmt::format("{}: close {}, then run the command again", out, held.size() == 1 ? "it" : "them");
}

TEST(TreePlanCheck, EveryEntryOnTheWayIsTheWorkingCopysOwnOrAsTheWriteNeedsIt) {
  const struct {
    const char* what;
    std::vector<std::string> tree;
    std::vector<std::string_view> writes, removes, own_files;
    std::vector<std::string> own_folders;
    // The error, or the folders to respell joined by " "; where names
    // ignore letter case, `windows` when it is given.
    std::string expected;
    std::optional<std::string> windows = std::nullopt;
    bool finishing = false;  // the plan finishes a move cut short
  } cases[] = {
      // Met as on any system: a file where a folder goes, a folder where a
      // file goes, a link on the way.
      {"a file where a folder goes", {"docs"}, {"docs/a.toml"}, {}, {}, {},
       move_it("the file docs stands where r2 writes docs/a.toml")},
      {"a folder where a file goes", {"layers/web.toml/notes.txt"}, {"layers/web.toml"}, {}, {}, {},
       move_it("the folder layers/web.toml stands where r2 writes layers/web.toml")},
      {"each named once", {"docs", "x.toml/"}, {"docs/a.toml", "docs/b.toml", "x.toml"}, {}, {}, {},
       move_it("the file docs stands where r2 writes docs/a.toml; the folder x.toml stands where r2 writes x.toml",
               true)},
      {"a link on the way of a write", {"docs@"}, {"docs/a.toml"}, {}, {}, {}, through_link("write", "docs/a.toml", "docs")},
      {"a link on the way of a removal", {"layers@"}, {}, {"layers/zz.toml"}, {}, {},
       through_link("remove", "layers/zz.toml", "layers")},
      {"a link at the file's own name is replaced", {"a.toml@"}, {"a.toml"}, {}, {}, {}, ""},
      // What stands at the last name is decided with the rest: a link
      // there that leads to no regular file, or a named pipe, is never
      // replaced; a removal takes either away as it is.
      {"a link at the file's own name that leads to no regular file", {"a.toml@", "n.toml@/dev/null", "p.toml|"},
       {"a.toml", "n.toml", "p.toml"}, {}, {}, {},
       move_it("the link " + path_to_native_utf8(fs::path("wc") / "n.toml") +
                   " leads to /dev/null, which is not a regular file, and r2 writes n.toml there; p.toml is not a "
                   "regular file, and r2 writes p.toml there",
               true)},
      {"a link or a named pipe the move removes", {"n.toml@/dev/null", "p.toml|"}, {}, {"n.toml", "p.toml"},
       {"n.toml", "p.toml"}, {}, ""},
      {"nothing there, or below a file for a removal", {"docs"}, {"new/a.toml"}, {"docs/a.toml", "gone.toml"}, {}, {},
       ""},
      {"a file the move removes first", {"x.toml"}, {"x.toml/y.toml"}, {"x.toml"}, {"x.toml"}, {}, ""},
      {"a folder the move empties first", {"x.toml/y.toml", "x.toml/sub/z.toml"}, {"x.toml"},
       {"x.toml/sub/z.toml", "x.toml/y.toml"}, {}, {}, ""},
      {"a folder the move leaves a file in", {"x.toml/y.toml", "x.toml/notes.txt"}, {"x.toml"}, {"x.toml/y.toml"}, {},
       {}, move_it("the folder x.toml stands where r2 writes x.toml")},
      {"a folder where a removal's file is", {"x.toml/"}, {}, {"x.toml"}, {}, {},
       move_it("the folder x.toml stands where r2 removes x.toml")},
      {"a folder a removal emptied, or left empty below", {"x.toml/sub/", "y.toml/"}, {"x.toml", "y.toml"},
       {"x.toml/a.toml", "x.toml/sub/b.toml", "y.toml/c.toml"}, {}, {}, ""},
      {"an empty folder no removal reaches", {"x.toml/mine/", "x.toml/a.toml", "y.toml/"}, {"x.toml", "y.toml"},
       {"x.toml/a.toml"}, {}, {},
       move_it("the folder x.toml stands where r2 writes x.toml; the folder y.toml stands where r2 writes y.toml",
               true)},
      // Finishing a move cut short, the folder it made where a file was is
      // its own, empty or holding what it writes; not so a folder holding
      // anything else, nor one a fresh move meets.
      {"the move's own folders where it removes files", {"a.toml/b.toml", "a.toml/sub/", "x.toml/"},
       {"a.toml/b.toml", "a.toml/sub/c.toml", "x.toml/y.toml"}, {"a.toml", "x.toml"}, {"a.toml", "x.toml"}, {}, "",
       std::nullopt, true},
      {"a folder holding more than the move writes", {"a.toml/b.toml", "a.toml/notes.txt", "x.toml/mine/"},
       {"a.toml/b.toml", "x.toml/y.toml"}, {"a.toml", "x.toml"}, {"a.toml", "x.toml"}, {},
       move_it("the folder a.toml stands where r2 removes a.toml; the folder x.toml stands where r2 removes x.toml",
               true),
       std::nullopt, true},
      {"a folder where a file is removed, before the move", {"a.toml/b.toml"}, {"a.toml/b.toml"}, {"a.toml"},
       {"a.toml"}, {}, move_it("the folder a.toml stands where r2 removes a.toml")},
      // Where names ignore letter case, a name spelt otherwise on disk is
      // what the write meets.
      {"a link spelt otherwise", {"Docs@"}, {"docs/a.toml"}, {}, {}, {}, "", through_link("write", "docs/a.toml", "Docs")},
      {"the user's folder spelt otherwise", {"Docs/notes.txt"}, {"docs/a.toml"}, {}, {}, {}, "",
       move_it("Docs is no folder of the working copy, and r2 writes docs/a.toml there")},
      {"the user's file under a folder spelt otherwise", {"Docs/a.toml"}, {"docs/a.toml"}, {}, {}, {}, "",
       move_it("Docs is no folder of the working copy, and r2 writes docs/a.toml there")},
      {"the user's file in a tracked folder spelt otherwise", {"Layers/web.toml", "Layers/new.toml"},
       {"layers/new.toml"}, {}, {"layers/web.toml"}, {"layers"}, "",
       move_it("Layers/new.toml is no file of the working copy, and r2 writes layers/new.toml there")},
      {"the user's file where the revision respells its folder", {"layers/a.toml", "layers/new.toml"},
       {"Layers/a.toml", "Layers/new.toml"}, {"layers/a.toml"}, {"layers/a.toml"}, {"layers"}, "",
       move_it("layers/new.toml is no file of the working copy, and r2 writes Layers/new.toml there")},
      {"a tracked folder and file spelt otherwise", {"Layers/Sub/web.toml"}, {"layers/sub/web.toml", "layers/b.toml"},
       {}, {"layers/sub/web.toml"}, {"layers", "layers/sub"}, "", "Layers Layers/Sub"},
      {"a tracked file removed under a folder spelt otherwise", {"Layers/old.toml"}, {}, {"layers/old.toml"},
       {"layers/old.toml"}, {"layers"}, ""},
      {"beyond ASCII", {"\xd0\x96/a.toml"}, {"\xd0\xb6/a.toml"}, {}, {}, {}, "",
       move_it("\xd0\x96 is no folder of the working copy, and r2 writes \xd0\xb6/a.toml there")},
      // A file another program holds open is in the way of the step that
      // replaces, removes or renames it, and only then; the entries above
      // are named first.
      {"held files written over and removed", {"a.toml!", "b/c.toml!", "b/d.toml"}, {"a.toml", "b/d.toml"},
       {"b/c.toml"}, {"a.toml", "b/c.toml", "b/d.toml"}, {"b"}, close_it({"a.toml", "b/c.toml"})},
      {"a held file the move leaves alone", {"a.toml!", "b/c.toml!"}, {"b/d.toml", "c.toml"}, {"gone.toml"},
       {}, {"b"}, ""},
      {"a held file and a user's file in the way", {"a.toml!", "docs"}, {"a.toml", "docs/a.toml"}, {}, {"a.toml"},
       {}, move_it("the file docs stands where r2 writes docs/a.toml")},
      {"a held file in a folder the move respells", {"layers/a.toml", "layers/sub/deep/x.toml!", "layers/sub/y.toml"},
       {"Layers/a.toml"}, {}, {"layers/a.toml", "layers/sub/deep/x.toml", "layers/sub/y.toml"},
       {"layers", "layers/sub", "layers/sub/deep"}, "", close_it({"layers/sub/deep/x.toml"})},
      // So is a folder held (a program's current folder, one open in a
      // viewer) that the move removes to write a file in its place, or
      // renames; one it writes into, or only empties, is not.
      {"held folders the move replaces by a file", {"x.toml/!", "x.toml/y.toml", "x.toml/sub/!", "x.toml/sub/z.toml"},
       {"x.toml"}, {"x.toml/sub/z.toml", "x.toml/y.toml"}, {"x.toml/sub/z.toml", "x.toml/y.toml"}, {"x.toml"},
       close_it({"x.toml", "x.toml/sub"})},
      {"held folders the move writes into or empties", {"layers/!", "layers/a.toml", "old/!", "old/a.toml"},
       {"layers/a.toml"}, {"old/a.toml"}, {"layers/a.toml", "old/a.toml"}, {"layers", "old"}, ""},
      {"held folders in a folder the move respells", {"layers/!", "layers/a.toml", "layers/sub/!", "layers/sub/y.toml"},
       {"Layers/a.toml"}, {}, {"layers/a.toml", "layers/sub/y.toml"}, {"layers", "layers/sub"}, "",
       close_it({"layers", "layers/sub"})},
  };
  for (const auto& c : cases) {
    FakeTree tree(c.tree);
    TreePlan plan{"wc",        "r2",
                  c.writes,    c.removes,
                  c.own_files, FolderSpellings(c.own_folders.begin(), c.own_folders.end()),
                  c.finishing};
    Result<std::vector<std::string>> checked = check_tree_plan(tree, plan);
    std::string got;
    if (!checked) got = checked.error().chain();
    else
      for (const std::string& folder : *checked) (got += got.empty() ? "" : " ") += folder;
    EXPECT_EQ(got, kNamesIgnoreCase && c.windows ? *c.windows : c.expected) << c.what;
  }
}

}  // namespace
}  // namespace qm
