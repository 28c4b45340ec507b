// The table of a paged listing, taken in row by row. The bytes written are
// those render_table gives all the rows at once, but no row is held in
// memory: the columns are as wide as their widest cell over every page, so
// nothing can be written before the last row is in, and until then each
// row's cells wait in a ScratchBuffer while the widths grow. The table is
// written by finish, so that a listing that fails part way prints nothing.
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

}  // namespace qm
