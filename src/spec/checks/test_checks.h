// Small checks of a test's values that the target checks (browser, desktop)
// and the instance-key check share with the test rules.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "spec/spec_file.h"

namespace qm::spec {

// A value taken from a parameter must name a string parameter of `test`;
// one finding ("test.param_ref") at `path` when it does not.
void check_param_ref(const Test& test, std::string_view file, std::string_view name,
                     std::string_view path, Diagnostics& out);

// What the browser settings' checks are bound to: the test whose
// parameters a reference may name, and the spec file.
struct ParamRefContext {
  const Test& test;
  std::string_view file;
  void check_ref(std::string_view name, std::string_view path, Diagnostics& out) const {
    check_param_ref(test, file, name, path, out);
  }
};

// One text setting of a test's browser, at "spec.browser.<field>": a plain
// text must pass `accept`, else "<field>: <text quoted> <expectation>"; a
// parameter reference must name a string parameter, and its format must
// have the "{}" the value goes in.
void check_browser_param_string(const ParamRefContext& context, std::string_view field,
                                const ParamString& value, bool (*accept)(std::string_view),
                                std::string_view expectation, Diagnostics& out);

// Whether every part is a non-empty run of a-z, 0-9 and '_'; yes when
// there are no parts.
bool are_key_segments(std::span<const std::string_view> parts);
bool are_key_segments(std::span<const std::string> parts);

}  // namespace qm::spec
