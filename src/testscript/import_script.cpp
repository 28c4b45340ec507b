#include "testscript/import_script.h"

#include <fmt/format.h>

#include "base/json_keys.h"
#include "base/text.h"
#include "core/chars.h"
#include "base/url.h"

namespace qm {

std::string step_label(const std::optional<std::string>& title, std::string_view url) {
  if (title) return *title;
  std::optional<Url> parsed = parse_url(url);
  if (!parsed) return std::string(url);
  // A parsed URL gives its host followed by its pathname, with an absent host read as empty.
  return parsed->host.value_or("") + parsed->pathname();
}

void emit_step_line(ImportScript& script, std::string_view label) {
  // The map counts uses per label: the first use keeps the label as it is, and the third use is
  // written as "label (3)".
  uint32_t& count = script.step_names[std::string(label)];
  uint32_t n = count;
  count = n + 1;
  std::string name = n == 0 ? std::string(label) : fmt::format("{} ({})", label, n + 1);
  script.lines.emplace_back();
  script.lines.push_back(fmt::format("app.step({});", script_string(name)));
}

void emit_wait_for_url(ImportScript& script, const std::optional<AssertedNavigation>& navigation) {
  if (!navigation) return;
  // Without a url the label falls back to the text "page", and the step line is written even
  // though no wait follows it.
  emit_step_line(script, step_label(navigation->title, navigation->url.value_or("page")));
  if (navigation->url) script.lines.push_back(fmt::format("app.waitFor({{ url: {} }});", script_string(*navigation->url)));
}

void emit_not_converted(ImportScript& script, size_t step_number, const Json& step, std::string_view reason) {
  // The keys are sorted, and script_json escapes U+2028 and U+2029, which would otherwise end the
  // comment line early.
  script.lines.push_back("// TODO(import): " + script_json(sort_json_keys(step)));
  script.warnings.push_back(fmt::format("step {}: {}", step_number, reason));
}

std::optional<AssertedNavigation> read_asserted_events(const Json& step) {
  if (!step.is_object()) return std::nullopt;
  auto events = step.find("assertedEvents");
  if (events == step.end() || !events->is_array()) return std::nullopt;
  for (const Json& entry : *events) {
    if (!entry.is_object()) continue;
    auto type = entry.find("type");
    if (type == entry.end() || !type->is_string() || type->get_ref<const std::string&>() != "navigation") continue;
    AssertedNavigation nav;
    if (auto url = entry.find("url"); url != entry.end() && url->is_string()) nav.url = url->get<std::string>();
    if (auto title = entry.find("title"); title != entry.end() && title->is_string()) {
      // A title made only of white space counts as none, which keeps a present title non-empty.
      std::string_view trimmed = core::trim_white_space(title->get_ref<const std::string&>());
      if (!trimmed.empty()) nav.title = std::string(trimmed);
    }
    return nav;
  }
  return std::nullopt;
}

}  // namespace qm
