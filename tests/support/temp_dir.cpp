/*
 * Creates a fresh directory under the system temporary folder and removes it with everything
 * inside on destruction. It also gives tests helpers to write, read and snapshot files below it,
 * each taking a UTF-8 path relative to path_.
 */
#include "support/temp_dir.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "base/os/path.h"
#include "base/uuid.h"

namespace qm::test {

TempDir::TempDir() {
#ifdef _WIN32
  // No mkdtemp: a random name, made only if it is new.
  for (int attempt = 0;; ++attempt) {
    std::filesystem::path p = std::filesystem::temp_directory_path() / ("qm-test-" + uuid_v4().substr(0, 8));
    std::error_code ec;
    if (std::filesystem::create_directory(p, ec)) {
      path_ = p;
      return;
    }
    // Any failure retries, whether the name existed or creation failed otherwise; the eighteenth
    // failure throws.
    if (attempt > 16) throw std::runtime_error("cannot make a temporary folder");
  }
#else
  std::string tmpl = (std::filesystem::temp_directory_path() / "qm-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in the buffer with the chosen name.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
#endif
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only folders behind; make them writable first.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Symlinks are skipped so no folder outside the tree is changed; since ec is shared, any error
    // ends the walk and remove_all still runs.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::str() const { return path_to_utf8(path_); }

std::filesystem::path TempDir::write(std::string_view relative, std::string_view contents) const {
  std::filesystem::path p = path_ / path_from_utf8(relative);
  std::filesystem::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary);
  f.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  return p;
}

std::string TempDir::read(std::string_view relative) const {
  std::ifstream f(path_ / path_from_utf8(relative), std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

std::map<std::string, std::string> TempDir::snapshot() const {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(path_); it != fs::recursive_directory_iterator(); ++it) {
    // Keys use '/' on every platform, so snapshots compare the same way everywhere; unlike the
    // destructor, errors here throw.
    const std::string relative = path_to_generic_utf8(fs::relative(it->path(), path_));
    if (it->is_symlink()) {
      out[relative] = "link to " + path_to_utf8(fs::read_symlink(it->path()));
    } else if (it->is_directory()) {
      out[relative] = "folder";
    } else {
      char bits[8];
      // symlink_status reads the entry itself; 0644 prints as "0644", followed by a space and the
      // file's bytes.
      std::snprintf(bits, sizeof bits, "%04o", static_cast<unsigned>(it->symlink_status().permissions()));
      out[relative] = std::string(bits) + " " + read(relative);
    }
  }
  return out;
}

}  // namespace qm::test
