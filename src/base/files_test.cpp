#include "base/files.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>

#include "base/files_internal.h"
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "base/os/dir.h"
#include "base/os/path.h"
#include "base/text.h"
#include "support/platform.h"
#include "support/special_files.h"
#include "support/temp_dir.h"

namespace qm {
namespace {

std::string shown(const std::filesystem::path& p) { return test::shown_path(p); }

#ifndef _WIN32
unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  stat(p.c_str(), &st);
  return st.st_mode & 07777;
}
#endif

// The names in a folder, hidden ones (temporary files) included.
std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(PathText, NativeFormHasOneSeparator) {
  // A path joined from a folder and a spec path reads with the platform's
  // separator alone; the raw text keeps the mix the join made.
  std::filesystem::path joined = path_from_utf8("C:\\a") / path_from_utf8("b/c");
#ifdef _WIN32
  EXPECT_EQ(path_to_utf8(joined), "C:\\a\\b/c");
  EXPECT_EQ(path_to_native_utf8(joined), "C:\\a\\b\\c");
  EXPECT_EQ(path_to_generic_utf8(joined), "C:/a/b/c");
#else
  EXPECT_EQ(path_to_native_utf8(joined), "C:\\a/b/c");
  EXPECT_EQ(path_to_native_utf8(path_from_utf8("/w/x\\y/z")), "/w/x\\y/z");
#endif
}

// Paths compare as the file system tells names apart: on Windows letter
// case and the kind of separator do not count (the system's own case
// mapping, beyond ASCII too, and one unit for one: "ß" is no "SS").
TEST(PathText, SamePathAsTheFileSystemComparesNames) {
  const struct {
    const char* a;
    const char* b;
    bool posix;
    bool windows;
  } cases[] = {
      {"layers/a.toml", "layers/a.toml", true, true},
      {"../in/x.conf", "..\\in\\x.conf", false, true},
      {"C:\\Users\\ADA\\wc", "c:/users/ada/WC", false, true},
      {"caf\xc3\xa9/\xc3\x84", "CAF\xc3\x89/\xc3\xa4", false, true},
      {"stra\xc3\x9f" "e", "STRASSE", false, false},
      {"x/y", "x//y", false, false},
      {"a.toml", "a.toml ", false, false},
  };
  for (const auto& c : cases) {
#ifdef _WIN32
    const bool expected = c.windows;
#else
    const bool expected = c.posix;
#endif
    EXPECT_EQ(same_path_text(c.a, c.b), expected) << c.a << " " << c.b;
    EXPECT_EQ(same_path_component(path_from_utf8(c.a), path_from_utf8(c.b)), expected) << c.a << " " << c.b;
  }
}

// Paths that would be one file or folder: where names ignore letter case,
// the first such pair in that comparison's order, a folder before what lies
// below it; elsewhere none.
TEST(PathText, PathsNamedAlikeWhereCaseIsIgnored) {
  const struct {
    std::vector<std::string_view> paths;
    std::optional<PathsNamedAlike> windows;
  } cases[] = {
      {{"a/X.toml", "a/x.toml"}, PathsNamedAlike{"a/X.toml", "a/x.toml", "a/X.toml", "a/x.toml"}},
      {{"dup/x", "DUP/y"}, PathsNamedAlike{"DUP/y", "dup/x", "DUP", "dup"}},
      {{"dup/Name.toml", "dup/name.toml", "dup/z.toml", "DUP/other.toml"},
       PathsNamedAlike{"DUP/other.toml", "dup/Name.toml", "DUP", "dup"}},
      {{"a.toml", "b/c.toml", "A.toml/b.toml"}, PathsNamedAlike{"A.toml/b.toml", "a.toml", "A.toml", "a.toml"}},
      {{"deep/a/b/c.toml", "deep/a/B/d.toml"},
       PathsNamedAlike{"deep/a/B/d.toml", "deep/a/b/c.toml", "deep/a/B", "deep/a/b"}},
      {{"caf\xc3\xa9/x.toml", "CAF\xc3\x89/y.toml"},
       PathsNamedAlike{"CAF\xc3\x89/y.toml", "caf\xc3\xa9/x.toml", "CAF\xc3\x89", "caf\xc3\xa9"}},
      {{"layers/a.toml", "layers/b.toml", "layers/a.toml"}, std::nullopt},
      {{"stra\xc3\x9f" "e.toml", "STRASSE.toml"}, std::nullopt},
      {{"layers2/a.toml", "Layers/a.toml", "layers-b/a.toml"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    std::optional<PathsNamedAlike> got = paths_named_alike(c.paths);
#ifdef _WIN32
    const std::optional<PathsNamedAlike>& expected = c.windows;
#else
    const std::optional<PathsNamedAlike> expected = std::nullopt;
#endif
    auto shown = [](const std::optional<PathsNamedAlike>& p) {
      return p ? p->first + " | " + p->second + " | " + p->first_part + " | " + p->second_part : "none";
    };
    EXPECT_EQ(shown(got), shown(expected)) << (c.paths.empty() ? "" : c.paths.front());
  }
}

TEST(ReadFile, MissingFileNamesThePath) {
  auto r = read_file("/nonexistent/x.toml");
  ASSERT_FALSE(r);
#ifdef _WIN32
  // The system's own text (Wine words it differently from Windows).
  EXPECT_TRUE(r.error().chain().starts_with("reading \\nonexistent\\x.toml: ")) << r.error().chain();
  EXPECT_TRUE(r.error().chain().ends_with("(os error 3)")) << r.error().chain();
#else
  EXPECT_EQ(r.error().chain(), "reading /nonexistent/x.toml: No such file or directory (os error 2)");
#endif
}

#ifndef _WIN32
// A file a user names is looked at before it is opened: a named pipe, a
// socket or a device is refused at once and never opened (a pipe's open
// would wait for a writer, a device's may act), however the name leads
// there; a link to a regular file is followed; a folder fails as the system
// says. The reads of a folder's entries (a working copy's, an image's) look
// the same way. Each read runs beside a guard, so that one that waits fails
// the test rather than hanging it.
TEST(ReadFile, OnlyRegularFilesAreOpened) {
  test::TempDir dir;
  const std::filesystem::path file = dir.write("file", "text");
  ASSERT_TRUE(test::make_fifo(dir.path() / "pipe"));
  ASSERT_TRUE(test::make_socket(dir.path() / "socket"));
  test::make_link(file, dir.path() / "link");
  test::make_link(dir.path() / "pipe", dir.path() / "link-to-pipe");
  test::make_link("/dev/zero", dir.path() / "link-to-zero");
  test::OpenWatch watch({dir.path() / "pipe"});
  ASSERT_TRUE(watch.ok());
  Result<os::Dir> opened = os::Dir::open(dir.path());
  ASSERT_TRUE(opened);
  const os::Dir& folder = *opened;

  struct Row {
    std::string name;
    std::filesystem::path path;
    std::string outcome;  // the text read, or the error after the path
  };
  const std::string refused = "not a regular file";
  const Row rows[] = {
      {"a regular file", file, "text"},
      {"a link to one", dir.path() / "link", "text"},
      {"a named pipe no one writes to", dir.path() / "pipe", refused},
      {"a link to it", dir.path() / "link-to-pipe", refused},
      {"a socket", dir.path() / "socket", refused},
      {"a device that reads nothing", "/dev/null", refused},
      {"a device that reads without end", "/dev/zero", refused},
      {"a link to one", dir.path() / "link-to-zero", refused},
      {"a folder", dir.path(), test::folder_read_message()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::future<void> read = std::async(std::launch::async, [&] {
      Result<std::string> text = read_file(row.path);
      EXPECT_EQ(text ? *text : text.error().chain(), text ? row.outcome : "reading " + shown(row.path) + ": " + row.outcome);
      if (!text && row.outcome == refused) {
        EXPECT_TRUE(text.error().has<os::RefusedFile>());
      }
      // The same through the folder, where a link is refused rather than followed.
      if (row.path.parent_path() != dir.path()) return;
      const std::string name = row.path.filename().string();
      Result<std::string> entry = folder.read_file(name);
      Result<std::string> regular = folder.read_regular_file(name, 100);
      if (test::is_link(row.path)) {
        EXPECT_EQ(os::errno_of(entry.error()), ELOOP);
        EXPECT_EQ(os::errno_of(regular.error()), ELOOP);
      } else {
        EXPECT_EQ(entry ? *entry : entry.error().chain(), row.outcome);
        EXPECT_EQ(regular ? *regular : regular.error().chain(), row.outcome);
      }
    });
    if (read.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "the read waited";
      ::close(::open((dir.path() / "pipe").c_str(), O_WRONLY | O_NONBLOCK));
    }
    read.get();
  }
  EXPECT_EQ(watch.opened(), std::set<std::filesystem::path>{});

  // A file read whole is read no further than the bound: one that grows
  // past it while it is read is refused too.
  Result<std::string> bounded = read_file(file, 4);
  EXPECT_EQ(bounded ? *bounded : bounded.error().chain(), "text");
  Result<std::string> larger = read_file(file, 3);
  ASSERT_FALSE(larger);
  EXPECT_EQ(larger.error().chain(), "reading " + shown(file) + ": larger than 3 bytes");
}
#endif

#ifdef _WIN32
// On Windows a device name reaches its device in any folder, and the open
// of one may act (a serial line, a printer): it is refused before anything
// is opened, by a path read and by a folder's.
TEST(ReadFile, DeviceNamesAreNeverOpened) {
  test::TempDir dir;
  Result<os::Dir> folder = os::Dir::open(dir.path());
  ASSERT_TRUE(folder);
  for (const std::string name : {"NUL", "nul.txt", "COM1", "con.pem", "Aux"}) {
    SCOPED_TRACE(name);
    const std::filesystem::path path = dir.path() / path_from_utf8(name);
    Result<std::string> text = read_file(path);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().chain(), "reading " + shown(path) + ": not a regular file");
    EXPECT_TRUE(text.error().has<os::RefusedFile>());
    Result<std::string> entry = folder->read_regular_file(name, 100);
    ASSERT_FALSE(entry);
    EXPECT_EQ(entry.error().chain(), "not a regular file");
  }
  const std::filesystem::path file = dir.write("file", "text");
  Result<std::string> text = read_file(file);
  EXPECT_EQ(text ? *text : text.error().chain(), "text");
}
#endif

TEST(WritePrivateFile, CreatesFoldersAndSetsMode) {
  test::TempDir dir;
  auto target = dir.path() / "a" / "b" / "config.toml";
  ASSERT_TRUE(write_private_file(target, "token = \"x\"\n", 0600));
  EXPECT_EQ(*read_file(target), "token = \"x\"\n");
#ifndef _WIN32
  EXPECT_EQ(mode_of(target), 0600u);
#endif
  EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"config.toml"});
}

#ifndef _WIN32
// Under any umask the folders made on the way to a written file are 0755
// (a service reads what they hold; no one else may put files there) and
// private folders 0700; a folder that was there keeps its mode, the file
// the mode it was given.
TEST(WritePrivateFile, FoldersItMakesAreNeverWritableByOthers) {
  for (mode_t mask : {0000, 0022, 0077, 0777}) {
    test::TempDir dir;
    const std::filesystem::path open = dir.path() / "open";
    std::filesystem::create_directory(open);
    ::chmod(open.c_str(), 0777);
    const mode_t before = ::umask(mask);
    Status written = write_private_file(open / "etc/vector/quillmesh/key.pem", "k", 0640);
    std::error_code made = create_private_directories(open / "cache/quillctl");
    ::umask(before);
    ASSERT_TRUE(written) << mask << " " << written.error().chain();
    ASSERT_FALSE(made) << mask << " " << made.message();
    EXPECT_EQ(mode_of(open), 0777u) << mask;
    for (const char* folder : {"etc", "etc/vector", "etc/vector/quillmesh"})
      EXPECT_EQ(mode_of(open / folder), 0755u) << mask << " " << folder;
    for (const char* folder : {"cache", "cache/quillctl"})
      EXPECT_EQ(mode_of(open / folder), 0700u) << mask << " " << folder;
    EXPECT_EQ(mode_of(open / "etc/vector/quillmesh/key.pem"), 0640u) << mask;
  }
}
#endif

// Writers of one file at the same moment each use a temporary file of their
// own: none takes another's away or renames it, and nothing is left beside
// the file.
TEST(WritePrivateFile, WritersAtOnceNeverMeet) {
  test::TempDir dir;
  auto target = dir.path() / "config.toml";
  std::mutex errors_lock;
  std::vector<std::string> errors;
  std::vector<std::thread> writers;
  for (int w = 0; w < 8; ++w)
    writers.emplace_back([&, w] {
      for (int i = 0; i < 10; ++i) {
        Status st = write_private_file(target, "writer " + std::to_string(w) + "\n", 0600);
        std::lock_guard hold(errors_lock);
        if (!st) errors.push_back(st.error().chain());
      }
    });
  for (std::thread& t : writers) t.join();
  EXPECT_TRUE(errors.empty()) << errors.size() << " failed, the first: " << errors.front();
  EXPECT_TRUE(read_file(target)->starts_with("writer ")) << *read_file(target);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"config.toml"});
}

