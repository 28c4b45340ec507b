#include "output/output.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>

#include <fmt/format.h>

#include "base/json_access.h"
#include "base/text.h"

namespace qm {

Status write_stdout(CommandContext& ctx, std::string_view text) {
  return ctx.stdout->write_all(text);
}

Status write_stdout_line(CommandContext& ctx, std::string_view text) { return ctx.stdout->write_line(text); }

void write_stderr_line(CommandContext& ctx, std::string_view text) { (void)ctx.stderr->write_line(text); }
void write_stderr_one_line(CommandContext& ctx, std::string_view text) { (void)ctx.stderr->write_one_line(text); }

Status print_json_pretty(CommandContext& ctx, const Json& value) {
  // In one write, unless the text runs past a MiB: then a MiB or so of
  // lines at a time, since the pretty text of a large answer could take
  // many times the memory the answer does.
  std::string text;
  TRY(json::append_pretty(text, value, 0, [&](std::string_view lines) { return ctx.stdout->write_all(lines); }));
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
  } else {
    found = find_member(item, key);
  }
  return found ? value_to_cell(*found) : "-";
}

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back (the
// well-known era arithmetic, exact for every year).
int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void civil_from_days(int64_t z, int64_t& y, int64_t& m, int64_t& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp + (mp < 10 ? 3 : -9);
  y = yoe + era * 400 + (m <= 2);
}

bool is_leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The digits at [pos, pos + n) as a number; false when any is no digit.
bool digits(std::string_view text, size_t pos, size_t n, int64_t& out) {
  if (pos + n > text.size()) return false;
  out = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    out = out * 10 + (text[i] - '0');
  }
  return true;
}

// A timestamp of the form YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)
// with an offset other than zero, moved to UTC and cut to whole seconds:
// "2025-03-04T05:06:07+02:00" is "2025-03-04T03:06:07Z". None for every
// other text.
std::optional<std::string> utc_from_offset(std::string_view text) {
  int64_t year, month, day, hour, minute, second;
  if (text.size() < 25 || !digits(text, 0, 4, year) || text[4] != '-' || !digits(text, 5, 2, month) ||
      text[7] != '-' || !digits(text, 8, 2, day) || (text[10] != 'T' && text[10] != 't') ||
      !digits(text, 11, 2, hour) || text[13] != ':' || !digits(text, 14, 2, minute) ||
      text[16] != ':' || !digits(text, 17, 2, second))
    return std::nullopt;
  static constexpr int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1 ||
      day > kMonthDays[month - 1] + (month == 2 && is_leap(year)) || hour > 23 || minute > 59 ||
      second > 60)
    return std::nullopt;
  size_t pos = 19;
  if (pos < text.size() && text[pos] == '.') {
    size_t start = ++pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
    if (pos == start) return std::nullopt;
  }
  int64_t offset_hours, offset_minutes;
  if (text.size() != pos + 6 || (text[pos] != '+' && text[pos] != '-') ||
      !digits(text, pos + 1, 2, offset_hours) || text[pos + 3] != ':' ||
      !digits(text, pos + 4, 2, offset_minutes) || offset_hours > 23 || offset_minutes > 59)
    return std::nullopt;
  int64_t offset = (offset_hours * 60 + offset_minutes) * (text[pos] == '-' ? -1 : 1);
  // A leap second stays the 60th second of its (moved) minute.
  int64_t minutes = days_from_civil(year, month, day) * 1440 + hour * 60 + minute - offset;
  int64_t days = minutes >= 0 ? minutes / 1440 : (minutes - 1439) / 1440;
  int64_t in_day = minutes - days * 1440;
  civil_from_days(days, year, month, day);
  if (year < 0 || year > 9999) return std::nullopt;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", year, month, day, in_day / 60,
                     in_day % 60, second);
}

}  // namespace

std::string time_cell_text(const Json& item, std::string_view key) {
  std::string text = cell_text(item, key);
  if (std::optional<std::string> utc = utc_from_offset(text)) return *utc;
  // Cutting at byte 19 is right for every timestamp in UTC; a text whose
  // byte 19 continues a multi-byte character is no timestamp and stays whole.
  bool continues = text.size() > 19 && (static_cast<unsigned char>(text[19]) & 0xC0) == 0x80;
  if (text.size() >= 20 && text[10] == 'T' && !continues) {
    text.resize(19);
    text += 'Z';
  }
  return text;
}

std::vector<std::string> column_headers(ColumnSpec columns) {
  std::vector<std::string> headers;
  for (const Column& column : columns) headers.emplace_back(column.header);
  return headers;
}

TableRow row_from_item(const Json& item, ColumnSpec columns) {
  TableRow row;
  for (const Column& column : columns) {
    bool is_time = column.key.ends_with("_at");
    row.push_back(is_time ? time_cell_text(item, column.key) : cell_text(item, column.key));
  }
  return row;
}

