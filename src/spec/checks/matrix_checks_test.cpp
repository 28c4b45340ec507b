// A suite's matrix rules on suites read from documents: key and value
// forms, the saturating combination count, the exclusion entries and the
// expansion that runs only on a sound, small matrix.
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "spec/checks/rule_sets.h"
#include "spec/checks/rule_test_util.h"

namespace qm::spec {
namespace {

struct Case {
  std::string spec;
  std::string expected;
};

std::string matrix_findings(std::string_view spec) {
  SpecObject object =
      read_object(spec_document("Suite", "s", "tests = [\"t\"]\n" + std::string(spec)));
  const Suite* suite = std::get_if<Suite>(&object.spec);
  if (suite == nullptr) return "not a suite";
  Diagnostics out;
  check_suite_matrix("suites/s.toml", *suite, out);
  for (const Diagnostic& d : out) EXPECT_EQ(d.file, "suites/s.toml");
  sort_diagnostics(out);
  return finding_lines(out);
}

// "[0, 1, ... n-1]"
std::string values(int n) {
  std::string out = "[";
  for (int i = 0; i < n; ++i) out += (i ? ", " : "") + std::to_string(i);
  return out + "]";
}

// `count` keys k0, k1 ... with two values each.
std::string binary_keys(int count) {
  std::string out = "matrix = { ";
  for (int i = 0; i < count; ++i) out += fmt::format("{}k{} = [true, false]", i ? ", " : "", i);
  return out + " }\n";
}

std::string size_finding(std::string_view count) {
  return fmt::format("suite.matrix|spec.matrix|matrix produces {} combinations; at most 32 are "
                     "allowed",
                     count);
}

const std::string kEveryExcluded =
    "suite.matrix_exclude|spec.matrixExclude|matrixExclude excludes every combination of matrix";
const std::string kValues = "values must be strings, numbers, booleans or lists of them";
const std::string kIdentifier = "must be an identifier ([A-Za-z_$][A-Za-z0-9_$]*)";

TEST(SuiteMatrixRules, MatrixFormAndSize) {
  const Case cases[] = {
      {"", ""},
      {"matrix = { a = " + values(4) + ", b = " + values(8) + " }\n", ""},
      {"matrix = { a = " + values(4) + ", b = " + values(9) + " }\n", size_finding("36")},
      // The count saturates instead of wrapping to a small number.
      {binary_keys(63), size_finding("9223372036854775808")},
      {binary_keys(64), size_finding("18446744073709551615")},
      {binary_keys(70), size_finding("18446744073709551615")},
      // An empty list is reported and leaves the count alone.
      {"matrix = { a = [], b = " + values(33) + " }\n",
       size_finding("33") +
           "\nsuite.matrix|spec.matrix.a|matrix.a: list of values cannot be empty"},
      // Each wrong value is reported and still counted.
      {"matrix = { a = [\"s\", {}, { x = 1 }, [[1]]], b = " + values(9) + " }\n",
       size_finding("36") + "\nsuite.matrix|spec.matrix.a|matrix.a: " + kValues +
           "\nsuite.matrix|spec.matrix.a|matrix.a: " + kValues +
           "\nsuite.matrix|spec.matrix.a|matrix.a: " + kValues},
      {"matrix = { a = [[1, \"x\", true], [], 1.5] }\n", ""},
      {"matrix = { \"a-b\" = [1] }\n",
       "suite.matrix|spec.matrix.a-b|matrix key \"a-b\" " + kIdentifier},
      {"matrix = { " + std::string(63, 'k') + " = [1], \"_$9\" = [1] }\n", ""},
      {"matrix = { " + std::string(64, 'k') + " = [1] }\n",
       "suite.matrix|spec.matrix." + std::string(64, 'k') + "|matrix key \"" +
           std::string(64, 'k') + "\" " + kIdentifier},
  };
  for (const Case& c : cases) EXPECT_EQ(matrix_findings(c.spec), c.expected) << c.spec;
}

TEST(SuiteMatrixRules, Exclusions) {
  const std::string x12 = "matrix = { x = [1, 2] }\n";
  std::string cover_33 = "matrixExclude = [";
  for (int i = 0; i < 33; ++i) cover_33 += fmt::format("{}{{ a = {} }}", i ? ", " : "", i);
  cover_33 += "]\n";
  const Case cases[] = {
      {x12 + "matrixExclude = [{ x = 1 }]\n", ""},
      {x12 + "matrixExclude = [{ x = 1 }, { x = 2 }]\n", kEveryExcluded},
      // Integers and floats never match, nor do texts and numbers.
      {x12 + "matrixExclude = [{ x = 1.0 }, { x = 2 }]\n", ""},
      {x12 + "matrixExclude = [{ x = \"1\" }, { x = 2 }]\n", ""},
      {"matrix = { x = [-1.5, true] }\nmatrixExclude = [{ x = -1.5 }, { x = true }]\n",
       kEveryExcluded},
      // An entry matches when all its keys do.
      {"matrix = { a = [1, 2], b = [\"x\", \"y\"] }\n"
       "matrixExclude = [{ a = 1 }, { a = 2, b = \"x\" }, { a = 2, b = \"y\" }]\n",
       kEveryExcluded},
      {"matrix = { a = [1, 2], b = [\"x\", \"y\"] }\n"
       "matrixExclude = [{ a = 1 }, { a = 2, b = \"x\" }]\n",
       ""},
      // A list value matches the same list, never one of its elements.
      {"matrix = { x = [[1, 2], [3]] }\nmatrixExclude = [{ x = 1 }, { x = 3 }]\n", ""},
      {"matrix = { x = [[1, 2], [3]] }\nmatrixExclude = [{ x = [1, 2] }, { x = [3] }]\n",
       kEveryExcluded},

      // Malformed entries are all reported, and nothing is expanded.
      {x12 + "matrixExclude = [{}, { x = 1 }, { x = 2 }]\n",
       "suite.matrix_exclude|spec.matrixExclude.0|matrixExclude entry cannot be empty"},
      {x12 + "matrixExclude = [{ x = 1 }, { zz = 1, x = 2 }]\n",
       "suite.matrix_exclude|spec.matrixExclude.1|matrixExclude.1: key \"zz\" is not in matrix"},
      {x12 + "matrixExclude = [{ \"a-b\" = {} }]\n",
       "suite.matrix_exclude|spec.matrixExclude.0|matrixExclude.0.a-b: " + kValues +
           "\nsuite.matrix_exclude|spec.matrixExclude.0|matrixExclude.0: key \"a-b\" " +
           kIdentifier},
      {x12 + "matrixExclude = [{ x = [[1]] }]\n",
       "suite.matrix_exclude|spec.matrixExclude.0|matrixExclude.0.x: " + kValues},

      // Without a matrix, the entries are not judged at all.
      {"matrixExclude = [{}, { \"a-b\" = {} }]\n",
       "suite.matrix_exclude|spec.matrixExclude|matrixExclude requires matrix"},

      // A matrix that is broken or too large is never expanded, though its
      // exclusions are judged for form.
      {"matrix = { a = " + values(33) + " }\n" + cover_33, size_finding("33")},
      {"matrix = { a = " + values(33) + " }\nmatrixExclude = [{}]\n",
       size_finding("33") +
           "\nsuite.matrix_exclude|spec.matrixExclude.0|matrixExclude entry cannot be empty"},
      {"matrix = { x = [1], \"a-b\" = [1] }\nmatrixExclude = [{ x = 1 }]\n",
       "suite.matrix|spec.matrix.a-b|matrix key \"a-b\" " + kIdentifier},
      {"matrix = { x = [1], y = [] }\nmatrixExclude = [{ x = 1 }]\n",
       "suite.matrix|spec.matrix.y|matrix.y: list of values cannot be empty"},
      {"matrix = { x = [1, {}] }\nmatrixExclude = [{ x = 1 }]\n",
       "suite.matrix|spec.matrix.x|matrix.x: " + kValues},
  };
  for (const Case& c : cases) EXPECT_EQ(matrix_findings(c.spec), c.expected) << c.spec;
}

}  // namespace
}  // namespace qm::spec
