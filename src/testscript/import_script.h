// The state a recording import writes its test script into, and the small
// writers that several step conversions share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "testscript/element_selector.h"

namespace qm {

// A literal the script types into a field; the value itself is not kept.
struct TypedValue {
  uint32_t line = 0;     // 1-based script line
  std::string selector;  // script form of the field's selector
  size_t length = 0;     // characters of the value

  bool operator==(const TypedValue&) const = default;
};

struct AssertedNavigation {
  std::optional<std::string> url;
  std::optional<std::string> title;  // never empty
};

struct ImportScript {
  std::vector<std::string> lines;  // without line ends
  std::vector<std::string> warnings;
  std::vector<TypedValue> typed_values;
  std::vector<std::string> uploads;  // first-seen order, no repeats
  std::optional<std::string> page;   // none stands for "main"
  std::map<std::string, uint32_t> step_names;
  uint32_t dropped_passwords = 0;
  bool warned_before_navigation = false;
};

// The title when given, else the URL's host and path, else the URL text.
std::string step_label(const std::optional<std::string>& title, std::string_view url);
// A blank line, then app.step with the label numbered from its second use.
void emit_step_line(ImportScript& script, std::string_view label);
// For a recorded navigation: a new step and, with a url, a wait for it.
void emit_wait_for_url(ImportScript& script, const std::optional<AssertedNavigation>& navigation);
// The step's JSON as a TODO comment and the warning "step {n}: {reason}".
void emit_not_converted(ImportScript& script, size_t step_number, const Json& step, std::string_view reason);
// The first "navigation" entry of the step's assertedEvents.
std::optional<AssertedNavigation> read_asserted_events(const Json& step);

}  // namespace qm
