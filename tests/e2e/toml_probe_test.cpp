/*
 * Runs the probe's toml-decode on stdin and checks the JSON it prints, in which every scalar
 * becomes an object with its TOML type and its text. Errors go to stderr with line and column,
 * with exit 1 and empty stdout. A --toml-1.1 switch changes what is accepted.
 */
#include <gtest/gtest.h>

#include "support/process.h"

namespace {

using qm::test::run_probe;

TEST(TomlProbe, DecodesToTaggedJson) {
  qm::test::RunOptions in;
  in.stdin_text = "a = 1\n[t]\nd = 1979-05-27\ne = [07:32:00, 1.5, \"s\"]\n";
  auto r = run_probe({"toml-decode"}, in);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            R"({"a":{"type":"integer","value":"1"},"t":{"d":{"type":"date-local","value":"1979-05-27"},)"
            R"("e":[{"type":"time-local","value":"07:32:00"},{"type":"float","value":"1.5"},)"
            R"({"type":"string","value":"s"}]}})"
            "\n");
}

TEST(TomlProbe, ReportsLineAndColumnAndHonoursTheVersionSwitch) {
  qm::test::RunOptions in;
  in.stdin_text = "x = 1\n\xc3\xa9 = 07:32\n";
  auto r = run_probe({"toml-decode"}, in);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "expected a key at line 2, column 1\n");

  in.stdin_text = "t = 07:32\n";
  EXPECT_EQ(run_probe({"toml-decode"}, in).err, "expected seconds in the time at line 1, column 10\n");
  // Only with --toml-1.1 is a time without seconds accepted; it is printed as 07:32:00.
  r = run_probe({"toml-decode", "--toml-1.1"}, in);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "{\"t\":{\"type\":\"time-local\",\"value\":\"07:32:00\"}}\n");
}

}  // namespace
