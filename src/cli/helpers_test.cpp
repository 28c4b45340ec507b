/*
 * Unit tests for the shared helpers: the value rules for optional arguments, lexical absolute
 * paths per platform, change-list and table-row shaping, waiting-group lines, file-name order and
 * the exact error texts of file reads. The file tests write into a temporary folder and compare
 * against platform helpers for the shown path and the system's own messages, so the expected texts
 * match the platform the tests run on.
 */
#include "cli/helpers.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/os/path.h"
#include "support/platform.h"
#include "support/temp_dir.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

TEST(Helpers, ValueRules) {
  EXPECT_EQ(owner_or_unowned(std::nullopt), "unowned");
  // An empty owner counts as a given owner, not a missing one.
  EXPECT_EQ(owner_or_unowned(""), "");
  EXPECT_EQ(lowercase_optional("WARN"), "warn");
  // Letters outside ASCII are lowered too, not only A to Z.
  EXPECT_EQ(lowercase_optional("ÉTÉ Δ"), "été δ");
  EXPECT_EQ(lowercase_optional(std::nullopt), std::nullopt);
  EXPECT_EQ(format_optional_number(7), "7");
  EXPECT_EQ(format_optional_number(std::nullopt), std::nullopt);
  EXPECT_EQ(optional_utf8_str("txt"), "txt");
  // The single byte here is not valid UTF-8, so the text is dropped.
  EXPECT_EQ(optional_utf8_str("\xff"), std::nullopt);

  for (const char* yes : {"csv", "CSV", "cSv"}) EXPECT_TRUE(is_csv_extension(yes)) << yes;
  // Only the whole extension counts: a shorter or longer word or an empty string fails.
  for (const char* no : {"cs", "csvx", "json", ""}) EXPECT_FALSE(is_csv_extension(no)) << no;
  EXPECT_FALSE(is_csv_extension(std::nullopt));
  // The invalid bytes become none first, so the extension check never sees them.
  EXPECT_FALSE(is_csv_extension(optional_utf8_str("c\xffv")));

  Json answer = {{"env", "prod"}, {"state", 3}};
  EXPECT_EQ(clone_optional_str(&answer["env"]), "prod");
  // A JSON number is not turned into text.
  EXPECT_EQ(clone_optional_str(&answer["state"]), std::nullopt);
  EXPECT_EQ(clone_optional_str(nullptr), std::nullopt);

  EXPECT_EQ(insert_file_text("monitors/m.toml", {"test", "monitor"}),
            Json({{"path", "monitors/m.toml"}, {"file", "monitor"}}));
  // Without a path there is no body, whatever the pair holds.
  EXPECT_EQ(insert_file_text(std::nullopt, {"test", "monitor"}), std::nullopt);
}

TEST(Helpers, AbsoluteDisplayPathIsLexical) {
  EXPECT_EQ(absolute_display_path("/work", std::nullopt), std::nullopt);
#ifdef _WIN32
  // The system's own full-path rule: "." and ".." folded, "\\" between
  // components, a drive in front.
  EXPECT_EQ(absolute_display_path("C:/work", fs::path("certs/./a.pem")), "C:\\work\\certs\\a.pem");
  // On Windows ".." is folded and a path with its own drive replaces the base entirely.
  EXPECT_EQ(absolute_display_path("C:/work", fs::path("D:/etc//x/../k.pem")), "D:\\etc\\k.pem");
  std::string cwd = path_to_utf8(fs::current_path());
  EXPECT_EQ(absolute_display_path("rel", fs::path("a.pem")), cwd + "\\rel\\a.pem");
#else
  EXPECT_EQ(absolute_display_path("/work", fs::path("certs/./a.pem")), "/work/certs/a.pem");
  // The absolute path replaces the base; "//" collapses to one separator but ".." stays, since x
  // may be a link.
  EXPECT_EQ(absolute_display_path("/work", fs::path("/etc//x/../k.pem")), "/etc/x/../k.pem");
  std::string cwd = fs::current_path().string();
  // A relative base is itself resolved against the current directory.
  EXPECT_EQ(absolute_display_path("rel", fs::path("a.pem")), cwd + "/rel/a.pem");
#endif
}

