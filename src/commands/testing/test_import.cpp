// `test import-chrome`: the front end of the Chrome Recorder import. It
// reads and parses the recording, converts it, and only then touches the
// disk, so every refusal leaves the files as they were. No request is sent.
#include <fmt/format.h>

#include "base/files.h"
#include "base/os/path.h"
#include "cli/arg_parsers.h"
#include "cli/helpers.h"
#include "commands/testing/test.h"
#include "output/output.h"
#include "testscript/recorder_import.h"
#include "workcopy/working_copy.h"

namespace qm {

namespace fs = std::filesystem;

namespace {

// Builds the JSON report. `files` holds the displayed paths in write order, so index 0 is the test
// and index 1 exists only when a monitor was written; that is why at(1) is read only under
// result.monitor.
Json import_json(const ChromeImport& result, const std::vector<std::string>& files,
                 const std::vector<std::string>& warnings) {
  Json typed = Json::array();
  for (const TypedValue& v : result.typed_values)
    typed.push_back({{"line", v.line}, {"selector", v.selector}, {"length", v.length}});
  Json monitor = nullptr;
  // A recording without a monitor reports null here, not an absent key.
  if (result.monitor) monitor = {{"path", result.monitor->path}, {"file", files.at(1)}};
  return {{"path", result.test.path},
          {"file", files.at(0)},
          {"monitor", monitor},
          {"warnings", warnings},
          {"dropped_passwords", result.dropped_passwords},
          {"typed_values", typed}};
}

}  // namespace

cli::HandlerOutcome run_import_chrome(CommandContext& ctx, const TestCmd::ImportChrome& args) {
  std::string text = TRY(read_file_to_string(ctx.cwd / args.file));
  Result<Json> recording = json::parse(text);
  if (!recording) return Error(fmt::format("{}: {}", display_path(args.file), recording.error().message()));

  std::optional<Json> selector;
  // The selector text is parsed first, so a malformed selector stops the command before
  // conversion.
  if (args.selector) selector = parse_optional_selector(TRY(cli::parse_selector_arg(*args.selector)));
  ChromeImportResult converted = import_chrome_recording(
      ChromeImportOptions{args.name, owner_or_unowned(args.owner), args.interval, selector}, *recording);
  if (const ChromeImportError* error = std::get_if<ChromeImportError>(&converted)) return Error(error->display());
  const ChromeImport& result = std::get<ChromeImport>(converted);

  std::vector<std::string> warnings;
  // Given only when no owner was passed; it names the fallback value that owner_or_unowned gives
  // for an empty owner, the same value passed into the import options.
  if (!args.owner) warnings.push_back(fmt::format("metadata.owner is \"{}\": set the owning team", owner_or_unowned({})));
  warnings.insert(warnings.end(), result.warnings.begin(), result.warnings.end());
  // Each typed value adds its own warning after the converter's warnings, so the order is owner,
  // converter, then typed values.
  for (const TypedValue& v : result.typed_values)
    warnings.push_back(fmt::format("line {}: typed value ({} characters) for {} is a literal in the spec", v.line,
                                   v.length, v.selector));

  std::optional<WorkingCopy> copy = TRY(find_working_copy(ctx.cwd));
  // Outside a working copy the spec paths are resolved against the current directory.
  fs::path base = copy ? copy->root : ctx.cwd;
  // Pointers into `result`, which outlives the loop; the test comes first and the monitor second,
  // which is the order import_json indexes.
  std::vector<const ImportedFile*> to_write = {&result.test};
  if (result.monitor) to_write.push_back(&*result.monitor);
  std::vector<std::string> files;
  for (const ImportedFile* file : to_write) {
    TRY(write_file_creating_dirs(base, file->path, file->text));
    files.push_back(display_path(base / path_from_utf8(file->path)));
  }

  if (ctx.json) {
    TRY(print_json_pretty(ctx, import_json(result, files, warnings)));
    return 0;
  }
  std::string out = wrote_lines(files);
  // Printed only in text mode and only when nonzero; the JSON report always carries the count.
  if (result.dropped_passwords != 0)
    out += fmt::format("dropped {} password value(s): use secret references\n", result.dropped_passwords);
  for (const std::string& warning : warnings) out += "warning: " + warning + "\n";
  TRY(write_stdout(ctx, out));
  return 0;
}

}  // namespace qm
