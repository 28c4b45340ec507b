// Alloy configuration syntax: the lexer, the parser with its syntax tree,
// the conversion of static values into option values, the printer that
// writes statements back as Alloy text, and the import of a configuration
// into one Layer.
//
// The parser builds no operator tree: every attribute value is either a
// static value (null, bool, number, string, array, object, dotted
// reference) or an Expression holding its exact source text and the
// dotted references it uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "importers/common/listing.h"
#include "spec/import/imported_layers.h"

namespace qm::importers {

// Blocks, arrays, objects, parentheses, call arguments, indexes, prefix
// operators and right operands of "^" nest at most this deep.
inline constexpr size_t kAlloyMaxDepth = 128;

// ---- Lexer ----

enum class AlloyTokenKind { Ident, String, Number, Punct, Eof };

struct AlloyToken {
  AlloyTokenKind kind = AlloyTokenKind::Eof;
  std::string text;  // identifier and number as written, decoded string, operator
  size_t start = 0;
  size_t end = 0;
  bool newline_before = false;  // a line feed lies between this token and the one before
};

struct AlloyComment {
  size_t offset = 0;  // of the "//"
  std::string text;   // after "//", one leading blank and trailing white space removed
};

struct AlloyTokens {
  std::vector<AlloyToken> tokens;  // ends with Eof
  std::vector<AlloyComment> comments;
};

// The payload of every lexer and parser error; the error's message is
// text().
struct AlloySyntaxError {
  std::string message;
  uint32_t line = 1;
  uint32_t column = 1;  // in characters
  std::string text() const;  // "{line}:{column}: {message}"
};

// The position of a byte offset: lines end at line feeds (a carriage
// return belongs to the line it ends), columns count characters.
AlloySyntaxError alloy_error_at(std::string_view source, size_t offset, std::string message);

Result<AlloyTokens> tokenize_alloy(std::string_view source);

// ---- Syntax tree ----

struct AlloyEntry;

struct AlloyExpr {
  enum class Kind { Null, Bool, Number, String, Array, Object, Reference, Expression };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::string text;                          // Number as written, String value, Expression raw
  std::vector<AlloyExpr> elements;           // Array
  std::vector<AlloyEntry> entries;           // Object, source order, duplicates kept
  std::vector<std::string> path;             // Reference
  std::vector<std::vector<std::string>> refs;  // Expression

  static AlloyExpr null();
  static AlloyExpr of_bool(bool b);
  static AlloyExpr number(std::string text);
  static AlloyExpr string(std::string text);
  static AlloyExpr array(std::vector<AlloyExpr> elements);
  static AlloyExpr object(std::vector<AlloyEntry> entries);
  static AlloyExpr reference(std::vector<std::string> path);
  static AlloyExpr expression(std::string raw, std::vector<std::vector<std::string>> refs);
  bool is_scalar() const;
  friend bool operator==(const AlloyExpr&, const AlloyExpr&);
};

struct AlloyEntry {
  std::string key;
  AlloyExpr value;
  friend bool operator==(const AlloyEntry&, const AlloyEntry&) = default;
};

struct AlloyStatement;

struct AlloyBlock {
  std::vector<std::string> comments;
  std::vector<std::string> name;  // dotted name's parts, at least one
  std::vector<AlloyStatement> body;
  std::optional<std::string> label;
};

struct AlloyStatement {
  bool is_block = false;
  std::string name;  // attribute
  AlloyExpr value;   // attribute
  AlloyBlock block;  // block
};

struct AlloyFile {
  std::vector<std::string> comments;  // line comments before the first token
  std::vector<AlloyStatement> body;
};

// Fails with an AlloySyntaxError payload; the message is its text().
Result<AlloyFile> parse_alloy_source(std::string_view source);

// The labelled blocks of the body of the first top-level `declare
// "quillmesh"` block, or of the top level when there is none. The
// pointers refer into `file`.
std::vector<const AlloyBlock*> find_declare_block(const AlloyFile& file);
bool is_alloy_identifier(std::string_view text);
// Appends the references a static value holds, or an Expression's refs.
void collect_alloy_references(const AlloyExpr& expr, std::vector<std::vector<std::string>>& out);

// ---- Lookups ----

// The value of the first attribute of that name directly in the block.
const AlloyExpr* find_alloy_attribute(const AlloyBlock& block, std::string_view name);
std::string alloy_block_name(const AlloyBlock& block);

// ---- Option values ----

// Written component id ("{dotted name}.{label}") to instance key.
using AlloyReferenceTable = std::map<std::string, std::string, std::less<>>;

bool alloy_expr_needs_raw(const AlloyExpr& expr);
bool alloy_statement_needs_raw(const AlloyStatement& statement);
// Numbers become i64, else a finite double, else their text; references
// become {ref = "..."} naming the renamed component.
Json alloy_expr_to_value(const AlloyReferenceTable& table, const AlloyExpr& expr);
// As alloy_expr_to_value, with objects (and arrays holding an object)
// wrapped as {literal = ...}.
Json alloy_attribute_option(const AlloyReferenceTable& table, const AlloyExpr& expr);

// ---- Printer ----

std::string render_alloy_statements(const std::vector<AlloyStatement>& statements);
void write_alloy_statements(std::string& out, const std::vector<AlloyStatement>& statements,
                            size_t depth);
void write_alloy_expr(std::string& out, const AlloyExpr& expr, size_t depth);
std::string alloy_key_text(std::string_view key);
// A double-quoted literal that the lexer reads back as `text`.
std::string quote_alloy_string(std::string_view text);

// ---- Import ----

// A file's text, or a directory's .alloy files joined, converted into one
// Layer, its source the file as typed or "{directory name}.alloy". Syntax
// errors carry a spec::ParseError, layers the spec writer refuses a
// spec::NotToml.
Result<spec::ImportedFile> run_import_alloy_s16(const InputPath& input,
                                                const spec::ImportOptions& options);
Result<spec::ImportedFile> convert_alloy_source(const std::string& source_name,
                                                std::string_view text,
                                                const spec::ImportOptions& options);
std::vector<const AlloyBlock*> select_alloy_components(const std::vector<const AlloyBlock*>& blocks);
std::string sanitize_alloy_label(std::string_view label);

}  // namespace qm::importers
