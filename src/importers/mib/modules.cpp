// The assembling half: the definitions of all files resolved into numeric
// identifiers, objects with their final kinds in numeric order, and the
// choice of objects by name.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <deque>
#include <unordered_map>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "importers/mib/mib.h"
#include "importers/mib/oid_order.h"
#include "importers/mib/scan.h"

namespace qm {

int mib_detail::compare_oids(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  size_t p = std::mismatch(a.begin(), a.begin() + static_cast<ptrdiff_t>(n), b.begin()).first - a.begin();
  if (p == a.size() || p == b.size()) {
    // One ends where the other goes on: in the same part (more digits) or
    // past it (more parts), the shorter sorts first either way.
    return a.size() == b.size() ? 0 : p == a.size() ? -1 : 1;
  }
  // A part that ends first has fewer digits; parts of one length differ
  // first where their bytes do.
  size_t a_end = std::min(a.find('.', p), a.size());
  size_t b_end = std::min(b.find('.', p), b.size());
  if (a_end != b_end) return a_end < b_end ? -1 : 1;
  return a[p] < b[p] ? -1 : 1;
}

using mib_detail::for_each_below;

namespace {

constexpr uint32_t kNone = UINT32_MAX;

// The texts of a set: copied once into large blocks that never move, so
// that views into them stay valid for as long as the set keeps the store.
class TextStore {
 public:
  std::string_view keep(std::string_view text) {
    if (text.empty()) return {};
    char* at = nullptr;
    if (text.size() > kBlock / 4) {
      // A block of its own, so that the current one keeps its room.
      blocks_.push_back(std::make_unique_for_overwrite<char[]>(text.size()));
      at = blocks_.back().get();
    } else {
      if (text.size() > room_) {
        blocks_.push_back(std::make_unique_for_overwrite<char[]>(kBlock));
        next_ = blocks_.back().get();
        room_ = kBlock;
      }
      at = next_;
      next_ += text.size();
      room_ -= text.size();
    }
    std::memcpy(at, text.data(), text.size());
    return {at, text.size()};
  }

  // The index lists of the objects, in one piece.
  std::vector<std::string_view> index_words;

 private:
  static constexpr size_t kBlock = 64 * 1024;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* next_ = nullptr;
  size_t room_ = 0;
};

// Each distinct text once in the store, numbered in the order first met.
// Open addressing over the numbers: a node per text, as a standard map
// makes it, cost more memory than the text. The numbers' texts and hashes
// are kept in deques, which grow without moving what they hold, so that a
// text is hashed once and the table grows without reading the texts.
class Interner {
 public:
  explicit Interner(TextStore& store) : store_(store) {}

  uint32_t id(std::string_view text) {
    if (2 * (texts_.size() + 1) > slots_.size()) grow();
    auto hash = static_cast<uint32_t>(std::hash<std::string_view>()(text));
    size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      uint32_t slot = slots_[i];
      if (slot == 0) {
        texts_.push_back(store_.keep(text));
        hashes_.push_back(hash);
        slots_[i] = static_cast<uint32_t>(texts_.size());
        return slot_id(slots_[i]);
      }
      if (hashes_[slot_id(slot)] == hash && texts_[slot_id(slot)] == text) return slot_id(slot);
    }
  }
  std::string_view text(uint32_t id) const { return texts_[id]; }
  size_t size() const { return texts_.size(); }

  // A text and its number, remembered to be asked for again.
  struct Recent {
    std::string_view text;
    uint32_t id = kNone;
  };
  // The number of `text`, trying the remembered one first: neighbouring
  // definitions share much (the columns of a row name one parent and
  // mostly one access word), and comparing is cheaper than hashing.
  uint32_t id(std::string_view text, Recent& recent) {
    if (recent.id == kNone || recent.text != text) {
      recent.id = id(text);
      recent.text = texts_[recent.id];
    }
    return recent.id;
  }

 private:
  static uint32_t slot_id(uint32_t slot) { return slot - 1; }  // 0 is a free slot

