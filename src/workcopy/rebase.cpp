/*
 * Works out what each working file becomes when the working copy moves to a newer revision, path
 * by path across the base, working and latest file sets. It returns updates (a text, or none to
 * remove) and the paths left holding conflict markers, and touches no disk. Whole-file conflicts
 * are built here, while three-way merges go to merge3_text. Where names ignore case,
 * follow_renames_by_case runs over base and working first, re-keying an edited file under the
 * revision's spelling so the rebase merges it there.
 */
#include "workcopy/rebase.h"

#include <set>

#include <fmt/format.h>

#include "base/os/path.h"
#include "workcopy/merge3.h"

namespace qm {

namespace {

const std::string* find_text(const SpecFiles& files, const std::string& path) {
  auto it = files.find(path);
  return it == files.end() ? nullptr : &it->second;
}

// Each side ends with a line feed, so that the markers stay on lines of
// their own; an empty side becomes a blank line.
std::string conflict_side(std::string_view text) {
  std::string side(text);
  // Ours "w" becomes "w\n". An empty side becomes "\n", as with a file emptied locally and removed
  // on the server.
  if (side.empty() || side.back() != '\n') side += '\n';
  return side;
}

}  // namespace

RebaseOutcome rebase_working_copy_files(const SpecFiles& base, const SpecFiles& working, const SpecFiles& latest,
                                        int64_t revision) {
  std::set<std::string> paths;
  for (const SpecFiles* files : {&base, &working, &latest})
    for (const auto& entry : *files) paths.insert(entry.first);

  const std::string their_label = fmt::format("r{}", revision);
  RebaseOutcome outcome;
  for (const std::string& path : paths) {
    const std::string* b = find_text(base, path);
    const std::string* w = find_text(working, path);
    const std::string* n = find_text(latest, path);
    auto write = [&](std::string text) {
      // An update is recorded only where no working file exists or the new text differs from it.
      if (!w || *w != text) outcome.updates[path] = std::move(text);
    };
    auto conflict = [&](std::string_view ours, std::string_view theirs) {
      outcome.conflicts.push_back(path);
      write(fmt::format("<<<<<<< working copy\n{}=======\n{}>>>>>>> {}\n", conflict_side(ours), conflict_side(theirs),
                        their_label));
    };
    auto merge = [&](std::string_view base_text) {
      MergeOutcome merged = merge3_text(base_text, *w, *n, "working copy", their_label);
      if (merged.conflicts > 0) outcome.conflicts.push_back(path);
      write(std::move(merged.text));
    };

    // Added since base: a server-only file takes the server text, and a local-only file stays.
    // Differing additions merge against an empty base; for example, a local empty file and a
    // server "n\n" merge to "n\n" with no conflict.
    if (!b) {
      if (!w && n) write(*n);
      else if (w && n && *n != *w) merge("");
    } else if (!w) {
      if (n && *n != *b) conflict(kDeletedMarker, *n);  // the local removal stays otherwise
    } else if (same_spec_text(path, *w, *b)) {
      // An unchanged working file follows the server; when the server did
      // not change the file either, its formatting and comments stay.
      if (!n) outcome.updates[path] = std::nullopt;
      else if (*n != *b) write(*n);
    } else if (!n) {
      conflict(*w, kDeletedMarker);
    } else if (*n != *b && *n != *w) {
      merge(*b);
    }
  }
  return outcome;
}

std::vector<std::string> follow_renames_by_case(SpecFiles& base, SpecFiles& working, const SpecFiles& latest) {
  std::vector<std::string> moved;
  if (!kNamesIgnoreCase) return moved;
  // The revision's paths, found by any spelling.
  std::set<std::string_view, PathNameLess> spelling;
  for (const auto& entry : latest) spelling.insert(entry.first);
  std::vector<std::pair<std::string, std::string>> renames;
  for (const auto& [path, text] : base) {
    auto to = spelling.find(path);
    auto edited = working.find(path);
    if (latest.count(path) || to == spelling.end() || edited == working.end() ||
        same_spec_text(path, edited->second, text))
      continue;
    const std::string spelt(*to);
    if (!base.count(spelt) && !working.count(spelt)) renames.emplace_back(path, spelt);
  }
  // Renames are applied after the scan, since re-keying base while iterating it would upset the
  // loop. A node handle moves each entry without copying its text.
  for (const auto& [from, to] : renames) {
    for (SpecFiles* files : {&base, &working}) {
      auto node = files->extract(from);
      node.key() = to;
      files->insert(std::move(node));
    }
    moved.push_back(to);
  }
  return moved;
}

}  // namespace qm
