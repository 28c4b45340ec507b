#include "output/paged_table.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace qm {

namespace {

// Sizes and counts in seven-bit groups, the last one without the high bit.
void append_size(std::string& out, uint64_t n) {
  for (; n >= 0x80; n >>= 7) out += static_cast<char>((n & 0x7F) | 0x80);
  out += static_cast<char>(n);
}

// None when `in` ends before the size does.
std::optional<uint64_t> take_size(std::string_view& in) {
  uint64_t n = 0;
  for (size_t i = 0, shift = 0; i < in.size() && shift < 64; ++i, shift += 7) {
    const auto byte = static_cast<unsigned char>(in[i]);
    n |= static_cast<uint64_t>(byte & 0x7F) << shift;
    if (!(byte & 0x80)) {
      in.remove_prefix(i + 1);
      return n;
    }
  }
  return std::nullopt;
}

// One row from the front of `in`, which then starts past it; false (and
// `in` as it was) when the row is not whole yet.
bool take_row(std::string_view& in, TableRow& row) {
  std::string_view rest = in;
  std::optional<uint64_t> cells = take_size(rest);
  if (!cells) return false;
  row.resize(static_cast<size_t>(*cells));
  for (std::string& cell : row) {
    std::optional<uint64_t> size = take_size(rest);
    if (!size || *size > rest.size()) return false;
    cell.assign(rest.substr(0, static_cast<size_t>(*size)));
    rest.remove_prefix(static_cast<size_t>(*size));
  }
  in = rest;
  return true;
}

// Written out when this much of the table is ready: whole lines each time.
constexpr size_t kWriteAt = size_t{1} << 20;

}  // namespace

PagedTableWriter::PagedTableWriter(CommandContext& ctx, std::vector<std::string> headers)
    : ctx_(ctx), headers_(std::move(headers)), widths_(headers_) {}

Status PagedTableWriter::add_row(const TableRow& cells) {
  widths_.add(cells);
  encoded_.clear();
  append_size(encoded_, cells.size());
  for (const std::string& cell : cells) {
    append_size(encoded_, cell.size());
    encoded_ += cell;
  }
  return rows_.append(encoded_);
}

Status PagedTableWriter::finish() {
  const std::vector<size_t>& widths = widths_.widths();
  std::string out;
  write_table_row(widths, headers_, out);
  std::string carry;  // the start of a row the last piece cut
  TableRow row;
  TRY(rows_.read_back([&](std::string_view piece) -> Status {
    carry.append(piece);
    std::string_view in = carry;
    while (take_row(in, row)) {
      write_table_row(widths, row, out);
      if (out.size() >= kWriteAt) {
        TRY(write_stdout(ctx_, out));
        out.clear();
      }
    }
    carry.erase(0, carry.size() - in.size());
    return {};
  }));
  if (!carry.empty()) return Error("reading a scratch file: it ended inside a row");
  return write_stdout(ctx_, out);
}

Status print_answer_table(CommandContext& ctx, const AnswerTable& table, const Json& answer) {
  PagedTableWriter writer(ctx, table.headers);
  TRY(table.rows(answer, [&](const TableRow& row) { return writer.add_row(row); }));
  TRY(writer.finish());
  return table.after ? write_stdout(ctx, table.after(answer)) : Status{};
}

}  // namespace qm