// The writes that go through a temporary file beside their target, each
// writing the file `name` in `folder`.
using CopyWrite = std::function<Status(const std::filesystem::path&, const std::string&, std::string_view)>;
const std::pair<const char*, CopyWrite> kWritesThroughACopy[] = {
    {"write_private_file",
     [](const std::filesystem::path& folder, const std::string& name, std::string_view text) {
       return write_private_file(folder / name, text, 0600);
     }},
    {"write_file_under",
     [](const std::filesystem::path& folder, const std::string& name, std::string_view text) {
       return write_file_under(folder, name, text, true);
     }},
    {"write_file_creating_dirs",
     [](const std::filesystem::path& folder, const std::string& name, std::string_view text) {
       return write_file_creating_dirs(folder, name, text);
     }},
    {"rewrite_file",
     [](const std::filesystem::path& folder, const std::string& name, std::string_view text) {
       return rewrite_file(folder / name, text);
     }},
    {"RootFolder::write_private_file",
     [](const std::filesystem::path& folder, const std::string& name, std::string_view text) {
       return RootFolder(folder).write_private_file(name, text);
     }},
    {"RootFolder::rewrite_file",
     [](const std::filesystem::path& folder, const std::string& name, std::string_view text) {
       return RootFolder(folder).rewrite_file(name, text);
     }},
};

// A write killed before its rename leaves its temporary file, maybe part of
// a credential. The next write of the same file takes such files away; the
// one a write still running holds stays until its writer is gone, and so
// does every name that is no temporary file of this file.
TEST(SafeWrites, CopiesOfKilledWritesGoWithTheNextWriteOfTheirFile) {
  const std::vector<std::string> killed = {".t.toml.0123456789ab.tmp", ".t.toml.fedcba987654.tmp"};
  const std::string live = ".t.toml.aaaaaaaaaaaa.tmp";
  // A folder of such a name, the user's files, another file's copy.
  const std::vector<std::string> others = {".t.toml.bbbbbbbbbbbb.tmp", ".t.toml.tmp", "t.toml.tmp",
                                           ".t.toml.ABCDEF012345.tmp", ".t.toml.0123456789ab.tmp.keep",
                                           ".u.toml.0123456789ab.tmp"};
  for (const auto& [writer, write] : kWritesThroughACopy) {
    SCOPED_TRACE(writer);
    test::TempDir dir;
    std::filesystem::create_directory(dir.path() / others[0]);
    for (size_t i = 1; i < others.size(); ++i) dir.write(others[i], "mine");
    for (const std::string& name : killed) dir.write(name, "token = \"qmt_par");
#ifndef _WIN32
    // A link of such a name stays, and so does what it leads to.
    std::filesystem::create_symlink(dir.path() / "victim", dir.path() / ".t.toml.cccccccccccc.tmp");
    auto victim = dir.write("victim", "keep");
#endif
    std::vector<std::string> expected = names_in(dir.path());
    for (const std::string& name : killed) expected.erase(std::find(expected.begin(), expected.end(), name));
    expected.push_back("t.toml");
    test::HeldFile held(dir.path() / live, "token = \"qmt_li");
    expected.push_back(live);
    std::sort(expected.begin(), expected.end());

    ASSERT_TRUE(write(dir.path(), "t.toml", "whole"));
    EXPECT_EQ(*read_file(dir.path() / "t.toml"), "whole");
    EXPECT_EQ(names_in(dir.path()), expected);

    held.release();
    expected.erase(std::find(expected.begin(), expected.end(), live));
    ASSERT_TRUE(write(dir.path(), "t.toml", "again"));
    EXPECT_EQ(names_in(dir.path()), expected);
#ifndef _WIN32
    EXPECT_EQ(*read_file(victim), "keep");
#endif
  }
}

