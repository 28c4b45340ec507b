#include "output/paged_table.h"

#include <algorithm>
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
// How much memory the rows of a sorted table may take before they go to
// the scratch file as a sorted run, and how much of each run is read at a
// time while the runs are merged.
constexpr size_t kRunHeld = size_t{16} << 20;
constexpr size_t kRunRead = size_t{256} << 10;

// About what a held row takes: its cells and the bytes of those too long
// to sit inside their string.
size_t held_size(const TableRow& row) {
  size_t size = sizeof(TableRow) + row.size() * sizeof(std::string);
  for (const std::string& cell : row) size += cell.size() > 15 ? cell.size() + 1 : 0;
  return size;
}

// The rows of a stretch of the scratch file, one at a time, read a piece
// at a time.
class RowReader {
 public:
  RowReader(uint64_t from, uint64_t to, size_t piece) : next_(from), end_(to), piece_(piece) {}

  // The next row into `row`; false after the last.
  Result<bool> next(ScratchBuffer& rows, TableRow& row) {
    for (;;) {
      std::string_view in = std::string_view(buffer_).substr(taken_);
      if (take_row(in, row)) {
        taken_ = buffer_.size() - in.size();
        return true;
      }
      if (next_ >= end_) {
        if (taken_ != buffer_.size()) return Error("reading a scratch file: it ended inside a row");
        return false;
      }
      buffer_.erase(0, taken_);
      taken_ = 0;
      const uint64_t to = std::min<uint64_t>(end_, next_ + piece_);
      TRY(rows.read_range(next_, to, [&](std::string_view bytes) -> Status {
        buffer_.append(bytes);
        return {};
      }, piece_));
      next_ = to;
    }
  }

 private:
  uint64_t next_;
  uint64_t end_;
  size_t piece_;
  std::string buffer_;
  size_t taken_ = 0;  // the front of buffer_ already handed over
};

// A stable sort, with nothing to do for rows already in order (as a
// server's list often is).
void sort_rows(std::vector<TableRow>& rows, const RowOrder& order) {
  if (!std::is_sorted(rows.begin(), rows.end(), order)) std::stable_sort(rows.begin(), rows.end(), order);
}

}  // namespace

PagedTableWriter::PagedTableWriter(std::vector<std::string> headers, RowOrder order)
    : headers_(std::move(headers)), widths_(headers_), order_(std::move(order)) {}

Status PagedTableWriter::add_row(const TableRow& cells) {
  widths_.add(cells);
  if (!order_) return append_row(cells);
  held_.push_back(cells);
  held_bytes_ += held_size(cells);
  return held_bytes_ >= kRunHeld ? write_run() : Status{};
}

Status PagedTableWriter::append_row(const TableRow& cells) {
  encoded_.clear();
  append_size(encoded_, cells.size());
  for (const std::string& cell : cells) {
    append_size(encoded_, cell.size());
    encoded_ += cell;
  }
  return rows_.append(encoded_);
}

Status PagedTableWriter::write_run() {
  sort_rows(held_, order_);
  for (const TableRow& row : held_) TRY(append_row(row));
  held_ = std::vector<TableRow>();
  held_bytes_ = 0;
  run_ends_.push_back(rows_.size());
  return {};
}

Status PagedTableWriter::finish(CommandContext& ctx) {
  return finish([&](std::string_view text) { return write_stdout(ctx, text); });
}

Status PagedTableWriter::finish(const std::function<Status(std::string_view)>& write) {
  const std::vector<size_t>& widths = widths_.widths();
  std::string out;
  write_table_row(widths, headers_, out);
  auto emit = [&](const TableRow& row) -> Status {
    write_table_row(widths, row, out);
    if (out.size() < kWriteAt) return {};
    TRY(write(out));
    out.clear();
    return {};
  };
  TableRow row;
  if (!order_) {
    RowReader reader(0, rows_.size(), kWriteAt);
    while (TRY(reader.next(rows_, row))) TRY(emit(row));
  } else if (run_ends_.empty()) {
    // Every row is still held: sorted here, no run written.
    sort_rows(held_, order_);
    for (const TableRow& held : held_) TRY(emit(held));
  } else {
    TRY(write_run());
    // Each run's first row not written yet; the next row is the least of
    // them, the one of the earlier run where they are equal, which keeps
    // the sort stable.
    std::vector<RowReader> readers;
    std::vector<TableRow> heads(run_ends_.size());
    std::vector<size_t> live;
    for (size_t i = 0; i < run_ends_.size(); ++i) {
      readers.emplace_back(i == 0 ? 0 : run_ends_[i - 1], run_ends_[i], kRunRead);
      if (TRY(readers[i].next(rows_, heads[i]))) live.push_back(i);
    }
    auto after = [&](size_t a, size_t b) {
      if (order_(heads[b], heads[a])) return true;
      return !order_(heads[a], heads[b]) && a > b;
    };
    std::make_heap(live.begin(), live.end(), after);
    while (!live.empty()) {
      std::pop_heap(live.begin(), live.end(), after);
      const size_t least = live.back();
      // Its run goes on for as long as its rows still come first: one
      // comparison a row where the runs do not interleave much.
      for (;;) {
        TRY(emit(heads[least]));
        if (!TRY(readers[least].next(rows_, heads[least]))) {
          live.pop_back();
          break;
        }
        if (live.size() > 1 && after(least, live.front())) {
          std::push_heap(live.begin(), live.end(), after);
          break;
        }
      }
    }
  }
  return write(out);
}

Status print_answer_table(CommandContext& ctx, const AnswerTable& table, const Json& answer) {
  PagedTableWriter writer(table.headers);
  TRY(table.rows(answer, [&](const TableRow& row) { return writer.add_row(row); }));
  TRY(writer.finish(ctx));
  return table.after ? write_stdout(ctx, table.after(answer)) : Status{};
}

}  // namespace qm
