// The JSON of a paged listing written while its pages arrive. The bytes are
// those print_json_pretty gives the joined document (the last page, its
// "items" holding every page's items in order, its "next_cursor" null),
// but only one page's items are ever held, so a listing of a million items
// costs the memory of one page.
//
// Members of the last page that sort before "items" come before the items
// in that text, and are not known until the last page. Pages carry only
// "items" and "next_cursor"; should the first page carry such a member, the
// writer holds the items back as text and writes the whole document at the
// end instead (a member that only the last page carries is lost). Items
// written stay written when a later page fails: the document is then cut
// short, and the command's error says why.
#pragma once

#include <functional>
#include <string>

#include "base/error.h"
#include "base/json.h"
#include "output/context.h"

namespace qm {

class PagedJsonWriter {
 public:
  explicit PagedJsonWriter(CommandContext& ctx) : ctx_(ctx) {}

  // The page's items (those `keep` takes, when given), written now; with
  // the opening of the document before the first of them.
  Status add_page(const Json& page, const std::function<bool(const Json&)>& keep = {});
  // The end of the document, from the last page (any value; not an object
  // counts as an empty one).
  Status finish(Json last);

 private:
  CommandContext& ctx_;
  bool first_page_ = true;
  bool streaming_ = true;
  bool any_items_ = false;
  std::string held_;  // the items' text, while not streaming
};

}  // namespace qm
