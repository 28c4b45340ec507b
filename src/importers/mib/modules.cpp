// The assembling half: the definitions of all files resolved into numeric
// identifiers, objects with their final kinds in numeric order, and the
// choice of objects by name.
#include <algorithm>
#include <charconv>
#include <map>
#include <span>
#include <unordered_map>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "importers/mib/mib.h"
#include "importers/mib/oid_order.h"

namespace qm {

namespace mib_detail {

std::vector<uint64_t> oid_key(std::string_view oid) {
  std::vector<uint64_t> out;
  append_oid_key(oid, out);
  return out;
}

void append_oid_key(std::string_view oid, std::vector<uint64_t>& out) {
  size_t pos = 0;
  while (true) {
    size_t dot = std::min(oid.find('.', pos), oid.size());
    uint64_t n = 0;
    auto [ptr, ec] = std::from_chars(oid.data() + pos, oid.data() + dot, n);
    if (ec != std::errc() || ptr != oid.data() + dot) break;
    out.push_back(n);
    if (dot == oid.size()) break;
    pos = dot + 1;
  }
}

}  // namespace mib_detail

using mib_detail::for_each_below;

namespace {

// The resolution state of one run. Definitions are keyed by module and
// name: real MIB sets define one name in two modules (`linux`, say), and
// each module's children must hang below that module's own definition.
//
// What resolution keeps of a definition is a link to where its identifier
// goes on (a definition or a root) and a count, never the text: a text per
// definition grows with the square of a long chain. The text is built once
// per object from the links, and the limit on sub-identifiers keeps every
// text short.
class Resolver {
 public:
  explicit Resolver(const std::vector<MibDefinition>& defs) : defs_(defs), memo_(defs.size()) {
    for (size_t i = 0; i < defs.size(); ++i) {
      by_module_[{defs[i].module, defs[i].name}] = i;
      by_name_[defs[i].name] = i;
    }
    for (const MibRoot& root : MIB_ROOTS) roots_.emplace(root.name, root.oid);
  }

  // The definition that stands for (module, name): the module's own last
  // one, else the last of that name anywhere.
  std::optional<size_t> lookup(std::string_view module, std::string_view name) const {
    if (auto it = by_module_.find({module, name}); it != by_module_.end()) return it->second;
    if (auto it = by_name_.find(name); it != by_name_.end()) return it->second;
    return std::nullopt;
  }

  bool is_root(std::string_view name) const { return roots_.count(name) != 0; }

  // Whether the definition at `def`, reached `depth` steps from where
  // resolution started, has an identifier. Failures are remembered like
  // successes, so a cycle or an over-long chain is walked once; a failure
  // at the depth limit is remembered for every name of the walk that met
  // it. A parent resolved before is taken from the memo, so a chain read
  // parent first never meets the depth limit.
  bool resolve(size_t def, int depth) {
    if (memo_[def].state != State::Open) return memo_[def].state == State::Resolved;
    const MibDefinition& d = defs_[def];
    size_t parent = kNone;
    std::string_view root;
    size_t sub_ids = d.sub_ids.size();
    bool resolved = false;
    if (d.oversized) {
      // unresolved
    } else if (!d.parent) {
      resolved = true;
    } else if (depth < kMibMaxDepth) {
      if (std::optional<size_t> above = lookup(d.module, *d.parent)) {
        if (resolve(*above, depth + 1)) {
          // A link past parents without sub-identifiers of their own, so
          // that every walk up a chain is at most kMibMaxSubIds long.
          bool empty = defs_[*above].sub_ids.empty();
          parent = empty ? memo_[*above].parent : *above;
          root = memo_[*above].root;
          sub_ids += memo_[*above].sub_ids;
          resolved = true;
        }
      } else if (auto it = roots_.find(*d.parent); it != roots_.end()) {
        root = it->second;
        sub_ids += static_cast<size_t>(std::count(root.begin(), root.end(), '.')) + 1;
        resolved = true;
      }
    }
    Memo& m = memo_[def];  // the memo never grows, so this stays valid
    m.too_long = resolved && sub_ids > kMibMaxSubIds;
    m.state = resolved && !m.too_long ? State::Resolved : State::Failed;
    m.parent = parent;
    m.root = root;
    m.sub_ids = sub_ids;
    return m.state == State::Resolved;
  }

  bool too_long(size_t def) const { return memo_[def].too_long; }

