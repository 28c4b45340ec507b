/*
 * Tests the Hiera path helpers one at a time: splitting a hierarchy path into literal and %{...}
 * segments, matching a parsed pattern against a relative data file path while collecting captures,
 * turning a variable name into a label, and listing YAML data files. Each test runs a table of
 * cases through one call and prints the offending input on failure.
 */
#include <gtest/gtest.h>

#include "importers/hiera/hiera.h"
#include "support/platform.h"
#include "support/temp_dir.h"

namespace qm::importers {
namespace {

namespace fs = std::filesystem;

// Spaces inside the braces are kept, an empty %{} still yields a variable with empty text, an
// unclosed %{ stays literal text, and the empty pattern yields no segments.
TEST(HieraPath, Parse) {
  const struct {
    const char* pattern;
    std::vector<std::pair<bool, std::string>> segments;  // variable?, text
  } cases[] = {
      {"common.yaml", {{false, "common.yaml"}}},
      {"nodes/%{trusted.certname}.yaml",
       {{false, "nodes/"}, {true, "trusted.certname"}, {false, ".yaml"}}},
      {"%{a}%{ b }", {{true, "a"}, {true, " b "}}},
      {"%{}x", {{true, ""}, {false, "x"}}},
      {"x/%{lookup('y')}", {{false, "x/"}, {true, "lookup('y')"}}},
      {"a/%{open.yaml", {{false, "a/%{open.yaml"}}},
      {"", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<bool, std::string>> got;
    for (const HieraPathSegment& s : parse_hiera_path(c.pattern)) got.emplace_back(s.variable, s.text);
    EXPECT_EQ(got, c.segments) << c.pattern;
  }
}

// The rows pin the rules: matching is case sensitive, * and a variable never cross '/' (**
// neither), * may match nothing while a variable needs at least one character, and ? stands for no
// other character.
TEST(HieraPath, Match) {
  const struct {
    const char* pattern;
    const char* text;
    bool matches;
    std::vector<std::string> captures;  // "name=value"
  } cases[] = {
      {"common.yaml", "common.yaml", true, {}},
      {"common.yaml", "Common.yaml", false, {}},
      {"nodes/*.yaml", "nodes/a.yaml", true, {}},
      {"nodes/*.yaml", "nodes/.yaml", true, {}},
      {"nodes/*.yaml", "nodes/b.yml", false, {}},
      {"nodes/*.yaml", "nodes/x/a.yaml", false, {}},
      {"nodes/**.yaml", "nodes/x/a.yaml", false, {}},
      {"*/*.yaml", "a/b.yaml", true, {}},
      {"nodes/?.yaml", "nodes/a.yaml", false, {}},
      {"nodes/%{trusted.certname}.yaml", "nodes/web01.example.com.yaml", true,
       {"trusted.certname=web01.example.com"}},
      {"nodes/%{trusted.certname}.yaml", "nodes/.yaml", false, {}},
      {"nodes/%{trusted.certname}.yaml", "nodes/x/y.yaml", false, {}},
      {"nodes/%{n}.yaml", "nodes/b\xc3\xbc" "cher.yaml", true, {"n=b\xc3\xbc" "cher"}},
      {"%{n}", "\xc3\xbc", true, {"n=\xc3\xbc"}},
      // The leftmost variable takes the shortest choice that still lets
      // the rest match.
      {"%{a}-%{b}.yaml", "x-y-z.yaml", true, {"a=x", "b=y-z"}},
      {"%{a}*%{b}", "abc", true, {"a=a", "b=bc"}},
      {"os/%{f}/%{r}.yaml", "os/RedHat/9.yaml", true, {"f=RedHat", "r=9"}},
      {"*a*a*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaac", false, {}},
      {"", "", true, {}},
      {"", "x.yaml", false, {}},
  };
  for (const auto& c : cases) {
    std::vector<HieraCapture> captures;
    EXPECT_EQ(match_hiera_path(parse_hiera_path(c.pattern), c.text, captures), c.matches)
        << c.pattern << " on " << c.text;
    std::vector<std::string> got;
    // Captures are compared only for matching rows; a failed match is checked for its false result
    // alone.
    if (c.matches)
      for (const HieraCapture& h : captures) got.push_back(h.name + "=" + h.value);
    EXPECT_EQ(got, c.captures) << c.pattern << " on " << c.text;
  }
}

// Node-name spellings map to host.name, and leading '::', 'facts.' and 'trusted.extensions.' are
// stripped repeatedly, so '::::facts.facts.x' gives 'x'. A mapping key written with '::' matches
// only that exact name, while a plain key matches either form: 'datacenter' stays itself against
// facts but becomes 'dc' against plain.
TEST(HieraPath, FactLabels) {
  const std::map<std::string, std::string> none;
  const std::map<std::string, std::string> facts = {{"::datacenter", "dc"}, {"Role", "role"}};
  const std::map<std::string, std::string> plain = {{"datacenter", "dc"}};
  const struct {
    const char* name;
    const std::map<std::string, std::string>* facts;
    const char* label;
  } cases[] = {
      {"trusted.certname", &none, "host.name"},
      {"::fqdn", &none, "host.name"},
      {"facts.networking.fqdn", &none, "host.name"},
      {" clientcert ", &none, "host.name"},
      {"facts.os.family", &none, "os.family"},
      {"trusted.extensions.pp_role", &none, "pp_role"},
      {"::::facts.facts.x", &none, "x"},
      {"::datacenter", &facts, "dc"},
      {"datacenter", &facts, "datacenter"},
      {"::datacenter", &plain, "dc"},
      {"datacenter", &plain, "dc"},
      {"Role", &facts, "role"},
      {"Role", &none, "Role"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_fact_label(c.name, *c.facts), c.label) << c.name;
}

TEST(HieraPath, ListsYamlFilesDepthFirstOnceEach) {
  test::TempDir dir;
  for (const char* f : {"b.yaml", "a.yaml", "a/z.yml", "a/y.YAML", "a/.hidden.yaml", "c.json",
                        "Common.YAML", "d/e/f.yaml"})
    dir.write(f, "x: 1\n");
  // One link points back at the root and one reaches d/e a second time; the expected list shows
  // neither adds entries, so the walk ends and f.yaml appears once.
  test::make_directory_link(dir.path(), dir.path() / "d" / "loop");
  test::make_directory_link(dir.path() / "d" / "e", dir.path() / "link");
  std::vector<fs::path> out;
  list_hiera_data_files(dir.path(), dir.path(), out);
  std::vector<std::string> got;
  for (const fs::path& p : out) got.push_back(p.generic_string());
  // Expected order is by name, so 'a/...' comes before 'a.yaml'; only lowercase .yaml and .yml are
  // listed, hidden files included, with '/' between parts.
  EXPECT_EQ(got, (std::vector<std::string>{"a/.hidden.yaml", "a/z.yml", "a.yaml", "b.yaml",
                                           "d/e/f.yaml"}));
  out.clear();
  // A directory that does not exist leaves the list empty.
  list_hiera_data_files(dir.path() / "missing", dir.path() / "missing", out);
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace qm::importers
