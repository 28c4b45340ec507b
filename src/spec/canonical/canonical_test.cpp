/*
 * Tests the canonical writer from TOML source to text, with comments collected from the same
 * source, and tests the rules.h classifiers directly. The cases pin key orders, the header and
 * blank-line rules, and the exact text of strings, floats and keys. They also check whether a
 * table becomes a line or a section near the size limits, and where comments land when keys move
 * or disappear.
 */
#include "spec/canonical/canonical.h"

#include <gtest/gtest.h>

#include "spec/canonical/rules.h"
#include "spec/loader.h"

namespace qm::spec {
namespace {

Json load(std::string_view text) {
  auto tree = load_spec_toml(text);
  // A failed load records a failure and yields an empty table, so the later comparisons fail on
  // text rather than on a bad read.
  EXPECT_TRUE(tree.ok()) << tree.error().message();
  return tree.ok() ? *tree : Json::object();
}

// The canonical text of a source, with its comments.
std::string canon(std::string_view source, SpecKind kind = SpecKind::Layer) {
  // Kind defaults to Layer, whose spec key order the unmarked tests rely on.
  return write_canonical_object(load(source), kind, collect_source_comments(source));
}

// The source is out of order and mixes header and dotted forms. The output puts the four top keys
// in fixed order and turns selector.matchLabels.env into one inline line. It makes tags a section,
// and [spec.uses] gets no header because its only entry is a section.
TEST(CanonicalWriter, LayerExample) {
  const char* source = R"(kind = "Layer"
apiVersion = "v1"
[spec.uses.cpu.with]
interval = "10s"
[spec]
agentKind = "telegraf"
precedence = 10
selector.matchLabels.env = "prod"
uses.cpu.template = "cpu"
tags = { team = "core" }
[metadata]
owner = "ops"
name = "base"
)";
  EXPECT_EQ(canon(source),
            "apiVersion = \"v1\"\n"
            "kind = \"Layer\"\n"
            "\n"
            "[metadata]\n"
            "name = \"base\"\n"
            "owner = \"ops\"\n"
            "\n"
            "[spec]\n"
            "precedence = 10\n"
            "agentKind = \"telegraf\"\n"
            "selector = { matchLabels = { env = \"prod\" } }\n"
            "\n"
            "[spec.tags]\n"
            "team = \"core\"\n"
            "\n"
            "[spec.uses.cpu]\n"
            "template = \"cpu\"\n"
            "with = { interval = \"10s\" }\n");
}

TEST(CanonicalWriter, EmptyDocumentAndHeaderRules) {
  // Empty metadata and spec still get headers, because an empty table always gets one.
  EXPECT_EQ(canon("apiVersion = \"v1\"\nkind = \"Route\"\nmetadata = {}\nspec = {}\n",
                  SpecKind::Route),
            "apiVersion = \"v1\"\nkind = \"Route\"\n\n[metadata]\n\n[spec]\n");
  // A spec whose entries are all sections has no [spec] line; the blank line
  // before it stays, and the comments above it keep their place.
  EXPECT_EQ(canon("# top\n[spec]\n# the uses\n[spec.uses]\n# use a\n[spec.uses.a]\n"
                  "template = \"t\"\n"),
            "# top\n# the uses\n\n# use a\n[spec.uses.a]\ntemplate = \"t\"\n");
  // Arrays of plain tables are sections, each element with its own header.
  EXPECT_EQ(canon("[[spec.stages]]\nbakeTime = \"1h\"\nname = \"a\"\n[[spec.stages]]\nname = \"b\"\n",
                  SpecKind::RolloutPolicy),
            "[[spec.stages]]\nname = \"a\"\nbakeTime = \"1h\"\n\n[[spec.stages]]\nname = \"b\"\n");
}

TEST(CanonicalWriter, ValueTexts) {
  struct Case {
    Json value;
    std::string text;
  };
  const Case cases[] = {
      {1.0, "1.0"},
      {0.5, "0.5"},
      {1e16, "1e16"},
      {0.00001, "1e-5"},
      {-0.0, "-0.0"},
      {0.0001, "0.0001"},
      {123456.789, "123456.789"},
      {-2.5e20, "-2.5e20"},
      {1.5e-5, "1.5e-5"},
      {9007199254740993.0, "9007199254740992.0"},
      {Json(-3), "-3"},
      {Json(uint64_t{18446744073709551615u}), "18446744073709551615"},
      {Json(), "\"\""},
      {Json::array(), "[]"},
      {Json::object(), "{}"},
      {"a\"b\\c\t\x01\x1b\x7f\xc2\x85\xc3\xa9", R"("a\"b\\c\t\u0001\u001B\u007F\u0085é")"},
      {"line\nnext", "'''\nline\nnext'''"},
      {"ends\n", "'''\nends\n'''"},
      {"cr\r\nx", R"("cr\r\nx")"},
      {"has ''' inside\n", R"("has ''' inside\n")"},
      {"quote at end\n'", R"("quote at end\n'")"},
      {Json::array({1, "x", Json::array({true})}), "[1, \"x\", [true]]"},
      {Json{{"format", "f"}, {"a", 1}, {"param", "p"}}, "{ param = \"p\", format = \"f\", a = 1 }"},
      {Json{{"where", "w"}, {"targets", "t"}}, "{ targets = \"t\", where = \"w\" }"},
      {Json{{"b", 1}, {"A", 2}, {"a b", 3}, {"", 4}}, R"({ "" = 4, A = 2, "a b" = 3, b = 1 })"},
  };
  // The dump in the message identifies which case failed.
  for (const Case& c : cases) EXPECT_EQ(write_canonical_value(c.value), c.text) << c.value.dump();

  EXPECT_EQ(key_text("my-key_2"), "my-key_2");
  // Digits alone are bare, a dot forces quoting, and so do non-ASCII bytes and the empty key.
  EXPECT_EQ(key_text("3"), "3");
  EXPECT_EQ(key_text("a.b"), "\"a.b\"");
  EXPECT_EQ(key_text("é"), "\"é\"");
  EXPECT_EQ(key_text(""), "\"\"");
}

TEST(CanonicalWriter, CommentsFollowTheirKeys) {
  const char* source = R"(# about the file
apiVersion = "v1"  # version
kind = "Test"

[metadata]
# the owner
owner = "qa"
name = "t"

[spec]
script = "s"  # the script
# the timeout
timeout = "1m"
selector = { matchLabels = { a = "b" } }
environments = ["a",  # lost inside an array
  "b"]
gone = 1  # its key is dropped from the tree
# browser section
[spec.browser]
startUrl = "https://x"
locale = "en"
# second cookie
[[spec.browser.cookies]]
name = "a"
value = "1"
# cookie b
[[spec.browser.cookies]]
name = "b"  # b
value = "2"

# the end
)";
  Json tree = load(source);
  // The key is erased from the tree only, so its comment is still collected but never written.
  tree["spec"].erase("gone");
  EXPECT_EQ(write_canonical_object(tree, SpecKind::Test, collect_source_comments(source)),
            R"(# about the file
apiVersion = "v1"  # version
kind = "Test"

[metadata]
name = "t"
# the owner
owner = "qa"

[spec]
# the timeout
timeout = "1m"
selector = { matchLabels = { a = "b" } }
environments = ["a", "b"]
script = "s"  # the script

# browser section
[spec.browser]
startUrl = "https://x"
locale = "en"

# second cookie
[[spec.browser.cookies]]
name = "a"
value = "1"

# cookie b
[[spec.browser.cookies]]
name = "b"  # b
value = "2"

# the end
)");
  // An unparseable source gives no comments.
  EXPECT_TRUE(collect_source_comments("a = ").leading.empty());
}

TEST(CanonicalWriter, LineOrSection) {
  const Json with4 = {{"a", "1234567890"}, {"b", "1234567890"}, {"c", "1234567890"},
                      {"d", "1234567890123456"}};
  // Pins the limit exactly: this inline text is 80 bytes and stays a line, while one more key or
  // one more byte (with5, with81) makes a section.
  ASSERT_EQ(write_canonical_value(with4).size(), 80u);
  Json with5 = with4;
  with5["e"] = 1;
  Json with81 = with4;
  with81["d"] = "12345678901234567";

  const Json param_small = {{"type", "string"}, {"default", "x"}, {"required", true}};
  Json param_long = {{"type", "string"}, {"description", std::string(83, 'd')}};
  // A parameter line allows 120 bytes; 84 description bytes push it to 121, which makes a section.
  ASSERT_EQ(write_canonical_value(param_long).size(), 120u);
  Json param_longer = param_long;
  param_longer["description"] = std::string(84, 'd');

  // Arrays of plain tables are sections under spec but a line under spec.source. A secretRef
  // element makes the whole array a line.
  const Json plain_tables = Json::array({Json{{"a", 1}}, Json{{"b", 2}}});
  const Json mixed = Json::array({Json{{"a", 1}}, Json{{"secretRef", "s"}}});
  struct Case {
    std::vector<std::string> path;
    std::string key;
    Json value;
    bool free_form;
    EntryForm form;
  };
  const Case cases[] = {
      {{"spec", "uses", "u"}, "with", with4, false, EntryForm::line},
      {{"spec", "uses", "u"}, "with", with5, false, EntryForm::section},
      {{"spec", "uses", "u"}, "with", with81, false, EntryForm::section},
      {{"spec", "uses", "u", "with"}, "t", Json{{"k", Json::object()}}, true, EntryForm::section},
      {{"spec", "uses", "u", "with"}, "t", Json{{"k", Json{{"param", "p"}}}}, true, EntryForm::line},
      {{"spec"}, "tags", Json{{"a", "b"}}, false, EntryForm::section},
      {{"spec"}, "selector", Json{{"matchLabels", with5}}, false, EntryForm::line},
      {{"spec"}, "browser", Json{{"startUrl", "u"}, {"viewport", Json{{"width", 1}}}}, false,
       EntryForm::line},
      {{"spec"}, "browser", Json{{"startUrl", "u"}, {"locale", "en"}}, false, EntryForm::section},
      {{"spec", "with"}, "browser", Json{{"startUrl", "u"}, {"locale", "en"}}, true,
       EntryForm::line},
      {{"spec", "params"}, "p", param_small, false, EntryForm::param_line},
      {{"spec", "params"}, "p", param_long, false, EntryForm::param_line},
      {{"spec", "params"}, "p", param_longer, false, EntryForm::section},
      {{"spec", "params"}, "p", Json{{"type", "table"}, {"default", Json::object()}}, false,
       EntryForm::section},
      {{"spec", "files"}, "f", Json{{"text", std::string(300, 'x')}}, false, EntryForm::line},
      {{"spec", "secrets"}, "s", Json{{"required", true}}, false, EntryForm::line},
      {{"spec", "cases", "0"}, "params", with5, false, EntryForm::line},
      {{"spec"}, "stages", plain_tables, false, EntryForm::section},
      {{"spec", "source"}, "hosts", plain_tables, false, EntryForm::line},
      {{"spec"}, "stages", mixed, false, EntryForm::line},
      {{"spec"}, "stages", Json::array({Json::object()}), false, EntryForm::section},
      {{"spec"}, "x", Json{{"targets", "t"}, {"where", "w"}, {"a", 1}}, false, EntryForm::line},
      {{"spec"}, "x", Json{{"targets", 1}}, false, EntryForm::section},
      {{"spec"}, "x", Json{{"param", "p"}, {"each", true}}, false, EntryForm::section},
  };
  for (const Case& c : cases)
    EXPECT_EQ(is_line_entry(c.path, c.key, c.value, c.free_form), c.form)
        << c.key << " " << c.value.dump();

  EXPECT_FALSE(is_value_form(Json{{"each", false}}));
  EXPECT_TRUE(is_value_form(Json{{"each", true}}));
  EXPECT_TRUE(is_value_form(Json{{"label", "x"}}));
  EXPECT_FALSE(is_value_form(Json{{"label", "x"}, {"b", 1}}));
  EXPECT_FALSE(is_value_form(Json{{"targets", 1}}));
  EXPECT_FALSE(is_value_form(Json::object()));
}

TEST(CanonicalWriter, KeyOrders) {
  // Listed keys first in the list's order, then the rest in byte order.
  EXPECT_EQ(canon("[spec]\nscript = \"s\"\nparams = {}\nZed = 1\nzed = 2\nselector = {}\n"
                  "timeout = \"1m\"\n",
                  SpecKind::Test),
            "[spec]\ntimeout = \"1m\"\nselector = {}\nscript = \"s\"\nparams = {}\nZed = 1\n"
            "zed = 2\n");
  // A parameter line keeps the parameter order; an alert its own list.
  EXPECT_EQ(canon("[spec.params]\np = { default = 1, type = \"integer\", required = true }\n"
                  "[spec.alerts.a]\nwindow = \"5m\"\nexpr = \"up\"\n",
                  SpecKind::Template),
            "[spec.params]\np = { type = \"integer\", required = true, default = 1 }\n"
            "\n[spec.alerts.a]\nexpr = \"up\"\nwindow = \"5m\"\n");
}

}  // namespace
}  // namespace qm::spec
