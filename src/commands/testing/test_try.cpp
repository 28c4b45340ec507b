// `test try`: the request body built from the local files, the output
// directory, and the printed result.
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "base/digest.h"
#include "base/files.h"
#include "base/os/path.h"
#include "base/text.h"
#include "cli/helpers.h"
#include "commands/common.h"
#include "commands/testing/evidence.h"
#include "commands/testing/test.h"
#include "commands/testing/test_files.h"
#include "output/output.h"
#include "testscript/module_scanner.h"

namespace qm {

namespace fs = std::filesystem;

namespace {

Json path_and_content(std::string path, std::string content) {
  return Json{{"path", std::move(path)}, {"content", std::move(content)}};
}

// The file name of an evidence part: the last component of `part`, with
// "/" and "\" both separating. None when that component is empty, "." or
// ".." or holds a NUL: nothing is written for such a part.
std::optional<std::string> part_file_name(std::string_view part) {
  // Keeps the text after the last slash or backslash: "..\\../x.png" gives "x.png", and "dir/"
  // gives an empty name, which is refused.
  size_t separator = part.find_last_of("/\\");
  std::string_view last = separator == std::string_view::npos ? part : part.substr(separator + 1);
  if (last.find('\0') != std::string_view::npos) return std::nullopt;
  return safe_path_component_if_named(last);
}

}  // namespace

// The body carries the spec path and text, module files only when the script is a module and some
// were found, then runner, environment and params only when given.
Result<Json> trial_body(CommandContext& ctx, const TestCmd::Try& args) {
  LoadedTest loaded = TRY(load_test_file(ctx, args.file));
  Json body = path_and_content(std::move(loaded.spec_path), std::move(loaded.text));
  if (script_is_module(loaded.test)) {
    std::vector<ModuleFile> modules = TRY(collect_module_files(ctx, loaded.working_copy, args.file));
    if (!modules.empty()) {
      Json list = Json::array();
      for (ModuleFile& module : modules) list.push_back(path_and_content(std::move(module.path), std::move(module.content)));
      body["module_files"] = std::move(list);
    }
  }
  if (args.runner) body["runner"] = *args.runner;
  if (args.environment) {
    body["environment"] = *args.environment;
    // When no environment file is found for the name, only the name is sent.
    if (std::optional<EnvironmentFile> file = TRY(find_environment_file(loaded.working_copy, *args.environment)))
      body["environment_file"] = path_and_content(std::move(file->spec_path), std::move(file->text));
  }
  if (!args.params.empty()) body["params"] = TRY(key_value_object(args.params));
  return body;
}

std::string trial_step_line(size_t number, const Json& step) {
  const std::string* result = string_member(step, "result");
  // {:02} pads to two digits, so 3 prints as "03" and 100 as "100"; a missing or non-string result
  // prints "-".
  std::string line = fmt::format("  {:02} {} ", number, result ? *result : "-");
  if (const std::string* name = string_member(step, "name")) line += *name;
  // A line number of 0 is still shown; the view tests show a string or fractional line left out.
  if (std::optional<int64_t> at = int64_member(step, "line")) line += fmt::format(" (line {})", *at);
  if (const std::string* error = string_member(step, "error")) line += ": " + *error;
  return line + "\n";
}

std::string trial_result_text(const Json& reply) {
  std::string text = fmt::format("{}: {} in {} ms on {}\n", cell_text(reply, "test"), cell_text(reply, "result"),
                                 int64_member(reply, "duration_ms").value_or(0), cell_text(reply, "/runner/name"));
  if (const Json& steps = member(reply, "steps"); steps.is_array()) {
    size_t number = 0;
    for (const Json& step : steps) text += trial_step_line(++number, step);
  }
  if (const std::string* message = string_member(reply, "message")) text += *message + "\n";
  // Only an empty output drops the section; a blank one still prints the header, because trimming
  // comes after the check.
  if (const std::string* output = string_member(reply, "output"); output && !output->empty())
    text += "--- output\n" + std::string(trim_end_white_space(*output)) + "\n";
  return text;
}

std::string trial_text_name(std::string_view file_name) {
  while (file_name.ends_with(".json")) file_name.remove_suffix(5);
  return std::string(file_name) + ".txt";
}

namespace {

// Names this result has written, and result.json, which comes last: a later
// part must not replace an earlier one, nor the result itself.
constexpr std::string_view kResultFile = "result.json";

// Writes one evidence part whose `data` is a text, and its `text` form, taking
// both out of the element.
Status write_trial_part(CommandContext& ctx, const fs::path& dir, Json& element, TakenNames& taken,
                        std::vector<std::string>& names) {
  const std::string* part = string_member(element, "part");
  // A part without a string name is written under the name "evidence".
  std::optional<std::string> name = part_file_name(part ? *part : "evidence");
  // An unusable name or a non-object element leaves the element untouched, data included.
  if (!name || !element.is_object()) return {};
  auto data_at = element.find("data");
  if (data_at == element.end()) return {};
  // Data is removed before its type is checked, so non-string data such as null is dropped from
  // the reply and nothing is written.
  Json data = std::move(*data_at);
  element.erase(data_at);
  if (!data.is_string()) return {};

  Json text;
  // Text is removed even when the part is then refused, so the reply keeps neither data nor text
  // for a clash.
  if (auto text_at = element.find("text"); text_at != element.end()) {
    text = std::move(*text_at);
    element.erase(text_at);
  }
  std::string text_name = trial_text_name(*name);
  // The part's own name is checked first; the text name counts only when the text is a string,
  // e.g. "shot" with a text needs the taken "shot.txt".
  const std::string* clash = taken.contains(*name)                             ? &*name
                             : text.is_string() && taken.contains(text_name) ? &text_name
                                                                               : nullptr;
  if (clash) {
    write_stderr_line(ctx, fmt::format("warning: evidence part {} not written: {} is already taken by this result",
                                       part ? *part : "evidence", *clash));
    return {};
  }

  // A decode failure ends the whole output before result.json is written.
  std::string bytes = TRY(base64_decode(data.get_ref<const std::string&>()).context("evidence part " + *name));
  data = Json();  // the encoded form is not needed any more
  TRY(write_file_creating_dirs(dir, *name, bytes));
  // Names are taken only after a write succeeds.
  taken.insert(*name);
  names.push_back(std::move(*name));
  if (const std::string* form = string_value(text)) {
    TRY(write_file_creating_dirs(dir, text_name, *form));
    taken.insert(text_name);
    names.push_back(std::move(text_name));
  }
  return {};
}

}  // namespace

Result<std::vector<std::string>> write_trial_output(CommandContext& ctx, Json& reply, const fs::path& dir) {
  if (std::error_code ec = make_directories(dir)) return file_error(dir, ec.message());

  // result.json is reserved from the start so no part can claim it, yet it is written last so that
  // it records the reply with data and text removed.
  TakenNames taken = {std::string(kResultFile)};
  std::vector<std::string> names;
  if (reply.is_object()) {
    if (auto evidence = reply.find("evidence"); evidence != reply.end() && evidence->is_array())
      for (Json& element : *evidence) TRY(write_trial_part(ctx, dir, element, taken, names));
  }

  TRY(write_file_creating_dirs(dir, kResultFile, json::dump_pretty(reply) + "\n"));
  // The list starts with result.json, then the part names in write order.
  std::vector<std::string> written = {display_path(dir / kResultFile)};
  for (const std::string& name : names) written.push_back(display_path(dir / path_from_utf8(name)));
  return written;
}

// The folder is checked before the result file inside it; the first failure is returned.
Status check_trial_output(const fs::path& dir) {
  TRY(check_output_folder(dir));
  return check_output_file(dir / kResultFile);
}

}  // namespace qm
