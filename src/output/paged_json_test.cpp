/*
 * Checks that PagedJsonWriter, fed pages through add_page and closed by finish, writes exactly the
 * bytes print_json_pretty gives the joined document, and that a keep function drops the items it
 * refuses. Each case writes to a MemoryWriter, once as a plain stream and once as a terminal, so
 * the escaping path of write_all is compared too. Nothing may reach the writer before finish.
 */
#include "output/paged_json.h"

#include <gtest/gtest.h>

#include "output/output.h"

namespace qm {
namespace {

// Every test text is valid JSON, so the parse result is taken straight as its value.
Json parse(std::string_view text) { return json::parse(text).value(); }

// With `terminal` set, the MemoryWriter acts as a terminal, and every write passes through
// terminal_safe.
std::unique_ptr<CommandContext> memory_context(bool terminal = false) {
  auto ctx = std::make_unique<CommandContext>();
  ctx->stdout = std::make_unique<MemoryWriter>(terminal);
  return ctx;
}

// The cast holds because memory_context always puts a MemoryWriter in stdout.
const std::string& written(const CommandContext& ctx) { return static_cast<MemoryWriter&>(*ctx.stdout).text(); }

// The pages taken one by one give the bytes of the joined document
// printed whole, and nothing before the end.
TEST(PagedJsonWriter, SameBytesAsTheJoinedDocument) {
  // More text than is read back at once, with characters of two bytes that
  // the pieces may cut.
  Json wide = Json::object();
  wide["items"] = Json::array();
  // Each item has (400 * i) % 997 x's, e.g. 203 for i = 3, then "éé". The two pages of 3000 items
  // pass a MiB, so the scratch buffer spills and is read back in more than one piece.
  for (int i = 0; i < 3000; ++i) wide["items"].push_back(std::to_string(i) + std::string(400 * i % 997, 'x') + "éé");
  const std::string wide_page = json::dump(wide);
  const std::vector<std::vector<const char*>> cases = {
      {wide_page.c_str(), wide_page.c_str()},
      {R"({"items": [{"a": 1}, {"b": [1, 2]}], "next_cursor": "c1"})", R"({"items": [{"c": {}}], "next_cursor": null})"},
      {R"({"items": [], "next_cursor": "c1"})", R"({"items": [3, "x"], "total": 2})"},
      {R"({"items": [1], "next_cursor": "c1"})", R"({"items": []})"},
      {R"({"items": []})"},
      {R"({"items": 5})"},
      {R"([1, 2])"},
      {R"({"items": [1], "next_cursor": "c1"})", R"("not an object")"},
      // Members before "items" come from the last page.
      {R"({"count": 1, "items": [1], "next_cursor": "c1"})", R"({"count": 2, "items": [2], "zone": "z"})"},
  };
  // On a terminal, a piece cut inside an é would show its bytes as \xHH and differ from the whole
  // print. Only read_back_lines' pieces, which end at line feeds, keep the two outputs equal.
  for (const auto& pages : cases) {
    for (bool terminal : {false, true}) {
      auto ctx = memory_context(terminal);
      PagedJsonWriter writer(*ctx);
      Json::array_t items;
      Json last;
      for (const char* text : pages) {
        Json page = parse(text);
        ASSERT_TRUE(writer.add_page(page));
        EXPECT_EQ(written(*ctx), "");
        // The expected items follow add_page's rule: a page that is not an object, or whose
        // "items" is missing or not an array, adds nothing. The {"items": 5} and [1, 2] cases rely
        // on this.
        if (page.is_object() && page.contains("items") && page["items"].is_array())
          for (const Json& item : page["items"]) items.push_back(item);
        last = std::move(page);
      }
      ASSERT_TRUE(writer.finish(last));
      // The expected document is built the way finish builds it: a non-object last page becomes an
      // empty object, every item goes in, and next_cursor is null.
      if (!last.is_object()) last = Json::object();
      last["items"] = std::move(items);
      last["next_cursor"] = nullptr;
      auto whole = memory_context(terminal);
      ASSERT_TRUE(print_json_pretty(*whole, last));
      // Comparing with == instead of EXPECT_EQ keeps a failure from dumping megabytes. The message
      // shows at most 100 bytes of the first page.
      EXPECT_TRUE(written(*ctx) == written(*whole)) << std::string_view(pages.front()).substr(0, 100);
    }
  }
}

TEST(PagedJsonWriter, LeavesOutWhatTheFilterRefuses) {
  auto ctx = memory_context();
  PagedJsonWriter writer(*ctx);
  // get<int> holds because every item given to this writer is a number.
  auto odd = [](const Json& item) { return item.get<int>() % 2 == 1; };
  ASSERT_TRUE(writer.add_page(parse(R"({"items": [2, 4], "next_cursor": "c"})"), odd));
  ASSERT_TRUE(writer.add_page(parse(R"({"items": [5, 6, 7]})"), odd));
  // finish replaces the last page's items with those add_page kept, so 5 and 7 appear once each,
  // and 6 not at all.
  ASSERT_TRUE(writer.finish(parse(R"({"items": [5, 6, 7]})")));
  EXPECT_EQ(written(*ctx), "{\n  \"items\": [\n    5,\n    7\n  ],\n  \"next_cursor\": null\n}\n");
}

}  // namespace
}  // namespace qm