// The mark a write puts on its temporary file keeps the file from every
// clean-up, after the write closed it too, until the mark goes.
TEST(SafeWrites, AHeldFileStaysUntilItsHoldGoes) {
  test::TempDir dir;
  Result<os::Dir> folder = os::Dir::open(dir.path());
  ASSERT_TRUE(folder) << folder.error().chain();
  const std::string name = ".t.toml.0123456789ab.tmp";
  os::FileHold hold;
  Result<os::NewFile> file = folder->create_held(name, 0600, hold);
  ASSERT_TRUE(file) << file.error().chain();
  ASSERT_TRUE(file->write_all("part"));
  EXPECT_FALSE(folder->remove_unheld(name));
  ASSERT_TRUE(file->close());
  EXPECT_FALSE(folder->remove_unheld(name));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{name});
  hold.release();
  EXPECT_TRUE(folder->remove_unheld(name));
  EXPECT_TRUE(names_in(dir.path()).empty());
}

// One holder at a time: another waits, and past its wait fails naming the
// lock file; the file goes with its holder.
TEST(FileLock, OneHolderAtATime) {
  test::TempDir dir;
  auto config = dir.path() / "config.toml";
  {
    auto held = FileLock::acquire(config, std::chrono::milliseconds(0));
    ASSERT_TRUE(held) << held.error().chain();
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"config.toml.lock"});
    auto second = FileLock::acquire(config, std::chrono::milliseconds(20));
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().chain(), "waited 20ms for the lock " + shown(config) + ".lock: another quillctl is changing " +
                                          shown(config) + "; if none is running, delete the lock");
  }
  EXPECT_TRUE(names_in(dir.path()).empty());

  // Holders taking turns: a count read and written back under the lock
  // loses no step.
  std::atomic<int> count{0};
  std::atomic<int> failed{0};
  std::vector<std::thread> holders;
  for (int h = 0; h < 8; ++h)
    holders.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        auto lock = FileLock::acquire(config, std::chrono::seconds(10));
        if (!lock) {
          ++failed;
          continue;
        }
        int seen = count.load();
        std::this_thread::yield();
        count.store(seen + 1);
      }
    });
  for (std::thread& t : holders) t.join();
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(count, 80);
  EXPECT_TRUE(names_in(dir.path()).empty());

  // Any failure but a lock that is held is the system's, at once.
  auto nowhere = FileLock::acquire(dir.path() / "missing" / "config.toml", std::chrono::seconds(10));
  ASSERT_FALSE(nowhere);
  EXPECT_TRUE(nowhere.error().chain().starts_with("creating " + shown(dir.path() / "missing" / "config.toml") +
                                                  ".lock: "))
      << nowhere.error().chain();
}

#ifdef _WIN32
// Wine keeps no access lists, so the calls that set one are checked by
// their results: on the still-empty file the protected list is accepted.
TEST(WritePrivateFile, OwnerOnlyAccessListIsAppliedToTheEmptyFile) {
  test::TempDir dir;
  Result<os::NewFile> file = os::create_new_file(dir.path() / "token.tmp", 0600);
  ASSERT_TRUE(file) << file.error().chain();
  Status applied = files_detail::apply_owner_only_access(file->native());
  EXPECT_TRUE(applied.ok()) << applied.error().chain();
  ASSERT_TRUE(file->close());

  // A write replaces the target.
  auto target = dir.write("config.toml", "old");
  ASSERT_TRUE(write_private_file(target, "new", 0600));
  EXPECT_EQ(*read_file(target), "new");
}
#endif

TEST(WritePrivateFile, TemporaryThatCannotBeMadeFailsTheWrite) {
  test::TempDir dir;
  // A name the system takes whose temporary name it does not (longer than
  // a name may be): the target keeps its content and nothing is left.
  const std::string name(240, 'c');
  auto target = dir.write(name, "keep");
  EXPECT_FALSE(write_private_file(target, "x", 0600));
  EXPECT_EQ(*read_file(target), "keep");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{name});
}

