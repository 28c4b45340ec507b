/*
 * Checks the instance readers: the exact message for each kind of fault and the unquoted-header
 * hint, from JSON and from TOML input. It also covers reading and writing back, the merge-path
 * grammar, the template-instance rules and the key order used by check_table_keys.
 */
#include "spec/records/instances.h"

#include <string>

#include <gtest/gtest.h>

#include "spec/loader.h"
#include "spec/test_json.h"

namespace qm::spec {
namespace {

// Each case must fail with exactly want. The next-to-last case shows that entries are checked in
// key order, not in written order.
TEST(Instances, ReportsFirstFaultWithItsMessage) {
  struct Case {
    const char* instances;
    const char* want;
  };
  const Case cases[] = {
      // The header spec.instances.a.b left unquoted.
      {R"({"a":{"b":{"ensure":"absent"}}})",
       R"(instances."a": unknown field "b"; instance keys are one quoted key: [spec.instances."a.b"])"},
      {R"({"a":{"b":{"c":{"ensure":"absent"}}}})",
       R"(instances."a": unknown field "b"; instance keys are one quoted key: [spec.instances."a.b.c"])"},
      {R"({"a.b":{"x":{}}})", R"(instances."a.b": unknown field "x")"},
      {R"({"a":{"x":1}})", R"(instances."a": unknown field "x")"},
      {R"({"a":"text"})", R"(instances."a": expected a table)"},
      {R"({"a":{"ensure":"Present"}})", R"(instances."a".ensure must be "present" or "absent")"},
      {R"({"a":{"ensure":true}})", R"(instances."a".ensure must be "present" or "absent")"},
      {R"({"a":{"options":[]}})", R"(instances."a".options must be a table)"},
      {R"({"a":{"merge":"append"}})", R"(instances."a".merge must be a table)"},
      {R"({"a":{"merge":{"x":"replace"}}})",
       R"(instances."a".merge."x": the only directive is append)"},
      {R"({"a":{"merge":{"a..b":"append"}}})", R"(instances."a".merge: empty segment in "a..b")"},
      {R"({"a":{"raw":1}})", R"(instances."a".raw must be a string)"},
      {R"({"a":{"notes":false}})", R"(instances."a".notes must be a string)"},
      {R"({"b":{"raw":1},"a":{"zz":1}})", R"(instances."a": unknown field "zz")"},
      {R"([])", "instances must be a table"},
  };
  for (const auto& c : cases) {
    Json v = J(c.instances);
    auto r = parse_instances(&v);
    ASSERT_FALSE(r.ok()) << c.instances;
    EXPECT_EQ(r.error().message(), c.want);
  }
}

// Loading real TOML shows where the hint comes from. An unquoted dotted header nests tables, while
// the quoted 'a.b' header keeps one key and gets no hint.
TEST(Instances, HintsAtUnquotedTableHeaders) {
  struct Case {
    const char* toml;
    const char* want;
  };
  const Case cases[] = {
      {"[spec.instances.a.b]\nensure = 'absent'",
       R"(instances."a": unknown field "b"; instance keys are one quoted key: [spec.instances."a.b"])"},
      {"[spec.instances.a.b.c]\nensure = 'absent'",
       R"(instances."a": unknown field "b"; instance keys are one quoted key: [spec.instances."a.b.c"])"},
      {"[spec.instances.'a.b']\nx = 1", R"(instances."a.b": unknown field "x")"},
  };
  for (const auto& c : cases) {
    auto doc = load_spec_toml(c.toml);
    ASSERT_TRUE(doc.ok()) << c.toml;
    auto r = parse_instances(&(*doc)["spec"]["instances"]);
    ASSERT_FALSE(r.ok()) << c.toml;
    EXPECT_EQ(r.error().message(), c.want);
  }
}

TEST(Instances, ReadsAndWritesBack) {
  // A null pointer means no table and reads as empty.
  EXPECT_TRUE(parse_instances(nullptr)->empty());
  Json v = J(R"({"a":{},"b":{"ensure":"absent","options":{"x":1},
    "merge":{"inputs.tail":"append","\"a.b\".c":"append","\"x y\".z":"append"},
    "raw":"r","notes":"n"}})");
  auto r = parse_instances(&v);
  ASSERT_TRUE(r.ok()) << r.error().message();
  // An empty table reads as the default Instance.
  EXPECT_EQ(r->at("a"), Instance{});
  const Instance& b = r->at("b");
  EXPECT_EQ(b.ensure, Ensure::Absent);
  EXPECT_EQ(b.merge.size(), 3u);
  EXPECT_TRUE(b.merge.count({"inputs", "tail"}));
  // The quoted first segment "a.b" stays one segment, dot included.
  EXPECT_TRUE(b.merge.count({"a.b", "c"}));
  // The written form omits defaults: a becomes {}, and ensure appears only because it is absent.
  // Keys come out in byte order, and the segments that need it are quoted.
  EXPECT_EQ(json::dump(instances_to_value(*r)),
            R"({"a":{},"b":{"ensure":"absent","merge":{"\"a.b\".c":"append",)"
            R"("\"x y\".z":"append","inputs.tail":"append"},"notes":"n",)"
            R"("options":{"x":1},"raw":"r"}})");
}

