#include "importers/common/listing.h"

#include <gtest/gtest.h>
#include "base/os/path.h"
#include "support/platform.h"
#include "support/temp_dir.h"

namespace qm::importers {
namespace {

namespace fs = std::filesystem;

TEST(Listing, NamesStemsAndExtensions) {
  const struct {
    const char* name;
    const char* stem;
    const char* extension;  // nullptr: none
  } cases[] = {
      {"vector.yaml", "vector", "yaml"}, {"a.b.conf", "a.b", "conf"}, {".hidden", ".hidden", nullptr},
      {"..x", ".", "x"},                 {"noext", "noext", nullptr},  {"trail.", "trail", ""},
      {"UP.YML", "UP", "YML"},           {"", "", nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(file_stem(c.name), c.stem) << c.name;
    auto ext = file_extension(c.name);
    EXPECT_EQ(ext.has_value(), c.extension != nullptr) << c.name;
    if (ext && c.extension) {
      EXPECT_EQ(*ext, c.extension) << c.name;
    }
  }
  EXPECT_EQ(shown_name("x/y/."), "y");
  EXPECT_EQ(shown_name("x/y/"), "y");
  EXPECT_EQ(shown_name("x/y.d"), "y.d");
  EXPECT_EQ(shown_name(path_from_utf8("x/bad\xff.yml")), "bad\xef\xbf\xbd.yml");
  EXPECT_EQ(shown_name("/"), "");
  // A backslash separates parts on Windows, as "/" does; elsewhere it is
  // part of the name.
  EXPECT_EQ(shown_name(path_from_utf8("tg\\x.conf")), kShownSeparator == '\\' ? "x.conf" : "tg\\x.conf");
  EXPECT_EQ(shown_name("."), path_to_utf8(fs::current_path().filename()));
  EXPECT_EQ(shown_name("x/.."), path_to_utf8(fs::current_path().filename()));
}

// What an import shows of a path given to it (an Alloy layer's source,
// messages about local files) is the path as typed, whatever directory it
// was joined to for reading, with the platform's own separators (on
// Windows every "/" below reads "\\").
TEST(Listing, InputPathsShowTheTypedPath) {
  const struct {
    const char* typed;
    const char* relative;
    const char* shown;
  } cases[] = {
      {"hostA/telegraf.conf", "", "hostA/telegraf.conf"},
      {"hostA//", "telegraf.d/inputs.conf", "hostA/telegraf.d/inputs.conf"},
      {"../in/c.alloy", "", "../in/c.alloy"},
      {"./a.conf", "", "./a.conf"},
      {".", "x.conf", "x.conf"},
      {"./", "x.conf", "x.conf"},
      {"/", "x.conf", "/x.conf"},
      {"/etc/telegraf", "x.conf", "/etc/telegraf/x.conf"},
      // A backslash separates parts on Windows only; elsewhere it is part
      // of the name.
      {"a\\b/", "c/d.conf", "a\\b/c/d.conf"},
  };
  for (const auto& c : cases) {
    InputPath input(path_from_utf8(c.typed), fs::path("/somewhere/else") / path_from_utf8(c.typed));
    EXPECT_EQ(input.shown(c.relative), test::shown_path(path_from_utf8(c.shown))) << c.typed << " " << c.relative;
  }

  // A name that is no Unicode text shows U+FFFD in its place: bytes that
  // are not UTF-8, or on Windows, where names are UTF-16, an unpaired
  // surrogate.
#ifdef _WIN32
  const fs::path bad(L"bad\xD800");
#else
  const fs::path bad("bad\xff");
#endif
  EXPECT_EQ(InputPath(bad).shown(), "bad\xef\xbf\xbd");
  EXPECT_EQ(InputPath(bad).shown("x.conf"), test::shown_path(path_from_utf8("bad\xef\xbf\xbd/x.conf")));
}

TEST(Listing, RegularFilesOfOneLevelInByteOrder) {
  test::TempDir dir;
  for (const char* name : {"b.yml", "a.yaml", "B.toml", "a", "sub/inner.yml", ".hidden.yml", "\xff.yml"})
    dir.write(name, "x");
  test::make_link(dir.path() / "a", dir.path() / "link-to-a");
  test::make_link(dir.path() / "missing", dir.path() / "dangling");
  test::make_link(dir.path() / "sub", dir.path() / "link-to-dir");

  auto listed = list_regular_files(dir.path());
  ASSERT_TRUE(listed.ok()) << listed.error().chain();
  std::vector<std::string> names;
  for (const ListedFile& f : *listed) {
    names.push_back(f.name);
    EXPECT_TRUE(fs::exists(f.path)) << f.name;  // opened by its own bytes
  }
  EXPECT_EQ(names, (std::vector<std::string>{".hidden.yml", "B.toml", "a", "a.yaml", "b.yml",
                                             "link-to-a", "\xef\xbf\xbd.yml"}));

  auto missing = list_regular_files(dir.path() / "nope");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().chain(),
            "reading " + test::shown_path(dir.path() / "nope") + ": No such file or directory (os error 2)");
}

TEST(Listing, TextFilesMustBeUtf8) {
  test::TempDir dir;
  auto good = read_text_file(dir.write("good.yml", "a: \xc3\xa9\n"));
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, "a: \xc3\xa9\n");
  fs::path bad = dir.write("bad.yml", "a: \xff\n");
  EXPECT_EQ(read_text_file(bad).error().chain(),
            "reading " + test::shown_path(bad) + ": the file is not valid UTF-8");
  EXPECT_EQ(read_text_file(dir.path() / "none").error().chain(),
            "reading " + test::shown_path(dir.path() / "none") + ": " + test::missing_file_message());
}

}  // namespace
}  // namespace qm::importers
