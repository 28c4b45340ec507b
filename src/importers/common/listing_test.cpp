#include "importers/common/listing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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
  EXPECT_EQ(shown_name("x/bad\xff.yml"), "bad\xef\xbf\xbd.yml");
  EXPECT_EQ(shown_name("/"), "");
  EXPECT_EQ(shown_name("."), fs::current_path().filename().string());
  EXPECT_EQ(shown_name("x/.."), fs::current_path().filename().string());
}

// What an import records is made from the path as typed, whatever
// directory it was joined to for reading.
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
      {"bad\xff", "", "bad\xef\xbf\xbd"},
  };
  for (const auto& c : cases) {
    InputPath input(c.typed, fs::path("/somewhere/else") / c.typed);
    EXPECT_EQ(input.shown(c.relative), c.shown) << c.typed << " " << c.relative;
  }
}

TEST(Listing, RegularFilesOfOneLevelInByteOrder) {
  test::TempDir dir;
  for (const char* name : {"b.yml", "a.yaml", "B.toml", "a", "sub/inner.yml", ".hidden.yml", "\xff.yml"})
    dir.write(name, "x");
  fs::create_symlink(dir.path() / "a", dir.path() / "link-to-a");
  fs::create_symlink(dir.path() / "missing", dir.path() / "dangling");
  fs::create_symlink(dir.path() / "sub", dir.path() / "link-to-dir");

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
            "reading " + (dir.path() / "nope").string() + ": No such file or directory (os error 2)");
}

TEST(Listing, TextFilesMustBeUtf8) {
  test::TempDir dir;
  auto good = read_text_file(dir.write("good.yml", "a: \xc3\xa9\n"));
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, "a: \xc3\xa9\n");
  fs::path bad = dir.write("bad.yml", "a: \xff\n");
  EXPECT_EQ(read_text_file(bad).error().chain(),
            "reading " + bad.string() + ": the file is not valid UTF-8");
  EXPECT_EQ(read_text_file(dir.path() / "none").error().chain(),
            "reading " + (dir.path() / "none").string() + ": No such file or directory (os error 2)");
}

}  // namespace
}  // namespace qm::importers
