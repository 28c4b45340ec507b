// Chrome Recorder import: a recording (JSON of a user's browser steps)
// becomes a Test document whose script calls the test interface, and with
// an interval a Monitor that runs it. Pure: no I/O, nothing kept between
// calls. What the recording cannot say well becomes a TODO comment and a
// warning; password values never reach the script.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "testscript/import_script.h"

namespace qm {

struct ChromeImportOptions {
  std::string name;
  std::string owner;
  std::optional<std::string> interval;  // as typed; no Monitor without it
  std::optional<Json> selector;         // the Monitor's runner selector, JSON form
};

struct ImportedFile {
  std::string path;  // relative to the working copy's root
  std::string text;  // canonical text
};

struct ChromeImport {
  ImportedFile test;
  std::optional<ImportedFile> monitor;
  std::vector<std::string> warnings;
  uint32_t dropped_passwords = 0;
  std::vector<TypedValue> typed_values;
};

struct ChromeImportError {
  enum class Kind { InvalidRecording, InvalidTest };
  Kind kind;
  std::string message;

  // "invalid recording: {}" or "invalid test: {}".
  std::string display() const;
};

using ChromeImportResult = std::variant<ChromeImport, ChromeImportError>;

ChromeImportResult import_chrome_recording(const ChromeImportOptions& options, const Json& recording);

// Whether the step's selectors name a password field (a word such as
// "password" or "kennwort" anywhere in them, any case).
bool is_password_selector(const Json& step);

// The document's canonical text as the spec loader gives it under `path`,
// or the loader's messages joined with "; ".
Result<std::string> spec_document_text(std::string_view path, const Json& document);

}  // namespace qm
