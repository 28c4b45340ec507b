// The table of a listing, taken in row by row: of a paged one, or of one
// long answer. The bytes written are those render_table gives all the rows
// at once, but no row is held in memory: the columns are as wide as their
// widest cell over every row, so nothing can be written before the last row
// is in, and until then each row's cells wait in a ScratchBuffer while the
// widths grow. The table is written by finish, so that a listing that fails
// part way prints nothing.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "output/context.h"
#include "output/output.h"
#include "output/scratch_buffer.h"

namespace qm {

class PagedTableWriter {
 public:
  // With `order`, the rows are written in that order. They are still not
  // held: a few MiB of them at a time are sorted and wait as one sorted run
  // in the scratch file, and the runs are merged as the table is written,
  // since the order may need every cell of a row (a key would be as large
  // as the row).
  explicit PagedTableWriter(std::vector<std::string> headers, RowOrder order = {});

  Status add_row(const TableRow& cells);
  // The header line and every row, to standard output.
  Status finish(CommandContext& ctx);
  // The same text handed to `write` in pieces of whole lines.
  Status finish(const std::function<Status(std::string_view)>& write);

 private:
  Status append_row(const TableRow& cells);
  // The held rows, sorted, as one more run.
  Status write_run();

  std::vector<std::string> headers_;
  TableWidths widths_;
  RowOrder order_;
  ScratchBuffer rows_;  // each row as its cell count, then each cell's size and bytes
  std::string encoded_;
  // Sorted only: the rows not in a run yet, about how much memory they
  // take, and where each run written so far ends in rows_.
  std::vector<TableRow> held_;
  size_t held_bytes_ = 0;
  std::vector<uint64_t> run_ends_;
};

// `table` for `answer` written to standard output as table_text gives it,
// its rows waiting in a PagedTableWriter: the table of a list of millions
// of items costs little beside its answer, where rows held as cells would
// take several times the answer's memory.
Status print_answer_table(CommandContext& ctx, const AnswerTable& table, const Json& answer);

}  // namespace qm
