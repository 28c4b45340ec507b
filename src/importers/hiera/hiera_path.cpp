// Hiera data-file patterns, matched against files rather than filled in.

#include <algorithm>
#include <set>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "base/os/dir.h"
#include "base/os/path.h"
#include "base/text.h"
#include "core/chars.h"
#include "importers/common/listing.h"
#include "importers/hiera/hiera.h"

namespace qm::importers {

namespace fs = std::filesystem;

std::vector<HieraPathSegment> parse_hiera_path(std::string_view pattern) {
  std::vector<HieraPathSegment> out;
  size_t pos = 0;
  while (pos < pattern.size()) {
    size_t open = pattern.find("%{", pos);
    size_t close = open == std::string_view::npos ? open : pattern.find('}', open + 2);
    if (close == std::string_view::npos) {
      out.push_back({false, std::string(pattern.substr(pos))});
      break;
    }
    if (open > pos) out.push_back({false, std::string(pattern.substr(pos, open - pos))});
    out.push_back({true, std::string(pattern.substr(open + 2, close - open - 2))});
    pos = close + 1;
  }
  return out;
}

namespace {

// The pattern with every "*" as an atom of its own.
struct Atom {
  enum Kind { literal, star, variable } kind;
  std::string_view text;  // the literal, or the variable's name
};

std::vector<Atom> atoms_of(const std::vector<HieraPathSegment>& segments) {
  std::vector<Atom> out;
  for (const HieraPathSegment& s : segments) {
    if (s.variable) {
      out.push_back({Atom::variable, s.text});
      continue;
    }
    std::string_view rest = s.text;
    for (size_t star; (star = rest.find('*')) != std::string_view::npos; rest.remove_prefix(star + 1)) {
      if (star > 0) out.push_back({Atom::literal, rest.substr(0, star)});
      out.push_back({Atom::star, {}});
    }
    if (!rest.empty()) out.push_back({Atom::literal, rest});
  }
  return out;
}

// One more character for a wildcard or variable ending at `end`, or none
// at the end of the text or at a "/".
bool extend(std::string_view text, size_t& end) {
  if (end >= text.size() || text[end] == '/') return false;
  (void)decode_utf8(text, end);  // a whole character, or one bad sequence
  return true;
}

}  // namespace

bool match_hiera_path(const std::vector<HieraPathSegment>& segments, std::string_view text,
                      std::vector<HieraCapture>& captures) {
  const std::vector<Atom> atoms = atoms_of(segments);
  // A depth-first search with its choice points on an explicit stack, so
  // that a pattern of any length needs no deeper recursion; a choice point
  // (atom, start) that once ran out of choices is never tried again, which
  // keeps patterns such as *a*a*a*a from taking exponential time.
  struct Choice {
    size_t atom, start, end;
  };
  std::vector<Choice> stack;
  std::unordered_set<uint64_t> failed;
  auto state = [&](size_t atom, size_t pos) { return uint64_t{atom} * (text.size() + 1) + pos; };
  size_t ai = 0, pos = 0;
  for (;;) {
    bool forward = false;
    if (ai == atoms.size()) {
      if (pos == text.size()) break;
    } else if (atoms[ai].kind == Atom::literal) {
      if (text.substr(pos).starts_with(atoms[ai].text)) {
        pos += atoms[ai].text.size();
        ++ai;
        continue;
      }
    } else if (!failed.count(state(ai, pos))) {
      size_t end = pos;
      if (atoms[ai].kind == Atom::star || extend(text, end)) {
        stack.push_back({ai, pos, end});
        ai = ai + 1;
        pos = end;
        forward = true;
      } else {
        failed.insert(state(ai, pos));
      }
    }
    if (forward) continue;
    // Back to the latest choice point that can take one more character.
    for (;;) {
      if (stack.empty()) return false;
      Choice& top = stack.back();
      if (extend(text, top.end)) {
        ai = top.atom + 1;
        pos = top.end;
        break;
      }
      failed.insert(state(top.atom, top.start));
      stack.pop_back();
    }
  }
  for (const Choice& c : stack)
    if (atoms[c.atom].kind == Atom::variable)
      captures.push_back({std::string(atoms[c.atom].text),
                          std::string(text.substr(c.start, c.end - c.start))});
  return true;
}

std::string resolve_fact_label(std::string_view name,
                               const std::map<std::string, std::string>& facts) {
  std::string_view v = core::trim_white_space(name);
  if (auto it = facts.find(std::string(v)); it != facts.end()) return it->second;
  std::string_view w = v;
  for (std::string_view prefix : {"::", "facts.", "trusted.extensions."})
    while (w.starts_with(prefix)) w.remove_prefix(prefix.size());
  if (auto it = facts.find(std::string(w)); it != facts.end()) return it->second;
  if (w == "fqdn" || w == "clientcert" || w == "networking.fqdn" || w == "trusted.certname")
    return "host.name";
  return std::string(w);
}

namespace {

void list_below(const fs::path& dir, const fs::path& relative, std::vector<fs::path>& out,
                std::set<os::FileIdentity>& entered) {
  std::optional<os::FileIdentity> identity = os::file_identity(dir);
  if (!identity || !entered.insert(*identity).second) return;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  std::vector<fs::path> entries;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    entries.push_back(it->path());
  }
  std::sort(entries.begin(), entries.end(), [](const fs::path& a, const fs::path& b) {
    return a.filename().native() < b.filename().native();
  });
  for (const fs::path& entry : entries) {
    fs::path below = relative / entry.filename();
    if (fs::is_directory(entry, ec)) {
      list_below(entry, below, out, entered);
      continue;
    }
    const std::string name = path_to_utf8(entry.filename());
    auto extension = file_extension(name);
    if ((extension == "yaml" || extension == "yml") && importers::is_regular_file(entry))
      out.push_back(std::move(below));
  }
}

}  // namespace

void list_hiera_data_files(const fs::path& root, const fs::path& dir, std::vector<fs::path>& out) {
  std::set<os::FileIdentity> entered;
  fs::path relative = dir == root ? fs::path() : dir.lexically_relative(root);
  list_below(dir, relative, out, entered);
}

}  // namespace qm::importers
