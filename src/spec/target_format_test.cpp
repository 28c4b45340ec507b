/*
 * Table-driven checks of reading target format values from TOML snippets and of splitting format
 * texts into segments. Each read is rendered to one line by read_text and segments_text, so a case
 * is just an input and the expected line or error message.
 */
#include "spec/target_format.h"

#include <string>

#include <gtest/gtest.h>

#include "spec/loader.h"

namespace qm::spec {
namespace {

// The value of `v` in the TOML document "v = <value>".
Json toml_value(std::string_view value) {
  // Wrapping the value in a one-key document lets inline tables and literals be written in TOML
  // syntax; a document that fails to load fails the check and yields an empty value.
  auto document = load_spec_toml("v = " + std::string(value));
  EXPECT_TRUE(document.ok()) << value;
  return document ? document->at("v") : Json();
}

std::string segments_text(const std::vector<FormatSegment>& segments) {
  std::string out;
  // Fields are shown in brackets and every segment ends in |, so "{address}:53" renders as
  // "[address]|:53|".
  for (const FormatSegment& s : segments) out += (s.is_field ? "[" + s.text + "]" : s.text) + "|";
  return out;
}

// "none", "error: <text>", or the conditions and segments of the read form.
std::string read_text(std::string_view value) {
  // A named local because the read form borrows its texts; it must live until the output is built.
  const Json json = toml_value(value);
  auto read = parse_target_format(json);
  if (!read) return "none";
  if (!read->ok()) return "error: " + read->error().message();
  std::string out = std::string((*read)->targets) + " ";
  for (const TargetCondition& c : (*read)->where)
    out += std::string(c.attribute) + (c.is_label ? "~" : "=") + std::string(c.value) + " ";
  return out + segments_text((*read)->format);
}

TEST(TargetFormat, ReadsTheValueOrNamesTheFirstFault) {
  struct Case {
    const char* value;
    const char* expected;
  };
  // The zz/b case shows the unknown-key check runs before targets is validated and names the first
  // stranger in sorted order, here "b".
  const Case cases[] = {
      {R"({ targets = "dns" })", "dns [address]|"},
      {R"({ secretRef = "s" })", "none"},
      {R"("dns")", "none"},
      {R"([1])", "none"},
      {R"({ targets = "dns", port = 53 })", R"(error: unknown key "port" (targets, where, format))"},
      {R"({ targets = "DNS", zz = 1, b = 2 })", R"(error: unknown key "b" (targets, where, format))"},
      {R"({ targets = "DNS" })", "error: targets names a target set"},
      {R"({ targets = 7 })", "error: targets names a target set"},
      {R"({ targets = "dns", where = { site = "berlin", env = { label = "env" } } })",
       "dns env~env site=berlin [address]|"},
      {R"({ targets = "dns", where = { env = { label = "env", x = "y" } } })",
       R"(error: where.env is a string or { label = "<key>" })"},
      {R"({ targets = "dns", where = { env = { label = 1 } } })",
       R"(error: where.env is a string or { label = "<key>" })"},
      {R"({ targets = "dns", where = "site" })", "error: where is a table of attribute = value"},
      {R"({ targets = "dns", format = 1 })", "error: format is a string"},
      {R"({ targets = "dns", format = "{address}:53" })", "dns [address]|:53|"},
      {R"({ targets = "dns", format = "plain" })", R"(error: format "plain" names no field)"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_text(c.value), c.expected) << c.value;
}

TEST(TargetFormat, FormatSegmentsAndTheirErrors) {
  struct Case {
    std::string_view format;
    const char* expected;  // segments, or the error text
  };
  // The first case traces as {{ to a literal {, then the field, then }} to a literal }; the third
  // shows two- and three-byte UTF-8 sequences around a field passing through unchanged.
  const Case cases[] = {
      {"{{{address}}}", "{|[address]|}|"},
      {"a{{b}}{x_1}c", "a{b}|[x_1]|c|"},
      {"\xC3\xA9{n}\xE2\x82\xAC", "\xC3\xA9|[n]|\xE2\x82\xAC|"},
      {"{a}{b}", "[a]|[b]|"},
      {"{Address}", R"(format "{Address}": {Address} is not a field)"},
      {"{}", R"(format "{}": {} is not a field)"},
      {"{1a}", R"(format "{1a}": {1a} is not a field)"},
      {"{a{b}", R"(format "{a{b}": {a{b} is not a field)"},
      {"x{address", R"(format "x{address": unterminated {)"},
      {"x{", R"(format "x{": unterminated {)"},
      {"a}b", R"(format "a}b": a single } (write }}))"},
      {"{a}}", R"(format "{a}}": a single } (write }}))"},
      {"{{a}}", R"(format "{{a}}" names no field)"},
      {"", R"(format "" names no field)"},
  };
  // Each case expects either the rendered segments or the error message.
  for (const Case& c : cases) {
    auto segments = parse_format_segments(c.format);
    EXPECT_EQ(segments ? segments_text(*segments) : segments.error().message(), c.expected)
        << c.format;
  }
  // A 63-byte name, the longest accepted, and then the same with one more byte.
  const std::string longest = "a" + std::string(62, 'b');
  EXPECT_TRUE(parse_format_segments("{" + longest + "}").ok());
  EXPECT_FALSE(parse_format_segments("{" + longest + "c}").ok());
}

}  // namespace
}  // namespace qm::spec
