// The table of a listing, taken in row by row: of a paged one, or of one
// long answer. The bytes written are those render_table gives all the rows
// at once, but no row is held in memory: the columns are as wide as their
// widest cell over every row, so nothing can be written before the last row
// is in, and until then each row's cells wait in a ScratchBuffer while the
// widths grow. The table is written by finish, so that a listing that fails
// part way prints nothing.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "output/context.h"
#include "output/output.h"
#include "output/scratch_buffer.h"

namespace qm {

class PagedTableWriter {
 public:
  PagedTableWriter(CommandContext& ctx, std::vector<std::string> headers);

  Status add_row(const TableRow& cells);
  // The header line and every row.
  Status finish();

 private:
  CommandContext& ctx_;
  std::vector<std::string> headers_;
  TableWidths widths_;
  ScratchBuffer rows_;  // each row as its cell count, then each cell's size and bytes
  std::string encoded_;
};

// `table` for `answer` written to standard output as table_text gives it,
// its rows waiting in a PagedTableWriter: the table of a list of millions
// of items costs little beside its answer, where rows held as cells would
// take several times the answer's memory.
Status print_answer_table(CommandContext& ctx, const AnswerTable& table, const Json& answer);

}  // namespace qm
