/*
 * Checks the argument parser against a shared test grammar. Each test turns a space-separated line
 * into an argument vector, parses it, and then checks one of two things: the values found in the
 * innermost subcommand, or the error's kind, first message line and exit code. The helpers work as
 * a pipeline: `words` builds the vector, `parse` runs a freshly built grammar, `failure` pulls out
 * the `ArgsError`, and `innermost` with `joined` turns a successful result into a path and a
 * comma-joined value string. Later tests cover help and version requests, global options across
 * levels, environment variables read at grammar build time, UTF-8 checks, typed getters, and
 * mapping matches into a variant record.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <variant>

#include "cli/args/args.h"
#include "cli/args/test_grammar.h"
#include "support/platform.h"

namespace qm::args {
namespace {

// Builds an argument vector whose first element is the program name "tool", followed by the
// whitespace-separated words of `line`. An empty line gives just {"tool"}. Words cannot contain
// spaces or raw bytes this way, so tests that need them build the vector by hand.
std::vector<std::string> words(std::string_view line) {
  std::vector<std::string> out{"tool"};
  std::istringstream in{std::string(line)};
  // Stream extraction skips any run of whitespace, so "a  b" still gives two words and no empty
  // ones.
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// Builds a new grammar on every call, so any environment variables the grammar reads are read
// again at this point.
Result<Matches> parse(std::string_view line) { return testing::test_grammar().parse(words(line)); }

// Returns the `ArgsError` inside a failed result. It returns a placeholder with kind DisplayHelp
// and text "parsed" when the result succeeded or holds some other error. The placeholder is
// static, so the returned reference stays valid after this call.
const ArgsError& failure(const Result<Matches>& r) {
  static const ArgsError none{ErrorKind::DisplayHelp, "parsed"};
  if (r.ok()) return none;
  // `find<ArgsError>` gives null when the error carries no `ArgsError`; in that case the
  // placeholder is returned instead.
  const ArgsError* e = r.error().find<ArgsError>();
  return e ? *e : none;
}

// The matches of the innermost subcommand and the path that leads there.
const Matches& innermost(const Matches& m, std::string& path) {
  // Walks the chain of subcommand matches, appending each name with a space separator. For "agent
  // diagnostics request h" the path becomes "agent diagnostics request". The top level has no
  // name, so a line with no subcommand leaves `path` unchanged and returns `m` itself.
  const Matches* at = &m;
  while (const SubcommandMatch* sub = at->subcommand()) {
    path += (path.empty() ? "" : " ") + sub->name;
    at = &sub->matches;
  }
  return *at;
}

// Joins every value of `id` with commas; an absent argument gives "". The cases below expect flags
// to read as "true"/"false" and a counted flag as its count, all through `list<std::string>`.
std::string joined(const Matches& m, std::string_view id) {
  std::string out;
  for (const std::string& v : m.list<std::string>(id)) out += (out.empty() ? "" : ",") + v;
  return out;
}

// One accepted line: the expected subcommand path and the expected joined values of one argument
// there.
struct Accepted {
  const char* line;
  const char* path;
  const char* id;
  const char* values;  // the values of `id` in the innermost command, joined by ","
};

// Each line must parse; the expected values are checked at the deepest subcommand, so options
// given at an inner level are the ones examined.
TEST(ArgsParse, AcceptedLinesGiveTheirValues) {
  // Worked examples: "--kind vector,telegraf --kind alloy" gives three values, because commas
  // split and repeats append. "-vvv -v" counts 4. In "-o json agent -o table show h" the inner "-o
  // table" wins. "--max-uses=-1" is accepted here, while the same value as a separate word is
  // refused below.
  const Accepted cases[] = {
      {"login --server https://a", "login", "server", "https://a"},
      {"login --server=https://a --ca-cert ca.pem", "login", "ca_cert", "ca.pem"},
      {"login --server https://a", "login", "ca_cert", ""},
      {"agent show h1", "agent show", "host", "h1"},
      {"agent show --kind vector h1", "agent show", "kind", "vector"},
      {"agent config h", "agent config", "served", "false"},
      {"agent config h --served", "agent config", "served", "true"},
      {"agent tap h", "agent tap", "minutes", "15"},
      {"agent tap h --minutes 5 --of a --of b", "agent tap", "outputs", "a,b"},
      {"agent tap h --minutes=60", "agent tap", "minutes", "60"},
      {"agent tap h --seconds 4294967295", "agent tap", "seconds", "4294967295"},
      {"agent tap h --trace", "agent tap", "trace", "true"},
      {"agent approve h", "agent approve", "labels", ""},
      {"agent approve h a=1 b=2", "agent approve", "labels", "a=1,b=2"},
      // --as takes every following word up to an option or "--", each time.
      {"agent approve h --as ops sec --as audit", "agent approve", "teams", "ops,sec,audit"},
      {"agent approve h --as ops a=1", "agent approve", "labels", ""},
      {"agent approve h --as ops -- a=1", "agent approve", "labels", "a=1"},
      {"agent approve h --as ops -o json", "agent approve", "teams", "ops"},
      {"agent approve h --as=ops a=1", "agent approve", "labels", "a=1"},
      {"agent diagnostics request h", "agent diagnostics request", "host", "h"},
      {"agents", "agents", "kind", ""},
      {"agents --kind vector,telegraf --kind alloy", "agents", "kind", "vector,telegraf,alloy"},
      {"agents --sort -last_seen_at", "agents", "sort", "-last_seen_at"},
      {"agents --version 1.2", "agents", "version", "1.2"},
      {"agents summary --by health", "agents summary", "by", "health"},
      {"agents -o json summary", "agents summary", "output", "json"},
      {"enroll vector --token t", "enroll", "token", "t"},
      {"enroll vector --token t --cert c --key k", "enroll", "key", "k"},
      {"run nightly", "run", "name", "nightly"},
      {"run --test a* --test b", "run", "tests", "a*,b"},
      {"run x --max-uses=-1", "run", "max_uses", "-1"},
      {"run x --to -5", "run", "to", "-5"},
      {"run x --retries +2", "run", "retries", "+2"},
      {"run x --cancel-on-timeout --timeout 1h", "run", "timeout", "1h"},
      {"run x -vvv -v", "run", "verbose", "4"},
      {"run x", "run", "verbose", "0"},
      {"run -- -x", "run", "name", "-x"},
      {"parse a.json b.json --parser json", "parse", "samples", "a.json,b.json"},
      {"parse --parser=json -- -a", "parse", "samples", "-a"},
      {"status", "status", "output", "table"},
      {"-o json status", "status", "output", "json"},
      {"--output=json status", "status", "output", "json"},
      {"-ojson status", "status", "output", "json"},
      {"-o=json status", "status", "output", "json"},
      {"status --no-wait", "status", "no_wait", "true"},
      {"-o json agent -o table show h", "agent show", "output", "table"},
  };
  // ASSERT ends the whole test at the first line that fails to parse, so later cases are not
  // reported until it passes.
  for (const Accepted& c : cases) {
    Result<Matches> r = parse(c.line);
    // Prints the parser's own error text, which names the fault more precisely than the line
    // alone.
    ASSERT_TRUE(r.ok()) << c.line << "\n" << failure(r).text;
    std::string path;
    const Matches& m = innermost(*r, path);
    EXPECT_EQ(path, c.path) << c.line;
    EXPECT_EQ(joined(m, c.id), c.values) << c.line;
  }
}

// One refused line, with the error kind and first message line it must produce.
struct Refused {
  const char* line;
  ErrorKind kind;
  const char* message;  // the first line of the text, after "error: "
};

// Every refused line must fail with exit code 2. The first text line must be "error: " plus the
// expected message.
TEST(ArgsParse, RefusedLinesNameTheirFault) {
  // Case notes: "ag" and "--no-w" show that names are not matched by prefix. "Agent" and "Vector"
  // show that matching is case-sensitive. "--retries=-1" reaches range validation, while
  // "--max-uses -1" as a separate word is read as a missing value.
  const Refused cases[] = {
      {"nope", ErrorKind::InvalidSubcommand, "unrecognized subcommand 'nope'"},
      {"Agent", ErrorKind::InvalidSubcommand, "unrecognized subcommand 'Agent'"},
      {"ag", ErrorKind::InvalidSubcommand, "unrecognized subcommand 'ag'"},
      {"status extra", ErrorKind::UnknownArgument, "unexpected argument 'extra' found"},
      {"status --nope", ErrorKind::UnknownArgument, "unexpected argument '--nope' found"},
      {"status --no-w", ErrorKind::UnknownArgument, "unexpected argument '--no-w' found"},
      {"status -x", ErrorKind::UnknownArgument, "unexpected argument '-x' found"},
      {"run x --=1", ErrorKind::UnknownArgument, "unexpected argument '--=1' found"},
      {"agent --version", ErrorKind::UnknownArgument, "unexpected argument '--version' found"},
      {"-o json", ErrorKind::MissingSubcommand, "'tool' requires a subcommand but one was not provided"},
      {"agent -o json", ErrorKind::MissingSubcommand, "'tool agent' requires a subcommand but one was not provided"},
      {"login", ErrorKind::MissingRequiredArgument, "the following required arguments were not provided:"},
      {"login --server a --server b", ErrorKind::ArgumentConflict,
       "the argument '--server <SERVER>' cannot be used multiple times"},
      {"status --no-wait --no-wait", ErrorKind::ArgumentConflict,
       "the argument '--no-wait' cannot be used multiple times"},
      {"-o json -o table status", ErrorKind::ArgumentConflict,
       "the argument '--output <OUTPUT>' cannot be used multiple times"},
      {"status --no-wait=yes", ErrorKind::TooManyValues,
       "unexpected value 'yes' for '--no-wait' found; no more were expected"},
      {"status --output", ErrorKind::InvalidValue, "a value is required for '--output <OUTPUT>' but none was supplied"},
      {"status --output --no-wait", ErrorKind::InvalidValue,
       "a value is required for '--output <OUTPUT>' but none was supplied"},
      {"status -o JSON", ErrorKind::InvalidValue, "invalid value 'JSON' for '--output <OUTPUT>'"},
      {"status --output=", ErrorKind::InvalidValue, "invalid value '' for '--output <OUTPUT>'"},
      {"login --server a --ca-cert=", ErrorKind::InvalidValue,
       "a value is required for '--ca-cert <FILE>' but none was supplied"},
      {"agent config h --served --applied", ErrorKind::ArgumentConflict,
       "the argument '--applied' cannot be used with '--served'"},
      {"agent tap h --minutes 4", ErrorKind::ValueValidation,
       "invalid value '4' for '--minutes <MINUTES>': 4 is not in 5..=60"},
      {"agent tap h --minutes 61", ErrorKind::ValueValidation,
       "invalid value '61' for '--minutes <MINUTES>': 61 is not in 5..=60"},
      {"agent tap h --minutes ten", ErrorKind::ValueValidation,
       "invalid value 'ten' for '--minutes <MINUTES>': invalid digit found in string"},
      {"agent tap h --seconds 4294967296", ErrorKind::ValueValidation,
       "invalid value '4294967296' for '--seconds <SECONDS>': 4294967296 is not in 0..=4294967295"},
      {"agent tap h --minutes 6 --minutes 7", ErrorKind::ArgumentConflict,
       "the argument '--minutes <MINUTES>' cannot be used multiple times"},
      {"agent show", ErrorKind::MissingRequiredArgument, "the following required arguments were not provided:"},
      {"agent approve --as ops h", ErrorKind::MissingRequiredArgument,
       "the following required arguments were not provided:"},
      {"agent approve h --as", ErrorKind::InvalidValue,
       "a value is required for '--as <TEAM>...' but none was supplied"},
      {"agent approve h --as --no-wait", ErrorKind::InvalidValue,
       "a value is required for '--as <TEAM>...' but none was supplied"},
      {"agent show h --cpu", ErrorKind::UnknownArgument, "unexpected argument '--cpu' found"},
      {"agents --kind Vector", ErrorKind::InvalidValue, "invalid value 'Vector' for '--kind <KIND>'"},
      {"agents --kind vector,", ErrorKind::InvalidValue, "invalid value '' for '--kind <KIND>'"},
      {"agents --kind vector summary", ErrorKind::ArgumentConflict,
       "the subcommand 'summary' cannot be used with '--kind <KIND>'"},
      {"agents summary --sort x", ErrorKind::UnknownArgument, "unexpected argument '--sort' found"},
      {"enroll alloy --token t", ErrorKind::InvalidValue, "invalid value 'alloy' for '<AGENT>'"},
      {"enroll vector", ErrorKind::MissingRequiredArgument, "the following required arguments were not provided:"},
      {"enroll vector --token t --cert c", ErrorKind::MissingRequiredArgument,
       "the following required arguments were not provided:"},
      {"run", ErrorKind::MissingRequiredArgument, "the following required arguments were not provided:"},
      {"run x --test y", ErrorKind::ArgumentConflict, "the argument '--test <PATTERN>' cannot be used with '<NAME>'"},
      {"run x --files --revision 3", ErrorKind::ArgumentConflict,
       "the argument '--revision <REVISION>' cannot be used with '--files'"},
      {"run x --cancel-on-timeout", ErrorKind::MissingRequiredArgument,
       "the following required arguments were not provided:"},
      {"run x --retries 3", ErrorKind::ValueValidation,
       "invalid value '3' for '--retries <RETRIES>': 3 is not in 0..=2"},
      {"run x --retries=-1", ErrorKind::ValueValidation,
       "invalid value '-1' for '--retries <RETRIES>': -1 is not in 0..=2"},
      {"run x --max-uses -1", ErrorKind::InvalidValue,
       "a value is required for '--max-uses <MAX_USES>' but none was supplied"},
      {"run x --revision -3", ErrorKind::InvalidValue,
       "a value is required for '--revision <REVISION>' but none was supplied"},
      {"run x --max-uses 1.5", ErrorKind::ValueValidation,
       "invalid value '1.5' for '--max-uses <MAX_USES>': invalid digit found in string"},
      {"run x --max-uses 9223372036854775808", ErrorKind::ValueValidation,
       "invalid value '9223372036854775808' for '--max-uses <MAX_USES>': number too large to fit in target type"},
      {"run x --max-uses=-9223372036854775809", ErrorKind::ValueValidation,
       "invalid value '-9223372036854775809' for '--max-uses <MAX_USES>': number too small to fit in target type"},
      {"run x --max-uses=", ErrorKind::ValueValidation,
       "invalid value '' for '--max-uses <MAX_USES>': cannot parse integer from empty string"},
      {"parse --parser json", ErrorKind::MissingRequiredArgument,
       "the following required arguments were not provided:"},
      {"parse --parser json -a", ErrorKind::UnknownArgument, "unexpected argument '-a' found"},
      {"help nope", ErrorKind::InvalidSubcommand, "unrecognized subcommand 'nope'"},
  };
  // Unlike the accepted loop, a parse that wrongly succeeds stops the test here.
  for (const Refused& c : cases) {
    Result<Matches> r = parse(c.line);
    ASSERT_FALSE(r.ok()) << c.line;
    const ArgsError& e = failure(r);
    EXPECT_EQ(e.kind, c.kind) << c.line << "\n" << e.text;
    // Compares only up to the first newline. When the text has none, `find` gives npos and
    // `substr` keeps the whole string.
    EXPECT_EQ(e.text.substr(0, e.text.find('\n')), std::string("error: ") + c.message) << c.line;
    EXPECT_EQ(e.exit_code(), 2) << c.line;
  }
}

// Pins the full layout: the error line, each missing argument indented two spaces, a blank line,
// the usage line for the failing subcommand, a blank line, and the pointer to --help.
TEST(ArgsParse, ErrorTextHasUsageAndPointerToHelp) {
  Result<Matches> r = parse("enroll vector --token t --cert c");
  EXPECT_EQ(failure(r).text,
            "error: the following required arguments were not provided:\n"
            "  --key <KEY>\n"
            "\n"
            "Usage: tool enroll [OPTIONS] --token <TOKEN> <AGENT>\n"
            "\n"
            "For more information, try '--help'.\n");
  // Every missing argument is named in one message.
  EXPECT_TRUE(failure(parse("parse")).text.starts_with(
      "error: the following required arguments were not provided:\n"
      "  --parser <PARSER>\n"
      "  <SAMPLES>...\n\n"));
  // Only `<NAME>` is listed for "run": arguments that are not required, such as "--test", do not
  // appear.
  EXPECT_TRUE(failure(parse("run")).text.starts_with(
      "error: the following required arguments were not provided:\n  <NAME>\n\n"));
  // An invalid choice lists the accepted values on an indented line.
  EXPECT_NE(failure(parse("status -o JSON")).text.find("\n  [possible values: table, json]\n"), std::string::npos);
  // A separate negative-looking word is refused with a hint to attach it with "=", matching the
  // accepted "--max-uses=-1" case.
  EXPECT_NE(failure(parse("run x --max-uses -1")).text.find("tip: to pass '-1' as the value, use '--max-uses=-1'"),
            std::string::npos);
  // For a value that looks like an option after positionals are possible, the hint points to "--"
  // instead.
  EXPECT_NE(failure(parse("parse --parser j -a")).text.find("tip: to pass '-a' as a value, use '-- -a'"),
            std::string::npos);
}

// Help and version come back as errors of request kinds, not as successes. Their text is checked
// only by its start.
TEST(ArgsParse, HelpAndVersionAreRequests) {
  struct Case {
    const char* line;
    ErrorKind kind;
    const char* starts;
  };
  // "agent show -h --nope" shows help even though an unknown argument follows. An empty line, or a
  // group with no subcommand, shows that group's help under a distinct kind.
  const Case cases[] = {
      {"--version", ErrorKind::DisplayVersion, "tool 1.2.3\n"},
      {"-V", ErrorKind::DisplayVersion, "tool 1.2.3\n"},
      {"--help", ErrorKind::DisplayHelp, "A tool for tests\n\nUsage: tool [OPTIONS] <COMMAND>\n"},
      {"-h", ErrorKind::DisplayHelp, "A tool for tests\n\nUsage: tool [OPTIONS] <COMMAND>\n"},
      {"help", ErrorKind::DisplayHelp, "A tool for tests\n\nUsage: tool [OPTIONS] <COMMAND>\n"},
      {"help agent", ErrorKind::DisplayHelp, "One agent\n\nUsage: tool agent [OPTIONS] <COMMAND>\n"},
      {"agent help", ErrorKind::DisplayHelp, "One agent\n\nUsage: tool agent [OPTIONS] <COMMAND>\n"},
      {"help agent show", ErrorKind::DisplayHelp, "Show an agent\n\nUsage: tool agent show [OPTIONS] <HOST>\n"},
      {"agent show --help", ErrorKind::DisplayHelp, "Show an agent\n\nUsage: tool agent show [OPTIONS] <HOST>\n"},
      {"agent show -h --nope", ErrorKind::DisplayHelp, "Show an agent\n"},
      {"", ErrorKind::DisplayHelpOnMissingArgumentOrSubcommand, "A tool for tests\n\nUsage: tool [OPTIONS] <COMMAND>\n"},
      {"agent", ErrorKind::DisplayHelpOnMissingArgumentOrSubcommand, "One agent\n"},
      {"agent diagnostics", ErrorKind::DisplayHelpOnMissingArgumentOrSubcommand, "Bundles\n"},
      {"-o json agent", ErrorKind::DisplayHelpOnMissingArgumentOrSubcommand, "One agent\n"},
  };
  for (const Case& c : cases) {
    Result<Matches> r = parse(c.line);
    const ArgsError& e = failure(r);
    EXPECT_EQ(e.kind, c.kind) << c.line << "\n" << e.text;
    EXPECT_TRUE(e.text.starts_with(c.starts)) << c.line << "\n" << e.text;
    // Explicit requests exit 0. Help shown because nothing was given exits 2, the same as other
    // failures.
    EXPECT_EQ(e.exit_code(), c.kind == ErrorKind::DisplayHelpOnMissingArgumentOrSubcommand ? 2 : 0) << c.line;
  }
}

// A global given at an inner level is visible at both the top and the innermost level with the
// same value. A global given at the top ("--no-wait") is visible inside.
TEST(ArgsParse, GlobalsReachEveryLevelWithTheInnermostValue) {
  Result<Matches> r = parse("--no-wait agent -o json show h");
  ASSERT_TRUE(r.ok()) << failure(r).text;
  const Matches& top = *r;
  // Takes two subcommand levels deep ("agent", then "show") without null checks; the `ASSERT_TRUE`
  // above ensures the parse succeeded.
  const Matches& show = top.subcommand()->matches.subcommand()->matches;
  for (const Matches* m : {&top, &show}) {
    EXPECT_EQ(m->required<std::string>("output").value(), "json");
    EXPECT_TRUE(m->flag("no_wait"));
    EXPECT_EQ(m->source("output"), ValueSource::CommandLine);
  }
  Result<Matches> plain = parse("status");
  // Default marks a value from the grammar's default; None marks an argument with neither a value
  // nor a default.
  EXPECT_EQ(plain->source("output"), ValueSource::Default);
  EXPECT_EQ(plain->source("context"), ValueSource::None);
}

// The variables are set only while `test_grammar()` runs and are unset before any parse. The
// values found later therefore prove the grammar captured them when it was built.
TEST(ArgsParse, EnvironmentIsReadWhenTheDefinitionIsBuilt) {
  test::set_env("QM_ARGS_TEST_CONTEXT", "staging");
  test::set_env("QM_ARGS_TEST_TOKEN", "qme_secret");
  // Set but empty, to check that an empty variable gives no value.
  test::set_env("QM_ARGS_TEST_URL", "");
  Command grammar = testing::test_grammar();
  test::unset_env("QM_ARGS_TEST_CONTEXT");
  test::unset_env("QM_ARGS_TEST_TOKEN");
  test::unset_env("QM_ARGS_TEST_URL");

  // Each parse below uses its own copy of the built grammar, all taken after the variables were
  // unset.
  Command g1 = grammar;
  Result<Matches> r = g1.parse(words("enroll vector"));
  ASSERT_TRUE(r.ok()) << failure(r).text;
  const Matches& enroll = r->subcommand()->matches;
  EXPECT_EQ(enroll.required<std::string>("token").value(), "qme_secret");
  EXPECT_EQ(enroll.source("token"), ValueSource::Env);
  // "url" stays absent even though its variable was set, because the variable was empty.
  EXPECT_FALSE(enroll.contains("url")) << "an empty variable counts as unset";
  EXPECT_EQ(r->optional<std::string>("context"), "staging");

  Command g2 = grammar;
  // Values on the command line take precedence over the captured variables, for both a subcommand
  // option and a global.
  Result<Matches> given = g2.parse(words("--context prod enroll vector --token mine"));
  ASSERT_TRUE(given.ok());
  EXPECT_EQ(given->subcommand()->matches.optional<std::string>("token"), "mine");
  EXPECT_EQ(given->optional<std::string>("context"), "prod");

  // Help shows the variable's value unless the argument hides it; nothing
  // given still shows the help page although the variable gives a value.
  Command g3 = grammar;
  // "token" shows only the variable name and never its value. "context" shows name=value. The
  // empty "url" variable still shows with a trailing "=".
  std::string help = failure(g3.parse(words("enroll --help"))).text;
  EXPECT_NE(help.find("[env: QM_ARGS_TEST_TOKEN]"), std::string::npos) << help;
  EXPECT_EQ(help.find("qme_secret"), std::string::npos) << help;
  EXPECT_NE(help.find("[env: QM_ARGS_TEST_CONTEXT=staging]"), std::string::npos) << help;
  EXPECT_NE(help.find("[env: QM_ARGS_TEST_URL=]"), std::string::npos) << help;
  Command g4 = grammar;
  // Even with variables supplying values, an empty line still asks for help with the
  // help-on-missing kind.
  EXPECT_EQ(failure(g4.parse(words(""))).kind, ErrorKind::DisplayHelpOnMissingArgumentOrSubcommand);
}

// Raw bytes are built by hand because `words` cannot express them.
TEST(ArgsParse, TextArgumentsMustBeUtf8) {
  std::vector<std::string> bad = {"tool", "login", "--server", "a\xff"};
  // "--server" takes text, so an invalid byte is refused with kind InvalidUtf8.
  EXPECT_EQ(failure(testing::test_grammar().parse(bad)).kind, ErrorKind::InvalidUtf8);
  std::vector<std::string> path = {"tool", "login", "--server", "a", "--ca-cert", "c\xff"};
  // "--ca-cert" accepts the same kind of byte and returns it unchanged.
  Result<Matches> ok = testing::test_grammar().parse(path);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->subcommand()->matches.optional<std::string>("ca_cert"), "c\xff");
  std::vector<std::string> choice = {"tool", "-o", "j\xffson", "status"};
  // For a choice argument, the invalid byte fails the choice check instead. The message shows the
  // value with that byte replaced, not raw.
  EXPECT_TRUE(failure(testing::test_grammar().parse(choice))
                  .text.starts_with("error: invalid value 'j\xef\xbf\xbdson' for '--output <OUTPUT>'\n"));
}

// Local enum whose values must line up with the "output" choices for `required<Format>` to
// succeed.
enum class Format { Table, Json };

// Typed getters convert stored values: the "json" choice to `Format::Json`, "12" to int64, "2" to
// uint8.
TEST(ArgsParse, TypedAccess) {
  Result<Matches> r = parse("-o json run x --revision 12 --retries 2");
  ASSERT_TRUE(r.ok()) << failure(r).text;
  EXPECT_EQ(r->required<Format>("output").value(), Format::Json);
  const Matches& run = r->subcommand()->matches;
  EXPECT_EQ(run.optional<int64_t>("revision"), 12);
  EXPECT_EQ(run.optional<uint8_t>("retries"), 2);
  // An absent optional argument gives nullopt, and an absent list gives an empty vector.
  EXPECT_EQ(run.optional<int64_t>("to"), std::nullopt);
  EXPECT_EQ(run.list<std::filesystem::path>("tests").size(), 0u);

  // An id the grammar does not know fails `required` with MissingRequiredArgument and the singular
  // message naming the id.
  Result<std::string> missing = run.required<std::string>("nope");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().find<ArgsError>()->text, "error: the following required argument was not provided: nope\n");
  EXPECT_EQ(missing.error().find<ArgsError>()->kind, ErrorKind::MissingRequiredArgument);
  // A leaf command has no subcommand, so `required_subcommand` fails.
  Result<const SubcommandMatch*> none = run.required_subcommand();
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(), "a subcommand is required but one was not provided");
  EXPECT_EQ(invalid_subcommand_error("x").message(), "the subcommand 'x' wasn't recognized");
}

// The shape command groups give their from_matches.
enum class Kind { Telegraf, Vector };
// Record built for "agent show": the required host and the optional kind.
struct ShowArgs {
  std::string host;
  std::optional<Kind> kind;
};
using AgentCmd = std::variant<ShowArgs, std::vector<std::string>>;

// Dispatches on the subcommand name to fill one alternative of `AgentCmd`. `TRY` unwraps each
// `Result` it wraps. Names other than "show" and "approve" fall through to
// `invalid_subcommand_error`.
Result<AgentCmd> agent_from_matches(const Matches& m) {
  const SubcommandMatch* sub = TRY(m.required_subcommand());
  if (sub->name == "show") {
    ShowArgs a;
    a.host = TRY(sub->matches.required<std::string>("host"));
    // `optional<Kind>` gives nullopt when "--kind" was not given, so the record keeps that
    // distinction.
    a.kind = sub->matches.optional<Kind>("kind");
    return AgentCmd{a};
  }
  // "approve" maps to the list of labels, which is the second alternative of the variant.
  if (sub->name == "approve") return AgentCmd{sub->matches.list<std::string>("labels")};
  // The error converts to a failed `Result<AgentCmd>`. The test below sees it as an `ArgsError`
  // with exit code 2 for the "config" subcommand.
  return invalid_subcommand_error(sub->name);
}

// Exercises every branch of `agent_from_matches`: show, approve, and a name it does not handle.
TEST(ArgsParse, FromMatchesBuildsRecords) {
  Result<Matches> show = parse("agent show h --kind vector");
  Result<AgentCmd> cmd = agent_from_matches(show->subcommand()->matches);
  ASSERT_TRUE(cmd.ok());
  EXPECT_EQ(std::get<ShowArgs>(*cmd).kind, Kind::Vector);
  Result<Matches> approve = parse("agent approve h a=1");
  EXPECT_EQ(std::get<1>(agent_from_matches(approve->subcommand()->matches).value()),
            std::vector<std::string>{"a=1"});
  Result<Matches> config = parse("agent config h");
  Result<AgentCmd> refused = agent_from_matches(config->subcommand()->matches);
  ASSERT_FALSE(refused.ok());
  // The message wording comes from `invalid_subcommand_error`, not from the parser, which would
  // have accepted "config".
  EXPECT_EQ(refused.error().find<ArgsError>()->text, "error: the subcommand 'config' wasn't recognized\n");
  EXPECT_EQ(refused.error().find<ArgsError>()->exit_code(), 2);
}

}  // namespace
}  // namespace qm::args
