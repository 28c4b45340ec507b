#include "output/paged_table.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace qm {
namespace {

std::unique_ptr<CommandContext> memory_context(bool terminal) {
  auto ctx = std::make_unique<CommandContext>();
  ctx->stdout = std::make_unique<MemoryWriter>(terminal);
  return ctx;
}

const std::string& written(const CommandContext& ctx) { return static_cast<MemoryWriter&>(*ctx.stdout).text(); }

// Rows taken in one by one give the bytes of render_table over all of them,
// on a terminal too (where text is escaped as it is written), and nothing
// before the end.
TEST(PagedTableWriter, SameBytesAsTheWholeTable) {
  struct Case {
    const char* what;
    std::vector<std::string> headers;
    std::vector<TableRow> rows;
  };
  std::vector<TableRow> many;  // more than the pieces read and written at once
  for (int i = 0; i < 15'000; ++i)
    many.push_back({"agt_" + std::to_string(i), std::string(static_cast<size_t>(i % 100), 'x'),
                    "h\u00e9\u00e9 " + std::to_string(i)});
  const Case cases[] = {
      {"no rows", {"NAME", "KIND"}, {}},
      {"widths from a later row", {"A", "B", "C"}, {{"1", "2", "3"}, {"long one", "", "x"}, {"é€😀", "-", "-"}}},
      // A line feed shows as \u{a} and is that wide; white space ending a line
      // goes; cells past the headers are not padded; sizes of 128 and more,
      // NUL and bytes that are not UTF-8 pass unchanged.
      {"cells as render_table lays them out",
       {"A", "B"},
       {{"two\nlines", "end  "},
        {"a", "b", "extra", "more"},
        {"short"},
        {std::string(300, 'w'), std::string("nul\0byte", 8)},
        {"\xff\xfe", "\t"}}},
      {"a cell larger than a piece", {"BIG", "NEXT"}, {{std::string(3 << 20, 'b'), "n"}, {"s", "t"}}},
      {"many rows", {"ID", "FILL", "HOST"}, many},
  };
  for (const Case& c : cases) {
    for (bool terminal : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (terminal ? " on a terminal" : ""));
      auto ctx = memory_context(terminal);
      PagedTableWriter table(c.headers);
      for (const TableRow& row : c.rows) ASSERT_TRUE(table.add_row(row));
      EXPECT_EQ(written(*ctx), "");
      ASSERT_TRUE(table.finish(*ctx));
      auto whole = memory_context(terminal);
      ASSERT_TRUE(write_stdout(*whole, render_table(c.headers, c.rows)));
      EXPECT_TRUE(written(*ctx) == written(*whole)) << written(*ctx).substr(0, 200);
    }
  }
}

// Sorted, the rows come out as a stable sort leaves them, whether they were
// few (sorted where they are held) or so many that they waited in several
// sorted runs: rows the order holds equal keep the order they came in,
// also between runs.
TEST(PagedTableWriter, SortedRowsAsAStableSortLeavesThem) {
  // By the first cell only, so that rows equal in the order still differ.
  const RowOrder by_key = [](const TableRow& a, const TableRow& b) { return a.front() < b.front(); };
  std::vector<TableRow> many;  // about 42 MiB held: three runs
  for (int i = 0; i < 100'000; ++i)
    many.push_back({"k" + std::to_string((i * 7919) % 1000), std::to_string(i), std::string(300, "xyz"[i % 3])});
  std::vector<TableRow> in_order = many;  // runs that follow each other
  std::stable_sort(in_order.begin(), in_order.end(), by_key);
  const std::vector<TableRow> few = {{"b", "1"}, {"a", "2", "extra"}, {"b", "0"}, {"\xff", "x"}, {"a", "1"}, {"é", ""}};
  for (const auto& rows : {std::vector<TableRow>{}, few, many, in_order}) {
    SCOPED_TRACE(rows.size());
    std::vector<TableRow> sorted = rows;
    std::stable_sort(sorted.begin(), sorted.end(), by_key);
    auto ctx = memory_context(false);
    PagedTableWriter table({"KEY", "N", "FILL"}, by_key);
    for (const TableRow& row : rows) ASSERT_TRUE(table.add_row(row));
    EXPECT_EQ(written(*ctx), "");
    ASSERT_TRUE(table.finish(*ctx));
    EXPECT_TRUE(written(*ctx) == render_table({"KEY", "N", "FILL"}, sorted)) << written(*ctx).substr(0, 300);
  }
}

// A table drawn from an answer prints as its text made whole, the text
// after it included; a row that fails ends it with nothing printed.
TEST(PagedTableWriter, AnswerTablePrintsItsText) {
  Json answer = {{"items", {{{"name", "web\n1"}, {"seen_at", "2026-01-02T03:04:05+02:00"}}, "x", {{"name", "\u00e9\u20ac"}}}},
                 {"total", 3}};
  constexpr Column columns[] = {{"NAME", "name"}, {"SEEN", "seen_at"}};
  AnswerTable table = items_table(columns);
  table.after = [](const Json& a) { return "total: " + a["total"].dump() + "\n"; };
  for (bool terminal : {false, true}) {
    auto ctx = memory_context(terminal);
    ASSERT_TRUE(print_answer_table(*ctx, table, answer));
    auto whole = memory_context(terminal);
    ASSERT_TRUE(write_stdout(*whole, table_text(table, answer)));
    EXPECT_EQ(written(*ctx), written(*whole));
  }
  EXPECT_EQ(table_text(table, answer),
            "NAME       SEEN\n"
            "web\\u{a}1  2026-01-02T01:04:05Z\n"
            "-          -\n"
            "\u00e9\u20ac         -\n"
            "total: 3\n");

  table.rows = [](const Json&, const RowSink& add) -> Status {
    TRY(add({"a"}));
    return Error("the answer ran out");
  };
  auto ctx = memory_context(false);
  EXPECT_FALSE(print_answer_table(*ctx, table, answer));
  EXPECT_EQ(written(*ctx), "");
}

}  // namespace
}  // namespace qm
