// Pieces the kind rule sets share: appending a finding, and the small text
// and value forms that several kinds judge alike. Internal to the rule sets.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"
#include "spec/spec_file.h"

namespace qm::spec {

// Builds the finding (an error naming `file`), sets its path and appends it.
void report(Diagnostics& out, std::string_view file, std::string_view code, std::string message,
            std::string_view path);

// Below U+0020 or in U+007F..U+009F.
bool is_control_char(char32_t c);
// Whether the text holds such a character; a byte that is not UTF-8 is none.
bool has_control_char(std::string_view text);
// Whether the text holds a White_Space character; likewise.
bool has_white_space(std::string_view text);

// 1 to 253 bytes of a-z, 0-9, '.', '-' and '*': a test name, or a pattern
// where '*' stands for any run of name characters.
bool is_test_name_pattern(std::string_view text);

// At least one character that is not white space, at most 128 characters
// and no control character.
bool is_label_text(std::string_view text);


// A duration text that must parse (else "spec.invalid_duration", "invalid
// duration <text quoted>") and must not exceed `max_seconds`, a fraction
// of a second beyond it included (else `code` with `message`). Both
// findings go to `path`.
void check_duration_at_most(Diagnostics& out, std::string_view file, std::string_view path,
                            std::string_view text, uint64_t max_seconds, std::string_view code,
                            std::string_view message);

}  // namespace qm::spec
