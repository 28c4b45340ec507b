// Reading a JSON document one of whose members is too large to hold decoded
// whole: its array's elements are handed over one at a time.
#pragma once

#include <functional>
#include <string_view>

#include "base/json.h"

namespace qm::json {

// Receives one element of a streamed array; it may move from it.
using ElementSink = std::function<void(Json&)>;

// parse, except that the elements of the array that the top-level object's
// member `key` holds go to `element` one at a time, in order, and are not
// kept (the member reads as an empty array). Each of a repeated member's
// arrays is streamed. An error may come after some elements were handed
// over. The memory budget counts what is held at once: an element handed
// over no longer counts.
Result<Json> parse_streaming_member(std::string_view text, std::string_view key, const ElementSink& element,
                                    uint64_t memory_budget = kMemoryBudget);

}  // namespace qm::json
