// Files that are no regular file, for the tests of reads that must never
// open one, and a watch that tells whether a file was opened at all. POSIX
// systems only (Linux for the watch): Windows has neither named pipes nor
// sockets in its folders.
#pragma once

#ifndef _WIN32

#include <filesystem>
#include <set>
#include <thread>
#include <vector>

namespace qm::test {

// A named pipe at `path`; false when the system makes none.
bool make_fifo(const std::filesystem::path& path);
// A Unix socket bound at `path`, whose file stays once the socket is
// closed; false when the system makes none.
bool make_socket(const std::filesystem::path& path);

// Watches files for being opened, by anyone, in any way (inotify's open
// event): a look at one (stat) is no open. The event is queued before the
// open returns, so a program that has ended has left all of its own.
class OpenWatch {
 public:
  explicit OpenWatch(const std::vector<std::filesystem::path>& files);
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;
  ~OpenWatch();
  // Whether the system watches at all.
  bool ok() const { return fd_ >= 0; }
  // The watched files opened since the watch began or the last call.
  std::set<std::filesystem::path> opened();

 private:
  int fd_ = -1;
  std::vector<std::pair<int, std::filesystem::path>> watches_;
};

// A writer of the named pipe at `path` that waits, in a thread of its own,
// for a reader to open its other end, then writes one byte and closes it.
class PipeWriter {
 public:
  explicit PipeWriter(std::filesystem::path path);
  PipeWriter(const PipeWriter&) = delete;
  PipeWriter& operator=(const PipeWriter&) = delete;
  ~PipeWriter();
  // Opens the reading end itself and takes the writer's byte: true when the
  // writer was still waiting, and got its reader only now. Once only.
  bool still_waiting();

 private:
  std::filesystem::path path_;
  std::thread writer_;
};

}  // namespace qm::test

#endif