// What goes in comes back whole, in pieces no larger than asked, from a
// file that leaves no name in the folder (on Windows: once it is closed); a
// folder that is not there is an error naming it.
TEST(ScratchFile, GivesBackWhatWasAppendedAndLeavesNoName) {
#ifdef _WIN32
  const char* const variable = "TMP";
  const bool named_while_open = true;
#else
  const char* const variable = "TMPDIR";
  const bool named_while_open = false;
#endif
  test::TempDir dir;
  const char* before = std::getenv(variable);
  const std::string saved = before ? before : "";
  test::set_env(variable, dir.str().c_str());
  {
    auto scratch = ScratchFile::create();
    ASSERT_TRUE(scratch) << scratch.error().chain();
    const std::string text = "abc" + std::string(5000, 'x') + "end";
    ASSERT_TRUE(scratch->append(text.substr(0, 3)));
    ASSERT_TRUE(scratch->append(text.substr(3)));
    EXPECT_EQ(std::filesystem::is_empty(dir.path()), !named_while_open);
    std::string back;
    ASSERT_TRUE(scratch->read_back(
        [&](std::string_view piece) -> Status {
          EXPECT_LE(piece.size(), 1000u);
          back += piece;
          return {};
        },
        1000));
    EXPECT_EQ(back, text);
    // A part of it, from anywhere to anywhere; past the end is the end.
    for (auto [from, to] : {std::pair<uint64_t, uint64_t>{2, 1500}, {4000, 99999}, {7, 7}, {9000, 9999}}) {
      back.clear();
      ASSERT_TRUE(scratch->read_range(
          from, to,
          [&](std::string_view piece) -> Status {
            EXPECT_LE(piece.size(), 700u);
            back += piece;
            return {};
          },
          700));
      EXPECT_EQ(back, text.substr(std::min<size_t>(from, text.size()), to - from)) << from << " " << to;
    }
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

  test::set_env(variable, (dir.str() + "/missing").c_str());
  auto none = ScratchFile::create();
  ASSERT_FALSE(none);
  const std::string message = none.error().chain();
  EXPECT_TRUE(message.starts_with("making a scratch file in ")) << message;
  EXPECT_NE(message.find("missing: "), std::string::npos) << message;
  if (before) test::set_env(variable, saved.c_str());
  else test::unset_env(variable);
}

TEST(SafePathComponent, ReplacesWhatCouldLeadElsewhere) {
  const std::pair<std::string, std::string> cases[] = {
      {"bundle-1.tar.gz", "bundle-1.tar.gz"},
      {"a/b\\c", "a_b_c"},
      {std::string("x\0y", 3), "x_y"},
      {"tab\there\x7f\u0085", "tab_here__"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"bad\xff", "bad_"},
      {"", "unnamed"},
      {".", "unnamed"},
      {"..", "unnamed"},
      {"...", "..."},
      {"../..", ".._.."},
  };
  for (const auto& [name, component] : cases) EXPECT_EQ(safe_path_component(name), component) << name;

  EXPECT_EQ(safe_path_component(std::string(300, 'a')), std::string(kSafeComponentMax, 'a'));
  // The cut never splits a character.
  std::string wide = std::string(kSafeComponentMax - 1, 'a') + "\xc3\xa9";
  EXPECT_EQ(safe_path_component(wide), std::string(kSafeComponentMax - 1, 'a'));
}

class WriteFileUnder : public ::testing::Test {
 protected:
  test::TempDir dir;
  std::filesystem::path out = dir.path() / "out";
  std::filesystem::path victim = dir.write("victim", "keep");
  WriteFileUnder() { std::filesystem::create_directory(out); }
};

TEST_F(WriteFileUnder, WritesBelowTheFolderAndRefusesToOverwrite) {
  ASSERT_TRUE(write_file_under(out, "runs/r1/evidence.json", "{}", false, 0640));
  EXPECT_EQ(*read_file(out / "runs/r1/evidence.json"), "{}");
#ifndef _WIN32
  EXPECT_EQ(mode_of(out / "runs/r1/evidence.json") & 0600, 0600u);
#endif
  EXPECT_EQ(names_in(out / "runs/r1"), std::vector<std::string>{"evidence.json"});

  Status again = write_file_under(out, "runs/r1/evidence.json", "new");
  ASSERT_FALSE(again.ok());
  ASSERT_TRUE(again.error().has<OsError>());
  EXPECT_EQ(again.error().find<OsError>()->code, EEXIST);
  EXPECT_EQ(again.error().chain(), "writing " + shown(out / "runs/r1/evidence.json") + ": the file already exists");
  EXPECT_EQ(*read_file(out / "runs/r1/evidence.json"), "{}");

  ASSERT_TRUE(write_file_under(out, "runs/r1/evidence.json", "new", true));
  EXPECT_EQ(*read_file(out / "runs/r1/evidence.json"), "new");
  EXPECT_EQ(names_in(out / "runs/r1"), std::vector<std::string>{"evidence.json"});
}

TEST_F(WriteFileUnder, NeverLeavesTheFolder) {
  std::filesystem::create_directory(out / "sub");
  const char* refused[] = {"../victim", "sub/../../victim", "/etc/passwd", "", ".", "sub/.."};
  for (const char* relative : refused) {
    Status st = write_file_under(out, relative, "x", true);
    EXPECT_FALSE(st.ok()) << relative;
  }
  EXPECT_EQ(*read_file(victim), "keep");
  EXPECT_EQ(names_in(out), std::vector<std::string>{"sub"});
  EXPECT_TRUE(names_in(out / "sub").empty());
}

// The one-file write and the writer of many keep the same rules.
using TreeWrite = std::function<Status(const std::filesystem::path&, std::string_view, std::string_view)>;
const std::pair<const char*, TreeWrite> kTreeWrites[] = {
    {"write_file_creating_dirs", write_file_creating_dirs},
    {"FileTreeWriter",
     [](const std::filesystem::path& base, std::string_view relative, std::string_view text) -> Status {
       FileTreeWriter writer = TRY(FileTreeWriter::open(base));
       return writer.write(relative, text);
     }},
};

TEST_F(WriteFileUnder, CreatingDirsReplacesAndStaysBelowTheBase) {
  for (const auto& [name, write] : kTreeWrites) {
    SCOPED_TRACE(name);
    // Missing base and parents are made; a second write replaces the file
    // whole, a longer one included.
    std::filesystem::path base = out / name / "new/base";
    ASSERT_TRUE(write(base, "a/b/c/x.toml", "the first text"));
    ASSERT_TRUE(write(base, "a/b/c/x.toml", "two"));
    EXPECT_EQ(*read_file(base / "a/b/c/x.toml"), "two");
    EXPECT_EQ(names_in(base / "a/b/c"), std::vector<std::string>{"x.toml"});

    for (const char* bad : {"", "/etc/x.toml", "../x.toml", "a/../x.toml", "./x.toml", "a//x.toml", "a/", "a/."}) {
      Status st = write(base, bad, "x");
      ASSERT_FALSE(st.ok()) << bad;
      EXPECT_EQ(st.error().chain(), "writing " + shown(base / bad) +
                                        ": refusing a path that is empty, absolute or has \".\" or \"..\" parts");
    }
    // A folder in the file's place stays.
    std::filesystem::create_directories(base / "a/d.toml/inside");
    Status st = write(base, "a/d.toml", "x");
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().chain(), "writing " + shown(base / "a/d.toml") + ": " + Error::from_errno(EISDIR).chain());
    EXPECT_TRUE(std::filesystem::is_directory(base / "a/d.toml/inside"));
  }
  EXPECT_EQ(*read_file(victim), "keep");
}

TEST_F(WriteFileUnder, TreeWriterWritesInAnyOrderAndLeavesNoTemporaryFile) {
  const std::pair<const char*, const char*> files[] = {
      {"layers/a.toml", "1"}, {"layers/a/b.toml", "2"}, {"layers/a0.toml", "3"}, {"top.toml", "4"},
      {"layers/a/c.toml", "5"}, {"layers/a.toml", "6"},  {"z/y/x.toml", "7"},
  };
  Result<FileTreeWriter> writer = FileTreeWriter::open(out / "tree");
  ASSERT_TRUE(writer) << writer.error().chain();
  for (const auto& [path, text] : files) ASSERT_TRUE(writer->write(path, text)) << path;
  EXPECT_EQ(names_in(out / "tree"), (std::vector<std::string>{"layers", "top.toml", "z"}));
  EXPECT_EQ(names_in(out / "tree/layers"), (std::vector<std::string>{"a", "a.toml", "a0.toml"}));
  EXPECT_EQ(names_in(out / "tree/layers/a"), (std::vector<std::string>{"b.toml", "c.toml"}));
  EXPECT_EQ(*read_file(out / "tree/layers/a.toml"), "6");
  EXPECT_EQ(*read_file(out / "tree/layers/a/c.toml"), "5");
  EXPECT_EQ(*read_file(out / "tree/z/y/x.toml"), "7");
}

// What only POSIX systems have: permission bits, groups, file size limits
// and symbolic links made the POSIX way.
#ifndef _WIN32

TEST(WritePrivateFile, ReplacesTargetAndAppliesCallerMode) {
  test::TempDir dir;
  auto target = dir.write("env", "old contents that are longer");
  chmod(target.c_str(), 0644);
  ASSERT_TRUE(write_private_file(target, "new", 0640));
  EXPECT_EQ(*read_file(target), "new");
  EXPECT_EQ(mode_of(target), 0640u);
}

TEST(WritePrivateFile, GroupIsHandedOverOrTheFileStaysOwnerOnly) {
  test::TempDir dir;
  auto target = dir.path() / "env";
  struct stat st {};
  // A group the caller belongs to is always granted.
  ASSERT_TRUE(write_private_file(target, "a", 0640, static_cast<uint32_t>(getegid())));
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_gid, getegid());
  if (geteuid() == 0) {
    ASSERT_TRUE(write_private_file(target, "b", 0640, 4242u));
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_gid, 4242u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
  } else {
    // A group the caller is not in is refused: no group or other bits remain.
    ASSERT_TRUE(write_private_file(target, "b", 0644, 0u));
    EXPECT_EQ(mode_of(target), 0600u);
  }
  EXPECT_EQ(*read_file(target), "b");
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

