// A temporary directory removed with everything in it when it goes away.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace qm::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string str() const;
  // Writes a file below the directory (creating folders) and returns its path.
  std::filesystem::path write(std::string_view relative, std::string_view contents) const;
  // Reads a file below the directory; empty when missing.
  std::string read(std::string_view relative) const;
  // Everything below the directory, each entry's relative path ("/"
  // between components) with what it is: "link to TARGET", "folder", or a
  // file's permission bits (octal) and bytes. Links are not followed. Two
  // snapshots that compare equal saw no change a test cares about.
  std::map<std::string, std::string> snapshot() const;

 private:
  std::filesystem::path path_;
};

}  // namespace qm::test
