/*
 * Checks the import naming helpers against fixed tables and one randomized comparison. Text is
 * lowered and cut down to a file-safe identifier, a source path becomes a layer name with an
 * `imported-` prefix, and that name becomes a path inside a given folder. Duplicate paths get
 * numeric suffixes, TOML parse failures get a line and column, and nulls are stripped from JSON
 * trees. No state is shared between the tests.
 */
#include "spec/import/imported_names.h"

#include <random>
#include <set>

#include <gtest/gtest.h>

namespace qm::spec {
namespace {

TEST(ImportedNames, Sanitize) {
  const struct {
    const char* text;
    const char* extra;
    const char* expected;
  } cases[] = {
      {"My Config", "", "my-config"},   {"--Foo__Bar--", "_", "foo__bar"},
      {"\xc3\x84rger", "", "rger"},     {"___", "", ""},
      {"___", "_", "___"},              {"a.b", ".", "a.b"},
      {"\xe2\x84\xaa" "B", "", "kb"},
  };
  // The second field lists characters kept besides the defaults: `_` survives only when named
  // there, so "___" with no extras becomes empty. Leading and trailing dashes are trimmed. One
  // multi-byte character is dropped, while the other maps to an ASCII letter, as the expected
  // results show.
  for (const auto& c : cases) EXPECT_EQ(sanitize_import_id(c.text, c.extra), c.expected) << c.text;
}

TEST(ImportedNames, NamesAndPaths) {
  // The directory part and the extension are dropped and the stem is sanitized; "telegraf.d" loses
  // ".d" just as a ".conf" name loses its extension.
  EXPECT_EQ(imported_file_name("conf.d/Web Server.conf", "telegraf"), "imported-web-server");
  EXPECT_EQ(imported_file_name("a.b.conf", "x"), "imported-a.b");
  EXPECT_EQ(imported_file_name("etc/telegraf.d", "x"), "imported-telegraf");
  // When the last part leaves no usable stem, as with "..", or the path is empty, the second
  // argument names the layer instead.
  EXPECT_EQ(imported_file_name("etc/..", "vector"), "imported-vector");
  EXPECT_EQ(imported_file_name("", "alloy"), "imported-alloy");
  // Always a valid layer name whose file can be written.
  EXPECT_EQ(imported_file_name("in/a..conf", "x"), "imported-a");
  EXPECT_EQ(imported_file_name("in/a.-.conf", "x"), "imported-a");
  // Dropped multi-byte characters only trigger the fallback when nothing is left: "t" survives
  // here, while the stem at 36 empties and takes the tool name.
  EXPECT_EQ(imported_file_name("in/\xc3\xa9t\xc3\xa9.conf", "telegraf"), "imported-t");
  EXPECT_EQ(imported_file_name("in/\xc3\xa9.conf", "telegraf"), "imported-telegraf");
  // "-._" leaves nothing once the separators at both ends go, so the tool name is used.
  EXPECT_EQ(imported_file_name("in/-._.conf", "vector"), "imported-vector");
  // The stem is cut to 200 bytes. Here the cut lands on letters; at 39, 199 letters plus "-w" cut
  // to 200 ends in a dash, which is then trimmed to 199.
  EXPECT_EQ(imported_file_name("in/" + std::string(250, 'v') + ".conf", "x"), "imported-" + std::string(200, 'v'));
  EXPECT_EQ(imported_file_name("in/" + std::string(199, 'v') + "-w.conf", "x"), "imported-" + std::string(199, 'v'));
  // A leading dot is removed so the file is never hidden, while an inner dot stays.
  EXPECT_EQ(imported_file_name("in/.a.b.conf", "x"), "imported-a.b");
  // Trailing slashes on the folder collapse to one separator.
  EXPECT_EQ(imported_file_path("layers/imported//", "imported-web-server"),
            "layers/imported/web-server.toml");
  // Every leading `imported-` is removed, a repeated one included.
  EXPECT_EQ(imported_file_path("p", "imported-imported-x"), "p/x.toml");
  // Never outside the folder, never a hidden file.
  EXPECT_EQ(imported_file_path("p", imported_file_name("a/.hidden", "x")), "p/hidden.toml");
  // A name that is ".." or empty after the prefix goes becomes "imported", so the path stays
  // inside the folder.
  EXPECT_EQ(imported_file_path("p", "imported-.."), "p/imported.toml");
  EXPECT_EQ(imported_file_path("p", "imported-"), "p/imported.toml");

  std::vector<std::string> paths = {"p/x.toml", "p/y.toml", "p/x.toml", "p/x.toml"};
  // A later duplicate gets "-2" before the extension. The third copy becomes "x-2-2", not "x-3".
  dedupe_imported_paths(paths);
  EXPECT_EQ(paths, (std::vector<std::string>{"p/x.toml", "p/y.toml", "p/x-2.toml", "p/x-2-2.toml"}));
}

// The remembered suffixes give what a search from 2 every time would give,
// with names that look like suffixed forms taken in between.
TEST(ImportedNames, SuffixedNamesAsASearchFromTwo) {
  // The constructor's argument is the separator between name and number.
  SuffixedNames names("-");
  std::set<std::string> naive;
  std::mt19937 rng(5);
  // The pool mixes plain names with ones already shaped like suffixed forms, so remembered
  // suffixes must skip numbers that were taken directly.
  const char* pool[] = {"a", "a-2", "a-3", "a-2-2", "b", "a-10", "b-2"};
  for (int i = 0; i < 400; ++i) {
    std::string name = pool[rng() % std::size(pool)];
    std::string expected = name;
    // The reference: the bare name, then name-2, name-3 and so on, until one is not yet handed
    // out.
    for (int n = 2; naive.count(expected); ++n) expected = name + "-" + std::to_string(n);
    naive.insert(expected);
    // The fixed seed makes the draws repeatable, and the streamed index names the draw that
    // diverged.
    ASSERT_EQ(names.take(name), expected) << i;
  }
  SuffixedNames under("_");
  EXPECT_EQ(under.take("x"), "x");
  EXPECT_EQ(under.take("x"), "x_2");
}

TEST(ImportedNames, TomlErrorLocation) {
  const std::string text = "a = 1\nb = 2\n\xc3\xa9\xc3\xa9x = =\n";
  const struct {
    std::optional<size_t> offset;
    std::optional<uint32_t> line;
    const char* expected;
  } cases[] = {
      {0, 1, "t.conf: not valid TOML at line 1, column 1: bad"},
      {6, 2, "t.conf: not valid TOML at line 2, column 1: bad"},
      {18, 3, "t.conf: not valid TOML at line 3, column 5: bad"},
      {999, 4, "t.conf: not valid TOML at line 4, column 1: bad"},
      {std::nullopt, std::nullopt, "t.conf: not valid TOML: bad"},
  };
  for (const auto& c : cases) {
    ParseError e = toml_error_at("t.conf", text, "  bad\n", c.offset);
    EXPECT_EQ(e.message, c.expected);
    EXPECT_EQ(e.line, c.line);
  }
}

TEST(ImportedNames, StripNulls) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {R"({"a":[1,null,2],"b":null,"c":{"d":null}})", R"({"a":[1,2],"c":{}})"},
      // A list entry that only names something keeps its name.
      {R"({"e":[{"f":null},{"g":null,"h":1},{"i":{"j":null}}]})",
       R"({"e":[{"f":{}},{"h":1},{"i":{}}]})"},
      {R"([[null],[{"k":null}]])", R"([[],[{"k":{}}]])"},
  };
  // Nulls in lists are removed, and keys holding null are dropped. A list entry emptied this way
  // keeps its key with an empty object instead, so {"f":null} becomes {"f":{}}.
  for (const auto& c : cases) EXPECT_EQ(strip_nulls(Json::parse(c.in)), Json::parse(c.out)) << c.in;
}

}  // namespace
}  // namespace qm::spec
