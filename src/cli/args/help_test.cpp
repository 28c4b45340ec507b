/*
 * Tests help pages, usage lines, the built command tree and definition checks, mostly against the
 * shared grammar from testing::test_grammar(). Help output is read from the ArgsError payload,
 * since a --help flag or a help subcommand ends parsing with an Error rather than a result. Tree
 * tests call build() before reading usage() or arguments and use check() to validate definitions,
 * while help pages come from parse().
 */
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include "cli/args/args.h"
#include "cli/args/test_grammar.h"

namespace qm::args {
namespace {

// Walks subcommand names down from root; an unknown name throws, which gtest reports as a failure
// instead of a null dereference.
const Command& at(const Command& root, std::initializer_list<std::string_view> path) {
  const Command* c = &root;
  for (std::string_view name : path) {
    c = c->find_subcommand(name);
    if (!c) throw std::runtime_error("no subcommand " + std::string(name));
  }
  return *c;
}

// A fresh grammar per call, since parsing builds commands in place. A successful parse returns
// "parsed", so a missing help page shows as a plain mismatch.
std::string help_of(std::vector<std::string> argv) {
  Command g = testing::test_grammar();
  Result<Matches> r = g.parse(argv);
  return r.ok() ? "parsed" : r.error().find<ArgsError>()->text;
}

TEST(ArgsHelp, PageListsArgumentsOptionsGlobalsAndHelp) {
  // The option rows list the subcommand's own options, then the top level's globals and the help
  // flag. --of has no ellipsis because it takes one value per occurrence, and the unset
  // environment variable prints as "QM_ARGS_TEST_CONTEXT=".
  EXPECT_EQ(help_of({"tool", "agent", "tap", "--help"}),
            "Sample events\n"
            "\n"
            "Usage: tool agent tap [OPTIONS] <HOST>\n"
            "\n"
            "Arguments:\n"
            "  <HOST>\n"
            "\n"
            "Options:\n"
            "      --of <OUTPUTS>\n"
            "      --minutes <MINUTES>  [default: 15]\n"
            "      --seconds <SECONDS>\n"
            "  -o, --output <OUTPUT>    Output format [default: table] [possible values: table, json]\n"
            "      --no-wait            Do not wait\n"
            "      --context <CONTEXT>  Context to use [env: QM_ARGS_TEST_CONTEXT=]\n"
            "  -h, --help               Print help\n");
  // The help subcommand prints the named subcommand's page; its Commands list ends with the help
  // subcommand itself, and the usage shows <COMMAND> as required.
  EXPECT_EQ(help_of({"tool", "help", "agent"}),
            "One agent\n"
            "\n"
            "Usage: tool agent [OPTIONS] <COMMAND>\n"
            "\n"
            "Commands:\n"
            "  show         Show an agent\n"
            "  config       Its config\n"
            "  tap          Sample events\n"
            "  approve      Approve\n"
            "  diagnostics  Bundles\n"
            "  help         Print this message or the help of the given subcommand(s)\n"
            "\n"
            "Options:\n"
            "  -o, --output <OUTPUT>    Output format [default: table] [possible values: table, json]\n"
            "      --no-wait            Do not wait\n"
            "      --context <CONTEXT>  Context to use [env: QM_ARGS_TEST_CONTEXT=]\n"
            "  -h, --help               Print help\n");
}

TEST(ArgsHelp, LongTextsWrapAndWideEntriesMoveTheirHelpDown) {
  Command c("tool");
  std::string words;
  // Forty words of about six characters each are far wider than one line, so this help must wrap.
  for (int i = 0; i < 40; ++i) words += "word" + std::to_string(i) + " ";
  c.option("short").help(words);
  // This entry is wider than kMaxEntry, so it does not widen the entry column and its help goes on
  // the next line.
  c.option("a_very_long_option_name_that_pushes_the_column").value_name("SOMETHING_LONG").help("Fits below");
  Result<Matches> r = c.parse(std::vector<std::string>{"tool", "--help"});
  std::string text = r.error().find<ArgsError>()->text;
  // The help column: two spaces, the widest short-enough entry ("    --short <SHORT>", 19 wide)
  // and two spaces, 23 in all.
  size_t column = std::string("      --short <SHORT>  ").size();
  std::istringstream lines(text);
  bool continued = false;
  // Every line must fit in 100 characters, and at least one continuation line must start at the
  // help column.
  for (std::string line; std::getline(lines, line);) {
    EXPECT_LE(line.size(), 100u) << line;
    if (line.starts_with(std::string(column, ' ') + "word")) continued = true;
  }
  EXPECT_TRUE(continued) << text;
  // The expected text spells the long name with hyphens where the definition used underscores.
  EXPECT_NE(text.find("      --a-very-long-option-name-that-pushes-the-column <SOMETHING_LONG>\n" +
                      std::string(column, ' ') + "Fits below\n"),
            std::string::npos)
      << text;
}

TEST(ArgsHelp, OptionsTakingSeveralValuesShowAnEllipsis) {
  std::string page = help_of({"tool", "agent", "approve", "--help"});
  // --as takes several values per occurrence, so its entry ends in "..."; the padding after it
  // shows the help column.
  EXPECT_NE(page.find("\n      --as <TEAM>...       Teams\n"), std::string::npos) << page;
}

TEST(ArgsHelp, UsageLines) {
  Command g = testing::test_grammar();
  // Built once here, since usage() is read directly rather than through parse().
  g.build();
  struct Case {
    std::initializer_list<std::string_view> path;
    const char* usage;
  };
  // Cases cover a required subcommand, a required option shown by name, an optional repeatable
  // positional, arguments that conflict with subcommands (second line), an optional positional and
  // a required repeatable positional.
  const Case cases[] = {
      {{}, "Usage: tool [OPTIONS] <COMMAND>"},
      {{"login"}, "Usage: tool login [OPTIONS] --server <SERVER>"},
      {{"agent", "approve"}, "Usage: tool agent approve [OPTIONS] <HOST> [LABELS]..."},
      {{"agent", "config"}, "Usage: tool agent config [OPTIONS] <HOST>"},
      {{"agents"}, "Usage: tool agents [OPTIONS]\n       tool agents <COMMAND>"},
      {{"run"}, "Usage: tool run [OPTIONS] [NAME]"},
      {{"parse"}, "Usage: tool parse [OPTIONS] --parser <PARSER> <SAMPLES>..."},
      {{"help"}, "Usage: tool help [OPTIONS] [COMMAND]..."},
  };
  for (const Case& c : cases) EXPECT_EQ(at(g, c.path).usage(), c.usage);

  // Two required options in one exclusive group: neither is printed alone; the group reads as one
  // required choice.
  Command pick("pick");
  pick.option("user").required();
  pick.option("team").required();
  pick.arg_group("subject").args({"user", "team"});
  pick.build();
  EXPECT_EQ(pick.usage(), "Usage: pick [OPTIONS] <--user <USER>|--team <TEAM>>");
  // A required member is satisfied by another member of its exclusive group.
  EXPECT_TRUE(pick.parse(std::vector<std::string>{"pick", "--team", "t"}).ok());
  // With neither given, each required member is listed on its own line; the <a|b> form appears
  // only for groups marked required.
  Result<Matches> neither = pick.parse(std::vector<std::string>{"pick"});
  EXPECT_TRUE(neither.error().find<ArgsError>()->text.starts_with(
      "error: the following required arguments were not provided:\n  --user <USER>\n  --team <TEAM>\n"));
}

TEST(ArgsIntrospection, BuiltTreeDescribesEveryArgument) {
  Command g = testing::test_grammar();
  g.build();
  // check() must accept the shared grammar before its tree is inspected.
  ASSERT_TRUE(g.check().ok());

  std::vector<std::string> top;
  for (const Arg& a : g.args()) top.push_back(a.id());
  // After build() the top level ends with the help and version flags, after the grammar's own
  // options.
  EXPECT_EQ(top, (std::vector<std::string>{"output", "no_wait", "context", "help", "version"}));
  EXPECT_EQ(g.find_arg("help")->action(), Action::Help);
  EXPECT_EQ(g.find_arg("version")->action(), Action::Version);
  EXPECT_EQ(g.find_arg("output")->possible_values(), (std::vector<std::string>{"table", "json"}));

  const Command& agent = at(g, {"agent"});
  // Only the top level has a version flag; commands with subcommands get a help subcommand placed
  // last.
  EXPECT_EQ(agent.find_arg("version"), nullptr) << "the version flag is the top level's only";
  EXPECT_TRUE(agent.subcommands().back().is_help_command());
  EXPECT_TRUE(at(g, {"agent", "diagnostics"}).subcommands().back().is_help_command());
  EXPECT_TRUE(at(g, {"status"}).subcommands().empty());
  // bin_name holds the whole path from the top.
  EXPECT_EQ(at(g, {"agent", "diagnostics", "request"}).bin_name(), "tool agent diagnostics request");

  const Command& tap = at(g, {"agent", "tap"});
  const Arg& host = *tap.find_arg("host");
  EXPECT_TRUE(host.is_positional() && host.is_required() && host.long_name().empty());
  const Arg& outputs = *tap.find_arg("outputs");
  EXPECT_EQ(outputs.long_name(), "of");
  EXPECT_EQ(outputs.action(), Action::Append);
  // --of repeats by occurrence (Append) but takes one value each time, which is why its help entry
  // has no ellipsis.
  EXPECT_EQ(outputs.num_args().max, 1u);
  EXPECT_EQ(tap.find_arg("minutes")->default_values(), (std::vector<std::string>{"15"}));
  const Arg& global = *tap.find_arg("output");
  EXPECT_TRUE(global.is_global());
  EXPECT_EQ(global.short_name(), 'o');

  const Arg& labels = *at(g, {"agent", "approve"}).find_arg("labels");
  EXPECT_EQ(labels.num_args().min, 1u);
  // A repeatable positional needs at least one value and has no upper bound.
  EXPECT_EQ(labels.num_args().max, kUnbounded);
  const Arg& served = *at(g, {"agent", "config"}).find_arg("served");
  EXPECT_FALSE(served.takes_value());
  // A flag takes no value and carries the default "false".
  EXPECT_EQ(served.num_args().max, 0u);
  EXPECT_EQ(served.default_values(), (std::vector<std::string>{"false"}));
  EXPECT_EQ(at(g, {"run"}).find_arg("verbose")->action(), Action::Count);
}

TEST(ArgsIntrospection, CheckFindsDefinitionMistakes) {
  struct Case {
    const char* what;
    void (*define)(Command&);
  };
  // Each mistake is defined under subcommand "sub", so check() must reach nested commands and
  // prefix its error with "tool sub: ". The -h case clashes with the help flag's letter; the range
  // case has a default of 3 outside 1..2; the positional case follows a repeatable one.
  const Case cases[] = {
      {"two arguments have the name --x", [](Command& c) { c.option("x"); c.flag("y").long_name("x"); }},
      {"two arguments have the name -h", [](Command& c) { c.flag("hush").short_name('h'); }},
      {"names the unknown argument", [](Command& c) { c.flag("a").requires_arg("b"); }},
      {"refused by its own check", [](Command& c) { c.option("n").integer<uint8_t>(1, 2).default_value("3"); }},
      {"follows a list", [](Command& c) { c.positional("a").repeatable(); c.positional("b"); }},
      {"two subcommands are named", [](Command& c) { c.subcommand("s"); c.subcommand("s"); }},
  };
  for (const Case& k : cases) {
    Command c("tool");
    Command& sub = c.subcommand("sub");
    k.define(sub);
    Status s = c.check();
    ASSERT_FALSE(s.ok()) << k.what;
    EXPECT_NE(s.error().chain().find(k.what), std::string::npos) << s.error().chain();
    EXPECT_TRUE(s.error().chain().starts_with("tool sub: ")) << s.error().chain();
  }
}

}  // namespace
}  // namespace qm::args