  // The identifier text of a resolved definition.
  std::string oid(size_t def) const {
    size_t chain[kMibMaxSubIds + 1];
    size_t n = 0;
    for (size_t at = def; at != kNone; at = memo_[at].parent) chain[n++] = at;
    std::string out(memo_[def].root);
    while (n > 0) {
      for (uint32_t id : defs_[chain[--n]].sub_ids) {
        if (!out.empty()) out += '.';
        out += std::to_string(id);
      }
    }
    return out;
  }

 private:
  static constexpr size_t kNone = static_cast<size_t>(-1);
  enum class State : uint8_t { Open, Resolved, Failed };

  // Of a resolved definition: where its identifier goes on (the nearest
  // definition above it with sub-identifiers of its own, if any) and the
  // root text it starts with (empty when the top names no root), and how
  // long it is.
  struct Memo {
    size_t parent = kNone;
    std::string_view root;
    size_t sub_ids = 0;  // in the whole identifier
    State state = State::Open;
    bool too_long = false;
  };

  const std::vector<MibDefinition>& defs_;
  using ModuleAndName = std::pair<std::string_view, std::string_view>;
  struct Hash {
    size_t operator()(const ModuleAndName& k) const {
      size_t h = std::hash<std::string_view>()(k.first);
      return h ^ (std::hash<std::string_view>()(k.second) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
    }
  };
  // Keys point into the definitions, which outlive the resolver.
  std::unordered_map<ModuleAndName, size_t, Hash> by_module_;
  std::unordered_map<std::string_view, size_t> by_name_;
  std::unordered_map<std::string_view, std::string_view> roots_;
  std::vector<Memo> memo_;
};

// Why a definition has no identifier. Called once every definition has
// been resolved, so it only reads the memo and changes no outcome.
MibNode::Reason unresolved_reason(Resolver& r, size_t def, const MibDefinition& d) {
  if (d.oversized) return MibNode::Reason::Oversized;
  if (r.too_long(def)) return MibNode::Reason::TooLong;
  std::optional<size_t> parent = r.lookup(d.module, *d.parent);
  if (!parent && !r.is_root(*d.parent)) return MibNode::Reason::ParentUndefined;
  if (parent && !r.resolve(*parent, 0)) return MibNode::Reason::ParentUnresolved;
  return MibNode::Reason::TooDeep;
}

void sort_objects(std::vector<MibObject>& objects) {
  // All keys in one buffer: a vector per object cost more than the sort.
  std::vector<uint64_t> parts;
  std::vector<size_t> starts = {0};
  starts.reserve(objects.size() + 1);
  for (const MibObject& o : objects) {
    mib_detail::append_oid_key(o.oid, parts);
    starts.push_back(parts.size());
  }
  auto key = [&](size_t i) { return std::span<const uint64_t>(parts).subspan(starts[i], starts[i + 1] - starts[i]); };
  std::vector<size_t> order(objects.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    std::span<const uint64_t> ka = key(a), kb = key(b);
    if (!std::equal(ka.begin(), ka.end(), kb.begin(), kb.end()))
      return std::lexicographical_compare(ka.begin(), ka.end(), kb.begin(), kb.end());
    return objects[a].name < objects[b].name;
  });
  std::vector<MibObject> sorted;
  sorted.reserve(objects.size());
  for (size_t i : order) sorted.push_back(std::move(objects[i]));
  objects = std::move(sorted);
}

}  // namespace

MibSet parse_mib_modules(const std::vector<MibSource>& sources) {
  MibSet set;
  std::vector<MibDefinition> defs;
  for (const MibSource& source : sources) {
    std::optional<MibReadStop> stop;
    std::vector<MibDefinition> file_defs = read_mib_definitions(source, set.modules, &stop);
    defs.insert(defs.end(), std::make_move_iterator(file_defs.begin()), std::make_move_iterator(file_defs.end()));
    if (stop) set.stops.push_back(std::move(*stop));
  }

  Resolver resolver(defs);
  set.objects.reserve(defs.size());
  std::vector<const std::optional<std::string>*> parents;  // beside the objects
  parents.reserve(defs.size());
  std::unordered_map<std::string, std::vector<std::string>> rows;
  std::vector<std::pair<std::string, std::string>> augments;  // row, augmented row; reading order
  std::unordered_map<std::string, size_t> augments_at;
  std::vector<size_t> unresolved_defs;  // beside set.unresolved
  for (size_t i = 0; i < defs.size(); ++i) {
    const MibDefinition& d = defs[i];
    size_t standing = *resolver.lookup(d.module, d.name);
    if (!resolver.resolve(standing, 0)) {
      set.unresolved.push_back(MibNode{d.name, d.module, d.parent.value_or("")});
      unresolved_defs.push_back(standing);
      continue;
    }
    MibClauses c = read_mib_clauses(d);
    if (!c.augments.empty()) {
      auto [it, fresh] = augments_at.emplace(d.name, augments.size());
      if (fresh) augments.emplace_back(d.name, c.augments.front());
      else augments[it->second].second = c.augments.front();
    }
    if (c.kind == MibKind::Row) rows[d.name] = c.index;
    set.objects.push_back(MibObject{d.name, d.module, resolver.oid(standing), c.kind, std::move(c.syntax),
                                    std::move(c.access), std::move(c.units), std::move(c.index),
                                    std::move(c.description)});
    parents.push_back(&d.parent);
  }

  for (size_t i = 0; i < unresolved_defs.size(); ++i)
    set.unresolved[i].reason = unresolved_reason(resolver, unresolved_defs[i], defs[unresolved_defs[i]]);

  // An augmenting row is indexed like the row it extends.
  for (const auto& [row, base] : augments) {
    auto it = rows.find(base);
    rows[row] = it == rows.end() ? std::vector<std::string>() : it->second;
  }
  for (size_t i = 0; i < set.objects.size(); ++i) {
    MibObject& o = set.objects[i];
    const std::optional<std::string>& parent = *parents[i];
    if (o.kind == MibKind::Scalar && parent && rows.count(*parent)) o.kind = MibKind::Column;
    else if (o.kind == MibKind::Row) o.index = rows[o.name];
  }
  sort_objects(set.objects);
  return set;
}

namespace {

std::vector<std::string> unknown_names(const std::unordered_map<std::string_view, const MibObject*>& first,
                                       const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const std::string& n : names)
    if (!first.count(n)) out.push_back(n);
  return out;
}

// Each name's object: the first in set order, or with `last`, the last.
std::unordered_map<std::string_view, const MibObject*> objects_by_name(const MibSet& set, bool last) {
  std::unordered_map<std::string_view, const MibObject*> out;
  for (const MibObject& o : set.objects) {
    auto [it, fresh] = out.emplace(o.name, &o);
    if (!fresh && last) it->second = &o;
  }
  return out;
}

}  // namespace

