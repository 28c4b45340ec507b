#include "output/output.h"

#include <algorithm>
#include <charconv>

#include "base/text.h"
#include "base/unicode.h"

namespace qm {

Status write_stdout(CommandContext& ctx, std::string_view text) {
  return ctx.stdout->write_all(text);
}

Status write_stdout_line(CommandContext& ctx, std::string_view text) {
  TRY(ctx.stdout->write_all(text));
  return ctx.stdout->write_all("\n");
}

void write_stderr_line(CommandContext& ctx, std::string_view text) {
  (void)ctx.stderr->write_all(text);
  (void)ctx.stderr->write_all("\n");
}

Status print_json_pretty(CommandContext& ctx, const Json& value) {
  std::string text = json::dump_pretty(value);
  text += '\n';
  return ctx.stdout->write_all(text);
}

Status print_outcome(CommandContext& ctx, const Json& value, std::string_view message) {
  if (!ctx.json) return write_stdout_line(ctx, message);
  if (value.is_null()) return print_json_pretty(ctx, Json{{"ok", true}});
  return print_json_pretty(ctx, value);
}

WaitContext wait_context(CommandContext& ctx) {
  OutputSink sink{
      [&ctx](std::string_view text) { return ctx.stdout->write_all(text); },
      [&ctx](std::string_view text) { return ctx.stderr->write_all(text); },
  };
  return WaitContext{*ctx.api, ctx.poll_interval, ctx.json, std::move(sink)};
}

std::string value_to_cell(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "-";
    case Json::value_t::boolean:
      return value.get<bool>() ? "yes" : "no";
    case Json::value_t::string: {
      const auto& s = value.get_ref<const std::string&>();
      return s.empty() ? "-" : s;
    }
    case Json::value_t::array: {
      if (value.empty()) return "-";
      std::string out;
      bool first = true;
      for (const Json& element : value) {
        if (!first) out += ',';
        first = false;
        out += value_to_cell(element);
      }
      return out;
    }
    case Json::value_t::object: {
      if (value.empty()) return "-";
      auto name = value.find("display_name");
      if (name != value.end() && name->is_string()) return name->get<std::string>();
      std::string out;
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) out += ',';
        first = false;
        out += key;
        out += '=';
        out += value_to_cell(member);
      }
      return out;
    }
    default:
      return json::dump(value);
  }
}

const Json* json_pointer_find(const Json& value, std::string_view pointer) {
  const Json* at = &value;
  while (!pointer.empty()) {
    if (pointer.front() != '/') return nullptr;
    pointer.remove_prefix(1);
    size_t end = std::min(pointer.find('/'), pointer.size());
    std::string token;
    for (size_t i = 0; i < end; ++i) {
      if (pointer[i] != '~') {
        token += pointer[i];
      } else if (i + 1 < end && (pointer[i + 1] == '0' || pointer[i + 1] == '1')) {
        token += pointer[++i] == '0' ? '~' : '/';
      } else {
        return nullptr;
      }
    }
    pointer.remove_prefix(end);
    if (at->is_object()) {
      auto it = at->find(token);
      if (it == at->end()) return nullptr;
      at = &*it;
    } else if (at->is_array()) {
      // An index is decimal digits without a leading zero.
      size_t index = 0;
      if (token.empty() || (token.size() > 1 && token[0] == '0')) return nullptr;
      auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), index);
      if (ec != std::errc() || ptr != token.data() + token.size() || index >= at->size())
        return nullptr;
      at = &(*at)[index];
    } else {
      return nullptr;
    }
  }
  return at;
}

std::string cell_text(const Json& item, std::string_view key) {
  const Json* found = nullptr;
  if (!key.empty() && key.front() == '/') {
    found = json_pointer_find(item, key);
  } else if (item.is_object()) {
    auto it = item.find(key);
    if (it != item.end()) found = &*it;
  }
  return found ? value_to_cell(*found) : "-";
}

std::string time_cell_text(const Json& item, std::string_view key) {
  std::string text = cell_text(item, key);
  // Cutting at byte 19 is right for every timestamp; a text whose byte 19
  // continues a multi-byte character is no timestamp and stays whole.
  bool continues = text.size() > 19 && (static_cast<unsigned char>(text[19]) & 0xC0) == 0x80;
  if (text.size() >= 20 && text[10] == 'T' && !continues) {
    text.resize(19);
    text += 'Z';
  }
  return text;
}

std::string table_from_items(const Json& items, ColumnSpec columns) {
  std::vector<std::string> headers;
  for (const Column& column : columns) headers.emplace_back(column.header);
  std::vector<TableRow> rows;
  if (items.is_array()) {
    rows.reserve(items.size());
    for (const Json& item : items) {
      TableRow row;
      for (const Column& column : columns) {
        bool is_time = column.key.ends_with("_at");
        row.push_back(is_time ? time_cell_text(item, column.key) : cell_text(item, column.key));
      }
      rows.push_back(std::move(row));
    }
  }
  return render_table(headers, rows);
}

namespace {

// The text without the Unicode white space at its end.
std::string_view trim_end_white_space(std::string_view text) {
  size_t keep = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    std::optional<char32_t> c = decode_utf8(text, pos);
    if (!c || !unicode::is_white_space(*c)) keep = pos;
  }
  return text.substr(0, keep);
}

}  // namespace

void write_table_row(const std::vector<size_t>& widths, const TableRow& cells, std::string& out) {
  std::string line;
  for (size_t i = 0; i < cells.size(); ++i) {
    line += cells[i];
    if (i + 1 == cells.size()) break;
    size_t count = count_scalars(cells[i]);
    size_t width = i < widths.size() ? std::max(widths[i], count) : count;
    line.append(width - count + 2, ' ');
  }
  out += trim_end_white_space(line);
  out += '\n';
}

std::string render_table(const std::vector<std::string>& headers, const std::vector<TableRow>& rows) {
  std::vector<size_t> widths;
  widths.reserve(headers.size());
  for (const std::string& header : headers) widths.push_back(count_scalars(header));
  for (const TableRow& row : rows)
    for (size_t i = 0; i < std::min(row.size(), widths.size()); ++i)
      widths[i] = std::max(widths[i], count_scalars(row[i]));
  std::string out;
  write_table_row(widths, headers, out);
  for (const TableRow& row : rows) write_table_row(widths, row, out);
  return out;
}

std::string format_fields(const Fields& fields) {
  size_t width = 0;
  for (const auto& [label, value] : fields) width = std::max(width, label.size());
  std::string out;
  for (const auto& [label, value] : fields) {
    out += label;
    out += ':';
    out.append(width - label.size() + 1, ' ');
    out += value;
    out += '\n';
  }
  return out;
}

}  // namespace qm