TEST_F(WriteFileUnder, FollowsNoSymbolicLink) {
  // A link at the target is replaced when overwriting, and never written through.
  std::filesystem::create_symlink(victim, out / "report.txt");
  EXPECT_FALSE(write_file_under(out, "report.txt", "x").ok());
  ASSERT_TRUE(write_file_under(out, "report.txt", "x", true));
  EXPECT_FALSE(std::filesystem::is_symlink(out / "report.txt"));
  EXPECT_EQ(*read_file(out / "report.txt"), "x");
  EXPECT_EQ(*read_file(victim), "keep");

  // A link as a folder component is refused, for existing and new files alike.
  std::filesystem::create_directory(dir.path() / "elsewhere");
  std::filesystem::create_directory_symlink(dir.path() / "elsewhere", out / "cache");
  for (bool overwrite : {false, true}) {
    Status st = write_file_under(out, "cache/module.wasm", "x", overwrite);
    ASSERT_FALSE(st.ok());
    EXPECT_NE(st.error().chain().find("\"cache\" is a symbolic link"), std::string::npos) << st.error().chain();
  }
  EXPECT_TRUE(names_in(dir.path() / "elsewhere").empty());
}

TEST_F(WriteFileUnder, TreeWritesReplaceOnlyAFileAtTheNameAndFollowNoLink) {
  for (const auto& [name, write] : kTreeWrites) {
    SCOPED_TRACE(name);
    const std::filesystem::path base = out / name;
    std::filesystem::create_directories(base / "layers");
    // A link to a regular file at the file's own path is replaced, never
    // written through; a FIFO there is no file to replace, and the write
    // fails without waiting on it.
    std::filesystem::create_symlink(victim, base / "layers/a.toml");
    ASSERT_EQ(mkfifo((base / "layers/b.toml").c_str(), 0600), 0);
    ASSERT_TRUE(write(base, "layers/a.toml", "a"));
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(base / "layers/a.toml")));
    Status fifo = write(base, "layers/b.toml", "b");
    ASSERT_FALSE(fifo);
    EXPECT_EQ(fifo.error().chain(), "writing " + shown(base / "layers/b.toml") + ": not a regular file");
    EXPECT_EQ(std::filesystem::symlink_status(base / "layers/b.toml").type(), std::filesystem::file_type::fifo);
    EXPECT_EQ(*read_file(victim), "keep");

    // A linked folder on the way is refused, new or existing file alike.
    std::filesystem::create_directories(dir.path() / "elsewhere/sub");
    std::filesystem::create_directory_symlink(dir.path() / "elsewhere", base / "linked");
    for (const char* file : {"linked/new.toml", "linked/sub/new.toml"}) {
      Status st = write(base, file, "x");
      ASSERT_FALSE(st.ok()) << file;
      EXPECT_EQ(st.error().chain(), "writing " + shown(base / file) +
                                        ": refusing to write through a symbolic link: \"linked\" is a symbolic link");
    }
    EXPECT_EQ(names_in(dir.path() / "elsewhere"), std::vector<std::string>{"sub"});
    EXPECT_TRUE(names_in(dir.path() / "elsewhere/sub").empty());
    std::filesystem::remove_all(dir.path() / "elsewhere");
  }
}

TEST_F(WriteFileUnder, FailedWriteLeavesNothingBehind) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  std::filesystem::create_directory(out / "locked");
  chmod((out / "locked").c_str(), 0555);
  EXPECT_FALSE(write_file_under(out, "locked/bundle.tar.gz", "data").ok());
  EXPECT_FALSE(write_file_under(out, "locked/new/bundle.tar.gz", "data").ok());
  chmod((out / "locked").c_str(), 0755);
  EXPECT_TRUE(names_in(out / "locked").empty());
}

// Writes beyond a few bytes fail while it lives, for root too.
class FileSizeLimit {
 public:
  FileSizeLimit() {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved_;
    small.rlim_cur = 4;
    setrlimit(RLIMIT_FSIZE, &small);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, previous_);
  }

 private:
  rlimit saved_{};
  sighandler_t previous_{};
};

TEST(SafeWrites, AFailedWriteLeavesNoPartialFile) {
  test::TempDir dir;
  auto config = dir.write("etc/vector", "X=1\n");
  Status under, rewritten, private_file;
  {
    FileSizeLimit limit;
    under = write_file_under(dir.path(), "out/bundle.tar.gz", "more than four bytes");
    rewritten = rewrite_file(config, "more than four bytes");
    private_file = write_private_file(dir.path() / "private" / "token", "more than four bytes", 0600);
  }
  EXPECT_FALSE(under.ok());
  EXPECT_FALSE(rewritten.ok());
  EXPECT_FALSE(private_file.ok());
  EXPECT_TRUE(names_in(dir.path() / "out").empty());
  EXPECT_TRUE(names_in(dir.path() / "private").empty());
  EXPECT_EQ(*read_file(config), "X=1\n");
  EXPECT_EQ(names_in(dir.path() / "etc"), std::vector<std::string>{"vector"});
}

TEST(TempFileTarget, NamesTheFileAKilledWriteWasFor) {
#ifndef _WIN32
  // A writer killed in the middle of its write (the size limit's signal,
  // left at its default) leaves its temporary file, as a crash would.
  test::TempDir dir;
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_DFL);
    rlimit small{4, 4};
    setrlimit(RLIMIT_FSIZE, &small);
    (void)write_file_under(dir.path(), "layers.toml", "more than four bytes");
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  std::vector<std::string> left = names_in(dir.path());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(temp_file_target(left[0]), "layers.toml") << left[0];
#endif

  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {".base.json.0123456789ab.tmp", "base.json"},
      {".x.ffffffffffff.tmp", "x"},
      {"..0123456789ab.tmp", std::nullopt},
      {"a.toml.0123456789ab.tmp", std::nullopt},
      {".a.toml.0123456789AB.tmp", std::nullopt},
      {".a.toml.0123456789a.tmp", std::nullopt},
      {".a.toml0123456789ab.tmp", std::nullopt},
      {".a.toml.0123456789ab.tm", std::nullopt},
      {".a.toml.tmp", std::nullopt},
  };
  for (const auto& [name, target] : cases) EXPECT_EQ(temp_file_target(name), target) << name;
}

// Where the write that wrote it waits, stopped in its write for good.
int stopped_writer_signal = -1;

// The same with real writers in processes of their own: one stopped in the
// middle of its write keeps its temporary file through another write of the
// file; killed, it loses it to the next.
TEST(SafeWrites, AWriteStillRunningKeepsItsCopyUntilItIsKilled) {
  test::TempDir dir;
  const std::filesystem::path config = dir.path() / "config.toml";
  int stopped[2];
  ASSERT_EQ(pipe(stopped), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    stopped_writer_signal = stopped[1];
    signal(SIGXFSZ, [](int) {
      (void)!::write(stopped_writer_signal, "s", 1);
      for (;;) pause();
    });
    rlimit small{4, 4};
    setrlimit(RLIMIT_FSIZE, &small);
    (void)write_private_file(config, "token = \"qmt_stopped\"\n", 0600);
    _exit(0);
  }
  close(stopped[1]);
  char byte = 0;
  ASSERT_EQ(read(stopped[0], &byte, 1), 1);
  close(stopped[0]);
  const std::vector<std::string> copy = names_in(dir.path());
  ASSERT_EQ(copy.size(), 1u);
  EXPECT_EQ(temp_file_target(copy[0]), "config.toml");

  ASSERT_TRUE(write_private_file(config, "token = \"qmt_a\"\n", 0600));
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{copy[0], "config.toml"}));
  kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(write_private_file(config, "token = \"qmt_b\"\n", 0600));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"config.toml"});
  EXPECT_EQ(*read_file(config), "token = \"qmt_b\"\n");
}

TEST(RewriteFile, KeepsModeAndReplacesWhole) {
  test::TempDir dir;
  auto config = dir.write("etc/logstash.yml", "old text that is longer than the new one\n");
  chmod(config.c_str(), 0640);
  ASSERT_TRUE(rewrite_file(config, "new\n"));
  EXPECT_EQ(*read_file(config), "new\n");
  EXPECT_EQ(mode_of(config), 0640u);
  EXPECT_EQ(names_in(dir.path() / "etc"), std::vector<std::string>{"logstash.yml"});

  // Through a link, the file it names is rewritten and the link stays.
  std::filesystem::create_symlink(config, dir.path() / "link.yml");
  ASSERT_TRUE(rewrite_file(dir.path() / "link.yml", "via link\n"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "link.yml"));
  EXPECT_EQ(*read_file(config), "via link\n");
  EXPECT_EQ(mode_of(config), 0640u);

  // A missing file is created.
  ASSERT_TRUE(rewrite_file(dir.path() / "etc/vector", "X=1\n", 0600));
  EXPECT_EQ(mode_of(dir.path() / "etc/vector"), 0600u);
}

