// The one shape of all output: the API's JSON pretty-printed in JSON mode,
// otherwise aligned tables, labelled field blocks and one-line messages.
// Writers go through the command context's streams; builders only return
// text, which the caller writes.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "http/wait.h"
#include "output/context.h"
#include "output/stream.h"

namespace qm {

// One table column: the header as printed, and the member name of each item
// or, when it begins with '/', a JSON Pointer into it.
struct Column {
  std::string_view header;
  std::string_view key;
};
using ColumnSpec = std::span<const Column>;

using TableRow = std::vector<std::string>;
// The order of a table's rows where they are sorted: `less` of a strict
// weak order, rows it holds equal keeping the order they came in (a stable
// sort).
using RowOrder = std::function<bool(const TableRow&, const TableRow&)>;
using Fields = std::vector<std::pair<std::string, std::string>>;

// Write failures of standard output are the command's error, unchanged.
Status write_stdout(CommandContext& ctx, std::string_view text);
Status write_stdout_line(CommandContext& ctx, std::string_view text);
// Never fails: a closed standard error must not turn one failure into two.
void write_stderr_line(CommandContext& ctx, std::string_view text);
// The same for a line that holds a server's text: it stays one line on a
// terminal, its line feeds shown escaped (Writer::write_one_line).
void write_stderr_one_line(CommandContext& ctx, std::string_view text);
Status print_json_pretty(CommandContext& ctx, const Json& value);
// In JSON mode the value (an object {"ok": true} for null); otherwise the
// message line.
Status print_outcome(CommandContext& ctx, const Json& value, std::string_view message);

// Columns as wide as their widest cell in characters, two blanks between
// them, the last one unpadded, trailing white space removed.
std::string render_table(const std::vector<std::string>& headers, const std::vector<TableRow>& rows);
// The column widths render_table gives, taken in row by row: for a table
// whose rows are not all held at once. Cells beyond the headers do not
// count.
class TableWidths {
 public:
  explicit TableWidths(const std::vector<std::string>& headers);
  void add(const TableRow& row);
  const std::vector<size_t>& widths() const { return widths_; }

 private:
  std::vector<size_t> widths_;
};
// How wide a table takes a cell to be: the characters it is shown as, a
// line feed counting as the \u{a} it is shown as.
size_t table_cell_width(std::string_view cell);
// How tables are shown, for their widths: byte for byte (none, the
// default), or on a terminal that shows what terminal_safe escapes in that
// form, where a cell of a control character is six or more wide and the
// columns after it must be measured so to stay in line. Set from standard
// output (Writer::shown_escapes), where tables go, before a command runs.
void show_tables_as(std::optional<TerminalEscapes> escapes);
// Appends one line of a table. Cells beyond `widths` get no padding of
// their own. A line feed inside a cell is shown as \u{a}, so that a row
// stays one line (render_table too).
void write_table_row(const std::vector<size_t>& widths, const TableRow& cells, std::string& out);
// The cell cut to at most `width` characters as shown (table_cell_width),
// its last one "…" when it was longer, then given in the form it is shown
// in: for a table drawn row by row, whose widths are fixed before the later
// cells are known.
std::string cut_cell(std::string_view cell, size_t width);
// One row per element of `items` (no rows when it is not an array); columns
// whose key ends in "_at" hold timestamps.
std::string table_from_items(const Json& items, ColumnSpec columns);
// The pieces of table_from_items: the headers, and one item's cells (a key
// ending in "_at" as a time cell).
std::vector<std::string> column_headers(ColumnSpec columns);
TableRow row_from_item(const Json& item, ColumnSpec columns);

// Takes the rows of a table one at a time; its first error ends the table.
using RowSink = std::function<Status(const TableRow&)>;
// A table drawn from one answer (a list's, say): its headers, the rows the
// answer gives, handed over one at a time so that they need not all be held
// at once (print_answer_table keeps them on disk), and the text after the
// table (a total), if any. Laid out as render_table lays out the same rows.
struct AnswerTable {
  std::vector<std::string> headers;
  std::function<Status(const Json& answer, const RowSink& add)> rows;
  std::function<std::string(const Json& answer)> after;
};
// One row per element of the answer's "items" (none when it is not an
// array): the cells of `columns` as row_from_item gives them; with
// `derive`, those of a copy of each object item given the members `derive`
// adds; or the cells `row` gives.
AnswerTable items_table(ColumnSpec columns);
AnswerTable items_table(ColumnSpec columns, std::function<void(Json& item)> derive);
AnswerTable items_table(std::vector<std::string> headers, std::function<TableRow(const Json& item)> row);
// The text of `table` for `answer`, made whole in memory: for a table that
// is short or part of a larger text.
std::string table_text(const AnswerTable& table, const Json& answer);

std::string value_to_cell(const Json& value);
std::string cell_text(const Json& item, std::string_view key);
// cell_text with a timestamp cut to whole seconds and a "Z": an RFC 3339
// timestamp with an offset is first moved to UTC ("...T05:06:07+02:00" shows
// as "...T03:06:07Z"); other texts of 20 bytes or more with 'T' at index 10
// are cut at byte 19. Every column whose key ends in "_at" uses it.
std::string time_cell_text(const Json& item, std::string_view key);

// Every line of `text` with two blanks in front and a line feed after it;
// nothing follows a final line feed. With `drop_carriage_returns` a "\r"
// before a line feed goes too. For tables and summaries nested in a view.
std::string indent_lines(std::string_view text, bool drop_carriage_returns = false);

// "label: value" lines with the values aligned two columns after the longest
// label.
std::string format_fields(const Fields& fields);

// What the operation waiter needs of a command's context; its lines go
// through the context's writers like all other output.
WaitContext wait_context(CommandContext& ctx);

// The value at a JSON Pointer ("" is the whole value); none when the pointer
// is malformed or leads nowhere.
const Json* json_pointer_find(const Json& value, std::string_view pointer);

}  // namespace qm
