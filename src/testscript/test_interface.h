// The interface test scripts program against: the global `app` with its
// 37 methods, which kind of test offers each one, which arguments are
// element selectors, and which selector-object fields belong to which kind
// of test. Names are compared exactly; a name that differs only in letter
// case is not part of the interface.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace qm {

// The kind of test a script belongs to. With `unknown` no rule that
// depends on the kind of test applies.
enum class TestMode : uint8_t { browser = 0, desktop = 1, unknown = 2 };

// The kinds of test that offer a method or a selector field.
enum class OfferedIn : uint8_t { both, browser, desktop };

struct AppMethod {
  std::string_view name;
  OfferedIn offered_in;
  // How many leading arguments are element selectors: 0, 1 or 2.
  uint8_t selector_args;
};

struct SelectorField {
  std::string_view name;
  OfferedIn offered_in;
};

// The 37 methods in their fixed order.
std::span<const AppMethod> app_methods();
// The selector-object fields that belong to a kind of test (and `image`).
std::span<const SelectorField> selector_fields();
// The fields of a `waitFor` object that only browser tests wait on.
std::span<const std::string_view> browser_wait_fields();

// The three look-ups of the lint.
bool is_app_method(std::string_view name);
// None for a name outside the catalogue.
std::optional<OfferedIn> app_method_offered_in(std::string_view name);
// 0 for a name outside the catalogue.
uint8_t app_method_selector_args(std::string_view name);

// Which kinds of test offer a selector field; none for a field that is not
// in the table (role, name, text and the rest are offered everywhere).
std::optional<OfferedIn> selector_field_offered_in(std::string_view name);

}  // namespace qm