  void grow() {
    slots_.assign(std::max<size_t>(256, 2 * slots_.size()), 0);
    size_t mask = slots_.size() - 1;
    for (uint32_t id = 0; id < texts_.size(); ++id) {
      size_t i = hashes_[id] & mask;
      while (slots_[i] != 0) i = (i + 1) & mask;
      slots_[i] = id + 1;
    }
  }

  TextStore& store_;
  std::deque<std::string_view> texts_;
  std::deque<uint32_t> hashes_;  // the low bits of each text's hash
  std::vector<uint32_t> slots_;
};

// One definition, as resolution and the objects need it: numbers of
// interned texts (none: absent) and places in shared lists, no text of its
// own. Kept small: a large set has hundreds of thousands.
struct Definition {
  uint32_t name = kNone;
  uint32_t module = kNone;
  uint32_t parent = kNone;    // none when the value names no parent
  uint32_t sub_at = 0;        // in the sub-identifier list
  uint32_t index_at = 0;      // in the index word list
  uint32_t index_count = 0;
  uint32_t augments = kNone;  // the first name of its AUGMENTS clause
  uint32_t syntax = kNone;    // this and the three below: attribute texts
  uint32_t access = kNone;
  uint32_t units = kNone;
  uint32_t description = kNone;
  uint8_t sub_count = 0;  // past kMibMaxSubIds, only counted
  MibKind kind = MibKind::Node;  // the first kind
  bool oversized = false;
};
static_assert(kMibMaxSubIds < UINT8_MAX);

}  // namespace

struct MibModulesReader::State {
  std::shared_ptr<TextStore> store = std::make_shared<TextStore>();
  Interner names{*store};       // definitions, parents, modules and index words
  Interner attributes{*store};  // syntaxes, access words, units, descriptions
  std::vector<MibToken> tokens;
  mib_detail::ClauseSight clause;
  // In reading order. A deque grows without moving what it holds, so the
  // memory is written once.
  std::deque<Definition> defs;
  std::vector<uint32_t> sub_ids;
  std::vector<uint32_t> index_ids;
  MibSet set;
  // Of the definition read last.
  Interner::Recent name, parent, syntax, access, units, description;

  State() {
    // The roots first, so that a name's number tells whether it is one.
    for (const MibRoot& root : MIB_ROOTS) names.id(root.name);
  }

  MibText attribute(uint32_t id) const {
    if (id == kNone) return std::nullopt;
    return attributes.text(id);
  }
};

MibModulesReader::MibModulesReader(bool descriptions) : state_(std::make_unique<State>()) {
  state_->clause.want_description = descriptions;
}
MibModulesReader::~MibModulesReader() = default;

void MibModulesReader::add(std::string_view file, std::string_view text) {
  State& s = *state_;
  // The module changes only at a header: its number is looked up then.
  std::optional<std::string_view> module_text;
  uint32_t module = kNone;
  std::optional<MibReadStop> stop = mib_detail::scan_mib_definitions(
      file, text, s.tokens,
      {.module = [&](std::string_view name) { s.set.modules.emplace_back(name); },
       .definition =
           [&](const mib_detail::DefinitionSight& d) {
             if (!module_text || module_text->data() != d.module.data() || module_text->size() != d.module.size()) {
               module_text = d.module;
               module = s.names.id(d.module);
             }
             Definition& def = s.defs.emplace_back();
             // The parent is most often the last one's parent or the last one.
             if (d.parent) def.parent = *d.parent == s.name.text ? s.name.id : s.names.id(*d.parent, s.parent);
             def.name = s.names.id(d.name, s.name);
             def.module = module;
             def.oversized = d.oversized;
             if (d.sub_ids.size() <= kMibMaxSubIds) {
               def.sub_at = static_cast<uint32_t>(s.sub_ids.size());
               def.sub_count = static_cast<uint8_t>(d.sub_ids.size());
               s.sub_ids.insert(s.sub_ids.end(), d.sub_ids.begin(), d.sub_ids.end());
             } else {
               def.sub_count = kMibMaxSubIds + 1;  // too long whatever lies above it
             }

             mib_detail::ClauseSight& c = s.clause;
             mib_detail::read_clause_sight(d.clauses, d.macro, c);
             def.index_at = static_cast<uint32_t>(s.index_ids.size());
             for (const MibToken& t : c.index)
               if (mib_detail::is_index_word(t)) s.index_ids.push_back(s.names.id(t.text));
             def.index_count = static_cast<uint32_t>(s.index_ids.size()) - def.index_at;
             for (const MibToken& t : c.augments) {
               if (!mib_detail::is_index_word(t)) continue;
               def.augments = s.names.id(t.text);
               break;
             }
             if (c.has_syntax) def.syntax = s.attributes.id(c.syntax, s.syntax);
             if (c.access) def.access = s.attributes.id(*c.access, s.access);
             if (c.units) def.units = s.attributes.id(*c.units, s.units);
             if (c.has_description) def.description = s.attributes.id(c.description, s.description);
             def.kind = c.kind;
           }});
  if (stop) s.set.stops.push_back(std::move(*stop));
}

