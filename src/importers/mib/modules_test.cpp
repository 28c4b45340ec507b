/*
 * Runs MIB texts through parse_mib_modules and checks the resulting object identifiers, final
 * kinds, set order, unresolved notes, read stops and selection by name. The helpers flatten a set
 * into "name=oid" strings and note lines, so each expectation compares plain string vectors. parse
 * numbers its texts f1.mib, f2.mib and so on in the order given. The expectations show that this
 * file name becomes the module of definitions read without a DEFINITIONS header.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "importers/mib/mib.h"

namespace qm {
namespace {

// "name=oid" per object, in set order.
std::vector<std::string> oids(const MibSet& set) {
  std::vector<std::string> out;
  for (const MibObject& o : set.objects) out.push_back(fmt::format("{}={}", o.name, o.oid));
  return out;
}

// Unresolved notes come before read stops, so each expected list names all unresolved definitions
// first.
std::vector<std::string> notes(const MibSet& set) {
  std::vector<std::string> out;
  for (const MibNode& n : set.unresolved) out.push_back(mib_unresolved_note(n));
  for (const MibReadStop& s : set.stops) out.push_back(mib_stop_note(s));
  return out;
}

MibSet parse(std::vector<std::string> texts) {
  std::vector<MibSource> sources;
  // Numbering starts at one, so the first text is "f1.mib", which the notes below show as the
  // module of headerless definitions.
  for (size_t i = 0; i < texts.size(); ++i) sources.push_back({fmt::format("f{}.mib", i + 1), texts[i]});
  return parse_mib_modules(sources);
}

// The doubled braces are fmt escapes for literal braces: node("a", "b 1") gives "a OBJECT
// IDENTIFIER ::= { b 1 }\n".
std::string node(std::string_view name, std::string_view value) {
  return fmt::format("{} OBJECT IDENTIFIER ::= {{ {} }}\n", name, value);
}

// The interfaces group in small: a scalar, a table, its row and columns.
const std::string kIfMib =
    "IF-MIB DEFINITIONS ::= BEGIN\n"
    "ifNumber OBJECT-TYPE SYNTAX Integer32 MAX-ACCESS read-only ::= { interfaces 1 }\n"
    "ifTable OBJECT-TYPE SYNTAX SEQUENCE OF IfEntry MAX-ACCESS not-accessible ::= { interfaces 2 }\n"
    "ifEntry OBJECT-TYPE SYNTAX IfEntry MAX-ACCESS not-accessible INDEX { ifIndex } ::= { ifTable 1 }\n"
    "ifIndex OBJECT-TYPE SYNTAX InterfaceIndex MAX-ACCESS read-only ::= { ifEntry 1 }\n"
    "ifDescr OBJECT-TYPE SYNTAX DisplayString (SIZE (0..255)) MAX-ACCESS read-only ::= { ifEntry 2 }\n"
    "ifInOctets OBJECT-TYPE SYNTAX Counter32 UNITS \"octets\" MAX-ACCESS read-only ::= { ifEntry 10 }\n"
    "ifXTable OBJECT-TYPE SYNTAX SEQUENCE OF IfXEntry ::= { ifMIBObjects 1 }\n"
    "ifXEntry OBJECT-TYPE SYNTAX IfXEntry AUGMENTS { ifEntry } ::= { ifXTable 1 }\n"
    "ifName OBJECT-TYPE SYNTAX DisplayString ACCESS read-only ::= { ifXEntry 1 }\n"
    "ifMIBObjects OBJECT IDENTIFIER ::= { ifMIB 1 }\n"
    "ifMIB MODULE-IDENTITY LAST-UPDATED \"x\" ::= { mib-2 31 }\n"
    "ifStackTable OBJECT-TYPE SYNTAX SEQUENCE OF IfStackEntry ::= { ifMIBObjects 2 }\n"
    "ifStackLastChange OBJECT-TYPE SYNTAX TimeTicks ::= { ifStackTable 6 }\n"
    "linkDown NOTIFICATION-TYPE OBJECTS { ifIndex } ::= { snmpTraps 3 }\n"
    "END\n";

TEST(MibModules, ObjectsKindsAndOrder) {
  MibSet set = parse({kIfMib});
  EXPECT_EQ(set.modules, std::vector<std::string>{"IF-MIB"});
  // ifMIB is defined after ifMIBObjects but sorts by number. At 1.3.6.1.2.1.2 against
  // 1.3.6.1.2.1.31, the one-digit part "2" ends first, so everything under interfaces comes before
  // ifMIB.
  EXPECT_EQ(oids(set), (std::vector<std::string>{
                           "ifNumber=1.3.6.1.2.1.2.1", "ifTable=1.3.6.1.2.1.2.2", "ifEntry=1.3.6.1.2.1.2.2.1",
                           "ifIndex=1.3.6.1.2.1.2.2.1.1", "ifDescr=1.3.6.1.2.1.2.2.1.2",
                           "ifInOctets=1.3.6.1.2.1.2.2.1.10", "ifMIB=1.3.6.1.2.1.31",
                           "ifMIBObjects=1.3.6.1.2.1.31.1", "ifXTable=1.3.6.1.2.1.31.1.1",
                           "ifXEntry=1.3.6.1.2.1.31.1.1.1", "ifName=1.3.6.1.2.1.31.1.1.1.1",
                           "ifStackTable=1.3.6.1.2.1.31.1.2", "ifStackLastChange=1.3.6.1.2.1.31.1.2.6"}));
  // Names are unique in this set, so the map's overwriting of a repeated name never hides an
  // object here.
  std::map<std::string_view, const MibObject*> by_name;
  for (const MibObject& o : set.objects) by_name[o.name] = &o;
  EXPECT_EQ(by_name["ifNumber"]->kind, MibKind::Scalar);
  EXPECT_EQ(by_name["ifTable"]->kind, MibKind::Table);
  EXPECT_EQ(by_name["ifDescr"]->kind, MibKind::Column);
  // ifXEntry has an AUGMENTS clause and so gets a row entry, which makes the scalar ifName below
  // it a column.
  EXPECT_EQ(by_name["ifName"]->kind, MibKind::Column);
  // Below a table but not a row: still a scalar.
  EXPECT_EQ(by_name["ifStackLastChange"]->kind, MibKind::Scalar);
  EXPECT_EQ(by_name["ifMIB"]->kind, MibKind::Node);
  // An augmenting row is indexed by the row it extends.
  EXPECT_EQ(std::vector<std::string_view>(by_name["ifXEntry"]->index.begin(), by_name["ifXEntry"]->index.end()),
            std::vector<std::string_view>{"ifIndex"});
  // The UNITS text is kept without its quotes.
  EXPECT_EQ(by_name["ifInOctets"]->units, "octets");
  EXPECT_EQ(notes(set), std::vector<std::string>{
                            "unresolved: linkDown (IF-MIB) is under snmpTraps, which no given file defines"});
}

TEST(MibModules, NamesResolveAcrossFilesInAnyOrder) {
  std::string a = "A DEFINITIONS ::= BEGIN\n" + node("top", "enterprises 9") + node("leaf", "mid 2") + "END\n";
  std::string b = "B DEFINITIONS ::= BEGIN\n" + node("mid", "top 1") + "END\n";
  // Resolution waits until every text has been added, so reading B before A yields the same
  // identifiers. Only the module list follows the reading order.
  MibSet ab = parse({a, b});
  MibSet ba = parse({b, a});
  EXPECT_EQ(oids(ab), oids(ba));
  EXPECT_EQ(oids(ab), (std::vector<std::string>{"top=1.3.6.1.4.1.9", "mid=1.3.6.1.4.1.9.1",
                                                "leaf=1.3.6.1.4.1.9.1.2"}));
  EXPECT_EQ(ab.modules, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(ba.modules, (std::vector<std::string>{"B", "A"}));
  EXPECT_TRUE(ab.unresolved.empty());

  // Without the middle file, everything that hangs below it is listed, each
  // under its own parent.
  MibSet alone = parse({a + "C DEFINITIONS ::= BEGIN\n" + node("deep", "leaf 3") + "END\n"});
  // leaf's parent mid is neither defined nor a root. deep's parent leaf exists but failed, so the
  // two get different reasons. top resolves and so appears nowhere in the notes.
  EXPECT_EQ(notes(alone), (std::vector<std::string>{
                              "unresolved: leaf (A) is under mid, which no given file defines",
                              "unresolved: deep (C) is under leaf, which is itself unresolved"}));
  ASSERT_EQ(alone.unresolved.size(), 2u);
  // The serialized node carries the name, module and parent read from the text.
  EXPECT_EQ(serialize_mib_node(alone.unresolved[1]),
            (Json{{"name", "deep"}, {"module", "C"}, {"parent", "leaf"}}));
}

TEST(MibModules, DefinitionsOverRootsAndOverEachOther) {
  // A definition of a root's name wins over the root.
  MibSet root = parse({node("internet", "iso 99") + node("x", "enterprises 1") + node("y", "internet 5")});
  // x hangs under the root enterprises, which is not redefined, and keeps 1.3.6.1.4.1.1. y is
  // placed through the redefined internet. "3" ends before "99", so x sorts first.
  EXPECT_EQ(oids(root), (std::vector<std::string>{"x=1.3.6.1.4.1.1", "internet=1.99", "y=1.99.5"}));

  // One name in two modules: each module's children hang below its own.
  MibSet twice = parse({"A DEFINITIONS ::= BEGIN\n" + node("linux", "enterprises 1") + node("a1", "linux 1") +
                            "END\n",
                        "B DEFINITIONS ::= BEGIN\n" + node("linux", "enterprises 2") + "END\n" +
                            "C DEFINITIONS ::= BEGIN\n" + node("c1", "linux 1") + "END\n"});
  // C defines no linux of its own, so its lookup falls back to the last linux read anywhere, which
  // is B's, giving c1 the 1.3.6.1.4.1.2 prefix.
  EXPECT_EQ(oids(twice), (std::vector<std::string>{"linux=1.3.6.1.4.1.1", "a1=1.3.6.1.4.1.1.1",
                                                   "linux=1.3.6.1.4.1.2", "c1=1.3.6.1.4.1.2.1"}));

  // Within one module the later definition of a name stands for both.
  MibSet redefined = parse({node("n", "iso 1") + node("n", "iso 2")});
  // Both definitions of n sit in one module, so the later key wins for both, and both still appear
  // as objects.
  EXPECT_EQ(oids(redefined), (std::vector<std::string>{"n=1.2", "n=1.2"}));
}

TEST(MibModules, CyclesChainsAndOversizedIdentifiers) {
  // Neither a nor b is marked done until its own walk returns. The walk from a therefore
  // alternates a, b, a until the depth limit, and both fail. Each is then reported as under the
  // other.
  MibSet cycle = parse({node("a", "b 1") + node("b", "a 1")});
  EXPECT_TRUE(cycle.objects.empty());
  EXPECT_EQ(notes(cycle), (std::vector<std::string>{"unresolved: a (f1.mib) is under b, which is itself unresolved",
                                                    "unresolved: b (f1.mib) is under a, which is itself unresolved"}));

  // n0 below n1 below ... below nK below internet.
  auto chain = [](int top, bool child_first) {
    std::vector<std::string> lines;
    for (int i = 0; i <= top; ++i)
      lines.push_back(node(fmt::format("n{}", i), i == top ? "internet 7" : fmt::format("n{} 1", i + 1)));
    std::string text;
    for (int i = 0; i <= top; ++i) text += lines[child_first ? i : top - i];
    return parse({text});
  };
  // n63 is internet 7, giving 1.3.6.1.7. Each of the 63 names below it adds ".1".
  std::string deepest = "1.3.6.1.7";
  for (int i = 0; i < 63; ++i) deepest += ".1";
  for (bool child_first : {true, false}) {
    // The walk from n0 reaches n63 at depth 63, still under the limit of 64, and n63's parent is a
    // root, so the chain resolves in either reading order.
    MibSet c64 = chain(63, child_first);
    EXPECT_EQ(c64.objects.size(), 64u);
    EXPECT_TRUE(c64.unresolved.empty());
    EXPECT_EQ(c64.objects.back().oid, deepest);
  }
  // Read child first, the walk from n0 meets the limit at n64, and the
  // failure stands for every name of that walk.
  MibSet c65 = chain(64, true);
  EXPECT_TRUE(c65.objects.empty());
  ASSERT_EQ(c65.unresolved.size(), 65u);
  EXPECT_EQ(mib_unresolved_note(c65.unresolved[0]),
            "unresolved: n0 (f1.mib) is under n1, which is itself unresolved");
  EXPECT_EQ(mib_unresolved_note(c65.unresolved[64]),
            "unresolved: n64 (f1.mib) is under internet on a chain of more than 64 names");
  // Read parent first, every parent is resolved by the time its child is
  // read: a chain of any length resolves, as far as the identifier stays
  // within 128 sub-identifiers. Here n{k} has 5 + (top - k) of them.
  MibSet c70 = chain(69, false);
  EXPECT_EQ(c70.objects.size(), 70u);
  EXPECT_TRUE(c70.unresolved.empty());
  EXPECT_EQ(c70.objects.back().name, "n0");
  // Here n{k} has 5 + 130 - k sub-identifiers, which stays within 128 only for k from 7 to 130:
  // that gives 124 objects. n7 ends with 128 parts, so 127 dots.
  MibSet c131 = chain(130, false);
  ASSERT_EQ(c131.objects.size(), 124u);
  EXPECT_EQ(std::count(c131.objects.back().oid.begin(), c131.objects.back().oid.end(), '.'), 127);
  EXPECT_EQ(c131.objects.back().name, "n7");
  // Unresolved entries follow reading order, which is parent first. n6 fails for length and is
  // listed first; n5 down to n0 then fail through their parents.
  ASSERT_EQ(c131.unresolved.size(), 7u);
  EXPECT_EQ(mib_unresolved_note(c131.unresolved[0]), "unresolved: n6 (f1.mib) has more than 128 sub-identifiers");
  EXPECT_EQ(mib_unresolved_note(c131.unresolved[6]),
            "unresolved: n0 (f1.mib) is under n1, which is itself unresolved");
  // Names without sub-identifiers of their own take their parent's.
  std::string bare = node("b0", "internet 7");
  for (int i = 1; i < 300; ++i) bare += node(fmt::format("b{}", i), fmt::format("b{}", i - 1));
  // 300 links exceed the depth limit, but each parent is already memoised when its child is read.
  // None adds a sub-identifier, so all share 1.3.6.1.7.
  MibSet same = parse({bare});
  ASSERT_EQ(same.objects.size(), 300u);
  EXPECT_EQ(same.objects.back().oid, "1.3.6.1.7");

  // 128 sub-identifiers at the most, counted over the whole identifier:
  // internet's four and 124 more.
  std::string ones, dotted;
  for (int i = 0; i < 124; ++i) ones += " 1", dotted += ".1";
  // 4294967296 does not fit in 32 bits, whether bare or inside a name-and-number form. 4294967295
  // does. full has 4 + 124 = 128 parts and resolves. over has 129 and fails. alone has 5 + 124 =
  // 129 with no parent and fails too.
  MibSet big = parse({node("big", "iso 4294967296") + node("named", "iso foo(4294967296) 2") +
                      node("below", "big 1") + node("max", "iso 4294967295") +
                      node("full", "internet" + ones) + node("over", "full 1") + node("under", "over 1") +
                      node("alone", "1 2 3 4 5" + ones)});
  EXPECT_EQ(oids(big), (std::vector<std::string>{"full=1.3.6.1" + dotted, "max=1.4294967295"}));
  EXPECT_EQ(notes(big), (std::vector<std::string>{
                            "unresolved: big (f1.mib) has a sub-identifier above 4294967295",
                            "unresolved: named (f1.mib) has a sub-identifier above 4294967295",
                            "unresolved: below (f1.mib) is under big, which is itself unresolved",
                            "unresolved: over (f1.mib) has more than 128 sub-identifiers",
                            "unresolved: under (f1.mib) is under over, which is itself unresolved",
                            "unresolved: alone (f1.mib) has more than 128 sub-identifiers"}));
}

TEST(MibModules, NumericOrderThenName) {
  MibSet set = parse({node("t10", "1 3 6 1 2 1 2 2 1 10") + node("t2", "1 3 6 1 2 1 2 2 1 2") +
                      node("tb", "1 3 6 1 2 1 2 2") + node("ta", "1 3 6 1 2 1 2 2") + node("empty", "") +
                      node("big", "1 4294967295") + node("small", "1 9")});
  // An empty value gives an empty identifier, which sorts first. ta and tb share an identifier and
  // fall back to name order. Part 2 precedes part 10 by digit count.
  EXPECT_EQ(oids(set), (std::vector<std::string>{"empty=", "ta=1.3.6.1.2.1.2.2", "tb=1.3.6.1.2.1.2.2",
                                                 "t2=1.3.6.1.2.1.2.2.1.2", "t10=1.3.6.1.2.1.2.2.1.10",
                                                 "small=1.9", "big=1.4294967295"}));
}

TEST(MibModules, ReadStopsAreNoted) {
  MibSet set = parse({node("a", "iso 1") + "IMPORTS x FROM Y\n" + node("b", "iso 2"),
                      node("c", "iso 3") + "\nd OBJECT-TYPE SYNTAX Integer32"});
  EXPECT_EQ(oids(set), (std::vector<std::string>{"a=1.1", "c=1.3"}));
  EXPECT_EQ(notes(set), (std::vector<std::string>{"f1.mib: not read from line 2 on: IMPORTS without \";\"",
                                                  "f2.mib: not read from line 3 on: OBJECT-TYPE without \"::=\""}));
}

std::vector<std::string> selected(const MibSet& set, const std::vector<std::string>& names) {
  MibSelection s = select_mib_objects(set, names);
  // An unknown name turns the whole selection into one message line, so callers get either that or
  // the chosen names.
  if (auto* unknown = std::get_if<std::vector<std::string>>(&s)) return {fmt_unknown_mib_objects(*unknown)};
  std::vector<std::string> out;
  for (const MibObject* o : std::get<0>(s)) out.emplace_back(o->name);
  return out;
}

TEST(MibModules, SelectByName) {
  MibSet set = parse({kIfMib + node("ifNumberTen", "mib-2 20") + node("sys", "mib-2 1") +
                      node("trans", "mib-2 10")});
  // Choosing ifTable takes every object whose identifier lies below its own, in set order.
  // ifXTable lies under ifMIB and is not taken.
  EXPECT_EQ(selected(set, {"ifTable"}),
            (std::vector<std::string>{"ifTable", "ifEntry", "ifIndex", "ifDescr", "ifInOctets"}));
  // Overlapping and repeated names mark the same objects once, so the result keeps set order
  // without duplicates.
  EXPECT_EQ(selected(set, {"ifDescr", "ifEntry", "ifDescr"}),
            (std::vector<std::string>{"ifEntry", "ifIndex", "ifDescr", "ifInOctets"}));
  // 1.3.6.1.2.1.10 is not below 1.3.6.1.2.1.1.
  EXPECT_EQ(selected(set, {"sys"}), std::vector<std::string>{"sys"});
  // An empty name list selects every object.
  EXPECT_EQ(selected(set, {}).size(), set.objects.size());
  // Unknown names are listed in the order given, repeats included, and a name containing a comma
  // is kept whole.
  EXPECT_EQ(selected(set, {"ifTable", "ifTableX", "b,c", "ifTableX"}),
            std::vector<std::string>{"unknown object(s): ifTableX, b,c, ifTableX"});
}

}  // namespace
}  // namespace qm
