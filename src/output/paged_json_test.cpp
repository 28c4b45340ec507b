#include "output/paged_json.h"

#include <gtest/gtest.h>

#include "output/output.h"

namespace qm {
namespace {

Json parse(std::string_view text) { return json::parse(text).value(); }

std::unique_ptr<CommandContext> memory_context() {
  auto ctx = std::make_unique<CommandContext>();
  ctx->stdout = std::make_unique<MemoryWriter>();
  return ctx;
}

const std::string& written(const CommandContext& ctx) { return static_cast<MemoryWriter&>(*ctx.stdout).text(); }

// The pages written one by one give the bytes of the joined document
// printed whole; items are out as soon as their page is, unless the first
// page has a member that sorts before "items".
TEST(PagedJsonWriter, SameBytesAsTheJoinedDocument) {
  const struct {
    std::vector<const char*> pages;
    bool streams;
  } cases[] = {
      {{R"({"items": [{"a": 1}, {"b": [1, 2]}], "next_cursor": "c1"})", R"({"items": [{"c": {}}], "next_cursor": null})"},
       true},
      {{R"({"items": [], "next_cursor": "c1"})", R"({"items": [3, "x"], "total": 2})"}, true},
      {{R"({"items": [1], "next_cursor": "c1"})", R"({"items": []})"}, true},
      {{R"({"items": []})"}, false},
      {{R"({"items": 5})"}, false},
      {{R"([1, 2])"}, false},
      {{R"({"items": [1], "next_cursor": "c1"})", R"("not an object")"}, true},
      {{R"({"count": 1, "items": [1], "next_cursor": "c1"})", R"({"count": 2, "items": [2], "zone": "z"})"}, false},
  };
  for (const auto& c : cases) {
    auto ctx = memory_context();
    PagedJsonWriter writer(*ctx);
    Json::array_t items;
    Json last;
    bool streamed = false;
    for (const char* text : c.pages) {
      Json page = parse(text);
      ASSERT_TRUE(writer.add_page(page));
      streamed = streamed || !written(*ctx).empty();
      if (page.is_object() && page.contains("items") && page["items"].is_array())
        for (const Json& item : page["items"]) items.push_back(item);
      last = std::move(page);
    }
    ASSERT_TRUE(writer.finish(last));
    if (!last.is_object()) last = Json::object();
    last["items"] = std::move(items);
    last["next_cursor"] = nullptr;
    auto whole = memory_context();
    ASSERT_TRUE(print_json_pretty(*whole, last));
    EXPECT_EQ(written(*ctx), written(*whole)) << c.pages.front();
    EXPECT_EQ(streamed, c.streams) << c.pages.front();
  }
}

TEST(PagedJsonWriter, LeavesOutWhatTheFilterRefuses) {
  auto ctx = memory_context();
  PagedJsonWriter writer(*ctx);
  auto odd = [](const Json& item) { return item.get<int>() % 2 == 1; };
  ASSERT_TRUE(writer.add_page(parse(R"({"items": [2, 4], "next_cursor": "c"})"), odd));
  EXPECT_EQ(written(*ctx), "");
  ASSERT_TRUE(writer.add_page(parse(R"({"items": [5, 6, 7]})"), odd));
  ASSERT_TRUE(writer.finish(parse(R"({"items": [5, 6, 7]})")));
  EXPECT_EQ(written(*ctx), "{\n  \"items\": [\n    5,\n    7\n  ],\n  \"next_cursor\": null\n}\n");
}

}  // namespace
}  // namespace qm
