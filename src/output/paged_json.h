// The JSON of a paged listing, taken in page by page. The bytes written are
// those print_json_pretty gives the joined document (the last page, its
// "items" holding every page's items in order, its "next_cursor" null),
// but only one page's items are held in memory at a time: each page's
// items go, as their text, to a ScratchBuffer as the page arrives, and the
// document is written when the last page is in, so that a listing that
// fails part way prints nothing.
#pragma once

#include <functional>

#include "base/error.h"
#include "base/json.h"
#include "output/context.h"
#include "output/scratch_buffer.h"

namespace qm {

class PagedJsonWriter {
 public:
  explicit PagedJsonWriter(CommandContext& ctx) : ctx_(ctx) {}

  // The page's items (those `keep` takes, when given).
  Status add_page(const Json& page, const std::function<bool(const Json&)>& keep = {});
  // The whole document, with the last page's other members (any value; not
  // an object counts as an empty one).
  Status finish(Json last);

 private:
  CommandContext& ctx_;
  bool any_items_ = false;
  ScratchBuffer items_;  // their text, as it stands in the document
};

}  // namespace qm
