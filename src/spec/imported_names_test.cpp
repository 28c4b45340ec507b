/*
 * Checks the same naming helpers through this header with fewer cases: sanitizing, layer names
 * derived from source paths, paths inside a folder, renaming of duplicate paths and null
 * stripping.
 */
#include "spec/imported_names.h"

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
  // `_` is kept only when passed as an extra character, and non-ASCII bytes that do not map to
  // letters disappear.
  for (const auto& c : cases) EXPECT_EQ(sanitize_import_id(c.text, c.extra), c.expected) << c.text;
}

TEST(ImportedNames, NamesAndPaths) {
  EXPECT_EQ(imported_file_name("conf.d/Web Server.conf", "telegraf"), "imported-web-server");
  EXPECT_EQ(imported_file_name("a.b.conf", "x"), "imported-a.b");
  EXPECT_EQ(imported_file_name("etc/telegraf.d", "x"), "imported-telegraf");
  // An unusable stem or an empty path falls back to the tool name given second.
  EXPECT_EQ(imported_file_name("etc/..", "vector"), "imported-vector");
  EXPECT_EQ(imported_file_name("", "alloy"), "imported-alloy");
  EXPECT_EQ(imported_file_path("layers/imported//", "imported-web-server"),
            "layers/imported/web-server.toml");
  // Repeated `imported-` prefixes are all removed.
  EXPECT_EQ(imported_file_path("p", "imported-imported-x"), "p/x.toml");
  // Never outside the folder, never a hidden file.
  EXPECT_EQ(imported_file_path("p", imported_file_name("a/.hidden", "x")), "p/hidden.toml");
  EXPECT_EQ(imported_file_path("p", "imported-.."), "p/imported.toml");
  EXPECT_EQ(imported_file_path("p", "imported-"), "p/imported.toml");

  std::vector<std::string> paths = {"p/x.toml", "p/y.toml", "p/x.toml", "p/x.toml"};
  // The second "p/x.toml" becomes "p/x-2.toml", and the third becomes "p/x-2-2.toml" rather than
  // "p/x-3.toml".
  dedupe_imported_paths(paths);
  EXPECT_EQ(paths, (std::vector<std::string>{"p/x.toml", "p/y.toml", "p/x-2.toml", "p/x-2-2.toml"}));
}

TEST(ImportedNames, StripNulls) {
  Json doc = Json::parse(R"({"a":[1,null,2],"b":null,"c":{"d":null},"e":[{"f":null}]})");
  // Here the list entry {"f":null} is expected to become an empty object, and the top-level null
  // "b" disappears entirely.
  EXPECT_EQ(strip_nulls(doc), Json::parse(R"({"a":[1,2],"c":{},"e":[{}]})"));
}

}  // namespace
}  // namespace qm::spec
