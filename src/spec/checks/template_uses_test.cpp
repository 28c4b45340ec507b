// A layer's template uses through the loader: use names, template names,
// merged tags and the values given to the template's parameters.
#include <string>

#include <gtest/gtest.h>

#include "spec/checks/rule_test_util.h"

namespace qm::spec {
namespace {

using rule_test::expect_cases;

// Layer headers that differ only in agent kind, which decides whether tags and alert labels are
// allowed.
const std::string kTelegraf = "precedence = 1\nagentKind = \"telegraf\"\nselector = {}\n";
const std::string kVector = "precedence = 1\nagentKind = \"vector\"\nselector = {}\n";

// Every use names template cpu, a valid name, so each case shows only the finding it is about.
std::string use(std::string_view name, std::string_view body = "") {
  return "[spec.uses.\"" + std::string(name) + "\"]\ntemplate = \"cpu\"\n" + std::string(body);
}

std::string name_fault(std::string_view name) {
  return "template.use_name|spec.uses." + std::string(name) + "|use name \"" +
         std::string(name) + "\" must match [a-z0-9][a-z0-9_-]*, at most 63 characters";
}

// 63 characters and a single digit pass. 64 characters, the empty name, - or _ at either end, and
// capitals all fail. In the last case the space in a b and the capitals in Bad_Name give two
// findings.
TEST(TemplateUses, UseNamesAndTemplateNames) {
  const std::string longest(63, 'a');
  expect_cases("Layer", {
      {"layers/a.toml", kTelegraf, ""},
      {"layers/a.toml", kTelegraf + use(longest) + use("a-b") + use("a_b") + use("0"), ""},
      {"layers/a.toml", kTelegraf + use(longest + "a"), name_fault(longest + "a")},
      {"layers/a.toml", kTelegraf + use(""), name_fault("")},
      {"layers/a.toml", kTelegraf + use("-a"), name_fault("-a")},
      {"layers/a.toml", kTelegraf + use("a-"), name_fault("a-")},
      {"layers/a.toml", kTelegraf + use("_a"), name_fault("_a")},
      {"layers/a.toml", kTelegraf + use("a_"), name_fault("a_")},
      {"layers/a.toml", kTelegraf + use("A"), name_fault("A")},
      // A bad name does not stop the later steps.
      {"layers/a.toml",
       kTelegraf + "[spec.uses.\"a b\"]\ntemplate = \"Bad_Name\"\n",
       "spec.invalid_name|spec.uses.a b|invalid template name \"Bad_Name\"\n" +
           name_fault("a b")},
  });
}

// In the second case x overrides the faulty default team, so only spec.useDefaults and y, which
// inherits it, are reported. In the third, the default alert label sev collides with the use's own
// tag sev.
TEST(TemplateUses, TagsAreJudgedAfterMergingTheDefaults) {
  const std::string telegraf_only = "|tags and alertLabels of uses are for telegraf layers";
  expect_cases("Layer", {
      // The defaults are part of every use's tags, so each use reports them.
      {"layers/a.toml",
       kVector + "[spec.useDefaults]\ntags = { team = \"a\" }\n" + use("x") + use("y"),
       "template.tags_telegraf|spec.useDefaults" + telegraf_only +
           "\ntemplate.tags_telegraf|spec.uses.x" + telegraf_only +
           "\ntemplate.tags_telegraf|spec.uses.y" + telegraf_only},
      // The use's own value replaces the default's.
      {"layers/a.toml",
       kTelegraf + "[spec.useDefaults]\ntags = { team = \"a\\u0001\" }\n" +
           use("x", "tags = { team = \"b\" }\n") + use("y"),
       "spec.invalid_tag|spec.useDefaults|invalid tag or label team\n"
       "spec.invalid_tag|spec.uses.y|invalid tag or label team"},
      {"layers/a.toml",
       kTelegraf + "[spec.useDefaults]\nalertLabels = { sev = \"x\" }\n" +
           use("x", "tags = { sev = \"y\", host = \"h\" }\n"),
       "template.tag|spec.uses.x|sev is both a tag and an alert label\n"
       "template.tag|spec.uses.x|tag host is reserved"},
  });
}

TEST(TemplateUses, WithValues) {
  // Places the given lines in the with table of a single telegraf use x.
  const auto with = [](std::string_view values) {
    return kTelegraf + use("x", "[spec.uses.x.with]\n" + std::string(values));
  };
  const std::string at = "|spec.uses.x|with.";
  // The first case has no finding. label = 5 is not a string, and the two-key table is no bare
  // label. Text, numbers and lists are no target references, and the where label site is valid. In
  // the last case the literal Lit is not a label key and is not judged.
  expect_cases("Layer", {
      {"layers/a.toml",
       with("a = { label = \"env\" }\nb = { label = 5 }\nc = { label = \"Env\", d = 1 }\n"
            "d = \"text\"\ne = 5\nf = [\"Env\"]\n"
            "g = { targets = \"web\", where = { site = { label = \"site\" } } }\n"),
       ""},
      {"layers/a.toml", with("p = { label = \"Env\" }\n"),
       "spec.invalid_label" + at + "p: invalid label key \"Env\""},
      {"layers/a.toml", with("p = { targets = \"web\", bogus = 1 }\n"),
       "targets.ref" + at + "p: unknown key \"bogus\" (targets, where, format)"},
      {"layers/a.toml", with("p = { targets = \"web\", format = \"x\" }\n"),
       "targets.ref" + at + "p: format \"x\" names no field"},
      // Every label a condition reads is judged, in attribute order.
      {"layers/a.toml",
       with("p = { targets = \"web\", where = { z = { label = \"Z\" }, a = { label = \"A!\" }, "
            "m = \"Lit\" } }\n"),
       "spec.invalid_label" + at + "p: invalid label key \"A!\"\n" + "spec.invalid_label" + at +
           "p: invalid label key \"Z\""},
  });
}

}  // namespace
}  // namespace qm::spec
