// The reader of an answer's head, as libcurl's header callback feeds it:
// the input is its lines, each handed over with its line end. Whatever a
// server sends, the status stays a number of at most three digits, every
// kept name is in lower case and free of the colon it ended at, every value
// is free of blanks at either end and of anything but visible ASCII and
// tab, and grouping by name keeps every line, the first appearance of
// each name in order and each name's values in arrival order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "http/client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  qm::ResponseHead head;
  for (;;) {
    size_t end = input.find('\n');
    std::string_view line = input.substr(0, end == std::string_view::npos ? input.size() : end + 1);
    qm::read_header_line(head, line);
    if (end == std::string_view::npos) break;
    input.remove_prefix(end + 1);
  }
  if (head.status < 0 || head.status > 999) std::abort();
  for (const auto& [name, value] : head.lines) {
    if (name.empty() || name.find(':') != std::string::npos) std::abort();
    for (char c : name)
      if (c >= 'A' && c <= 'Z') std::abort();
    if (!value.empty() && (value.front() == ' ' || value.front() == '\t' || value.back() == ' ' || value.back() == '\t'))
      std::abort();
    for (unsigned char c : value)
      if (c != '\t' && (c < 0x20 || c > 0x7e)) std::abort();
  }

  qm::HeaderList grouped = qm::group_by_name(head.lines);
  if (grouped.size() != head.lines.size()) std::abort();
  // The reference: names in order of first appearance, each with its values.
  std::vector<std::string> names;
  std::map<std::string, std::vector<std::string>> values;
  for (const auto& [name, value] : head.lines) {
    if (!values.count(name)) names.push_back(name);
    values[name].push_back(value);
  }
  size_t at = 0;
  for (const std::string& name : names)
    for (const std::string& value : values[name]) {
      if (grouped[at].first != name || grouped[at].second != value) std::abort();
      ++at;
    }
  return 0;
}
