// SNMP MIB modules: a tolerant reader of the SMI notation (SMIv1 and SMIv2
// macros) that finds the named objects of a module, resolves their numeric
// object identifiers across files and the SNMPv2-SMI roots, and answers
// with object records or the Telegraf SNMP input options that poll them.
//
// Reading never fails: a MIB set from the field is full of vendor quirks,
// and one odd construct must not cost the user every other object. What
// the reader cannot use it skips; what it loses (definitions left without
// an identifier, the rest of a file it had to give up on) comes back as
// notes the command prints.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.h"

namespace qm {

// One input file: its path as given (the module name of definitions that
// come before any module header) and its text as valid UTF-8.
struct MibSource {
  std::string name;
  std::string text;
};

// One token. Its text points into the text that was lexed (or at a
// constant), which must outlive it: a MIB set of megabytes makes a million
// tokens, and copying each one's text cost more than all the rest.
struct MibToken {
  enum class Kind : uint8_t {
    Word,    // identifier, keyword or number; "''" for a hex or binary string
    Text,    // a double-quoted string's content
    Symbol,  // "::=", "..", or one of ( ) , ; [ ] { } |
  };
  Kind kind = Kind::Word;
  uint32_t line = 1;  // where the token starts, for the notes on lost text
  std::string_view text;

  bool is_word(std::string_view t) const { return kind == Kind::Word && text == t; }
  bool is_symbol(std::string_view t) const { return kind == Kind::Symbol && text == t; }
  friend bool operator==(const MibToken& a, const MibToken& b) {
    return a.kind == b.kind && a.text == b.text;
  }
};

enum class MibKind : uint8_t { Node, Scalar, Table, Row, Column, Notification, Conformance };

// One definition; its clauses point into the file's text like its tokens.
struct MibDefinition {
  std::string module;
  std::string name;
  std::vector<uint32_t> sub_ids;
  std::vector<MibToken> clauses;
  std::optional<std::string> parent;
  std::string_view macro;  // one of the macro labels; static text
  // A sub-identifier did not fit in 32 bits: the identifier cannot be told.
  bool oversized = false;
};

// What the definition scan of one file gave up on, if anything.
struct MibReadStop {
  std::string file;
  uint32_t line = 0;
  std::string what;  // "IMPORTS" or the macro label
};

// The attributes of an object that its clauses give.
struct MibClauses {
  std::optional<std::string> syntax;
  std::optional<std::string> access;
  std::optional<std::string> units;
  std::optional<std::string> description;
  std::vector<std::string> index;
  std::vector<std::string> augments;
  MibKind kind = MibKind::Node;
};

// An optional text in the room of a view: absent when it points nowhere.
// As std::optional, each of the four such texts of an object would take a
// flag and its padding more.
class MibText {
 public:
  MibText() = default;
  MibText(std::nullopt_t) {}
  // Present, also when empty.
  MibText(std::string_view text) : text_(text.data() ? text : std::string_view("")) {}
  MibText(const char* text) : MibText(std::string_view(text)) {}

  explicit operator bool() const { return text_.data() != nullptr; }
  std::string_view operator*() const { return text_; }
  const std::string_view* operator->() const { return &text_; }
  std::string_view value_or(std::string_view absent) const { return *this ? text_ : absent; }
  friend bool operator==(const MibText& a, std::string_view b) { return a && a.text_ == b; }

