/*
 * Runs the spec-object probe on two temporary files. A complete TestModule prints its kind and
 * name with code 0. An apiVersion of "V1", which differs from "v1" only in case, ends with code 1
 * and the message on standard error.
 */
#include <gtest/gtest.h>

#include "support/process.h"
#include "support/temp_dir.h"

namespace qm::test {
namespace {

TEST(SpecObjectProbe, PrintsKindAndNameOrTheMessage) {
  TempDir dir;
  auto good = run_probe(
      {"spec-object", dir.write("m.toml",
                                "apiVersion = \"v1\"\nkind = \"TestModule\"\n[metadata]\n"
                                "name = \"helpers\"\nowner = \"qa\"\n[spec]\nscript = \"\"\n")
                          .string()});
  EXPECT_EQ(good.code, 0);
  EXPECT_EQ(good.out, "TestModule helpers\n");

  auto bad = run_probe({"spec-object", dir.write("v.toml", "apiVersion = \"V1\"\n").string()});
  EXPECT_EQ(bad.code, 1);
  EXPECT_EQ(bad.err, "unsupported apiVersion \"V1\", expected \"v1\"\n");
}

}  // namespace
}  // namespace qm::test