// Covers both segment forms, escapes, and each error text; the error cases leave want empty.
TEST(Instances, MergePaths) {
  struct Case {
    std::string text;
    std::vector<std::string> want;
    const char* error;
  };
  const Case cases[] = {
      {"a", {"a"}, nullptr},
      {"inputs.tail", {"inputs", "tail"}, nullptr},
      {R"("a.b".c)", {"a.b", "c"}, nullptr},
      {R"("".x)", {"", "x"}, nullptr},
      {R"("a\n\"\\")", {"an\"\\"}, nullptr},
      {R"(a"b.c)", {"a\"b", "c"}, nullptr},
      {"", {}, R"(empty segment in "")"},
      {".a", {}, R"(empty segment in ".a")"},
      {"a.", {}, R"(empty segment in "a.")"},
      {"a..b", {}, R"(empty segment in "a..b")"},
      {R"("a"b)", {}, R"(unexpected 'b' after quoted segment in "\"a\"b")"},
      {R"("a"')", {}, R"(unexpected '\'' after quoted segment in "\"a\"'")"},
      {R"("a""b")", {}, R"(unexpected '"' after quoted segment in "\"a\"\"b\"")"},
      {R"("ab)", {}, R"(unterminated quote in "\"ab")"},
      {R"("ab\)", {}, "dangling escape"},
  };
  for (const auto& c : cases) {
    auto r = parse_merge_path(c.text);
    if (!c.error) {
      ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().message();
      EXPECT_EQ(*r, c.want) << c.text;
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

TEST(Instances, TemplateInstances) {
  Json ok = J(R"({"a":{"forEach":{"param":"hosts"},"options":{"x":1}},"b":{}})");
  auto r = parse_template_instances(&ok);
  ASSERT_TRUE(r.ok()) << r.error().message();
  // forEach is read as a ForEach record, and any field not written stays unset.
  EXPECT_EQ(r->at("a").for_each, (ForEach{"hosts", std::nullopt}));
  EXPECT_EQ(r->at("a").instance.options, J(R"({"x":1})"));
  // An entry without forEach gets none.
  EXPECT_EQ(r->at("b").for_each, std::nullopt);

  struct Case {
    const char* instances;
    const char* want;
  };
  // The forEach texts come from read_entry. The case with ensure "x" and a bad forEach shows
  // forEach is checked before the refused keys. The two-entry case shows every entry passes the
  // template rules before any instance rule runs.
  const Case cases[] = {
      {R"({"a":{"forEach":{"tag":"t"}}})", R"(instances."a".forEach: missing field `param`)"},
      {R"({"a":{"forEach":{"param":1}}})",
       R"(instances."a".forEach: param: invalid type: integer `1`, expected a string)"},
      {R"({"a":{"merge":{}}})", R"(instances."a": template instances take no merge)"},
      {R"({"a":{"ensure":"present","merge":{}}})",
       R"(instances."a": template instances take no ensure)"},
      {R"({"a":{"ensure":"x","forEach":1}})",
       R"(instances."a".forEach: invalid type: integer `1`, expected struct ForEach)"},
      // Every instance passes the template rules before the instance rules.
      {R"({"a":{"raw":1},"b":{"merge":{}}})", R"(instances."b": template instances take no merge)"},
      {R"({"a":{"raw":1}})", R"(instances."a".raw must be a string)"},
      {R"({"a":[]})", R"(instances."a" must be a table)"},
      {R"("x")", "instances must be a table"},
  };
  for (const auto& c : cases) {
    Json v = J(c.instances);
    auto r2 = parse_template_instances(&v);
    ASSERT_FALSE(r2.ok()) << c.instances;
    EXPECT_EQ(r2.error().message(), c.want);
  }
}

TEST(Instances, CheckTableKeys) {
  // alpha is reported though written after zeta, because keys are visited in byte order.
  EXPECT_EQ(check_table_keys(J(R"({"zeta":1,"alpha":2})"), {"x"}).error().message(),
            R"(unknown field "alpha")");
  EXPECT_EQ(check_table_keys(J("[]"), {"x"}).error().message(), "expected a table");
  // An empty table passes even when no key is allowed.
  EXPECT_TRUE(check_table_keys(J("{}"), {}).ok());
}

}  // namespace
}  // namespace qm::spec
