/*
 * Drives load_spec_toml through `load`, which flattens each result into one comparable string. A
 * success is "ok" plus compact JSON, and a failure is the LoadError message, prefixed by its line
 * when there is one. The tests cover value conversion, rejected floats and datetimes, syntax error
 * lines, and each limit at and just past its boundary.
 */
#include "spec/loader.h"

#include <gtest/gtest.h>

namespace qm::spec {
namespace {

// "ok" and the tree as compact JSON, or the message with its line.
std::string load(std::string_view text) {
  auto tree = load_spec_toml(text);
  if (tree.ok()) return "ok " + json::dump(*tree);
  const LoadError* error = tree.error().find<LoadError>();
  // Every failure must carry a LoadError payload; "?" marks one that does not.
  EXPECT_NE(error, nullptr);
  if (!error) return "?";
  if (error->line) return "line " + std::to_string(*error->line) + ": " + error->message;
  return error->message;
}

std::string repeat(std::string_view piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

std::string nested_key(size_t parts) {
  std::string key = "k0";
  for (size_t i = 1; i < parts; ++i) key += ".k" + std::to_string(i);
  return key + " = 1\n";
}

std::string keys_document(size_t keys) {
  std::string out;
  for (size_t i = 0; i < keys; ++i) out += "k" + std::to_string(i) + " = 1\n";
  return out;
}

TEST(Loader, Values) {
  const std::pair<std::string, std::string> cases[] = {
      {"b = 1\nB = -2\na = 1.0\nc = true\n[t]\nx = 'y'", R"(ok {"B":-2,"a":1.0,"b":1,"c":true,"t":{"x":"y"}})"},
      {"f = [1e308, -0.0, 0.5]", "ok {\"f\":[1e308,-0.0,0.5]}"},
      {"[[a]]\nx = 1\n[[a]]\n", R"(ok {"a":[{"x":1},{}]})"},
      {"d = '1979-05-27'", R"(ok {"d":"1979-05-27"})"},
      {"x = nan", "nan and inf are not allowed"},
      {"x = +nan", "nan and inf are not allowed"},
      {"x = [1.0, inf]", "nan and inf are not allowed"},
      {"x = -inf", "nan and inf are not allowed"},
      {"d = 1979-05-27", "datetime 1979-05-27 is not supported; quote it as a string"},
      {"d = 1979-05-27T07:32:00Z", "datetime 1979-05-27T07:32:00Z is not supported; quote it as a string"},
      {"d = 1979-05-27T07:32:00", "datetime 1979-05-27T07:32:00 is not supported; quote it as a string"},
      {"d = 07:32:00", "datetime 07:32:00 is not supported; quote it as a string"},
      // The first fault in key order wins.
      {"b = nan\na = 1979-05-27", "datetime 1979-05-27 is not supported; quote it as a string"},
  };
  // Keys come out in byte order, so "B" precedes "a". A quoted date stays a string, and -0.0 keeps
  // its sign.
  for (const auto& [text, expected] : cases) EXPECT_EQ(load(text), expected) << text;
}

TEST(Loader, SyntaxErrorsGiveTheirLine) {
  EXPECT_EQ(load("x = ").substr(0, 7), "line 1:");
  EXPECT_EQ(load("a = 1\nb = 2\n= 3\n").substr(0, 7), "line 3:");
  EXPECT_EQ(load("a = 1\r\nb = 2\r\n= 3\r\n").substr(0, 7), "line 3:");
  EXPECT_EQ(load("a = 1\na = 2\n").substr(0, 7), "line 2:");
}

TEST(Loader, Limits) {
  // "a = 1\n#" is 7 bytes and the final newline one more, so the document is exactly at the limit.
  std::string size_ok = "a = 1\n#" + repeat("x", kMaxSpecFileBytes - 8) + "\n";
  ASSERT_EQ(size_ok.size(), kMaxSpecFileBytes);
  EXPECT_EQ(load(size_ok), R"(ok {"a":1})");
  EXPECT_EQ(load(size_ok + " "), "file is 1048577 bytes, the limit is 1048576");
  // Nothing is parsed when the text is too long.
  EXPECT_EQ(load(repeat("=", kMaxSpecFileBytes + 1)), "file is 1048577 bytes, the limit is 1048576");

  EXPECT_EQ(load("s = '" + repeat("x", kMaxSpecStringBytes) + "'").substr(0, 2), "ok");
  EXPECT_EQ(load("s = '" + repeat("x", kMaxSpecStringBytes + 1) + "'"),
            "string of 262145 bytes, the limit is 262144");
  // The limit is in bytes: 100000 three-byte characters make 300000.
  EXPECT_EQ(load("s = '" + repeat("\u20ac", 100000) + "'"), "string of 300000 bytes, the limit is 262144");

  // With 32 dotted parts, the leaf value sits at depth 32, the deepest allowed, counting the root
  // table as depth 0.
  EXPECT_EQ(load(nested_key(32)).substr(0, 2), "ok");
  EXPECT_EQ(load(nested_key(33)), "nesting deeper than 32");
  // The key's value is at depth 1, so 31 brackets put the 1 at depth 32, and 32 brackets put it
  // one level too deep.
  EXPECT_EQ(load("k = " + repeat("[", 31) + "1" + repeat("]", 31)).substr(0, 2), "ok");
  EXPECT_EQ(load("k = " + repeat("[", 32) + "1" + repeat("]", 32)), "nesting deeper than 32");

  EXPECT_EQ(load(keys_document(kMaxSpecKeys)).substr(0, 2), "ok");
  EXPECT_EQ(load(keys_document(kMaxSpecKeys + 1)), "more than 10000 keys");
  // Keys of tables inside arrays count too: one key for the array, one per element.
  EXPECT_EQ(load(repeat("[[a]]\nx = 1\n", kMaxSpecKeys - 1)).substr(0, 2), "ok");
  EXPECT_EQ(load(repeat("[[a]]\nx = 1\n", kMaxSpecKeys)), "more than 10000 keys");
}

}  // namespace
}  // namespace qm::spec