TEST(RewriteFile, FailureLeavesTheOriginal) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  test::TempDir dir;
  auto config = dir.write("etc/vector", "X=1\n");
  chmod((dir.path() / "etc").c_str(), 0555);
  Status st = rewrite_file(config, "X=2\n");
  chmod((dir.path() / "etc").c_str(), 0755);
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(st.error().chain().starts_with("writing " + config.string() + ": ")) << st.error().chain();
  EXPECT_EQ(*read_file(config), "X=1\n");
  EXPECT_EQ(names_in(dir.path() / "etc"), std::vector<std::string>{"vector"});
}
#endif

// What stands where a file of the user's goes, or a folder of theirs for
// files, is decided before anything is written: nothing, missing folders,
// and a file where a file goes or a folder where a folder goes, pass; a
// folder where a file goes, or a file where a folder goes, fail. Only what
// stands on the way is named (the caller's context names the path itself).
TEST(WriteTarget, PlainEntriesAreDecidedByWhatTheyAre) {
  test::TempDir dir;
  dir.write("file", "keep");
  dir.write("folder/keep", "");
  const std::string on_way = shown(dir.path() / "file") + ": " + Error::from_errno(ENOTDIR).chain();
  struct Row {
    std::string name;
    std::string as_file;    // check_write_target's error; empty: passes
    std::string as_folder;  // check_write_folder's
  };
  const Row rows[] = {
      {"new", "", ""},
      {"file", "", Error::from_errno(ENOTDIR).chain()},
      {"new/folders/file", "", ""},
      {"folder", Error::from_errno(EISDIR).chain(), ""},
      {"folder/new/deeper", "", ""},
      {"file/x", on_way, on_way},
      {"file/x/y", on_way, on_way},
  };
  for (const Row& row : rows) {
    const std::filesystem::path path = dir.path() / path_from_utf8(row.name);
    Status as_file = check_write_target(path);
    EXPECT_EQ(as_file ? "" : as_file.error().chain(), row.as_file) << row.name;
    Status as_folder = check_write_folder(path);
    EXPECT_EQ(as_folder ? "" : as_folder.error().chain(), row.as_folder) << row.name;
  }
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"file", "folder"}));
  EXPECT_EQ(names_in(dir.path() / "folder"), std::vector<std::string>{"keep"});
}

#ifndef _WIN32
// A link where a file of the user's goes is replaced (or, by a rewrite,
// followed) only when it leads to a regular file, and one where a folder of
// theirs for files goes, or on the way of either, is written through only
// when it leads to a folder. One that leads to anything else, to nothing,
// or through a process's descriptor (the writes here run with their
// standard output on a file: what /proc/self/fd/1 leads to is a regular
// file, and still it is another program's stream) is refused by the checks
// and by every write alike, naming the link and where it leads; it stays a
// link, and nothing is written anywhere.
TEST(WriteTarget, ALinkIsWrittenOverOnlyWhereItLeadsToARegularFile) {
  test::TempDir dir;
  const std::filesystem::path out = dir.path() / "out";
  std::filesystem::create_directories(out);
  const std::filesystem::path real = dir.write("real", "keep");
  ASSERT_TRUE(test::make_fifo(dir.path() / "pipe"));
  struct Row {
    std::string name;
    std::filesystem::path target;
    // After "the link {name} leads to {target}, ", where a file goes and
    // where a folder goes; empty: passes.
    std::string error;
    std::string folder_error;
  };
  std::vector<Row> rows = {
      {"to-file", real, "", "which is not a folder"},
      {"to-folder", dir.path() / "sub", "which is not a regular file", ""},
      {"to-pipe", dir.path() / "pipe", "which is not a regular file", "which is not a folder"},
      {"to-device", "/dev/null", "which is not a regular file", "which is not a folder"},
      {"to-nothing", dir.path() / "nothing", "which is not there", "which is not there"},
      {"to-descriptor", "/proc/self/fd/1", "a process's descriptor", "a process's descriptor"},
      {"to-descriptors", "/dev/fd/1", "a process's descriptor", "a process's descriptor"},
  };
  std::filesystem::create_directories(dir.path() / "sub");
  // Through the system's own link, which names its own target.
  std::optional<std::string> stdout_error;
  if (std::filesystem::is_symlink("/dev/stdout"))
    stdout_error = "the link /dev/stdout leads to " + std::filesystem::read_symlink("/dev/stdout").string() +
                   ", a process's descriptor";
  for (const Row& row : rows) test::make_link(row.target, out / row.name);
  test::make_link("/dev/stdout", out / "to-stdout");

  // Each write, by the name it writes, and whether a folder goes there.
  using Write = std::function<Status(const std::string& name)>;
  struct Named {
    const char* name;
    bool folder;
    Write write;
  };
  const Named writes[] = {
      {"check_write_target", false, [&](const std::string& name) { return check_write_target(out / name); }},
      {"write_private_file", false, [&](const std::string& name) { return write_private_file(out / name, "x"); }},
      {"write_file_under", false, [&](const std::string& name) { return write_file_under(out, name, "x", true); }},
      {"write_file_creating_dirs", false,
       [&](const std::string& name) { return write_file_creating_dirs(out, name, "x"); }},
      {"FileTreeWriter", false,
       [&](const std::string& name) -> Status {
         FileTreeWriter writer = TRY(FileTreeWriter::open(out));
         return writer.write(name, "x");
       }},
      {"rewrite_file", false, [&](const std::string& name) { return rewrite_file(out / name, "x"); }},
      {"check_write_folder", true, [&](const std::string& name) { return check_write_folder(out / name); }},
      {"check_write_folder below", true,
       [&](const std::string& name) { return check_write_folder(out / name / "a/b"); }},
      {"check_write_target below", true,
       [&](const std::string& name) { return check_write_target(out / name / "a/b.xml"); }},
  };
  const auto entries = [&] {
    std::map<std::filesystem::path, std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path()))
      found[entry.path()] = entry.is_symlink() ? "-> " + std::filesystem::read_symlink(entry.path()).string()
                                               : std::to_string(static_cast<int>(entry.symlink_status().type()));
    return found;
  };
  const auto before = entries();
  for (const auto& [write_name, folder, write] : writes) {
    for (const Row& row : rows) {
      const std::string& error = folder ? row.folder_error : row.error;
      if (error.empty()) continue;
      SCOPED_TRACE(std::string(write_name) + " " + row.name);
      Status written = write(row.name);
      ASSERT_FALSE(written);
      const std::string why = "the link " + shown(out / row.name) + " leads to " + row.target.string() + ", " + error;
      EXPECT_TRUE(written.error().chain().ends_with(why)) << written.error().chain();
    }
    if (stdout_error) {
      Status written = write("to-stdout");
      ASSERT_FALSE(written) << write_name;
      EXPECT_TRUE(written.error().chain().ends_with(*stdout_error)) << written.error().chain();
    }
    EXPECT_EQ(*read_file(real), "keep");
    EXPECT_EQ(entries(), before) << write_name;
  }
  EXPECT_TRUE(check_write_target(out / "to-file"));
  EXPECT_TRUE(check_write_folder(out / "to-folder"));
  EXPECT_TRUE(check_write_folder(out / "to-folder/new"));
  EXPECT_TRUE(check_write_target(out / "to-folder/new/a.xml"));
  // Replaced, as ever: the file it led to stays as it was.
  ASSERT_TRUE(write_private_file(out / "to-file", "x"));
  EXPECT_FALSE(std::filesystem::is_symlink(out / "to-file"));
  EXPECT_EQ(*read_file(real), "keep");
}
#endif

