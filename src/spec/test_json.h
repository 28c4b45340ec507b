// Test helper: a value tree from JSON text, failing the test when the text
// does not parse.
#pragma once

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "base/json.h"
#include "spec/reading.h"

namespace qm::spec {

inline Json J(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : Json();
}

// The one-line message of reading a T from the JSON text, or "" on success.
template <class T>
std::string read_message(std::string_view text) {
  auto r = read_entry<T>(J(text));
  return r.ok() ? "" : r.error().message();
}

}  // namespace qm::spec