AnswerTable items_table(std::vector<std::string> headers, std::function<TableRow(const Json& item)> row) {
  return {std::move(headers), [row = std::move(row)](const Json& answer, const RowSink& add) -> Status {
            const Json& items = member(answer, "items");
            if (items.is_array())
              for (const Json& item : items) TRY(add(row(item)));
            return {};
          },
          {}};
}

AnswerTable items_table(ColumnSpec columns) {
  return items_table(column_headers(columns), [columns](const Json& item) { return row_from_item(item, columns); });
}

AnswerTable items_table(ColumnSpec columns, std::function<void(Json& item)> derive) {
  return items_table(column_headers(columns), [columns, derive = std::move(derive)](const Json& item) {
    if (!item.is_object()) return row_from_item(item, columns);
    Json derived = item;
    derive(derived);
    return row_from_item(derived, columns);
  });
}

std::string table_text(const AnswerTable& table, const Json& answer) {
  std::vector<TableRow> rows;
  // Fails only where `add` does, which here never fails.
  (void)table.rows(answer, [&](const TableRow& row) -> Status {
    rows.push_back(row);
    return {};
  });
  std::string out = render_table(table.headers, rows);
  if (table.after) out += table.after(answer);
  return out;
}

std::string table_from_items(const Json& items, ColumnSpec columns) {
  std::vector<TableRow> rows;
  if (items.is_array()) {
    rows.reserve(items.size());
    for (const Json& item : items) rows.push_back(row_from_item(item, columns));
  }
  return render_table(column_headers(columns), rows);
}

namespace {

// Set once, before a command runs; see show_tables_as.
std::optional<TerminalEscapes> g_tables_shown_as;

}  // namespace

void show_tables_as(std::optional<TerminalEscapes> escapes) { g_tables_shown_as = escapes; }

size_t table_cell_width(std::string_view cell) {
  // Cells are nearly always printable ASCII, where a character is a byte
  // and a terminal shows each as it is.
  size_t feeds = 0;
  bool ascii = true;
  bool controls = false;
  for (char c : cell) {
    const auto byte = static_cast<unsigned char>(c);
    feeds += c == '\n';
    ascii &= byte < 0x80;
    controls |= byte < 0x20 || byte == 0x7f;
  }
  size_t width = 0;
  if (ascii && !(controls && g_tables_shown_as)) width = cell.size();
  else if (g_tables_shown_as) width = count_scalars(terminal_safe(cell, *g_tables_shown_as));
  else width = count_scalars(cell);
  // A line feed is shown as kShownLineFeed (see write_table_row).
  return width + feeds * (kShownLineFeed.size() - 1);
}

// A row is one line. A line feed inside a cell (in a name a server chose,
// say) would start a row of its own that the server made up, so it is shown
// as \u{a} (kShownLineFeed), the form a terminal shows other control
// characters in. Off a terminal too: whatever reads piped rows splits them
// at line feeds alike.
void write_table_row(const std::vector<size_t>& widths, const TableRow& cells, std::string& out) {
  std::string line;
  for (size_t i = 0; i < cells.size(); ++i) {
    append_one_line(line, cells[i]);
    if (i + 1 == cells.size()) break;
    size_t count = table_cell_width(cells[i]);
    size_t width = i < widths.size() ? std::max(widths[i], count) : count;
    line.append(width - count + 2, ' ');
  }
  out += trim_end_white_space(line);
  out += '\n';
}

std::string cut_cell(std::string_view cell, size_t width) {
  if (table_cell_width(cell) <= width) return std::string(cell);
  if (width == 0) return {};
  // Cut as shown, so that an escape counts as wide as it is; what is left
  // is shown as it is.
  std::string shown;
  append_one_line(shown, cell);
  if (g_tables_shown_as) shown = terminal_safe(shown, *g_tables_shown_as);
  size_t end = 0;
  for (size_t kept = 0; kept + 1 < width; ++kept) decode_utf8(shown, end);
  shown.resize(end);
  return shown + "\u2026";
}

TableWidths::TableWidths(const std::vector<std::string>& headers) {
  widths_.reserve(headers.size());
  for (const std::string& header : headers) widths_.push_back(count_scalars(header));
}

void TableWidths::add(const TableRow& row) {
  for (size_t i = 0; i < std::min(row.size(), widths_.size()); ++i)
    widths_[i] = std::max(widths_[i], table_cell_width(row[i]));
}

std::string render_table(const std::vector<std::string>& headers, const std::vector<TableRow>& rows) {
  TableWidths widths(headers);
  for (const TableRow& row : rows) widths.add(row);
  std::string out;
  write_table_row(widths.widths(), headers, out);
  for (const TableRow& row : rows) write_table_row(widths.widths(), row, out);
  return out;
}

std::string indent_lines(std::string_view text, bool drop_carriage_returns) {
  std::string out;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (drop_carriage_returns && end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    out += "  ";
    out += line;
    out += '\n';
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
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
