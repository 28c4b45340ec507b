/*
 * Tests the public MIB reader: the lexer, the definition reader with its module list and optional
 * stop report, the clause finder and the attribute reader. Most tests are tables of input and
 * expected output, and `describe` turns tokens into one string so expectations read as text.
 * `only_definition` reads a whole text as one file, while `defined_by` builds a definition by hand
 * so the clause tests skip the definition reader.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "importers/mib/mib.h"

namespace qm {
namespace {

// Tokens in one line: words and symbols as written, texts in «».
std::string describe(const std::vector<MibToken>& tokens) {
  // Words and symbols are joined by single spaces, so an empty token list gives "" and lex output
  // can be compared whole; the «» marks keep a string token "a b" apart from two words a and b.
  std::vector<std::string> parts;
  for (const MibToken& t : tokens)
    parts.push_back(t.kind == MibToken::Kind::Text ? "«" + std::string(t.text) + "»" : std::string(t.text));
  return fmt::format("{}", fmt::join(parts, " "));
}

TEST(MibLexer, TokensCharacterByCharacter) {
  // Each case pairs an input with its described tokens; an empty `tokens` means the lexer yields
  // nothing, as with "-- a ---- b", whose second pair of hyphens opens a new comment that runs to
  // the end.
  struct Case {
    std::string text;
    std::string tokens;
  } cases[] = {
      // Comments end at a line feed or at the next pair of hyphens.
      {"-- a -- b", "b"},
      {"-- a ---- b", ""},
      {"----word", "word"},
      {"x -- c\r\ny", "x y"},
      {"ifIndex--comment\nz", "ifIndex z"},
      {"x---y\nz", "x z"},
      // Hex and binary strings become one placeholder; the radix letter goes.
      {"DEFVAL { 'FF'H }", "DEFVAL { '' }"},
      {"{ '0101'B)", "{ '' )"},
      {"{ 'FF", "{ ''"},
      {"'ab'\xC3\xA9x", "'' x"},
      // Words keep single hyphens, even a trailing one; signed numbers.
      {"mib-2 IF-MIB a- b x-5", "mib-2 IF-MIB a- b x-5"},
      {"(-2147483648..2147483647)", "( -2147483648 .. 2147483647 )"},
      {"x - 5 -y", "x 5 y"},
      {"a::=b...c 1.3", "a ::= b .. c 1 3"},
      {"[a|b];", "[ a | b ] ;"},
      {"= < > * + / ! # & : \x01 x", "x"},
      // Strings keep spaces and line breaks, know no escapes, may stay open.
      {"\"two  spaces\nline\"", "«two  spaces\nline»"},
      {"\"a\"\"b\"", "«a» «b»"},
      {"x \"open", "x «open»"},
      // Unicode letters and numbers make words; Unicode blanks separate.
      {"\xC3\xBCn\xC3\xAF\xC2\xA0\xD9\xA3x\xE2\x80\xA8y", "\xC3\xBCn\xC3\xAF \xD9\xA3x y"},
      {"a\xE2\x80\x83z", "a z"},
  };
  // The input is streamed after each failure so a broken case can be found among the many.
  for (const Case& c : cases) EXPECT_EQ(describe(lex_mib_text(c.text)), c.tokens) << c.text;
}

TEST(MibLexer, LinesAndInvalidBytes) {
  // Token lines count line feeds, including those inside strings and comments; the invalid bytes
  // after b are dropped without ending the text.
  std::vector<MibToken> tokens = lex_mib_text("a\n\"x\ny\"\n-- c\nb\xFF\xFE c");
  ASSERT_EQ(describe(tokens), "a «x\ny» b c");
  EXPECT_EQ(tokens[0].line, 1u);
  EXPECT_EQ(tokens[1].line, 2u);
  EXPECT_EQ(tokens[2].line, 5u);
}

// Reads `text` as a file named t.mib and expects exactly one definition; on none it returns an
// empty definition so the caller's checks fail instead of reading past an empty vector.
MibDefinition only_definition(const std::string& text) {
  std::vector<std::string> modules;
  MibSource source{"t.mib", text};
  std::vector<MibDefinition> defs = read_mib_definitions(source, modules);
  EXPECT_EQ(defs.size(), 1u) << text;
  return defs.empty() ? MibDefinition{} : defs.front();
}

// Definitions before the first DEFINITIONS header take the file path as module; IMPORTS, SEQUENCE
// and TEXTUAL-CONVENTION types, MACRO bodies, an assignment without ::= and one whose value is not
// braced all give no definition, as the expected list shows.
TEST(MibDefinitions, ModulesAndWhatMakesADefinition) {
  std::vector<std::string> modules;
  MibSource source{
      "dir/t.mib",
       "early OBJECT IDENTIFIER ::= { iso 9 }\n"
       "A-MIB DEFINITIONS ::= BEGIN\n"
       "IMPORTS mib-2, OBJECT-TYPE FROM SNMPv2-SMI;\n"
       "IfEntry ::= SEQUENCE { ifIndex InterfaceIndex }\n"
       "DisplayString ::= TEXTUAL-CONVENTION STATUS current SYNTAX OCTET STRING\n"
       "OBJECT-TYPE MACRO ::= BEGIN END\n"
       "x OBJECT IDENTIFIER { 1 }\n"
       "y OBJECT IDENTIFIER ::= 5\n"
       "a OBJECT IDENTIFIER ::= { mib-2 1 }\n"
       "END\n"
       "B-MIB DEFINITIONS ::= BEGIN\n"
       "b OBJECT-IDENTITY STATUS current DESCRIPTION \"d\" ::= { a 2 }\n"
       "c NOTIFICATION-TYPE OBJECTS { b } ::= { b 0 1 }\n"
       "END\n"};
  auto defs = read_mib_definitions(source, modules);
  // Modules are reported in the order their headers appear.
  EXPECT_EQ(modules, (std::vector<std::string>{"A-MIB", "B-MIB"}));
  std::vector<std::string> seen;
  // module/name/macro in one string compares the whole set at once.
  for (const MibDefinition& d : defs) seen.push_back(fmt::format("{}/{}/{}", d.module, d.name, d.macro));
  EXPECT_EQ(seen, (std::vector<std::string>{"dir/t.mib/early/OBJECT IDENTIFIER", "A-MIB/a/OBJECT IDENTIFIER",
                                            "B-MIB/b/OBJECT-IDENTITY", "B-MIB/c/NOTIFICATION-TYPE"}));
  // An OBJECT IDENTIFIER assignment has nothing between macro and ::=, so no clauses.
  EXPECT_TRUE(defs[1].clauses.empty());
  // Clauses are the tokens between the macro name and ::=.
  EXPECT_EQ(describe(defs[2].clauses), "STATUS current DESCRIPTION «d»");
}

// Per the cases, a leading bare word becomes the parent, and iso(1) in the lead also names the
// parent with its number dropped; later name(number) pairs give their number, leading zeros go
// (007 is 7), 4294967295 is the largest sub-identifier kept, and strings, commas, names with
// non-numeric parentheses and a missing closing brace are passed over.
TEST(MibDefinitions, ObjectIdentifierValues) {
  struct Case {
    std::string value;
    std::optional<std::string> parent;
    std::vector<uint32_t> sub_ids;
    bool oversized;
  } cases[] = {
      {"{ ifEntry 1 }", "ifEntry", {1}, false},
      {"{ iso(1) org(3) dod(6) internet(1) 4 }", "iso", {3, 6, 1, 4}, false},
      {"{ 1 3 6 1 }", std::nullopt, {1, 3, 6, 1}, false},
      {"{ someNode(5) 2 }", std::nullopt, {5, 2}, false},
      {"{ }", std::nullopt, {}, false},
      {"{ a 007 b 4294967295 }", "a", {7, 4294967295u}, false},
      {"{ a foo(bar) 3 }", "a", {3}, false},
      {"{ a \"t\" , 3", "a", {3}, false},
      // Too large to be a sub-identifier: the identifier cannot be told.
      {"{ a 4294967296 }", "a", {0}, true},
      {"{ a foo(4294967296) 3 }", "a", {3}, true},
  };
  // Each value is read as the whole right-hand side of one definition named x.
  for (const Case& c : cases) {
    MibDefinition d = only_definition("x OBJECT IDENTIFIER ::= " + c.value);
    EXPECT_EQ(d.parent, c.parent) << c.value;
    EXPECT_EQ(d.sub_ids, c.sub_ids) << c.value;
    EXPECT_EQ(d.oversized, c.oversized) << c.value;
  }
}

// A stop gives the line and the word where reading gave up; definitions read before it are kept,
// and an unclosed last brace ends reading without a stop.
TEST(MibDefinitions, WhereReadingStops) {
  struct Case {
    std::string text;
    size_t definitions;
    std::optional<std::string> stop;  // "line what"
  } cases[] = {
      {"a OBJECT IDENTIFIER ::= { iso 1 }\nIMPORTS x FROM Y\nb OBJECT IDENTIFIER ::= { iso 2 }", 1,
       "2 IMPORTS"},
      {"a OBJECT IDENTIFIER ::= { iso 1 }\n\nb OBJECT-TYPE SYNTAX Integer32\nX DEFINITIONS", 1,
       "3 OBJECT-TYPE"},
      {"a OBJECT IDENTIFIER ::= { iso 1 }\nb OBJECT-TYPE ::= { a 2 ", 2, std::nullopt},
  };
  for (const Case& c : cases) {
    std::vector<std::string> modules;
    std::optional<MibReadStop> stop;
    MibSource source{"f.mib", c.text};
    // Passing the address of `stop` asks the reader to report where it gave up.
    auto defs = read_mib_definitions(source, modules, &stop);
    EXPECT_EQ(defs.size(), c.definitions) << c.text;
    // None of these texts reaches a DEFINITIONS header before reading ends, so no module is
    // listed.
    EXPECT_TRUE(modules.empty()) << c.text;
    std::optional<std::string> got;
    if (stop) got = fmt::format("{} {}", stop->line, stop->what);
    EXPECT_EQ(got, c.stop) << c.text;
  }
}

// A definition named x built without the definition reader, so clause reading can be tested on any
// token run.
MibDefinition defined_by(std::string_view macro, std::string_view clauses) {
  MibDefinition d;
  d.name = "x";
  d.macro = macro;
  d.clauses = lex_mib_text(clauses);
  return d;
}

// A clause runs from after its keyword to the next keyword at brace and parenthesis depth 0;
// INDEX's braces keep the ACCESS inside them from ending it.
TEST(MibClauses, FindClause) {
  std::vector<MibToken> tokens = lex_mib_text(
      "SYNTAX INTEGER { up(1) } INDEX { ACCESS, IMPLIED b } STATUS current ) DESCRIPTION x DEFVAL");
  // The span is copied into a vector because `describe` takes one.
  auto text_of = [&](std::string_view keyword) -> std::optional<std::string> {
    auto clause = find_mib_clause(tokens, keyword);
    if (!clause) return std::nullopt;
    return describe({clause->begin(), clause->end()});
  };
  EXPECT_EQ(text_of("SYNTAX"), "INTEGER { up ( 1 ) }");
  EXPECT_EQ(text_of("INDEX"), "{ ACCESS , IMPLIED b }");
  // Once below depth 0 no keyword ends the clause.
  EXPECT_EQ(text_of("STATUS"), "current ) DESCRIPTION x DEFVAL");
  // A keyword at the end gives an empty clause, an absent one gives nothing.
  EXPECT_EQ(text_of("DEFVAL"), "");
  EXPECT_EQ(text_of("UNITS"), std::nullopt);
  // A keyword inside a clause is found too.
  EXPECT_EQ(text_of("ACCESS"), ", IMPLIED b } STATUS current ) DESCRIPTION x DEFVAL");
}

// Syntax is rendered back as source-like text (parentheses and .. unspaced, strings quoted); the
// description has its whitespace runs folded to one space and trimmed; UNITS and DESCRIPTION count
// only as strings; MAX-ACCESS wins over ACCESS, MIN-ACCESS never counts; INDEX drops IMPLIED and
// strings.
TEST(MibClauses, Attributes) {
  struct Case {
    std::string clauses;
    // Unset fields default to absent or empty, so each case names only what it expects to find.
    std::optional<std::string> syntax = {}, access = {}, units = {}, description = {};
    std::vector<std::string> index = {}, augments = {};
  } cases[] = {
      {.clauses = "SYNTAX DisplayString (SIZE (0..255)) MAX-ACCESS read-only STATUS current DESCRIPTION "
                  "\"A  textual\n     description \"",
       .syntax = "DisplayString (SIZE (0..255))",
       .access = "read-only",
       .description = "A textual description"},
      {.clauses = "SYNTAX OCTET STRING (SIZE (0..255))", .syntax = "OCTET STRING (SIZE (0..255))"},
      {.clauses = "SYNTAX INTEGER { up(1), down(2), testing(3) }",
       .syntax = "INTEGER { up(1), down(2), testing(3) }"},
      {.clauses = "SYNTAX Integer32 (-2147483648..2147483647)", .syntax = "Integer32 (-2147483648..2147483647)"},
      {.clauses = "SYNTAX SEQUENCE OF IfEntry", .syntax = "SEQUENCE OF IfEntry"},
      {.clauses = "SYNTAX BITS { a(0) } DEFVAL { \"x y\" }", .syntax = "BITS { a(0) }"},
      {.clauses = "SYNTAX Foo \"q\" (1 | 2)", .syntax = "Foo \"q\" (1 | 2)"},
      {.clauses = "SYNTAX", .syntax = ""},
      // The first token belongs to the clause; an empty MAX-ACCESS still
      // keeps ACCESS from counting.
      {.clauses = "ACCESS read-only SYNTAX MAX-ACCESS", .syntax = "MAX-ACCESS"},
      {.clauses = "MAX-ACCESS read-only ACCESS read-write", .access = "read-only"},
      {.clauses = "ACCESS read-write MIN-ACCESS read-only", .access = "read-write"},
      {.clauses = "MAX-ACCESS { x } ACCESS read-write"},
      {.clauses = "UNITS \"seconds\" DESCRIPTION word", .units = "seconds"},
      {.clauses = "UNITS seconds DESCRIPTION \"\"", .description = ""},
      {.clauses = "INDEX { IMPLIED ifName, \"t\", ifIndex } AUGMENTS { ifEntry }",
       .index = {"ifName", "ifIndex"},
       .augments = {"ifEntry"}},
  };
  for (const Case& c : cases) {
    // Every case is read as an OBJECT-TYPE, the macro whose clauses carry all six attributes.
    MibClauses got = read_mib_clauses(defined_by("OBJECT-TYPE", c.clauses));
    EXPECT_EQ(got.syntax, c.syntax) << c.clauses;
    EXPECT_EQ(got.access, c.access) << c.clauses;
    EXPECT_EQ(got.units, c.units) << c.clauses;
    EXPECT_EQ(got.description, c.description) << c.clauses;
    EXPECT_EQ(got.index, c.index) << c.clauses;
    EXPECT_EQ(got.augments, c.augments) << c.clauses;
  }
}

// The macro decides the kind first: an OBJECT-IDENTITY with a SEQUENCE OF syntax stays a Node. For
// OBJECT-TYPE, SYNTAX SEQUENCE followed by any token is a Table even with INDEX, then INDEX or
// AUGMENTS makes a Row, and anything else, even a lone SEQUENCE, a Scalar.
TEST(MibClauses, FirstKind) {
  struct Case {
    std::string_view macro;
    std::string clauses;
    MibKind kind;
  } cases[] = {
      {"OBJECT IDENTIFIER", "", MibKind::Node},
      {"MODULE-IDENTITY", "LAST-UPDATED \"x\"", MibKind::Node},
      {"OBJECT-IDENTITY", "SYNTAX SEQUENCE OF X", MibKind::Node},
      {"TRAP-TYPE", "ENTERPRISE x", MibKind::Notification},
      {"NOTIFICATION-TYPE", "", MibKind::Notification},
      {"OBJECT-GROUP", "", MibKind::Conformance},
      {"NOTIFICATION-GROUP", "", MibKind::Conformance},
      {"MODULE-COMPLIANCE", "", MibKind::Conformance},
      {"AGENT-CAPABILITIES", "", MibKind::Conformance},
      {"OBJECT-TYPE", "SYNTAX SEQUENCE OF IfEntry", MibKind::Table},
      {"OBJECT-TYPE", "SYNTAX SEQUENCE OFX INDEX { a }", MibKind::Table},
      {"OBJECT-TYPE", "SYNTAX IfEntry INDEX { ifIndex }", MibKind::Row},
      {"OBJECT-TYPE", "SYNTAX XEntry AUGMENTS { ifEntry }", MibKind::Row},
      {"OBJECT-TYPE", "SYNTAX SEQUENCE", MibKind::Scalar},
      {"OBJECT-TYPE", "", MibKind::Scalar},
  };
  for (const Case& c : cases) {
    // Only the kind is compared; the macro and clauses are streamed so a failure names its case.
    EXPECT_EQ(read_mib_clauses(defined_by(c.macro, c.clauses)).kind, c.kind) << c.macro << " " << c.clauses;
  }
}

}  // namespace
}  // namespace qm
