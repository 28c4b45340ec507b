// Spec files from path and text to findings or canonical text: the path
// rule, one finding per failing stage, the order of findings, the common
// metadata rules, and every sample object of the tree loading cleanly.
#include "spec/spec_file.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "spec/loader.h"

namespace qm::spec {
namespace {

// Builds a minimal Layer file. `extra` goes inside [metadata], just before [spec], so a case can
// add labels, comments or stray keys to the metadata table.
std::string layer(std::string_view name, std::string_view owner, std::string_view extra = "") {
  return "apiVersion = \"v1\"\nkind = \"Layer\"\n\n[metadata]\nname = \"" + std::string(name) +
         "\"\nowner = \"" + std::string(owner) + "\"\n" + std::string(extra) + "\n[spec]\nprecedence = 10\nagentKind = \"telegraf\"\nselector = {}\n";
}

// Leaves [metadata] open, so each Secret case writes its own name and owner lines between this
// head and kSecretSpec.
const std::string kSecretHead = "apiVersion = \"v1\"\nkind = \"Secret\"\n[metadata]\n";
const std::string kSecretSpec = "[spec]\ngrant = { matchLabels = { tier = \"db\" } }\n";

// A clean load yields an empty list; a failed load always carries at least one finding.
Diagnostics findings(std::string_view path, std::string_view text) {
  SpecFileResult r = load_spec_file(path, text);
  if (auto* d = std::get_if<Diagnostics>(&r)) return *d;
  return {};
}

// "code|path|line|message" per finding, joined by newlines.
std::string summary(std::string_view path, std::string_view text) {
  std::string out;
  for (const Diagnostic& d : findings(path, text)) {
    // Every finding must name the file it came from and be a syntax-level error, which is how
    // make_diagnostic_fmt builds them.
    EXPECT_EQ(d.file, std::string(path));
    EXPECT_EQ(d.severity, Severity::Error);
    EXPECT_EQ(d.level, Level::Syntax);
    if (!out.empty()) out += "\n";
    out += d.code + "|" + d.path.value_or("") + "|" +
           (d.line ? std::to_string(*d.line) : "") + "|" + d.message;
  }
  return out;
}

TEST(SpecPath, Rule) {
  // "layers/" is 7 bytes and ".toml" is 5, so seg.substr(2) gives 7+1012+5 = 1024 bytes, at
  // kMaxSpecPathBytes, and seg.substr(1) gives 1025, one byte over.
  const std::string seg(1014, 'a');  // "layers/" + seg + ".toml" is 1026 bytes
  const struct {
    std::string path;
    bool valid;
  } cases[] = {
      {"layers/base.toml", true},
      {"layers/édge/base.toml", true},
      {"layers/base.TOML", false},
      {"base.toml.bak", false},
      {".toml", false},
      {"x.toml", true},
      {"layers/" + seg.substr(2) + ".toml", true},  // 1024 bytes
      {"layers/" + seg.substr(1) + ".toml", false},  // 1025 bytes
      {"/layers/base.toml", false},
      {"layers//base.toml", false},
      {"layers/./base.toml", false},
      {"layers/../base.toml", false},
      {"layers/.hidden.toml", false},
      {"layers\\base.toml", false},
      {"layers/b\tase.toml", false},
      {"layers/b\x7f.toml", false},
      {"layers/b\xc2\x85.toml", false},
  };
  // "édge" passes because the bytes of é are none of the refused ones (below 0x20, 0x7f,
  // backslash, C2 80..C2 9F), while C2 85 falls in the refused range.
  for (const auto& c : cases) EXPECT_EQ(is_valid_spec_path(c.path), c.valid) << c.path;
  // The bad path stops the load before the text is read, and quoted() escapes the inner quote in
  // the message.
  EXPECT_EQ(summary("layers/a\"b.TOML", layer("a", "o")),
            "spec.invalid_path|||invalid spec path \"layers/a\\\"b.TOML\"");
}

TEST(SpecFile, OneFindingPerFailingStage) {
  Diagnostics syntax = findings("layers/a.toml", "apiVersion = \"v1\"\n\nx = = 1\n");
  ASSERT_EQ(syntax.size(), 1u);
  EXPECT_EQ(syntax[0].code, "spec.syntax");
  // The stray "=" is on the third line, after the blank second line, and the finding carries that
  // line.
  EXPECT_EQ(syntax[0].line, 3u);

  // One byte over the file size limit gives a single syntax finding with no line number.
  Diagnostics big = findings("layers/a.toml", std::string(kMaxSpecFileBytes + 1, '#'));
  ASSERT_EQ(big.size(), 1u);
  EXPECT_EQ(big[0].code, "spec.syntax");
  EXPECT_FALSE(big[0].line.has_value());

  // A bad envelope stops before the metadata rules would see the bad name.
  std::string schema = summary("routes/a.toml", layer("A", "o") + "bogus = 1\n");
  // These 14 characters are the code followed by an empty path and an empty line; the message
  // after them is the error chain, which this test leaves open.
  EXPECT_EQ(schema.substr(0, 14), "spec.schema|||") << schema;
  EXPECT_EQ(schema.find('\n'), std::string::npos);
}

TEST(SpecFile, MetadataRulesSortedByMessage) {
  const struct {
    std::string path;
    std::string text;
    std::string expected;
  } cases[] = {
      {"layers/a.toml", layer("Base", "o"),
       "spec.invalid_name|metadata.name||invalid Layer name \"Base\""},
      {"layers/a.toml", layer("a", "-team"),
       "spec.invalid_owner|metadata.owner||owner \"-team\" is not a team slug"},
      {"routes/a.toml", layer("a", "o"),
       "spec.wrong_directory|||a Layer must live under layers/"},
      {"layers/edge/a.toml", layer("a", "team-"), ""},
      {"layers/a.toml", layer(std::string(253, 'a'), std::string(63, 'o')), ""},
      {"layers/a.toml", layer(std::string(254, 'a'), std::string(64, 'o')),
       "spec.invalid_name|metadata.name||invalid Layer name \"" + std::string(254, 'a') +
           "\"\nspec.invalid_owner|metadata.owner||owner \"" + std::string(64, 'o') +
           "\" is not a team slug"},
      // Owner rule runs before the name rule would sort: the order is by message.
      {"layers/a.toml", layer("", ""),
       "spec.invalid_name|metadata.name||invalid Layer name \"\"\n"
       "spec.invalid_owner|metadata.owner||owner \"\" is not a team slug"},
      {"layers/a.toml",
       layer("a", "o", "labels = { Zed = \"1\", b = \"x\\ny\", c = \"" + std::string(257, 'v') +
                           "\", ok = \"" + std::string(256, 'v') + "\" }"),
       "spec.invalid_label|metadata.labels||invalid label \"Zed\"\n"
       "spec.invalid_label|metadata.labels||invalid label \"b\"\n"
       "spec.invalid_label|metadata.labels||invalid label \"c\""},
      {"secrets/a.toml",
       kSecretHead + "name = \"DB_Pass\"\nowner = \"o\"\n" + kSecretSpec,
       ""},
      {"secrets/a.toml",
       kSecretHead + "name = \"db-pass\"\nowner = \"o\"\n" + kSecretSpec,
       "spec.invalid_name|metadata.name||invalid Secret name \"db-pass\""},
  };
  // The limits traced: a name of 253 bytes with an owner of 63 loads cleanly, while 254 and 64
  // give two findings, "invalid…" sorting before "owner…". Label values pass at 256 bytes and fail
  // at 257, and the Secret cases show a name shape that differs from the Layer one.
  for (const auto& c : cases) EXPECT_EQ(summary(c.path, c.text), c.expected) << c.text;
}

TEST(SpecFile, EqualMessagesKeepRuleOrder) {
  Diagnostics list = {make_diagnostic("b", "same", "f"), make_diagnostic("a", "same", "f"),
                      make_diagnostic("c", "sam", "f"), make_diagnostic("d", "\xc3", "f")};
  sort_diagnostics(list);
  // "sam" sorts first as a prefix of "same". The two "same" messages keep their input order b, a.
  // Byte 0xC3 compares as unsigned, so it sorts after 's'. Together this gives "cbad".
  EXPECT_EQ(list[0].code + list[1].code + list[2].code + list[3].code, "cbad");
}

TEST(SpecFile, CleanLoadGivesCanonicalText) {
  // The labels are written b before a and carry a comment, so the canonical text can be checked to
  // keep label a.
  std::string text = layer("base", "o", "# the owner\nlabels = { b = \"2\", a = \"1\" }");
  SpecFileResult r = load_spec_file("layers/base.toml", text);
  ASSERT_TRUE(std::holds_alternative<LoadedSpec>(r)) << summary("layers/base.toml", text);
  const LoadedSpec& loaded = std::get<LoadedSpec>(r);
  EXPECT_EQ(loaded.path, "layers/base.toml");
  EXPECT_EQ(loaded.object.metadata.name, "base");
  EXPECT_NE(loaded.canonical.find("a = \"1\""), std::string::npos) << loaded.canonical;
  SpecTextResult t = parse_spec_text("layers/base.toml", text);
  EXPECT_EQ(std::get<std::string>(t), loaded.canonical);
  // The same text under routes/ breaks the directory rule, so parse_spec_text returns the findings
  // instead of a text.
  EXPECT_TRUE(std::holds_alternative<Diagnostics>(parse_spec_text("routes/base.toml", text)));
}

TEST(SpecFile, OversizedCanonicalTextIsOneFinding) {
  // A source just under the size limit written without spaces; the
  // canonical form spaces out every label, and the padding comment is
  // carried over, so it ends up over the limit.
  std::string labels = "labels={";
  // Each label is written without spaces; the canonical " = " adds at least two bytes per label,
  // 18000 in all, on top of the kept padding comment.
  for (int i = 0; i < 9000; ++i)
    labels += (i ? ",k" : "k") + std::to_string(i) + "=\"" + std::string(100, 'v') + "\"";
  labels += "}";
  std::string text = layer("a", "o", labels);
  // The "# " and "\n" take 3 bytes, so the text is exactly kMaxSpecFileBytes, one byte under the
  // size that fails in OneFindingPerFailingStage.
  text += "# " + std::string(kMaxSpecFileBytes - text.size() - 3, 'p') + "\n";
  ASSERT_EQ(text.size(), kMaxSpecFileBytes);
  std::string s = summary("layers/a.toml", text);
  EXPECT_EQ(s.substr(0, 22), "spec.syntax|||file is ") << s.substr(0, 200);
  EXPECT_NE(s.find("bytes in canonical form, the limit is 1048576"), std::string::npos);
}

// The outcome of a load as one text: the canonical form, or the findings.
std::string outcome(const SpecFileResult& r) {
  // The "ok" prefix keeps a canonical text from being mistaken for a list of findings.
  if (auto* loaded = std::get_if<LoadedSpec>(&r)) return "ok\n" + loaded->canonical;
  std::string out;
  for (const Diagnostic& d : std::get<Diagnostics>(r))
    out += d.code + "|" + d.path.value_or("") + "|" + (d.line ? std::to_string(*d.line) : "") + "|" +
           d.message + "\n";
  return out;
}

TEST(SpecFile, WrittenTableLoadsAsItsText) {
  // A parse failure is reported by the EXPECT and falls back to an empty table, so the loop still
  // runs.
  auto table_of = [](const std::string& text) {
    auto doc = toml::parse(text);
    EXPECT_TRUE(doc.ok()) << text;
    return doc.ok() ? doc->root : toml::Table();
  };
  std::vector<std::pair<std::string, toml::Table>> cases;
  cases.emplace_back("layers/a.toml", table_of(layer("a", "o")));
  cases.emplace_back("layers/a.toml",
                     table_of(layer("a", "o", "labels = { \"k \\u0000 \\u007f é\" = \"v\\t\\\"\" }") +
                              "[spec.instances.\"inputs.cpu\".options]\nf = [1e-07, -0.0, 5e-324]\n"
                              "n = -3\nu = 7\nt = [{ a = 1 }, { b = [[1], []] }]\n"));
  cases.emplace_back("layers/a.toml", table_of(layer("A b", "o")));  // a metadata finding
  // The datetime, the nan, the escaped path and the non-string kind each check that the table
  // route and the text route agree on unusual values and on failures.
  cases.emplace_back("layers/a.toml", table_of(layer("a", "o", "x = 1979-05-27T07:32:00Z")));
  cases.emplace_back("layers/a.toml", table_of(layer("a", "o", "x = nan")));
  cases.emplace_back("../a.toml", table_of(layer("a", "o")));
  cases.emplace_back("layers/a.toml", table_of("kind = 3"));
  // Not UTF-8: the reader's message and line.
  toml::Table bad = table_of(layer("a", "o"));
  // A non-UTF-8 string makes load_written_spec_file go through the text reader, so the reader's
  // message and line are the ones compared.
  bad.find("metadata")->as_table().set("description", toml::Value(std::string("\xff")));
  cases.emplace_back("layers/a.toml", bad);
  // Nested past the loader's and the reader's bounds.
  for (size_t depth : {size_t(30), size_t(40), toml::kMaxDepth + 5}) {
    toml::Value deep(int64_t(1));
    // Each pass wraps the value in one more single-key table, so `depth` tables sit around the
    // integer.
    for (size_t i = 0; i < depth; ++i) {
      toml::Table t;
      t.insert("d", std::move(deep));
      deep = toml::Value(std::move(t));
    }
    toml::Table t = table_of(layer("a", "o"));
    t.insert("deep", std::move(deep));
    cases.emplace_back("layers/a.toml", std::move(t));
  }
  // More keys than the loader takes.
  toml::Table many = table_of(layer("a", "o"));
  toml::Table keys;
  // The <= gives kMaxSpecKeys + 1 keys, one more than the loader takes.
  for (size_t i = 0; i <= kMaxSpecKeys; ++i) keys.insert("k" + std::to_string(i), toml::Value(int64_t(i)));
  many.insert("many", toml::Value(std::move(keys)));
  cases.emplace_back("layers/a.toml", std::move(many));

  // Past a limit (the last three) the finding becomes the error.
  size_t over_limits = 0;
  for (auto& [path, table] : cases) {
    // load_written_spec_file expects its text to be exactly toml::write of the table it also
    // receives.
    std::string text = toml::write(table);
    std::string expected = outcome(load_spec_file(path, text));
    Result<SpecFileResult> written = load_written_spec_file(path, text, std::move(table));
    if (written) {
      EXPECT_EQ(outcome(*written), expected) << text.substr(0, 400);
      continue;
    }
    ++over_limits;
    // Past a limit, the returned error must be the message of the single spec.syntax finding that
    // the plain load gives.
    EXPECT_TRUE(expected.starts_with("spec.syntax|") && expected.ends_with("|" + written.error().message() + "\n"))
        << expected << written.error().message();
  }
  EXPECT_EQ(over_limits, 3u);
}

TEST(SpecFile, SampleTreeLoadsCleanly) {
  const char* source_dir = std::getenv("QM_SOURCE_DIR");
  // QM_SOURCE_DIR must point at the source root, where the sample objects live under
  // tests/spec_objects.
  ASSERT_NE(source_dir, nullptr);
  const std::filesystem::path root = std::filesystem::path(source_dir) / "tests/spec_objects";
  int count = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // Paths are taken relative to the sample root with "/" separators, so each file sits in its
    // kind's directory and the directory rule holds.
    std::string path = std::filesystem::relative(entry.path(), root).generic_string();
    EXPECT_EQ(summary(path, text.str()), "") << path;
    // Adding the "elsewhere/" prefix moves each file out of its kind's directory, so the same text
    // must now draw spec.wrong_directory.
    EXPECT_NE(summary("elsewhere/" + path, text.str()).find("spec.wrong_directory"),
              std::string::npos)
        << path;
    ++count;
  }
  // The count of at least 18 makes an empty or misplaced sample tree fail instead of passing with
  // no files checked.
  EXPECT_GE(count, 18);
}

}  // namespace
}  // namespace qm::spec
