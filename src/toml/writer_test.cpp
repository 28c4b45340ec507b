/*
 * Checks the plain writer against exact expected text for a configuration-shaped tree and for each
 * value and section form. It also round-trips random documents through our reader, our writer and
 * toml++, and tests JSON conversion in both directions, including the inputs it refuses.
 */
#include <gtest/gtest.h>

#include "toml/testing.h"
#include "toml/toml.h"

namespace qm::toml {
namespace {

Table context(const char* server, const char* token, const char* ca_cert = nullptr) {
  Table t;
  t.insert("server", server);
  t.insert("token", token);
  // ca_cert is optional and, when given, is the last entry.
  if (ca_cert) t.insert("ca_cert", ca_cert);
  return t;
}

TEST(TomlWriter, ConfigurationLayout) {
  Table contexts;
  contexts.insert("prod", context("https://q.example", "qmt_1"));
  contexts.insert("my ctx.x", context("https://h", "t\"2", "C:\\ca.pem"));
  Table root;
  root.insert("current", "prod");
  root.insert("contexts", std::move(contexts));
  // contexts holds only sub-tables, so it gets no header of its own; the key with a space and a
  // dot is quoted.
  EXPECT_EQ(write(root),
            "current = \"prod\"\n"
            "\n"
            "[contexts.prod]\n"
            "server = \"https://q.example\"\n"
            "token = \"qmt_1\"\n"
            "\n"
            "[contexts.\"my ctx.x\"]\n"
            "server = \"https://h\"\n"
            "token = \"t\\\"2\"\n"
            "ca_cert = \"C:\\\\ca.pem\"\n");

  Table empty;
  empty.insert("contexts", Table());
  EXPECT_EQ(write(empty), "[contexts]\n");
}

TEST(TomlWriter, ValuesAndSections) {
  Table inner;
  inner.insert("k", 1);
  Array mixed;
  mixed.items = {Value(1), Value("two"), Value(Array{}), Value(inner)};
  Array stages;
  stages.items = {Value(inner), Value(Table())};
  Table root;
  root.insert("", "\x01\n\x7f");
  root.insert("f", 1.0);
  root.insert("g", -0.0);
  root.insert("h", 1e16);
  // A time without seconds, accepted with TOML 1.1 rules, is written with ":00" added.
  root.insert("d", *parse_date_time("1979-05-27 07:32Z", true));
  root.insert("mixed", std::move(mixed));
  root.insert("stages", std::move(stages));
  root.insert("empty", Table());
  // mixed is not an array of tables, so it stays inline. The empty second stage leaves a bare
  // [[stages]] header, followed by the blank line before [empty].
  EXPECT_EQ(write(root),
            "\"\" = \"\\u0001\\n\\u007F\"\n"
            "f = 1.0\n"
            "g = -0.0\n"
            "h = 1e+16\n"
            "d = 1979-05-27T07:32:00Z\n"
            "mixed = [1, \"two\", [], { k = 1 }]\n"
            "\n"
            "[[stages]]\n"
            "k = 1\n"
            "\n"
            "[[stages]]\n"
            "\n"
            "[empty]\n");
}

// Whatever the reader accepts, the writer writes back as TOML that toml++
// reads to the same values.
TEST(TomlWriter, RoundTripsThroughTomlplusplus) {
  // A fixed seed gives the same 3000 documents on every run, so a failure reproduces.
  testing::DocumentGenerator gen(11);
  int written = 0;
  for (int i = 0; i < 3000; ++i) {
    std::string text = gen.document();
    auto doc = parse(text);
    // Documents our reader refuses are skipped and are not counted.
    if (!doc) continue;
    ++written;
    std::string out = write(doc->root);
    std::string why;
    try {
      ::toml::table theirs = ::toml::parse(out);
      EXPECT_TRUE(testing::same_table(doc->root, theirs, why)) << why << "\n" << text << "---\n" << out;
    } catch (const ::toml::parse_error& e) {
      ADD_FAILURE() << e.description() << "\n" << text << "---\n" << out;
    }
  }
  // Requires at least 600 accepted documents, so the loop cannot pass by refusing nearly
  // everything.
  EXPECT_GT(written, 600);
}

TEST(TomlJson, ConvertsBothWays) {
  auto doc = parse("a = 1979-05-27T07:32:00Z\nb = [1, -2, 1.5, true, \"s\"]\n[t]\nu = 07:32:00\n");
  ASSERT_TRUE(doc.ok());
  Json j = to_json(doc->root);
  EXPECT_EQ(j, Json::parse(R"({"a":{"$__toml_datetime":"1979-05-27T07:32:00Z"},)"
                           R"("b":[1,-2,1.5,true,"s"],"t":{"u":{"$__toml_datetime":"07:32:00"}}})"));
  auto back = table_from_json(j);
  ASSERT_TRUE(back.ok());
  // Writing the tree read back from JSON gives the same order and layout as the source here.
  EXPECT_EQ(write(*back), "a = 1979-05-27T07:32:00Z\nb = [1, -2, 1.5, true, \"s\"]\n\n[t]\nu = 07:32:00\n");

  struct {
    const char* json;
    const char* error;
  } refused[] = {
      {R"({"a":{"b":[9223372036854775808]}})", "u64 value was too large"},
      {R"({"a":null})", "unsupported null value"},
      {R"([1])", "expected a table"},
  };
  for (auto& r : refused) {
    auto t = table_from_json(Json::parse(r.json));
    ASSERT_FALSE(t.ok()) << r.json;
    EXPECT_EQ(t.error().message(), r.error);
  }
  // The i64 maximum itself is the largest value accepted.
  EXPECT_TRUE(table_from_json(Json::parse(R"({"a":9223372036854775807})")).ok());
}

}  // namespace
}  // namespace qm::toml