namespace {

// The resolution state of one run. Definitions are keyed by module and
// name: real MIB sets define one name in two modules (`linux`, say), and
// each module's children must hang below that module's own definition.
//
// Each resolved definition keeps its identifier's text, built once from
// its parent's and stored; the limit on sub-identifiers bounds every text.
class Resolver {
 public:
  Resolver(const std::deque<Definition>& defs, const std::vector<uint32_t>& sub_ids, size_t names,
           TextStore& store)
      : defs_(defs), sub_ids_(sub_ids), store_(store), last_of_name_(names, kNone), defined_twice_(names, false),
        memo_(defs.size()) {
    for (uint32_t i = 0; i < defs.size(); ++i) {
      uint32_t& last = last_of_name_[defs[i].name];
      if (last != kNone) defined_twice_[defs[i].name] = true;
      last = i;
    }
    // Only a name defined more than once needs its module asked.
    for (uint32_t i = 0; i < defs.size(); ++i)
      if (defined_twice_[defs[i].name]) by_module_[key(defs[i].module, defs[i].name)] = i;
  }

  // The definition that stands for (module, name): the module's own last
  // one, else the last of that name anywhere.
  uint32_t lookup(uint32_t module, uint32_t name) const {
    if (defined_twice_[name]) {
      if (auto it = by_module_.find(key(module, name)); it != by_module_.end()) return it->second;
    }
    return last_of_name_[name];
  }

  static bool is_root(uint32_t name) { return name < MIB_ROOTS.size(); }

  // Whether the definition at `def`, reached `depth` steps from where
  // resolution started, has an identifier. Failures are remembered like
  // successes, so a cycle or an over-long chain is walked once; a failure
  // at the depth limit is remembered for every name of the walk that met
  // it. A parent resolved before is taken from the memo, so a chain read
  // parent first never meets the limit.
  bool resolve(uint32_t def, int depth) {
    if (memo_[def].state != State::Open) return memo_[def].state == State::Resolved;
    const Definition& d = defs_[def];
    std::string_view above;
    size_t above_count = 0;
    bool resolved = false;
    if (d.oversized) {
      // unresolved
    } else if (d.parent == kNone) {
      resolved = true;
    } else if (depth < kMibMaxDepth) {
      if (uint32_t parent = lookup(d.module, d.parent); parent != kNone) {
        if (resolve(parent, depth + 1)) {
          above = memo_[parent].oid;
          above_count = memo_[parent].sub_count;
          resolved = true;
        }
      } else if (is_root(d.parent)) {
        above = MIB_ROOTS[d.parent].oid;
        above_count = static_cast<size_t>(std::count(above.begin(), above.end(), '.')) + 1;
        resolved = true;
      }
    }
    size_t count = above_count + d.sub_count;
    Memo& m = memo_[def];  // the memo never grows, so this stays valid
    m.too_long = resolved && count > kMibMaxSubIds;
    m.state = resolved && !m.too_long ? State::Resolved : State::Failed;
    if (m.state == State::Resolved) {
      m.oid = oid_text(above, d);
      m.sub_count = static_cast<uint8_t>(count);
    }
    return m.state == State::Resolved;
  }

