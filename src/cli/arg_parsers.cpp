/*
 * Turns raw argument texts into selectors, JSON documents and key/value maps. Bad argument text
 * becomes a usage error (exit code 2 via UsageError), while unreadable or malformed files become
 * plain errors prefixed with the path.
 */
#include "cli/arg_parsers.h"

#include "base/files.h"
#include "base/os/path.h"
#include "base/text.h"
#include "base/usage_error.h"

namespace qm::cli {

Result<Selector> parse_selector_arg(std::string_view text) {
  auto selector = parse_selector_short_form(text);
  if (!selector) return usage_error("invalid selector: " + selector.error().chain());
  return std::move(selector).value();
}

Result<Json> read_json_file(const std::filesystem::path& path) {
  auto text = read_file(path);
  if (!text) {
    // The bare operating-system text, without read_file's own context.
    std::string_view reason = text.error().messages().back();
    return Error(path_to_native_utf8(path) + ": " + std::string(reason));
  }
  auto value = json::parse(*text);
  if (!value) return Error(path_to_native_utf8(path) + ": " + value.error().chain());
  return std::move(value).value();
}

Result<std::map<std::string, std::string>> parse_key_value_args(
    std::span<const std::string> texts) {
  std::map<std::string, std::string> out;
  for (const std::string& text : texts) {
    size_t eq = text.find('=');
    // Rejects "ab" (no '=') and "=b" (empty key); the first bad text stops the loop and no partial
    // map is returned.
    if (eq == std::string::npos || eq == 0) return usage_error("expected KEY=VALUE, got " + text);
    // Splits at the first '=', so "a=b=c" gives key a with value "b=c" and "x=" gives an empty
    // value; a repeated key is overwritten by the later text.
    out[text.substr(0, eq)] = text.substr(eq + 1);
  }
  return out;
}

}  // namespace qm::cli
