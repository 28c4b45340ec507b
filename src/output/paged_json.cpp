#include "output/paged_json.h"

#include <string_view>

namespace qm {

namespace {

// Only top-level members start a line two spaces deep, and "items" is one
// of them, once: its empty list is where the items go.
constexpr std::string_view kEmptyItems = "\n  \"items\": []";

}  // namespace

Status PagedJsonWriter::add_page(const Json& page, const std::function<bool(const Json&)>& keep) {
  if (!page.is_object()) return {};
  auto items = page.find("items");
  if (items == page.end() || !items->is_array()) return {};
  // Each item as it stands inside the document's "items" list, four spaces
  // deep.
  std::string text;
  for (const Json& item : *items) {
    if (keep && !keep(item)) continue;
    text.assign(any_items_ ? ",\n    " : "\n    ");
    TRY(json::append_pretty(text, item, 4, [&](std::string_view lines) { return items_.append(lines); }));
    TRY(items_.append(text));
    any_items_ = true;
  }
  return {};
}

Status PagedJsonWriter::finish(Json last) {
  if (!last.is_object()) last = Json::object();
  last["items"] = Json::array();
  last["next_cursor"] = nullptr;
  std::string text = json::dump_pretty(last);
  text += '\n';
  if (!any_items_) return ctx_.stdout->write_all(text);
  const size_t list_at = text.find(kEmptyItems) + kEmptyItems.size() - 2;
  TRY(ctx_.stdout->write_all(std::string_view(text).substr(0, list_at + 1)));
  TRY(items_.read_back_lines([&](std::string_view lines) { return ctx_.stdout->write_all(lines); }));
  TRY(ctx_.stdout->write_all("\n  "));
  return ctx_.stdout->write_all(std::string_view(text).substr(list_at + 1));
}

}  // namespace qm
