#ifndef _WIN32

#include "support/special_files.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <sys/syscall.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace qm::test {

bool make_fifo(const std::filesystem::path& path) { return ::mkfifo(path.c_str(), 0644) == 0; }

bool make_socket(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof address.sun_path) return false;
  std::strcpy(address.sun_path, path.c_str());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

OpenWatch::OpenWatch(const std::vector<std::filesystem::path>& files)
    : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
  if (fd_ < 0) return;
  for (const std::filesystem::path& file : files) {
    // The link itself is not what a reader would open: what it names is.
    int watch = ::inotify_add_watch(fd_, file.c_str(), IN_OPEN);
    if (watch < 0) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
    watches_.emplace_back(watch, file);
  }
}

OpenWatch::~OpenWatch() {
  if (fd_ >= 0) ::close(fd_);
}

std::set<std::filesystem::path> OpenWatch::opened() {
  std::set<std::filesystem::path> files;
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n <= 0) return files;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      for (const auto& [watch, file] : watches_)
        if (watch == event->wd && (event->mask & IN_OPEN)) files.insert(file);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

namespace {

// The state of the thread `tid` of this process, as /proc shows it ('R'
// running, 'S' asleep...); 0 when it cannot be read.
char thread_state(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  size_t end = text.rfind(')');  // after the command's name, which may hold anything
  return end != std::string::npos && end + 2 < text.size() ? text[end + 2] : 0;
}

}  // namespace

PipeWriter::PipeWriter(std::filesystem::path path) : path_(std::move(path)) {
  std::atomic<pid_t> tid{0};
  writer_ = std::thread([path = path_, &tid] {
    tid = static_cast<pid_t>(::syscall(SYS_gettid));
    // A reader that went before the byte was written must not end the
    // tests: the write then fails with EPIPE.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    (void)!::write(fd, "w", 1);
    ::close(fd);
  });
  // Once it is asleep, it waits in its open for a reader: only then does
  // the pipe count it as a writer.
  while (tid == 0) std::this_thread::yield();
  while (thread_state(tid) != 'S') std::this_thread::yield();
}

bool PipeWriter::still_waiting() {
  if (!writer_.joinable()) return false;
  // Without waiting: a writer that has gone left no one to wait for.
  int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  char byte = 0;
  ssize_t n = -1;
  if (fd >= 0) {
    // A writer still waiting counts as one already: the read waits for its
    // byte, or its end, and returns at once when there is no writer.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    n = ::read(fd, &byte, 1);
  }
  writer_.join();
  if (fd >= 0) ::close(fd);
  return n == 1 && byte == 'w';
}

PipeWriter::~PipeWriter() {
  if (writer_.joinable()) (void)still_waiting();
}

}  // namespace qm::test

#endif