// Below a root folder a path is resolved as the image it holds sees it: an
// absolute link starts again at the root, never at the machine's "/", a
// relative one may not climb above the root, and nothing outside it is
// read or changed.
TEST(RootFolder, LinksAreFollowedAsTheImageSeesThem) {
  test::TempDir image;
  test::TempDir outside;
  outside.write("secret", "host");
  outside.write("dir/keep", "keep");
  image.write("etc/real", "image");
  image.write("opt/conf/keep", "");
  const std::filesystem::path etc = image.path() / "etc";
  const std::string climb = path_to_generic_utf8(std::filesystem::relative(outside.path() / "secret", etc));
  test::make_link(path_from_utf8("/etc/real"), etc / "abs");
  test::make_directory_link(path_from_utf8("/opt/conf"), etc / "conf");
  test::make_link(outside.path() / "secret", etc / "host");
  test::make_directory_link(outside.path() / "dir", etc / "hostdir");
  test::make_link(path_from_utf8(climb), etc / "climb");
  test::make_link(path_from_utf8("/etc/loop"), etc / "loop");
  test::make_directory_link(path_from_utf8("/nonexistent/dir"), etc / "nowhere");
  test::make_link(path_from_utf8("/etc/missing"), etc / "gone");
  const std::map<std::string, std::string> before = outside.snapshot();
  const RootFolder root(image.path());
  const std::string refused_climb = "refusing the link " + shown(etc / "climb") + " to " + quoted(climb) +
                                    ": it leads above " + shown(image.path());
  // A link to what the image lacks is named with where it leads.
  const auto lacked = [&](const std::string& link, const std::string& target) {
    return "the link " + shown(etc / link) + " leads to " + target + ", which the image lacks";
  };

  EXPECT_EQ(*root.read_file("/etc/abs"), "image");
  EXPECT_EQ(*root.read_file("etc/abs"), "image");
  EXPECT_EQ(root.identity("/etc/abs"), os::file_identity(etc / "real"));
  EXPECT_TRUE(root.is_directory("/etc/conf"));
  EXPECT_FALSE(root.is_directory("/etc/hostdir"));
  struct Refused {
    std::string path;
    int code;           // the OsError, or 0
    std::string shown;  // the message, or empty to leave unchecked
  };
  const Refused reads[] = {
      {"/etc/host", ENOENT,
       "reading " + shown(etc / "host") + ": " + lacked("host", path_to_generic_utf8(outside.path() / "secret"))},
      {"/etc/hostdir/keep", ENOENT, ""},
      {"/etc/nowhere/file", ENOENT,
       "reading " + shown(etc / "nowhere/file") + ": " + lacked("nowhere", "/nonexistent/dir")},
      {"/etc/gone", ENOENT, "reading " + shown(etc / "gone") + ": " + lacked("gone", "/etc/missing")},
      {"/etc/climb", 0, "reading " + shown(etc / "climb") + ": " + refused_climb},
      {"/etc/loop", ELOOP, ""},
  };
  for (const Refused& r : reads) {
    Result<std::string> text = root.read_file(r.path);
    ASSERT_FALSE(text) << r.path;
    EXPECT_EQ(os::errno_of(text.error()), r.code) << text.error().chain();
    if (!r.shown.empty()) {
      EXPECT_EQ(text.error().chain(), r.shown);
    }
  }

  // A folder link leads where it points in the image; a missing folder of
  // the path itself is made, one a link points at is not.
  ASSERT_TRUE(root.write_private_file("/etc/conf/new", "n", 0640));
  EXPECT_EQ(image.read("opt/conf/new"), "n");
  ASSERT_TRUE(root.write_private_file("/var/lib/new", "v"));
  EXPECT_EQ(image.read("var/lib/new"), "v");
  test::expect_mode(image.path() / "var/lib", 0755);
  Status through = root.write_private_file("/etc/hostdir/new", "x");
  ASSERT_FALSE(through);
  EXPECT_EQ(os::errno_of(through.error()), ENOENT) << through.error().chain();
  through = root.write_private_file("/etc/climb/new", "x");
  ASSERT_FALSE(through);
  EXPECT_EQ(through.error().chain(), refused_climb);
  through = root.write_private_file("/etc/nowhere/new", "x");
  ASSERT_FALSE(through);
  EXPECT_EQ(through.error().chain(), lacked("nowhere", "/nonexistent/dir"));
  EXPECT_EQ(os::errno_of(through.error()), ENOENT);
  // A link at the file's own name that leads to a file of the image is
  // replaced by the private write; one that leads to what the image lacks
  // (the host's own file) stays...
  test::make_link(path_from_utf8("/etc/real"), etc / "mine");
  ASSERT_TRUE(root.write_private_file("/etc/mine", "replaced"));
  EXPECT_FALSE(test::is_link(etc / "mine"));
  EXPECT_EQ(image.read("etc/mine"), "replaced");
  EXPECT_EQ(image.read("etc/real"), "image");
  through = root.write_private_file("/etc/host", "x");
  ASSERT_FALSE(through);
  EXPECT_EQ(through.error().chain(), lacked("host", path_to_generic_utf8(outside.path() / "secret")));
  EXPECT_TRUE(test::is_link(etc / "host"));
  // ... and followed, in the image, by the rewrite of a user's file.
  ASSERT_TRUE(root.rewrite_file("/etc/abs", "rewritten"));
  EXPECT_TRUE(test::is_link(etc / "abs"));
  EXPECT_EQ(image.read("etc/real"), "rewritten");
  Status rewrite = root.rewrite_file("/etc/climb", "x");
  ASSERT_FALSE(rewrite);
  EXPECT_EQ(rewrite.error().chain(), "writing " + shown(etc / "climb") + ": " + refused_climb);

  EXPECT_EQ(outside.snapshot(), before);
}

// The machine's own "/" is an image too, where paths resolve as they always
// do: an absolute link leads to the machine's file, and a ".." at the top
// stays there, as it does for every program.
TEST(RootFolder, TheMachinesRootResolvesAsTheSystemDoes) {
  test::TempDir dir;
  dir.write("file", "here");
  const std::string folder = path_to_generic_utf8(dir.path());
  std::string climb;
  for (int i = 0; i < 40; ++i) climb += "../";
  test::make_link(path_from_utf8(climb + folder.substr(1) + "/file"), dir.path() / "climb");
  test::make_link(dir.path() / "file", dir.path() / "abs");
  const RootFolder root(path_from_utf8("/"));
  EXPECT_EQ(*root.read_file(folder + "/climb"), "here");
  ASSERT_TRUE(root.rewrite_file(folder + "/abs", "again"));
  EXPECT_EQ(dir.read("file"), "again");
  ASSERT_TRUE(root.write_private_file(folder + "/new/file", "new"));
  EXPECT_EQ(dir.read("new/file"), "new");
}

// Whatever stands at a name in an image, a read returns at once and holds
// at most RootFolder::kMaxFileSize bytes: a named pipe with no writer, a
// device, a folder or a larger file is refused, naming the file.
TEST(RootFolder, ReadsTakeOnlyRegularFilesOfABoundedSize) {
  test::TempDir dir;
  const RootFolder root(dir.path());
  dir.write("etc/folder/keep", "");
  std::filesystem::resize_file(dir.write("etc/largest", ""), RootFolder::kMaxFileSize);
  std::filesystem::resize_file(dir.write("etc/larger", ""), RootFolder::kMaxFileSize + 1);
  EXPECT_EQ(root.read_file("/etc/largest")->size(), RootFolder::kMaxFileSize);
  const auto refused = [&](const RootFolder& in, const std::string& path, const std::string& why) {
    SCOPED_TRACE(path);
    Result<std::string> text = in.read_file(path);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().chain(), "reading " + shown(in.shown(path)) + ": " + why);
    EXPECT_TRUE(text.error().has<os::RefusedFile>());
  };
  refused(root, "/etc/folder", "not a regular file");
  refused(root, "/etc/larger", "larger than 16 MiB");
