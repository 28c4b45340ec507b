#include "commands/local/mib.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "output/output.h"
#include "output/stream.h"

namespace qm {
namespace {

// What a writer of the command puts on standard output.
template <class Write>
std::string written(Write&& write) {
  CommandContext ctx;
  auto out = std::make_unique<MemoryWriter>();
  MemoryWriter& seen = *out;
  ctx.stdout = std::move(out);
  Status st = write(ctx);
  EXPECT_TRUE(st.ok()) << st.error().chain();
  return seen.text();
}

// The table and the report go out a piece at a time; the bytes must be
// those the shared printers give for the whole, which is what they were
// before.
TEST(MibOutput, PiecesMakeTheWholeTexts) {
  std::string text =
      "P-MIB DEFINITIONS ::= BEGIN\n"
      "top OBJECT IDENTIFIER ::= { enterprises 9 }\n"
      // The widest cells of their columns: characters count, not bytes,
      // and a line feed as the \u{a} it shows as.
      "odd\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9 OBJECT-TYPE SYNTAX Foo \"\n\n\n\n\n\n\n\" "
      "UNITS \"l\xC3\xA9\nx\" MAX-ACCESS read-only ::= { top 1 }\n"
      "rowEntry OBJECT-TYPE SYNTAX R INDEX { a, IMPLIED b } ::= { top 2 }\n"
      "lost OBJECT IDENTIFIER ::= { nowhere 1 }\n";
  // Enough rows for several pieces.
  for (int i = 0; i < 16000; ++i) {
    text += fmt::format(
        "c{} OBJECT-TYPE SYNTAX DisplayString (SIZE (0..{})) MAX-ACCESS read-only DESCRIPTION \"d\n {}\" "
        "::= {{ top {} }}\n",
        i, i, i, i + 3);
  }
  MibSet set = parse_mib_modules({{"p.mib", text + "END\n"}});
  MibSet empty = parse_mib_modules({{"e.mib", ""}});
  ASSERT_EQ(set.unresolved.size(), 1u);

  for (const MibSet* s : {&set, &empty}) {
    std::vector<const MibObject*> objects;
    std::vector<TableRow> rows;
    Json report = {{"modules", s->modules}, {"objects", Json::array()}, {"unresolved", Json::array()}};
    for (const MibObject& o : s->objects) {
      objects.push_back(&o);
      rows.push_back({std::string(o.name), std::string(o.oid), std::string(serialize_mib_kind(o.kind)),
                      std::string(o.syntax.value_or("")), std::string(o.access.value_or("")),
                      std::string(o.units.value_or(""))});
      report["objects"].push_back(serialize_mib_object(o));
    }
    for (const MibNode& n : s->unresolved) report["unresolved"].push_back(serialize_mib_node(n));

    EXPECT_EQ(written([&](CommandContext& ctx) { return write_mib_object_table(ctx, objects); }),
              render_table({"NAME", "OID", "KIND", "SYNTAX", "ACCESS", "UNITS"}, rows));
    EXPECT_EQ(written([&](CommandContext& ctx) { return write_mib_report(ctx, *s, objects, std::nullopt); }),
              json::dump_pretty(report) + "\n");
    report["telegraf"] = "[[x]]\n\"q\"\n";
    EXPECT_EQ(written([&](CommandContext& ctx) {
                return write_mib_report(ctx, *s, objects, std::string("[[x]]\n\"q\"\n"));
              }),
              json::dump_pretty(report) + "\n");
  }
}

}  // namespace
}  // namespace qm
