#include "base/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.h"

namespace qm {
namespace {

unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(ReadFile, MissingFileNamesThePath) {
  auto r = read_file("/nonexistent/x.toml");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), "reading /nonexistent/x.toml: No such file or directory (os error 2)");
}

TEST(WritePrivateFile, CreatesFoldersAndSetsMode) {
  test::TempDir dir;
  auto target = dir.path() / "a" / "b" / "config.toml";
  ASSERT_TRUE(write_private_file(target, "token = \"x\"\n", 0600));
  EXPECT_EQ(*read_file(target), "token = \"x\"\n");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_FALSE(std::filesystem::exists(target.string() + ".tmp"));
}

TEST(WritePrivateFile, ReplacesTargetAndAppliesCallerMode) {
  test::TempDir dir;
  auto target = dir.write("env", "old contents that are longer");
  chmod(target.c_str(), 0644);
  ASSERT_TRUE(write_private_file(target, "new", 0640));
  EXPECT_EQ(*read_file(target), "new");
  EXPECT_EQ(mode_of(target), 0640u);
}

TEST(WritePrivateFile, StaleTemporaryDoesNotBlock) {
  test::TempDir dir;
  auto target = dir.path() / "config.toml";
  dir.write("config.toml.tmp", "half-writ");
  chmod((target.string() + ".tmp").c_str(), 0444);
  ASSERT_TRUE(write_private_file(target, "whole", 0600));
  EXPECT_EQ(*read_file(target), "whole");
}

TEST(WritePrivateFile, SymlinkAtTemporaryIsReplacedNotFollowed) {
  test::TempDir dir;
  auto victim = dir.write("victim", "keep");
  auto target = dir.path() / "config.toml";
  std::filesystem::create_symlink(victim, target.string() + ".tmp");
  ASSERT_TRUE(write_private_file(target, "secret", 0600));
  EXPECT_EQ(*read_file(victim), "keep");
  EXPECT_EQ(*read_file(target), "secret");
  EXPECT_FALSE(std::filesystem::is_symlink(target));
}

TEST(WritePrivateFile, TemporaryThatCannotBeRemovedFailsTheWrite) {
  test::TempDir dir;
  auto victim = dir.write("victim", "keep");
  std::filesystem::create_directory(dir.path() / "d");
  // A directory at the temporary path cannot be removed by unlink: the
  // exclusive create then fails and the target is untouched.
  std::filesystem::create_directory(dir.path() / "d" / "config.toml.tmp");
  EXPECT_FALSE(write_private_file(dir.path() / "d" / "config.toml", "x", 0600));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "d" / "config.toml"));
  EXPECT_EQ(*read_file(victim), "keep");
}

}  // namespace
}  // namespace qm