MibSelection select_mib_objects(const MibSet& set, const std::vector<std::string>& names) {
  auto first = objects_by_name(set, false);
  if (auto unknown = unknown_names(first, names); !unknown.empty()) return unknown;
  std::vector<const MibObject*> out;
  if (names.empty()) {
    for (const MibObject& o : set.objects) out.push_back(&o);
    return out;
  }
  std::vector<bool> chosen(set.objects.size());
  for (const std::string& n : names)
    for_each_below(set, first[n]->oid, [&](const MibObject& o) { chosen[static_cast<size_t>(&o - set.objects.data())] = true; });
  for (size_t i = 0; i < chosen.size(); ++i)
    if (chosen[i]) out.push_back(&set.objects[i]);
  return out;
}

std::string fmt_unknown_mib_objects(const std::vector<std::string>& unknown) {
  return fmt::format("unknown object(s): {}", fmt::join(unknown, ", "));
}

std::string mib_unresolved_note(const MibNode& node) {
  switch (node.reason) {
    case MibNode::Reason::ParentUndefined: break;
    case MibNode::Reason::ParentUnresolved:
      return fmt::format("unresolved: {} ({}) is under {}, which is itself unresolved", node.name, node.module,
                         node.parent);
    case MibNode::Reason::TooDeep:
      return fmt::format("unresolved: {} ({}) is under {} on a chain of more than {} names", node.name,
                         node.module, node.parent, kMibMaxDepth);
    case MibNode::Reason::Oversized:
      return fmt::format("unresolved: {} ({}) has a sub-identifier above 4294967295", node.name, node.module);
    case MibNode::Reason::TooLong:
      return fmt::format("unresolved: {} ({}) has more than {} sub-identifiers", node.name, node.module,
                         kMibMaxSubIds);
  }
  return fmt::format("unresolved: {} ({}) is under {}, which no given file defines", node.name, node.module,
                     node.parent);
}

std::string mib_stop_note(const MibReadStop& stop) {
  return fmt::format("{}: not read from line {} on: {} without \"{}\"", stop.file, stop.line, stop.what,
                     stop.what == "IMPORTS" ? ";" : "::=");
}

}  // namespace qm
