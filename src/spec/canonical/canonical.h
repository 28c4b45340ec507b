// The canonical text of a spec document: the one form the server and every
// working copy agree on byte for byte. The same tree, kind and comments
// always give the same bytes; comments of the source are carried over by
// the key path they stood at, so they move with their keys.
#pragma once

#include <string>
#include <string_view>

#include "base/json.h"
#include "core/types.h"
#include "toml/toml.h"

namespace qm::spec {

// `leading` lines above a key or header, the `end_of_line` comment after a
// value, and the `trailing` lines after the last entry; each trimmed and
// beginning with "#".
using SourceComments = toml::Decor;

// The comments of a source text by key path; none when it does not parse.
SourceComments collect_source_comments(std::string_view text);

// The canonical text of a whole document tree (a table). Only `apiVersion`,
// `kind`, `metadata` and `spec` are written; `kind` picks the key order of
// the `spec` table.
std::string write_canonical_object(const Json& tree, SpecKind kind,
                                   const SourceComments& comments = {});

// The one-line text of a value as it stands after "key = ".
std::string write_canonical_value(const Json& value);
// A key, bare when it is made only of ASCII letters, digits, "-" and "_".
std::string key_text(std::string_view key);
// A multi-line literal string where it reads back exactly, else a basic one.
std::string string_text(std::string_view text);
std::string basic_string_text(std::string_view text);
// The shortest text that reads back as the same double, always with a
// point or an exponent: 1.0, 0.5, 1e16, 1e-5, -0.0.
std::string write_canonical_float(double value);

}  // namespace qm::spec