TEST(Helpers, ChangeListIsInPathOrder) {
  std::map<std::string, std::optional<std::string>> files = {{"b/x.toml", std::nullopt}, {"a.toml", "t"}};
  std::vector<Json> list = collect_btree_map(files);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], Json({{"path", "a.toml"}, {"content", "t"}}));
  // "a.toml" comes first because "a" sorts before "b", and the deleted file's content is JSON
  // null.
  EXPECT_EQ(list[1], Json({{"path", "b/x.toml"}, {"content", nullptr}}));
}

TEST(Helpers, JsonTableRows) {
  Json ok = json::parse(R"([{"a": 1}, {}])").value();
  EXPECT_EQ(json_table_rows(ok.get_ref<const Json::array_t&>())->size(), 2u);
  Json bad = json::parse(R"([{"a": 1}, 2])").value();
  auto rows = json_table_rows(bad.get_ref<const Json::array_t&>());
  ASSERT_FALSE(rows);
  // One bad element fails the whole array with this single message.
  EXPECT_EQ(rows.error().chain(), "a JSON table is an array of objects");
  EXPECT_TRUE(json_table_rows({})->empty());
}

TEST(Helpers, WaitingGroupLines) {
  std::set<std::string> reported;
  EXPECT_EQ(waiting_group_line({"hook:x", "waits", {"login"}}, reported), "login: waits");
  EXPECT_EQ(waiting_group_line({"runners:", "no runner", {"a", "b"}}, reported), "2 cases no runner");
  // Both keys are recorded, whether the group had one case or two.
  EXPECT_EQ(reported, (std::set<std::string>{"hook:x", "runners:"}));
}

TEST(Helpers, FileNameOrderIsByteOrder) {
  std::vector<os::Dir::Entry> entries;
  for (const char* name : {"b", "a", "B", "ab"}) entries.push_back({name, os::EntryKind::File});
  std::sort(entries.begin(), entries.end(), file_name_order);
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name);
  // "B" sorts before "a" because upper-case ASCII bytes are smaller, and "a" before "ab" because a
  // prefix comes first.
  EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "ab", "b"}));
}

TEST(Helpers, ErrorTexts) {
  auto missing = read_file_with_context(read_file("/nonexistent/base.json"), "/nonexistent/base.json");
  ASSERT_FALSE(missing);
  // Only the start is compared: the rest is the system's message, which differs by platform.
  EXPECT_TRUE(missing.error().chain().starts_with("reading " + test::shown_path("/nonexistent/base.json") + ": "));
  EXPECT_EQ(with_writing_context(Status(Error("disk full")), "out/a.toml").error().chain(),
            "writing " + test::shown_path("out/a.toml") + ": disk full");
  EXPECT_EQ(file_error("in.json", "No such file or directory").chain(), "in.json: No such file or directory");
  EXPECT_EQ(http_status_error(503).chain(), "HTTP 503");
}

TEST(Helpers, ReadFileToStringNamesThePathOnce) {
  test::TempDir dir;
  fs::path text = dir.write("t.toml", "a = \"é\"\n");
  fs::path latin = dir.write("latin.toml", "a = \"\xe9\"\n");
  EXPECT_EQ(*read_file_to_string(text), "a = \"é\"\n");
  EXPECT_EQ(read_file_to_string(latin).error().chain(),
            test::shown_path(latin) + ": stream did not contain valid UTF-8");
  EXPECT_EQ(read_file_to_string(dir.path() / "none").error().chain(),
            test::shown_path(dir.path() / "none") + ": " + test::missing_file_message());
  // Reading a folder fails with the system's own message for that case.
  EXPECT_EQ(read_file_to_string(dir.path()).error().chain(), dir.str() + ": " + test::folder_read_message());
}

}  // namespace
}  // namespace qm
