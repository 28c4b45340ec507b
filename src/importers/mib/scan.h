// The reading half as the assembling half uses it: each definition seen
// through views into its file's text and tokens, handed over while they
// live, so that nothing of a file is copied that the set does not keep.
// Internal to the MIB reader.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "importers/mib/mib.h"

namespace qm::mib_detail {

// Tokens of `text` into `tokens`, which is emptied first and keeps its room.
void lex_mib_text_into(std::string_view text, std::vector<MibToken>& tokens);

// One definition as the scan meets it. Every view is valid during the call
// that hands it over and no longer.
struct DefinitionSight {
  std::string_view module;
  std::string_view name;
  std::string_view macro;  // static text
  std::span<const MibToken> clauses;
  std::optional<std::string_view> parent;
  std::span<const uint32_t> sub_ids;
  bool oversized = false;
};

struct ScanHandlers {
  std::function<void(std::string_view module)> module;
  std::function<void(const DefinitionSight&)> definition;
};

// The definition scan of one file over the tokens of `text` (lexed into
// `tokens`); the stop, when it had to give up.
std::optional<MibReadStop> scan_mib_definitions(std::string_view file, std::string_view text,
                                                std::vector<MibToken>& tokens, const ScanHandlers& handlers);

// What the clauses of a definition give, without copies: the syntax and
// the description are written into texts that keep their room from one
// definition to the next, the rest are views into the clauses.
struct ClauseSight {
  bool want_description = true;  // false: the description is left unread
  bool has_syntax = false;
  std::string syntax;
  std::optional<std::string_view> access;
  std::optional<std::string_view> units;
  bool has_description = false;
  std::string description;
  std::span<const MibToken> index;     // the INDEX clause; see is_index_word
  std::span<const MibToken> augments;  // the AUGMENTS clause
  MibKind kind = MibKind::Node;
};
void read_clause_sight(std::span<const MibToken> clauses, std::string_view macro, ClauseSight& out);

// Whether a token of an INDEX or AUGMENTS clause names an object.
inline bool is_index_word(const MibToken& t) { return t.kind == MibToken::Kind::Word && t.text != "IMPLIED"; }

}  // namespace qm::mib_detail