  bool too_long(uint32_t def) const { return memo_[def].too_long; }
  std::string_view oid(uint32_t def) const { return memo_[def].oid; }

 private:
  enum class State : uint8_t { Open, Resolved, Failed };
  struct Memo {
    std::string_view oid;
    uint8_t sub_count = 0;  // of a resolved one: at most kMibMaxSubIds
    State state = State::Open;
    bool too_long = false;
  };

  static uint64_t key(uint32_t module, uint32_t name) { return uint64_t{module} << 32 | name; }

  // The parent's text and the definition's sub-identifiers joined by ".",
  // leaving out whichever is empty.
  std::string_view oid_text(std::string_view above, const Definition& d) {
    if (d.sub_count == 0) return above;
    text_.assign(above);
    for (uint32_t k = 0; k < d.sub_count; ++k) {
      if (!text_.empty()) text_ += '.';
      char digits[10];
      auto [end, ec] = std::to_chars(digits, digits + sizeof digits, sub_ids_[d.sub_at + k]);
      (void)ec;
      text_.append(digits, end);
    }
    return store_.keep(text_);
  }

  const std::deque<Definition>& defs_;
  const std::vector<uint32_t>& sub_ids_;
  TextStore& store_;
  std::vector<uint32_t> last_of_name_;
  std::vector<bool> defined_twice_;
  std::unordered_map<uint64_t, uint32_t> by_module_;
  std::vector<Memo> memo_;
  std::string text_;
};

// Why a definition has no identifier. Called once every definition has
// been resolved, so it only reads the memo and changes no outcome.
MibNode::Reason unresolved_reason(Resolver& r, uint32_t def, const Definition& d) {
  if (d.oversized) return MibNode::Reason::Oversized;
  if (r.too_long(def)) return MibNode::Reason::TooLong;
  uint32_t parent = r.lookup(d.module, d.parent);
  if (parent == kNone && !Resolver::is_root(d.parent)) return MibNode::Reason::ParentUndefined;
  if (parent != kNone && !r.resolve(parent, 0)) return MibNode::Reason::ParentUnresolved;
  return MibNode::Reason::TooDeep;
}

// A place in the index word list.
struct Range {
  uint32_t at = 0;
  uint32_t count = 0;
};

}  // namespace