 private:
  std::string_view text_;
};

// The texts of objects and notes are views into texts their set keeps:
// a set of a thousand modules has hundreds of thousands of objects, and a
// string of their own for each name, identifier and syntax cost more time
// and memory than reading the modules.
struct MibObject {
  std::string_view name;
  std::string_view module;
  std::string_view oid;
  MibText syntax;
  MibText access;
  MibText units;
  std::span<const std::string_view> index;
  MibText description;
  MibKind kind = MibKind::Node;
};

// A definition whose identifier could not be resolved.
struct MibNode {
  enum class Reason : uint8_t {
    ParentUndefined,   // no file and no root defines the parent
    ParentUnresolved,  // the parent is defined but has no identifier itself
    TooDeep,           // reached through a chain longer than resolution follows
    Oversized,         // a sub-identifier above 4294967295
    TooLong,           // more sub-identifiers than an identifier may have
  };
  std::string_view name;
  std::string_view module;
  std::string_view parent;  // empty when the value had no parent name
  Reason reason = Reason::ParentUndefined;
};

struct MibSet {
  std::vector<std::string> modules;
  std::vector<MibObject> objects;  // in numeric identifier order
  std::vector<MibNode> unresolved;  // in reading order
  std::vector<MibReadStop> stops;   // in reading order
  // What the objects and notes point into; copies of the set share it.
  std::shared_ptr<const void> texts;
};

// The 21 clause keywords and the 21 built-in roots (name, identifier).
extern const std::vector<std::string_view> MIB_CLAUSE_KEYWORDS;
struct MibRoot {
  std::string_view name;
  std::string_view oid;
};
extern const std::vector<MibRoot> MIB_ROOTS;

// How far resolution follows parents from the name it starts at. A parent
// resolved before is not followed again, so a chain read parent first
// resolves at any length, within kMibMaxSubIds.
inline constexpr int kMibMaxDepth = 64;
// How many sub-identifiers an identifier may have (SMI allows no more).
inline constexpr size_t kMibMaxSubIds = 128;

// Tokens that point into `text`.
std::vector<MibToken> lex_mib_text(std::string_view text);
// The definitions of one file (pointing into source.text); every module header's name is appended to
// `modules`, and a stop is recorded when the scan had to give up.
std::vector<MibDefinition> read_mib_definitions(const MibSource& source, std::vector<std::string>& modules,
                                                std::optional<MibReadStop>* stop = nullptr);
// A source that dies with the call would leave the clauses pointing nowhere.
std::vector<MibDefinition> read_mib_definitions(MibSource&& source, std::vector<std::string>& modules,
                                                std::optional<MibReadStop>* stop = nullptr) = delete;
// The tokens of a clause (a view into `clauses`); none when absent.
std::optional<std::span<const MibToken>> find_mib_clause(std::span<const MibToken> clauses,
                                                        std::string_view keyword);
MibClauses read_mib_clauses(const MibDefinition& definition);

MibSet parse_mib_modules(const std::vector<MibSource>& sources);

// parse_mib_modules one file at a time: the set keeps what it needs of a
// file and nothing points into its text, so a set of many files never
// holds all their texts at once. add() in the order of the files.
class MibModulesReader {
 public:
  // Without descriptions the objects have none: what does not print them
  // (the object table, the Telegraf options) saves collapsing and keeping
  // the longest text of nearly every definition.
  explicit MibModulesReader(bool descriptions = true);
  ~MibModulesReader();
  MibModulesReader(const MibModulesReader&) = delete;
  MibModulesReader& operator=(const MibModulesReader&) = delete;

  void add(std::string_view name, std::string_view text);
  MibSet finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The objects of the set under the given names (all for none), in set
// order, or the names no object has.
using MibSelection = std::variant<std::vector<const MibObject*>, std::vector<std::string>>;
MibSelection select_mib_objects(const MibSet& set, const std::vector<std::string>& names);
std::string fmt_unknown_mib_objects(const std::vector<std::string>& unknown);

// The options text, or the names no object has.
using MibOptions = std::variant<std::string, std::vector<std::string>>;
MibOptions print_snmp_options(const MibSet& set, const std::vector<std::string>& names,
                              std::string_view instance_key);
void write_snmp_field(std::string& out, std::string_view header, const MibObject& object, bool scalar,
                      bool column);
// A JSON string literal, also valid as a TOML basic string.
std::string quote_json_string(std::string_view text);

std::string_view serialize_mib_kind(MibKind kind);
Json serialize_mib_object(const MibObject& object);
Json serialize_mib_node(const MibNode& node);

// The line the command prints for an unresolved definition or a stop.
std::string mib_unresolved_note(const MibNode& node);
std::string mib_stop_note(const MibReadStop& stop);

}  // namespace qm
