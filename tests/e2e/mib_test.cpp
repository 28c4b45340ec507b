// `quillctl mib` through the built binary, on a machine where nobody has
// logged in: small MIB fixtures, the three output forms, notes and exit codes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>

#include "base/json.h"
#include "support/platform.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace qm {
namespace {

using test::RunOptions;
using test::run_quillctl;

constexpr std::string_view kAcmeMib = R"(A-MIB DEFINITIONS ::= BEGIN
IMPORTS enterprises FROM SNMPv2-SMI;
acme OBJECT IDENTIFIER ::= { enterprises 4242 }
acmeUptime OBJECT-TYPE
    SYNTAX      TimeTicks
    UNITS       "centi-seconds"
    MAX-ACCESS  read-only
    STATUS      current
    DESCRIPTION "Time since
                 the last start."
    ::= { acme 1 }
acmeAddr OBJECT-TYPE SYNTAX IpAddress MAX-ACCESS read-only STATUS current ::= { acme 2 }
portTable OBJECT-TYPE SYNTAX SEQUENCE OF PortEntry MAX-ACCESS not-accessible ::= { acme 10 }
portEntry OBJECT-TYPE SYNTAX PortEntry MAX-ACCESS not-accessible INDEX { portIndex } ::= { portTable 1 }
portIndex OBJECT-TYPE SYNTAX Integer32 (1..2147483647) MAX-ACCESS not-accessible ::= { portEntry 1 }
portName OBJECT-TYPE SYNTAX DisplayString (SIZE (0..64)) MAX-ACCESS read-only ::= { portEntry 2 }
portMac OBJECT-TYPE SYNTAX MacAddress MAX-ACCESS read-only ::= { portEntry 3 }
END
)";

// Refers to names only the file above defines.
constexpr std::string_view kExtraMib = R"(B-MIB DEFINITIONS ::= BEGIN
portExtra OBJECT-TYPE SYNTAX Counter64 MAX-ACCESS read-only ::= { portEntry 9 }
fanNode OBJECT IDENTIFIER ::= { acme 20 }
END
)";

// An empty HOME and nothing else: no configuration, no server, no token.
struct MibRun : ::testing::Test {
  test::TempDir home;
  RunOptions options;
  MibRun() {
    home.write("mibs/a.mib", kAcmeMib);
    home.write("mibs/b.mib", kExtraMib);
    options.env = std::map<std::string, std::string>{{"HOME", home.str()}};
    // Tests name files relatively, so a.mib and b.mib resolve inside home/mibs.
    options.cwd = (home.path() / "mibs").string();
  }
  // Prepends the subcommand, so each test passes only mib's own arguments.
  test::RunResult mib(std::vector<std::string> args) {
    args.insert(args.begin(), "mib");
    return run_quillctl(args, options);
  }
};