MibSet MibModulesReader::finish() {
  State& s = *state_;
  MibSet set = std::move(s.set);
  const std::deque<Definition>& defs = s.defs;
  Resolver resolver(defs, s.sub_ids, s.names.size(), *s.store);

  // The index lists of rows by name (a later row of a name replaces an
  // earlier one), and the rows that augment another, in reading order.
  std::vector<uint32_t> row_of_name(s.names.size(), kNone);
  std::vector<Range> rows;
  auto row_entry = [&](uint32_t name) -> Range& {
    if (row_of_name[name] == kNone) {
      row_of_name[name] = static_cast<uint32_t>(rows.size());
      rows.emplace_back();
    }
    return rows[row_of_name[name]];
  };
  std::vector<std::pair<uint32_t, uint32_t>> augments;  // row, augmented row
  std::unordered_map<uint32_t, size_t> augments_at;
  struct Kept {
    uint32_t def;
    uint32_t standing;  // the definition whose identifier it takes
  };
  std::vector<Kept> kept;
  std::vector<uint32_t> unresolved_defs;  // beside set.unresolved
  kept.reserve(defs.size());
  for (uint32_t i = 0; i < defs.size(); ++i) {
    const Definition& d = defs[i];
    uint32_t standing = resolver.lookup(d.module, d.name);
    if (!resolver.resolve(standing, 0)) {
      set.unresolved.push_back(MibNode{s.names.text(d.name), s.names.text(d.module),
                                       d.parent == kNone ? std::string_view() : s.names.text(d.parent)});
      unresolved_defs.push_back(standing);
      continue;
    }
    kept.push_back(Kept{i, standing});
    if (d.augments != kNone) {
      auto [it, fresh] = augments_at.emplace(d.name, augments.size());
      if (fresh) augments.emplace_back(d.name, d.augments);
      else augments[it->second].second = d.augments;
    }
    if (d.kind == MibKind::Row) row_entry(d.name) = Range{d.index_at, d.index_count};
  }

  for (size_t i = 0; i < unresolved_defs.size(); ++i)
    set.unresolved[i].reason = unresolved_reason(resolver, unresolved_defs[i], defs[unresolved_defs[i]]);

  // An augmenting row is indexed like the row it extends. (Whatever has an
  // AUGMENTS clause gets an entry, so what lies below it is a column.)
  for (const auto& [row, base] : augments) {
    Range index = row_of_name[base] == kNone ? Range{} : rows[row_of_name[base]];
    row_entry(row) = index;
  }

  // Numeric order, then names in byte order; equal ones keep reading order.
  std::stable_sort(kept.begin(), kept.end(), [&](const Kept& a, const Kept& b) {
    int order = mib_detail::compare_oids(resolver.oid(a.standing), resolver.oid(b.standing));
    if (order != 0) return order < 0;
    return s.names.text(defs[a.def].name) < s.names.text(defs[b.def].name);
  });

  // Final kinds and indexes: a scalar below a row is a column, a row takes
  // the index its name has in the rows.
  auto final_kind = [&](const Definition& d) {
    if (d.kind == MibKind::Scalar && d.parent != kNone && row_of_name[d.parent] != kNone) return MibKind::Column;
    return d.kind;
  };
  auto index_of = [&](const Definition& d) {
    return d.kind == MibKind::Row ? rows[row_of_name[d.name]] : Range{d.index_at, d.index_count};
  };
  // Each index list goes into the store once, however many objects take
  // it: every row that augments a row takes that row's list.
  std::unordered_map<uint32_t, uint32_t> words_at;  // a list's place among the index ids -> among the words
  size_t index_words = 0;
  for (const Kept& k : kept) {
    Range index = index_of(defs[k.def]);
    if (index.count != 0 && words_at.emplace(index.at, kNone).second) index_words += index.count;
  }
  std::vector<std::string_view>& words = s.store->index_words;
  words.reserve(index_words);  // filled to this size, so the spans below stay valid
  set.objects.reserve(kept.size());
  for (const Kept& k : kept) {
    const Definition& d = defs[k.def];
    Range index = index_of(d);
    size_t first = 0;
    if (index.count != 0) {
      uint32_t& at = words_at[index.at];
      if (at == kNone) {
        at = static_cast<uint32_t>(words.size());
        for (uint32_t w = 0; w < index.count; ++w) words.push_back(s.names.text(s.index_ids[index.at + w]));
      }
      first = at;
    }
    set.objects.push_back(MibObject{
        .name = s.names.text(d.name),
        .module = s.names.text(d.module),
        .oid = resolver.oid(k.standing),
        .syntax = s.attribute(d.syntax),
        .access = s.attribute(d.access),
        .units = s.attribute(d.units),
        .index = std::span<const std::string_view>(words).subspan(first, index.count),
        .description = s.attribute(d.description),
        .kind = final_kind(d),
    });
  }
  set.texts = s.store;
  return set;
}

MibSet parse_mib_modules(const std::vector<MibSource>& sources) {
  MibModulesReader reader;
  for (const MibSource& source : sources) reader.add(source.name, source.text);
  return reader.finish();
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
  std::vector<const MibObject*> out;
  if (names.empty()) {
    out.reserve(set.objects.size());
    for (const MibObject& o : set.objects) out.push_back(&o);
    return out;
  }
  auto first = objects_by_name(set, false);
  if (auto unknown = unknown_names(first, names); !unknown.empty()) return unknown;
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
