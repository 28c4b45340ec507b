/*
 * Checks the SNMP option text and the JSON records produced from one small MIB module. kMib hangs
 * its objects under root names, so OIDs resolve without imports. It holds scalars of each access
 * kind, two tables (one whose only column is unreadable) and a notification. options() turns the
 * unknown-name result into its message, so each case compares a single string. The cases cover
 * exact block text, what each kind of name selects, deduplication across modules, quoting of
 * hostile text and the shape of JSON records.
 */
#include <gtest/gtest.h>

#include "importers/mib/mib.h"
#include "toml/toml.h"

namespace qm {
namespace {

// sysAddr and the columns ifType and ifPhys have no access clause and so count as readable. ifPhys
// carries an empty UNITS string, and trap is the notification a node walk must pass over.
const std::string kMib =
    "T-MIB DEFINITIONS ::= BEGIN\n"
    "mib-2 OBJECT IDENTIFIER ::= { mgmt 1 }\n"
    "system OBJECT IDENTIFIER ::= { mib-2 1 }\n"
    "sysUpTime OBJECT-TYPE SYNTAX TimeTicks MAX-ACCESS read-only ::= { system 3 }\n"
    "sysHidden OBJECT-TYPE SYNTAX Integer32 MAX-ACCESS not-accessible ::= { system 4 }\n"
    "sysAddr OBJECT-TYPE SYNTAX IpAddress ::= { system 5 }\n"
    "sysNotify OBJECT-TYPE SYNTAX Integer32 MAX-ACCESS accessible-for-notify ::= { system 6 }\n"
    "ifTable OBJECT-TYPE SYNTAX SEQUENCE OF IfEntry ::= { interfaces 2 }\n"
    "ifEntry OBJECT-TYPE SYNTAX IfEntry INDEX { ifIndex } ::= { ifTable 1 }\n"
    "ifIndex OBJECT-TYPE SYNTAX InterfaceIndex MAX-ACCESS not-accessible ::= { ifEntry 1 }\n"
    "ifDescr OBJECT-TYPE SYNTAX DisplayString (SIZE (0..255)) MAX-ACCESS read-only ::= { ifEntry 2 }\n"
    "ifType OBJECT-TYPE SYNTAX OCTET STRING ::= { ifEntry 3 }\n"
    "ifPhys OBJECT-TYPE SYNTAX PhysAddress UNITS \"\" ::= { ifEntry 6 }\n"
    "hidTable OBJECT-TYPE SYNTAX SEQUENCE OF HidEntry ::= { interfaces 9 }\n"
    "hidEntry OBJECT-TYPE SYNTAX HidEntry INDEX { hidIndex } ::= { hidTable 1 }\n"
    "hidIndex OBJECT-TYPE SYNTAX Integer32 MAX-ACCESS not-accessible ::= { hidEntry 1 }\n"
    "trap NOTIFICATION-TYPE ::= { system 99 }\n"
    "END\n";

// The default key holds a dot, so the expected headers show it quoted as "inputs.snmp".
std::string options(const MibSet& set, const std::vector<std::string>& names,
                    std::string_view key = "inputs.snmp") {
  MibOptions o = print_snmp_options(set, names, key);
  if (auto* unknown = std::get_if<std::vector<std::string>>(&o)) return fmt_unknown_mib_objects(*unknown);
  return std::get<std::string>(o);
}

TEST(MibOptions, ScalarAndTableBlocks) {
  MibSet set = parse_mib_modules({{"t.mib", kMib}});
  // sysUpTime is named twice yet yields one field. ifIndex is not-accessible, so ifTable lists
  // three columns. ifPhys's empty UNITS still gives "units: ".
  EXPECT_EQ(options(set, {"sysUpTime", "ifTable", "sysUpTime"}),
            "[[spec.instances.\"inputs.snmp\".options.field]]\n"
            "name = \"sysUpTime\"\n"
            "oid = \"1.3.6.1.2.1.1.3.0\"\n"
            "# TimeTicks\n"
            "\n"
            "[[spec.instances.\"inputs.snmp\".options.table]]\n"
            "name = \"ifTable\"\n"
            "oid = \"1.3.6.1.2.1.2.2\"\n"
            "index_as_tag = true\n"
            "\n"
            "[[spec.instances.\"inputs.snmp\".options.table.field]]\n"
            "name = \"ifDescr\"\n"
            "oid = \"1.3.6.1.2.1.2.2.1.2\"\n"
            "is_tag = true\n"
            "# DisplayString (SIZE (0..255))\n"
            "\n"
            "[[spec.instances.\"inputs.snmp\".options.table.field]]\n"
            "name = \"ifType\"\n"
            "oid = \"1.3.6.1.2.1.2.2.1.3\"\n"
            "# OCTET STRING\n"
            "\n"
            "[[spec.instances.\"inputs.snmp\".options.table.field]]\n"
            "name = \"ifPhys\"\n"
            "oid = \"1.3.6.1.2.1.2.2.1.6\"\n"
            "conversion = \"hwaddr\"\n"
            "# PhysAddress; units: \n"
            "\n");
}

TEST(MibOptions, WhatEachNameSelects) {
  MibSet set = parse_mib_modules({{"t.mib", kMib}});
  // Compact: the names of the blocks in order, "T:" for tables.
  auto blocks = [&](const std::vector<std::string>& names) {
    std::string text = options(set, names);
    // An unknown-name message is returned whole rather than parsed for blocks.
    if (text.starts_with("unknown")) return text;
    std::string out;
    size_t pos = 0;
    while ((pos = text.find("]]\nname = \"", pos)) != std::string::npos) {
      // Only a table header ends in ".table]]"; table field headers end in "field]]", so the five
      // bytes before "]]" mark table blocks.
      bool table = text.compare(pos - 5, 5, "table") == 0;
      // 11 is the length of the matched "]]\nname = \"" prefix, so pos lands on the name's first
      // character.
      pos += 11;
      out += (out.empty() ? "" : " ") + std::string(table ? "T:" : "") + text.substr(pos, text.find('"', pos) - pos);
    }
    return out;
  };
  // A node takes its readable scalars and whole tables, not notifications.
  EXPECT_EQ(blocks({"system"}), "sysUpTime sysAddr");
  // Scalars come first, then tables by name, each table followed by its own columns.
  EXPECT_EQ(blocks({"mib-2"}), "sysUpTime sysAddr T:hidTable T:ifTable ifDescr ifType ifPhys");
  // Named directly, a scalar is polled whatever its access.
  EXPECT_EQ(blocks({"sysHidden"}), "sysHidden");
  // A table and then a column keeps that column; the column first keeps all.
  EXPECT_EQ(blocks({"ifTable", "ifDescr"}), "T:ifTable ifDescr");
  // The table named after the column clears the column set, which widens the choice back to every
  // readable column.
  EXPECT_EQ(blocks({"ifDescr", "ifTable"}), "T:ifTable ifDescr ifType ifPhys");
  // The repeated column name is held once in the std::set.
  EXPECT_EQ(blocks({"ifDescr", "ifPhys", "ifDescr"}), "T:ifTable ifDescr ifPhys");
  // A row selects its whole table, found by OID prefix.
  EXPECT_EQ(blocks({"ifEntry"}), "T:ifTable ifDescr ifType ifPhys");
  // A table whose columns are all unreadable still gets its block.
  EXPECT_EQ(blocks({"hidTable"}), "T:hidTable");
  // trap adds nothing, and ifIndex narrows ifTable to one unreadable column, leaving a table block
  // with no fields.
  EXPECT_EQ(blocks({"trap", "ifIndex"}), "T:ifTable");
  // The known ifTable is dropped once any name is unknown.
  EXPECT_EQ(blocks({"ifTable", "nope", "nix"}), "unknown object(s): nope, nix");
}

TEST(MibOptions, TablesDefinedInTwoModulesArePolledOnce) {
  std::string second = kMib;
  // Renames the module header only, giving a second module with the same objects and OIDs.
  second.replace(0, 5, "U-MIB");
  MibSet set = parse_mib_modules({{"t.mib", kMib}, {"u.mib", second}});
  std::string text = options(set, {"ifTable", "sysUpTime", "mib-2"});
  EXPECT_EQ(text, options(parse_mib_modules({{"t.mib", kMib}}), {"ifTable", "sysUpTime", "mib-2"}));
}

TEST(MibOptions, InstanceKeyAndFieldTextAreQuoted) {
  MibSet set = parse_mib_modules({{"t.mib", kMib}});
  EXPECT_EQ(options(set, {"sysAddr"}, "in\"puts.snmp"),
            "[[spec.instances.\"in\\\"puts.snmp\".options.field]]\n"
            "name = \"sysAddr\"\n"
            "oid = \"1.3.6.1.2.1.1.5.0\"\n"
            "conversion = \"ipaddr\"\n"
            "# IpAddress\n"
            "\n");

  // Line breaks in quoted MIB text must not start lines of their own.
  MibObject hostile;
  hostile.name = "x\x7fy";
  hostile.oid = "1.2";
  hostile.syntax = "Foo \"a\nb\"";
  // Mixes CRLF, a C0 control byte and a Unicode line separator. Each becomes one blank, giving two
  // blanks on each side of "[x]".
  hostile.units = "s\r\n[x]\x01\xe2\x80\xa8z";
  std::string out;
  write_snmp_field(out, "[[h]]", hostile, false, true);
  EXPECT_EQ(out, "[[h]]\nname = \"x\\u007fy\"\noid = \"1.2\"\n# Foo \"a b\"; units: s  [x]  z\n\n");
  // Parsing the written entry back shows that no text escaped the comment line.
  auto doc = toml::parse(out);
  EXPECT_TRUE(doc.ok()) << (doc.ok() ? "" : doc.error().chain());
}

TEST(MibOptions, QuoteJsonString) {
  struct Case {
    std::string text, quoted;
  } cases[] = {
      {"", "\"\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
      {std::string("\x00\x1f", 2), "\"\\u0000\\u001f\""},
      {"\x7f", "\"\\u007f\""},
      {"\xc3\xa9\xe2\x80\xa8", "\"\xc3\xa9\xe2\x80\xa8\""},
  };
  for (const Case& c : cases) EXPECT_EQ(quote_json_string(c.text), c.quoted) << c.text;
}

TEST(MibOptions, JsonRecords) {
  // x has no SYNTAX and a description padded with blanks. Its record is a scalar with the
  // description collapsed to "d" and no syntax key.
  MibSet set = parse_mib_modules({{"t.mib", kMib + "x OBJECT-TYPE DESCRIPTION \" d \" ::= { system 7 }\n"}});
  const MibObject* entry = nullptr;
  const MibObject* x = nullptr;
  for (const MibObject& o : set.objects) {
    if (o.name == "ifEntry") entry = &o;
    if (o.name == "x") x = &o;
  }
  ASSERT_TRUE(entry && x);
  // ifEntry's INDEX clause makes it a row, and it has no access key because it gives no access
  // clause.
  EXPECT_EQ(serialize_mib_object(*entry), (Json{{"name", "ifEntry"},
                                                {"module", "T-MIB"},
                                                {"oid", "1.3.6.1.2.1.2.2.1"},
                                                {"kind", "row"},
                                                {"syntax", "IfEntry"},
                                                {"index", Json::array({"ifIndex"})}}));
  EXPECT_EQ(serialize_mib_object(*x),
            (Json{{"name", "x"}, {"module", "T-MIB"}, {"oid", "1.3.6.1.2.1.1.7"}, {"kind", "scalar"}, {"description", "d"}}));
}

}  // namespace
}  // namespace qm
