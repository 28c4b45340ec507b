/*
 * Reads the local inputs of a trial run from disk: the Test file, checked by the spec loader; the
 * Environment file picked by name below the working copy's "environments" directory; and the
 * ".toml" files of the test-module directory. load_test_file looks up the working copy once and
 * keeps it in LoadedTest, so the overloads taking `wc` can reuse it, while the overloads taking
 * the context look it up again. test_spec_path places the Test file in the spec tree.
 * module_directory picks the module folder, and walk_modules then reads it recursively, entry by
 * entry.
 */
#include "commands/testing/test_files.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/os/dir.h"
#include "base/os/path.h"
#include "base/text.h"
#include "base/usage_error.h"
#include "cli/helpers.h"
#include "commands/common.h"
#include "importers/common/listing.h"
#include "spec/spec_file.h"

namespace qm {

namespace fs = std::filesystem;

namespace {

// The last component of a path, as Rust's file_name sees it: trailing
// separators and "." parts do not count, and ".." or a bare root has none.
std::string last_component(const fs::path& path) {
  // Each "." is skipped and each ".." clears what was kept. For example, "a/b/." gives "b", while
  // ".." and "a/.." give "" (so test_spec_path yields "tests/"). relative_path drops any root, so
  // "/" also gives "".
  std::string last;
  for (const fs::path& part : path.relative_path()) {
    if (part.empty() || part == ".") continue;
    last = part == ".." ? std::string() : lossy_utf8(path_to_utf8(part));
  }
  return last;
}

// A directory, not a link to one.
bool is_real_directory(const fs::path& path) { return os::is_entry(path, os::EntryKind::Directory); }

Status walk_modules(const fs::path& dir, const std::string& relative, std::vector<ModuleFile>& out) {
  // Through the program's own folder calls: no path is held to the length
  // the C library allows, a link is never followed, and only files on a
  // disk are read.
  Result<os::Dir> opened = os::Dir::open(dir);
  // A failed open is carried into `listed`, so one check reports either failure against `dir` with
  // only its innermost message.
  Result<std::vector<os::Dir::Entry>> listed =
      opened ? opened->list() : Result<std::vector<os::Dir::Entry>>(opened.error());
  if (!listed) return file_error(dir, listed.error().messages().back());
  std::vector<os::Dir::Entry> entries = std::move(*listed);
  // A fixed order makes the output the same on every run; the tests show ".dot.toml", "B.toml",
  // "a/", "b.toml" in that order.
  std::sort(entries.begin(), entries.end(), file_name_order);
  for (const os::Dir::Entry& entry : entries) {
    const fs::path path = dir / path_from_utf8(entry.name);
    const std::string name = lossy_utf8(entry.name);
    // Only entries reported as directories recurse, and only entries reported as files are read;
    // anything else is passed over without error.
    if (entry.kind == os::EntryKind::Directory) {
      // `relative` grows by "name/", so a nested file becomes "test-modules/a/z.toml". An error
      // anywhere deeper ends the whole walk.
      TRY(walk_modules(path, relative + name + "/", out));
    } else if (entry.kind == os::EntryKind::File && importers::file_extension(name) == "toml") {
      // Read first: a failure must not leave a half-built element behind.
      Result<std::string> text = opened->read_file(entry.name);
      if (!text) return file_error(path, text.error().messages().back());
      // Invalid text is an error for the whole collection, not a skipped file.
      if (!is_valid_utf8(*text)) return file_error(path, "stream did not contain valid UTF-8");
      out.push_back({"test-modules/" + relative + name, std::move(*text)});
    }
  }
  return {};
}

Result<std::optional<fs::path>> module_directory(const CommandContext& ctx, const std::optional<WorkingCopy>& wc,
                                                 const fs::path& typed) {
  if (wc) {
    fs::path dir = wc->root / "test-modules";
    // Inside a working copy only the root's folder counts, with no fallback to the Test file's
    // folder or the current directory.
    if (is_real_directory(dir)) return std::optional<fs::path>(dir);
    return std::optional<fs::path>();
  }
  // The file's own directory and three above it, nearest first.
  fs::path dir = (ctx.cwd / typed).lexically_normal().parent_path();
  for (int level = 0; level < 4; ++level) {
    if (is_real_directory(dir / "test-modules")) return std::optional<fs::path>(dir / "test-modules");
    // At a root, parent_path returns the root itself, so the loop would only look at the same
    // folder again.
    if (!dir.has_relative_path()) break;
    dir = dir.parent_path();
  }
  // The current directory is tried only after all four levels fail.
  if (is_real_directory(ctx.cwd / "test-modules")) return std::optional<fs::path>(ctx.cwd / "test-modules");
  return std::optional<fs::path>();
}

}  // namespace

std::string test_spec_path(const std::optional<WorkingCopy>& wc, const fs::path& cwd, const fs::path& typed) {
  if (wc) {
    // A file outside the root makes this fail. That error is dropped and the fallback is used, so
    // with the root at the current directory "../elsewhere/x.toml" becomes "tests/x.toml".
    Result<std::string> inside = spec_path_in_working_copy(*wc, cwd, typed);
    if (inside) return std::move(inside).value();
  }
  return "tests/" + last_component(typed);
}

Result<LoadedTest> load_test_file(const CommandContext& ctx, const fs::path& typed) {
  // The file is read before the working copy is looked up. A missing file is therefore reported
  // first, and a broken working-copy marker fails only after a successful read.
  std::string text = TRY(read_file_to_string(ctx.cwd / typed));
  std::optional<WorkingCopy> wc = TRY(find_working_copy(ctx.cwd));
  std::string spec_path = test_spec_path(wc, ctx.cwd, typed);

  spec::SpecFileResult loaded = spec::load_spec_file(spec_path, text);
  // All loader findings become one plain error, not a usage error, because the file is of the
  // right sort but invalid.
  if (const auto* findings = std::get_if<spec::Diagnostics>(&loaded)) {
    std::vector<std::string_view> messages;
    for (const Diagnostic& d : *findings) messages.push_back(d.message);
    return Error(fmt::format("{}: {}", display_path(typed), fmt::join(messages, "; ")));
  }
  spec::SpecObject& object = std::get<spec::LoadedSpec>(loaded).object;
  if (object.kind != SpecKind::Test)
    return usage_error(fmt::format("{} is a {}, not a Test", display_path(typed), spec_kind_display(object.kind)));
  return LoadedTest{std::move(spec_path), std::move(text), std::get<spec::Test>(std::move(object.spec)), std::move(wc)};
}

Result<std::optional<EnvironmentFile>> find_environment_file(const CommandContext& ctx, std::string_view name) {
  const std::optional<WorkingCopy> wc = TRY(find_working_copy(ctx.cwd));
  return find_environment_file(wc, name);
}

Result<std::optional<EnvironmentFile>> find_environment_file(const std::optional<WorkingCopy>& wc,
                                                             std::string_view name) {
  if (!wc) return std::optional<EnvironmentFile>();
  // The first file in scan order that loads as an Environment with exactly this name wins. Refused
  // files, other kinds and other names are passed over.
  SpecFiles files = TRY(scan_working_copy_files(wc->root / "environments"));
  for (auto& [relative, text] : files) {
    std::string spec_path = "environments/" + relative;
    spec::SpecFileResult loaded = spec::load_spec_file(spec_path, text);
    const auto* spec = std::get_if<spec::LoadedSpec>(&loaded);
    if (spec && spec->object.kind == SpecKind::Environment && spec->object.metadata.name == name)
      return std::optional<EnvironmentFile>(EnvironmentFile{std::move(spec_path), std::move(text)});
  }
  return std::optional<EnvironmentFile>();
}

Result<std::vector<ModuleFile>> collect_module_files(const CommandContext& ctx, const fs::path& typed) {
  const std::optional<WorkingCopy> wc = TRY(find_working_copy(ctx.cwd));
  return collect_module_files(ctx, wc, typed);
}

Result<std::vector<ModuleFile>> collect_module_files(const CommandContext& ctx, const std::optional<WorkingCopy>& wc,
                                                     const fs::path& typed) {
  std::vector<ModuleFile> out;
  // No module directory gives an empty list, not an error.
  if (std::optional<fs::path> dir = TRY(module_directory(ctx, wc, typed))) TRY(walk_modules(*dir, "", out));
  return out;
}

// A missing `result`, a non-string, or any other text such as "Passed" gives 3.
int result_exit_code(const Json& reply) { return member(reply, "result") == "passed" ? 0 : 3; }

}  // namespace qm