TEST_F(MibRun, TableOfAllObjectsAcrossFiles) {
  // b.mib is listed first, yet its objects resolve because a.mib is also given; the expected rows
  // still put A-MIB's objects before B-MIB's.
  auto r = mib({"b.mib", "a.mib"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Columns are padded to the widest entry, and rows end at their last value with no trailing
  // padding, so node rows stop after KIND.
  EXPECT_EQ(r.out,
            "NAME        OID                      KIND    SYNTAX                        ACCESS          UNITS\n"
            "acme        1.3.6.1.4.1.4242         node\n"
            "acmeUptime  1.3.6.1.4.1.4242.1       scalar  TimeTicks                     read-only       centi-seconds\n"
            "acmeAddr    1.3.6.1.4.1.4242.2       scalar  IpAddress                     read-only\n"
            "portTable   1.3.6.1.4.1.4242.10      table   SEQUENCE OF PortEntry         not-accessible\n"
            "portEntry   1.3.6.1.4.1.4242.10.1    row     PortEntry                     not-accessible\n"
            "portIndex   1.3.6.1.4.1.4242.10.1.1  column  Integer32 (1..2147483647)     not-accessible\n"
            "portName    1.3.6.1.4.1.4242.10.1.2  column  DisplayString (SIZE (0..64))  read-only\n"
            "portMac     1.3.6.1.4.1.4242.10.1.3  column  MacAddress                    read-only\n"
            "portExtra   1.3.6.1.4.1.4242.10.1.9  column  Counter64                     read-only\n"
            "fanNode     1.3.6.1.4.1.4242.20      node\n");
  // Nothing was written under HOME: no configuration was needed or made.
  EXPECT_FALSE(std::filesystem::exists(home.path() / ".config"));
}

TEST_F(MibRun, JsonReportWithAndWithoutOptions) {
  // --object keeps only the named object; the two-line DESCRIPTION comes back as one line with a
  // single space, and keys appear in alphabetical order.
  auto r = mib({"-o", "json", "--object", "acmeUptime", "a.mib"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, R"({
  "modules": [
    "A-MIB"
  ],
  "objects": [
    {
      "access": "read-only",
      "description": "Time since the last start.",
      "kind": "scalar",
      "module": "A-MIB",
      "name": "acmeUptime",
      "oid": "1.3.6.1.4.1.4242.1",
      "syntax": "TimeTicks",
      "units": "centi-seconds"
    }
  ],
  "unresolved": []
}
)");

  // With b.mib alone, neither object has a known parent, so objects is empty and both land in
  // unresolved with their parent names; --output after the file shows options may follow file
  // names.
  auto notes = mib({"b.mib", "--output", "json"});
  ASSERT_EQ(notes.code, 0) << notes.err;
  // Notes go to standard error in JSON mode too.
  EXPECT_EQ(notes.err,
            "unresolved: portExtra (B-MIB) is under portEntry, which no given file defines\n"
            "unresolved: fanNode (B-MIB) is under acme, which no given file defines\n");
  auto report = json::parse(notes.out);
  ASSERT_TRUE(report.ok()) << notes.out;
  EXPECT_EQ(*report, (Json{{"modules", {"B-MIB"}},
                           {"objects", Json::array()},
                           {"unresolved", {{{"module", "B-MIB"}, {"name", "portExtra"}, {"parent", "portEntry"}},
                                           {{"module", "B-MIB"}, {"name", "fanNode"}, {"parent", "acme"}}}}}));
}

TEST_F(MibRun, TelegrafOptions) {
  // acmeAddr is a scalar, so its oid gains .0. portTable becomes a table whose fields are portName
  // (is_tag), portMac (hwaddr) and portExtra, which comes from b.mib because it sits under
  // portEntry. The not-accessible index portIndex does not appear. Each field ends with its SYNTAX
  // as a TOML comment.
  auto r = mib({"--telegraf", "--object", "acmeAddr", "--object", "portTable", "--instance", "inputs.snmp.core",
                "a.mib", "b.mib"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "[[spec.instances.\"inputs.snmp.core\".options.field]]\n"
            "name = \"acmeAddr\"\n"
            "oid = \"1.3.6.1.4.1.4242.2.0\"\n"
            "conversion = \"ipaddr\"\n"
            "# IpAddress\n"
            "\n"
            "[[spec.instances.\"inputs.snmp.core\".options.table]]\n"
            "name = \"portTable\"\n"
            "oid = \"1.3.6.1.4.1.4242.10\"\n"
            "index_as_tag = true\n"
            "\n"
            "[[spec.instances.\"inputs.snmp.core\".options.table.field]]\n"
            "name = \"portName\"\n"
            "oid = \"1.3.6.1.4.1.4242.10.1.2\"\n"
            "is_tag = true\n"
            "# DisplayString (SIZE (0..64))\n"
            "\n"
            "[[spec.instances.\"inputs.snmp.core\".options.table.field]]\n"
            "name = \"portMac\"\n"
            "oid = \"1.3.6.1.4.1.4242.10.1.3\"\n"
            "conversion = \"hwaddr\"\n"
            "# MacAddress\n"
            "\n"
            "[[spec.instances.\"inputs.snmp.core\".options.table.field]]\n"
            "name = \"portExtra\"\n"
            "oid = \"1.3.6.1.4.1.4242.10.1.9\"\n"
            "# Counter64\n"
            "\n");

  // The same text is the fourth key of the JSON report.
  auto j = mib({"-o", "json", "--telegraf", "--object", "acmeAddr", "--object", "portTable", "--instance",
                "inputs.snmp.core", "a.mib", "b.mib"});
  auto report = json::parse(j.out);
  ASSERT_TRUE(report.ok()) << j.out;
  EXPECT_EQ((*report)["telegraf"], r.out);
  // The keys are modules, objects, unresolved and telegraf; objects counts 7 because naming
  // portTable pulls in its subtree: acmeAddr plus portTable, portEntry, portIndex, portName,
  // portMac and portExtra.
  EXPECT_EQ(report->size(), 4u);
  EXPECT_EQ((*report)["objects"].size(), 7u);
}

TEST_F(MibRun, NotesAndFailures) {
  // Each case is the argument list, the expected exit code, a prefix of stdout and the exact
  // stderr.
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out_start;  // empty: no output at all
    std::string err;
  } cases[] = {
      // A missing parent is a note, not a failure.
      {{"b.mib"},
       0,
       "NAME  OID",
       "unresolved: portExtra (B-MIB) is under portEntry, which no given file defines\n"
       "unresolved: fanNode (B-MIB) is under acme, which no given file defines\n"},
      // Usage errors come before any note or output.
      {{"--object", "nope", "--object", "acme", "--object", "x,y", "a.mib"},
       2,
       "",
       "error: unknown object(s): nope, x,y\n"},
      {{"--telegraf", "b.mib"}, 2, "", "error: --telegraf needs --object NAME\n"},
      {{"--telegraf", "--object", "nope", "a.mib"}, 2, "", "error: unknown object(s): nope\n"},
      // A file that cannot be read stops everything; the path is shown joined.
      {{"a.mib", "missing.mib", "b.mib"},
       1,
       "",
       "error: " + (std::filesystem::canonical(home.path()) / "mibs" / "missing.mib").string() +
           ": " + test::missing_file_message() + "\n"},
  };
  // The codes here are 0 when only notes were printed, 2 for usage errors and 1 for an unreadable
  // file; the last two write nothing to stdout. In the second case acme is known and only nope and
  // x,y are reported, in the order given, so a comma does not split a name.
  for (const Case& c : cases) {
    std::string line = testing::PrintToString(c.args);
    auto r = mib(c.args);
    EXPECT_EQ(r.code, c.code) << line << r.err;
    if (c.out_start.empty()) EXPECT_EQ(r.out, "") << line;
    else EXPECT_TRUE(r.out.starts_with(c.out_start)) << line << r.out;
    EXPECT_EQ(r.err, c.err) << line;
  }
}

TEST_F(MibRun, InvalidUtf8AndAbsolutePaths) {
  // The file sits at home's root rather than in mibs and is passed by absolute path; it carries
  // bytes that are not valid UTF-8, in a comment and in a name.
  std::filesystem::path odd = home.write("odd.mib", "odd OBJECT IDENTIFIER ::= { iso 7 } -- caf\xe9\n"
                                                    "\xff\xfe" "bad\xc3 OBJECT IDENTIFIER ::= { odd 1 }\n");
  auto r = mib({odd.string()});
  EXPECT_EQ(r.code, 0) << r.err;
  // iso needs no file: odd is 1.7 and bad is 1.7.1, and the stray bytes around bad do not reach
  // the printed name.
  EXPECT_EQ(r.out, "NAME  OID    KIND  SYNTAX  ACCESS  UNITS\nodd   1.7    node\nbad   1.7.1  node\n");
}

TEST_F(MibRun, GrammarRefusals) {
  // Each of these must exit 2 with empty stdout: no file, --object with no file, a repeated
  // --telegraf, an empty file name, a value given with =, a repeated --instance and an unknown
  // option. Unlike --object, --instance may appear only once.
  for (auto args : std::vector<std::vector<std::string>>{
           {}, {"--object", "x"}, {"--telegraf", "--telegraf", "a.mib"}, {""}, {"--telegraf=yes", "a.mib"},
           {"--instance", "a", "--instance", "b", "a.mib"}, {"--what", "a.mib"}}) {
    auto r = mib(args);
    EXPECT_EQ(r.code, 2) << testing::PrintToString(args);
    EXPECT_EQ(r.out, "") << testing::PrintToString(args);
  }
  auto help = mib({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_TRUE(help.out.starts_with("Numeric OIDs of SNMP MIB files; inputs.snmp options for chosen objects\n"));
  EXPECT_NE(help.out.find("Instance key of the printed options [default: inputs.snmp]"), std::string::npos);

  // The command registry must list mib with effect local-read; found makes an absent entry fail
  // instead of passing vacuously.
  auto registry = run_quillctl({"commands", "--json"}, options);
  auto listed = json::parse(registry.out);
  ASSERT_TRUE(listed.ok()) << registry.out;
  bool found = false;
  for (const Json& c : (*listed)["commands"]) {
    if (c["name"] != "mib") continue;
    found = true;
    EXPECT_EQ(c["effect"], "local-read");
  }
  EXPECT_TRUE(found);
}

// Real public modules, where the checkout has them beside it.
std::optional<std::filesystem::path> sample_mibs() {
  // Candidates are checked in order: QM_SAMPLES_DIR, then shared/samples one and two levels above
  // the source directory. The first whose mib folder holds SNMPv2-MIB.txt wins.
  std::vector<std::filesystem::path> candidates;
  if (const char* dir = std::getenv("QM_SAMPLES_DIR")) candidates.emplace_back(dir);
  candidates.push_back(std::filesystem::path(QM_SOURCE_DIR) / ".." / "shared" / "samples");
  candidates.push_back(std::filesystem::path(QM_SOURCE_DIR) / ".." / ".." / "shared" / "samples");
  for (const auto& c : candidates)
    if (std::filesystem::exists(c / "mib" / "SNMPv2-MIB.txt")) return c / "mib";
  return std::nullopt;
}

TEST_F(MibRun, PublicSnmpV2Modules) {
  std::optional<std::filesystem::path> dir = sample_mibs();
  if (!dir) GTEST_SKIP() << "no sample MIB modules beside the checkout";
  std::vector<std::string> args = {"-o", "json"};
  // The modules check below expects the same order as these files.
  for (const char* name : {"SNMPv2-SMI.txt", "SNMPv2-TC.txt", "SNMPv2-CONF.txt", "SNMPv2-MIB.txt"})
    args.push_back((*dir / name).string());
  auto r = mib(args);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  auto report = json::parse(r.out);
  ASSERT_TRUE(report.ok());
  EXPECT_EQ((*report)["modules"], (Json{"SNMPv2-SMI", "SNMPv2-TC", "SNMPv2-CONF", "SNMPv2-MIB"}));
  std::map<std::string, std::string> oid_of;
  for (const Json& o : (*report)["objects"]) oid_of[o["name"]] = o["oid"];
  EXPECT_EQ(oid_of["sysUpTime"], "1.3.6.1.2.1.1.3");
  EXPECT_EQ(oid_of["sysORDescr"], "1.3.6.1.2.1.1.9.1.3");
  EXPECT_EQ(oid_of["snmpSetSerialNo"], "1.3.6.1.6.3.1.1.6.1");
  EXPECT_EQ(oid_of["coldStart"], "1.3.6.1.6.3.1.1.5.1");

  // Only SNMPv2-MIB.txt is given here, yet the column sysORDescr still gets its full OID under
  // sysORTable.
  auto opts = mib({"--telegraf", "--object", "sysORTable", (*dir / "SNMPv2-MIB.txt").string()});
  EXPECT_EQ(opts.code, 0);
  EXPECT_NE(opts.out.find("name = \"sysORDescr\"\noid = \"1.3.6.1.2.1.1.9.1.3\"\nis_tag = true\n"),
            std::string::npos)
      << opts.out;
}

// net-snmp's own modules, as Debian ships them with its tools, against
// snmptranslate's list of every name with its numeric identifier.
TEST_F(MibRun, SameIdentifiersAsSnmptranslate) {
  std::optional<std::filesystem::path> samples = sample_mibs();
  const std::filesystem::path tool = "/usr/bin/snmptranslate";
  const std::filesystem::path netsnmp = "/usr/share/snmp/mibs";
  if (!samples || !std::filesystem::exists(tool) || !std::filesystem::exists(netsnmp / "UCD-SNMP-MIB.txt"))
    GTEST_SKIP() << "snmptranslate, its modules or the SNMPv2 samples are not installed";

  std::vector<std::string> args = {"-o", "json"};
  // Every file in both directories is passed, the samples first.
  for (const auto& dir : {*samples, netsnmp})
    for (const auto& entry : std::filesystem::directory_iterator(dir)) args.push_back(entry.path().string());
  auto ours = mib(args);
  ASSERT_EQ(ours.code, 0) << ours.err;
  auto report = json::parse(ours.out);
  ASSERT_TRUE(report.ok());
  std::set<std::string> got;
  for (const Json& o : (*report)["objects"])
    got.insert(o["name"].get<std::string>() + " " + o["oid"].get<std::string>());

  // -Tz prints each known name with its numeric OID, both quoted; -M points the tool at the same
  // two directories and -m ALL loads every module in them.
  auto theirs = test::run_program(tool.string(),
                                  {"-M", samples->string() + ":" + netsnmp.string(), "-m", "ALL", "-Tz"}, options);
  ASSERT_EQ(theirs.code, 0) << theirs.err;
  std::set<std::string> want;  // lines of "name"<tabs>"oid"
  std::istringstream lines(theirs.out);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> parts;  // outside, "name", between, "oid", outside
    std::istringstream fields(line);
    // Splitting on quotes puts the name at index 1 and the OID at index 3. For example,
    // "sysUpTime" tabs "1.3.6.1.2.1.1.3" yields an empty part, sysUpTime, the tabs, then the OID;
    // lines with fewer than four parts are skipped.
    for (std::string part; std::getline(fields, part, '"');) parts.push_back(part);
    if (parts.size() >= 4) want.insert(parts[1] + " " + parts[3]);
  }
  // Keeps an empty or cut-short listing from making the comparison below pass trivially.
  EXPECT_GT(want.size(), 400u);
  // Compared as sets of name plus OID, so order and duplicates are ignored, but any extra or
  // missing pair on either side fails.
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace qm