#ifndef _WIN32
  // A device (the machine's own, through its "/"), and a named pipe that no
  // one writes to, whose read would wait for ever: the guard opens its
  // other end so that such a read ends, and the test fails rather than hangs.
  refused(RootFolder(path_from_utf8("/")), "/dev/null", "not a regular file");
  const std::filesystem::path pipe = dir.path() / "etc/pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
  std::future<void> read = std::async(std::launch::async, [&] { refused(root, "/etc/pipe", "not a regular file"); });
  if (read.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "the read of a named pipe waited for a writer";
    ::close(::open(pipe.c_str(), O_WRONLY | O_NONBLOCK));
  }
  read.get();
#endif
}

// Before a write that cannot be undone is made, what stands on its way is
// looked at, and nothing is made or changed: a folder or a special file at
// the name, a file where a folder goes, a root that is no folder, and a
// link at the name that leads, in the image, anywhere but to a regular file
// (to a folder, a named pipe, a name the image lacks, above the root) fail
// as the write would; a link on the way that leads where the image holds
// nothing fails too. Missing folders pass, the write makes them.
TEST(RootFolder, ChecksAWriteBeforeItIsMade) {
  test::TempDir dir;
  const std::filesystem::path etc = dir.path() / "img/etc";
  dir.write("img/etc/file", "");
  dir.write("img/etc/folder/keep", "");
  const RootFolder root(dir.path() / "img");
  struct Row {
    std::string path;
    std::string error;  // empty: the write could be made
  };
  std::vector<Row> rows = {
      {"/etc/new", ""},
      {"/new/folders/file", ""},
      {"/etc/file", ""},
      {"/etc/folder", Error::from_errno(EISDIR).chain()},
      {"/etc/file/x", shown(etc / "file") + ": " + Error::from_errno(ENOTDIR).chain()},
  };
#ifndef _WIN32
  dir.write("img/etc/real", "");
  ASSERT_TRUE(test::make_fifo(etc / "pipe"));
  test::make_link(path_from_utf8("/etc/real"), etc / "abs");
  test::make_link(path_from_utf8("abs"), etc / "to-abs");
  test::make_link(path_from_utf8("/etc/missing"), etc / "gone");
  test::make_link(path_from_utf8("/nowhere"), etc / "nowhere");
  test::make_link(path_from_utf8("../../.."), etc / "climb");
  test::make_link(path_from_utf8("/etc/pipe"), etc / "to-pipe");
  test::make_link(path_from_utf8("to-pipe"), etc / "to-to-pipe");
  test::make_link(path_from_utf8("folder"), etc / "to-folder");
  const auto leads = [&](const std::string& link, const std::string& target, const std::string& what) {
    return "the link " + shown(etc / link) + " leads to " + target + ", " + what;
  };
  rows.insert(rows.end(), {
                              {"/etc/pipe", "not a regular file"},
                              {"/etc/abs", ""},
                              {"/etc/to-abs", ""},
                              {"/etc/gone", leads("gone", "/etc/missing", "which the image lacks")},
                              {"/etc/nowhere/file", leads("nowhere", "/nowhere", "which the image lacks")},
                              {"/etc/climb", "refusing the link " + shown(etc / "climb") +
                                                 " to \"../../..\": it leads above " + shown(dir.path() / "img")},
                              {"/etc/to-pipe", leads("to-pipe", "/etc/pipe", "which is not a regular file")},
                              // The last link names where the chain ends.
                              {"/etc/to-to-pipe", leads("to-pipe", "/etc/pipe", "which is not a regular file")},
                              {"/etc/to-folder", leads("to-folder", "folder", "which is not a regular file")},
                          });
#endif
  // What is there, as names (a snapshot would read the pipe).
  const auto entries = [&] {
    std::set<std::filesystem::path> out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) out.insert(entry.path());
    return out;
  };
  const std::set<std::filesystem::path> before = entries();
  for (const Row& row : rows) {
    Status checked = root.check_write(row.path);
    EXPECT_EQ(checked ? "" : checked.error().chain(), row.error) << row.path;
  }
  // The root itself: missing (made by the write), or no folder.
  EXPECT_TRUE(RootFolder(dir.path() / "new").check_write("/etc/x"));
  Status file_root = RootFolder(etc / "file").check_write("/etc/x");
  ASSERT_FALSE(file_root);
  EXPECT_EQ(file_root.error().chain(), shown(etc / "file") + ": " + Error::from_errno(ENOTDIR).chain());
  EXPECT_EQ(entries(), before);
}

// A path of this machine leads into an image when a folder on its way is
// the image's root itself, whatever it is called: through an alias of the
// root too, and from the root through a link that this machine would
// resolve elsewhere.
TEST(RootFolder, KnowsThePathsThatLeadIntoIt) {
  test::TempDir dir;
  dir.write("img/etc/x", "");
  dir.write("other/etc/x", "");
  const RootFolder root(dir.path() / "img");
  EXPECT_EQ(root.within(dir.path() / "img/etc/x"), "/etc/x");
  EXPECT_EQ(root.within(dir.path() / "img"), "/");
  EXPECT_EQ(root.within(dir.path() / "img/etc/../etc/x"), "/etc/x");
  EXPECT_EQ(root.within(dir.path() / "img/etc/not-yet"), "/etc/not-yet");
  EXPECT_EQ(root.within(dir.path() / "other/etc/x"), std::nullopt);
  EXPECT_EQ(RootFolder(dir.path() / "missing").within(dir.path() / "missing/etc/x"), std::nullopt);
#ifndef _WIN32
  test::make_directory_link(dir.path() / "img", dir.path() / "alias");
  test::make_directory_link(path_from_utf8("/etc"), dir.path() / "img/etc/ssl");
  EXPECT_EQ(root.within(dir.path() / "alias/etc/x"), "/etc/x");
  EXPECT_EQ(RootFolder(dir.path() / "alias").within(dir.path() / "img/etc/x"), "/etc/x");
  EXPECT_EQ(root.within(dir.path() / "img/etc/ssl/c.pem"), "/etc/ssl/c.pem");
#endif
}

// A root that is not there yet is made by the first write, with the
// folders below it; a read finds nothing (ENOENT) and makes nothing.
TEST(RootFolder, WritesMakeTheRootAndTheFoldersBelowIt) {
  test::TempDir dir;
  const RootFolder root(dir.path() / "img");
  Result<std::string> missing = root.read_file("/etc/group");
  ASSERT_FALSE(missing);
  EXPECT_EQ(os::errno_of(missing.error()), ENOENT);
  EXPECT_TRUE(missing.error().chain().starts_with("reading " + shown(dir.path() / "img/etc/group") + ": "))
      << missing.error().chain();
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "img"));
  EXPECT_EQ(root.shown("/etc/a"), dir.path() / "img" / path_from_utf8("etc/a"));

  ASSERT_TRUE(root.write_private_file("/etc/vector/quillmesh.toml", "b", 0640));
  EXPECT_EQ(*root.read_file("/etc/vector/quillmesh.toml"), "b");
  test::expect_mode(dir.path() / "img/etc/vector", 0755);
  test::expect_mode(dir.path() / "img/etc/vector/quillmesh.toml", 0640);
  EXPECT_TRUE(root.is_directory("/etc/vector"));
  EXPECT_FALSE(root.is_directory("/etc/vector/quillmesh.toml"));
  ASSERT_TRUE(root.rewrite_file("/etc/vector/quillmesh.toml", "c"));
  EXPECT_EQ(*root.read_file("/etc/vector/quillmesh.toml"), "c");
  test::expect_mode(dir.path() / "img/etc/vector/quillmesh.toml", 0640);
  EXPECT_EQ(names_in(dir.path() / "img/etc/vector"), std::vector<std::string>{"quillmesh.toml"});
}

}  // namespace
}  // namespace qm
