// Parsers that handlers apply to argument texts the command-line parser
// passes through unchecked.
#pragma once

#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "core/selector.h"

namespace qm::cli {

// A label selector in its short form; "invalid selector: {}" as a usage error.
Result<Selector> parse_selector_arg(std::string_view text);
// A whole file as UTF-8 text, unchanged; "{path}: {reason}" as a plain error
// when it cannot be read or is not UTF-8.
Result<std::string> read_text_file(const std::filesystem::path& path);
// A whole file as one JSON document; "{path}: {reason}" as a plain error.
Result<Json> read_json_file(const std::filesystem::path& path);
// KEY=VALUE texts into a map ordered by key; a later text wins for its key.
// "expected KEY=VALUE, got {}" as a usage error.
Result<std::map<std::string, std::string>> parse_key_value_args(
    std::span<const std::string> texts);

}  // namespace qm::cli
