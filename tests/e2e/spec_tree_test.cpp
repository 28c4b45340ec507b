#include <gtest/gtest.h>

#include "support/process.h"
#include "support/temp_dir.h"

namespace qm::test {
namespace {

TEST(SpecTreeProbe, PrintsTheTreeOrTheMessage) {
  TempDir dir;
  auto good = run_probe({"spec-tree", dir.write("a.toml", "b = 1\nA = [true]\n").string()});
  EXPECT_EQ(good.code, 0);
  EXPECT_EQ(good.out, "{\n  \"A\": [\n    true\n  ],\n  \"b\": 1\n}\n");

  auto syntax = run_probe({"spec-tree", dir.write("b.toml", "a = 1\nb = \n").string()});
  EXPECT_EQ(syntax.code, 1);
  EXPECT_EQ(syntax.err.substr(0, 8), "line 2: ");

  auto limit = run_probe({"spec-tree", dir.write("c.toml", "d = 1979-05-27\n").string()});
  EXPECT_EQ(limit.code, 1);
  EXPECT_EQ(limit.err, "datetime 1979-05-27 is not supported; quote it as a string\n");
}

}  // namespace
}  // namespace qm::test
