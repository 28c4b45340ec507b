// Small judgements about values found in spec documents, shared by
// validation and the test, explore and suite commands. Each is a pure
// function; a "no" or a message is an answer, and the caller decides what it
// means (a finding, a usage error).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/json.h"
#include "core/semver.h"

namespace qm::spec {

// The text without Unicode white space at either end.
std::string_view trim_white_space(std::string_view text);

// The Secret name of a value that is exactly { secretRef = "<name>" }.
std::optional<std::string> secret_ref_of_value(const Json& value);

// Whether `host` is allowed by one of `patterns`: exact names, or "*.rest"
// for any host below rest (not rest itself). Both sides are compared
// without surrounding white space, trailing dots or ASCII letter case.
bool host_allowed(std::span<const std::string> patterns, std::string_view host);

// The shape of a BCP 47 language tag (not checked against the registry).
bool is_bcp47_tag(std::string_view text);

// A Vector version as people write it: a leading "v", and a missing minor
// or patch number (0.39, 0.39-nightly) are accepted.
std::optional<SemVersion> parse_vector_version(std::string_view text);

// An IANA zone or link name, matched exactly, from the list committed with
// the source (not the machine's own database).
bool is_known_time_zone(std::string_view name);

// The message of the first rule a file name breaks, or none.
std::optional<std::string> check_spec_file_name(std::string_view name);

// "*" stands for any run of characters, the empty run included; nothing
// else is special and letter case counts.
bool star_pattern_matches(std::string_view pattern, std::string_view name);

// True when `url` begins with "https://" or "http://" (exact bytes, lower
// case). Nothing after the scheme is judged: the server that opens the URL
// has the last word on it, and a scheme alone passes.
bool is_http_url(std::string_view url);

// A parameter key of suites and case rows: 1 to 63 bytes of ASCII letters,
// digits, "_" and "$", not beginning with a digit.
bool is_param_identifier(std::string_view text);

// A value a suite may give a parameter: a string, number or boolean, or an
// array of these (empty included); no tables, no nested arrays.
bool is_allowed_param_value(const Json& value);

// The host part of a URL as written (no lower-casing, no decoding); a text
// without "://" is taken as a host already.
std::string url_host(std::string_view url);

}  // namespace qm::spec
