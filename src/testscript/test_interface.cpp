/*
 * Holds the catalogue of app methods, selector-object fields and browser-only waitFor fields as
 * constexpr tables, and answers lookups by exact name. The three method look-ups share one linear
 * search that yields a pointer into kMethods or null, which they turn into false, nullopt or zero.
 * Selector fields are scanned directly. The returned spans refer to the static tables themselves.
 */
#include "testscript/test_interface.h"

#include <algorithm>

namespace qm {
namespace {

using enum OfferedIn;

// Each entry gives the name, the kind of test that offers it, and how many leading arguments are
// selectors; only drag takes two.
constexpr AppMethod kMethods[] = {
    {"step", both, 0},          {"find", both, 1},          {"waitFor", both, 1},
    {"click", both, 1},         {"fill", both, 1},          {"clear", both, 1},
    {"press", both, 0},         {"typeText", both, 0},      {"drag", both, 2},
    {"clickAt", both, 0},       {"assert", both, 0},        {"softAssert", both, 0},
    {"expectText", both, 1},    {"expectVisible", both, 1}, {"expectHidden", both, 1},
    {"expectValue", both, 1},   {"expectUrl", browser, 0},  {"expectTable", both, 1},
    {"expectImage", both, 1},   {"snapshot", both, 0},      {"screenshot", both, 0},
    {"readText", both, 1},      {"readTable", both, 1},     {"wait", both, 0},
    {"navigate", browser, 0},   {"request", both, 0},       {"secret", both, 0},
    {"cleanup", both, 0},       {"cookies", browser, 0},    {"closePage", browser, 0},
    {"answerDialogs", browser, 0}, {"upload", browser, 1},  {"dismissWindows", desktop, 0},
    {"hover", both, 1},         {"select", both, 1},        {"check", both, 1},
    {"scroll", both, 1},
};
// Breaks the build if an entry is added or removed without the count of 37 changing with it.
static_assert(std::size(kMethods) == 37);

constexpr SelectorField kFields[] = {
    {"css", browser},         {"xpath", browser},     {"pierce", browser}, {"frame", browser},
    {"automationId", desktop}, {"className", desktop}, {"ocr", desktop},    {"window", desktop},
    {"image", both},
};

constexpr std::string_view kBrowserWaitFields[] = {"url", "page", "dialog", "response", "download"};

// Linear scan for the first entry with exactly this name; the names are distinct, so at most one
// can match.
const AppMethod* find_method(std::string_view name) {
  auto it = std::find_if(std::begin(kMethods), std::end(kMethods),
                         [&](const AppMethod& m) { return m.name == name; });
  return it == std::end(kMethods) ? nullptr : it;
}

}  // namespace

std::span<const AppMethod> app_methods() { return kMethods; }
std::span<const SelectorField> selector_fields() { return kFields; }
std::span<const std::string_view> browser_wait_fields() { return kBrowserWaitFields; }

bool is_app_method(std::string_view name) { return find_method(name) != nullptr; }

std::optional<OfferedIn> app_method_offered_in(std::string_view name) {
  const AppMethod* m = find_method(name);
  if (!m) return std::nullopt;
  return m->offered_in;
}

// Unknown names give 0, so "Click" with a capital counts as having no selector arguments.
uint8_t app_method_selector_args(std::string_view name) {
  const AppMethod* m = find_method(name);
  return m ? m->selector_args : 0;
}

std::optional<OfferedIn> selector_field_offered_in(std::string_view name) {
  for (const SelectorField& f : kFields)
    if (f.name == name) return f.offered_in;
  return std::nullopt;
}

}  // namespace qm
