/*
 * Checks that sort_json_keys returns every value unchanged, because parsed objects are already in
 * byte order at every depth. Also checks that join_display_with_dots leaves a segment bare only
 * when it is non-empty and made only of ASCII letters, digits, '-' and '_', and quotes it
 * otherwise.
 */
#include "base/json_keys.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

TEST(SortJsonKeys, ObjectsInByteOrderAtEveryDepth) {
  Json v = *json::parse(R"({"b": 1, "é": 2, "a": [{"z": 1, "Z": 2}, 3], "B": {"y": null, "x": "s"}})");
  Json sorted = sort_json_keys(v);
  // The output equals the input. Dumping it shows the order: "B" before "a" before "b", and "é"
  // last, since its first byte is above every ASCII byte.
  EXPECT_EQ(sorted, v);
  EXPECT_EQ(json::dump(sorted), R"({"B":{"x":"s","y":null},"a":[{"Z":2,"z":1},3],"b":1,"é":2})");
  for (const Json& scalar : {Json(3), Json("s"), Json(nullptr)}) EXPECT_EQ(sort_json_keys(scalar), scalar);
}

TEST(JoinDisplayWithDots, QuotesSegmentsThatAreNotPlain) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, ""},
      {{"url"}, "url"},
      {{"outputs", "my-output", "url"}, "outputs.my-output.url"},
      {{"outputs", "my output", "url"}, R"(outputs."my output".url)"},
      {{"a.b"}, R"("a.b")"},
      {{"", "x"}, R"("".x)"},
      {{"x", ""}, R"(x."")"},
      {{"Key_9", "é"}, R"(Key_9."é")"},
  };
  for (const auto& [segments, text] : cases) EXPECT_EQ(join_display_with_dots(segments), text);
}

}  // namespace
}  // namespace qm
