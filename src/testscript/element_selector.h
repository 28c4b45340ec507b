// The element selectors of imported test scripts: the record, its script
// form and the conversion of one Chrome Recorder selector, ranked so the
// import can keep the sturdiest of a step's selectors.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.h"

namespace qm {

struct ElementSelector {
  struct RoleName {
    std::optional<std::string> role;
    std::optional<std::string> name;
  };
  struct Text {
    std::string text;
  };
  struct Css {
    std::string text;
  };
  struct XPath {
    std::string text;
  };
  struct Pierce {
    std::string text;
  };
  std::variant<RoleName, Text, Css, XPath, Pierce> value;
};

struct SelectorCandidate {
  ElementSelector selector;
  unsigned rank = 0;  // 0 (role and name) to 5 (a bare "aria/"); lower is preferred
  std::string text;   // the recorder's parts joined with " >> "
};

// Compact JSON for generated script text. U+2028 and U+2029 are escaped
// too: a script engine ends a `//` comment at them, so a recorded text that
// held one raw could turn the rest of a comment line into code.
std::string script_json(const Json& value);
// A text as a string literal of a script (script_json of the string).
std::string script_string(std::string_view text);

// `parts` is not empty: one part per shadow root crossed.
SelectorCandidate selector_from_recorder(const std::vector<std::string>& parts);
// "key: value" per present field.
std::vector<std::string> selector_parts(const ElementSelector& selector);
// "{ part, part }".
std::string selector_script_text(const ElementSelector& selector);

}  // namespace qm
