// Our command-line parser: a tree of commands built at run time, parsed in
// one pass, with help pages, usage lines and typed access to the result.
//
// An argument record plugs in with two functions:
//
//   Command& define(Command& c) {
//     c.option("server").required().help("Server URL");
//     c.option("kind").values(kAgentKindNames);
//     c.positional("paths").repeatable();
//     return c;
//   }
//   Result<Args> from_matches(const Matches& m) {
//     Args a;
//     a.server = TRY(m.required<std::string>("server"));
//     a.kind = m.optional<AgentKind>("kind");  // a value set read as its enum
//     a.paths = m.list<std::filesystem::path>("paths");
//     return a;
//   }
//
// and a subcommand choice with c.group("name", "about") in define and
// m.required_subcommand() in from_matches.
//
// Every failure, requested help and version included, is an Error carrying
// an ArgsError: its kind tells the caller where the text goes and which exit
// code follows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.h"
#include "base/os/path.h"

namespace qm::args {

// What an occurrence of an argument does.
enum class Action : uint8_t {
  Set,      // stores one value; the argument may be given once
  Append,   // adds its values; may be given any number of times
  SetTrue,  // a flag: true when given, once at most
  Count,    // counts its occurrences
  Help,     // prints the help page
  Version,  // prints the version
};

// How a value's text is checked and kept.
enum class ValueKind : uint8_t {
  Text,     // valid UTF-8, kept as is
  Path,     // any bytes but not empty
  Integer,  // a decimal integer within a range
  Choice,   // one of a fixed list of names, exact and case-sensitive
};

// Where a matched argument's values came from.
enum class ValueSource : uint8_t { None, Default, Env, CommandLine };

// How an argument depends on another one.
enum class Relation : uint8_t {
  Requires,        // given, it needs the other
  ConflictsWith,   // the two exclude each other
  RequiredUnless,  // it is required unless the other is present
};

struct ArgRelation {
  Relation kind;
  std::string id;
};

// An environment variable standing in for an absent argument, read once.
struct EnvFallback {
  std::string name;
  std::optional<std::string> value;  // unset or empty: none
  bool hide_value = false;
};

// Bounds of the number of values one occurrence takes.
struct ValueCount {
  size_t min = 1;
  size_t max = 1;  // kUnbounded for open lists
};
inline constexpr size_t kUnbounded = std::numeric_limits<size_t>::max();

class Arg {
 public:
  // Command::option, flag, counter and positional create arguments and
  // derive their names from the id.
  Arg(std::string id, Action action, bool positional);

  Arg& long_name(std::string name);
  Arg& short_name(char c);
  Arg& value_name(std::string name);
  Arg& help(std::string text);
  Arg& required(bool on = true);
  // Still required unless the argument `id` is present.
  Arg& required_unless(std::string id) { return relate(Relation::RequiredUnless, std::move(id)); }
  Arg& requires_arg(std::string id) { return relate(Relation::Requires, std::move(id)); }
  Arg& conflicts_with(std::string id) { return relate(Relation::ConflictsWith, std::move(id)); }
  Arg& relate(Relation kind, std::string id);
  // An option may be given any number of times; a positional takes every
  // remaining positional word (one or more when given).
  Arg& repeatable();
  Arg& default_value(std::string text);
  // The variable is read now, when the definition is built; an empty value
  // counts as unset. Help shows [env: NAME=value].
  Arg& env(std::string name);
  // Help names the variable but never shows its value.
  Arg& hide_env_values();
  // Accepted before and after any subcommand and listed in every help page;
  // the innermost occurrence wins.
  Arg& global();
  Arg& hidden();
  Arg& values(std::span<const std::string_view> names);
  Arg& values(std::initializer_list<std::string_view> names) {
    return values(std::span<const std::string_view>(names.begin(), names.size()));
  }
  template <class T>
  Arg& integer(T lo = std::numeric_limits<T>::min(), T hi = std::numeric_limits<T>::max()) {
    static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                  (std::is_signed_v<T> || sizeof(T) < 8));
    return integer_range(static_cast<int64_t>(lo), static_cast<int64_t>(hi));
  }
  Arg& path();
  // Each value is split at `c` ("--kind a,b --kind c" gives three values).
  Arg& delimiter(char c);
  // A value may begin with '-' ("--sort -last_seen_at").
  Arg& allow_hyphen_values();
  // A value may be a negative number ("--to -5").
  Arg& allow_negative_numbers();
  // An option takes from `min` to `max` values per occurrence: the words
  // after it, greedily, up to the first that looks like an option or "--"
  // ("--as ops security --as audit" gives three values when repeatable).
  // A value joined with "=" is the occurrence's only one.
  Arg& num_args(size_t min, size_t max);

  const std::string& id() const { return id_; }
  const std::string& long_name() const { return long_; }  // empty when none
  char short_name() const { return short_; }               // 0 when none
  const std::string& value_name() const { return value_name_; }
  const std::string& help() const { return help_; }
  Action action() const { return action_; }
  ValueKind value_kind() const { return kind_; }
  ValueCount num_args() const;
  bool is_positional() const { return positional_; }
  bool is_required() const { return required_; }
  bool is_global() const { return global_; }
  bool is_hidden() const { return hidden_; }
  bool takes_value() const { return action_ == Action::Set || action_ == Action::Append; }
  int64_t min_value() const { return min_; }
  int64_t max_value() const { return max_; }
  const std::vector<std::string>& possible_values() const { return values_; }
  const std::vector<std::string>& default_values() const { return defaults_; }
  // The environment fallback, or null.
  const EnvFallback* env() const { return env_.get(); }
  char value_delimiter() const { return delimiter_; }
  bool allows_hyphen_values() const { return allow_hyphen_; }
  bool allows_negative_numbers() const { return allow_negative_; }
  const std::vector<ArgRelation>& relations() const { return relations_; }
  bool relates(Relation kind, std::string_view id) const;
  bool has_relation(Relation kind) const;

  // "--output <OUTPUT>", "--no-wait", "<HOST>", "<FILES>...": the form used
  // in messages and usage lines.
  std::string display() const;

 private:
  // The long name (id with dashes) of an option, the value name (id in
  // upper case) of an argument that takes values.
  Arg& derive_names();
  Arg& integer_range(int64_t lo, int64_t hi);
  friend class Command;
  friend class Parser;

  std::string id_;
  std::string long_;
  std::string value_name_;
  std::string help_;
  std::shared_ptr<const EnvFallback> env_;  // shared by copies, never changed in place
  std::vector<std::string> values_;
  std::vector<std::string> defaults_;
  std::vector<ArgRelation> relations_;
  int64_t min_ = 0;
  int64_t max_ = 0;
  Action action_;
  ValueKind kind_ = ValueKind::Text;
  char short_ = 0;
  char delimiter_ = 0;
  bool positional_;
  bool required_ = false;
  bool global_ = false;
  bool hidden_ = false;
  bool allow_hyphen_ = false;
  bool allow_negative_ = false;
  bool propagated_ = false;  // a copy of an ancestor's global argument
  ValueCount count_;
};

// A named set of arguments. Unless `multiple`, at most one member may be
// given; when `required`, at least one must be.
class ArgGroup {
 public:
  explicit ArgGroup(std::string id) : id_(std::move(id)) {}
  ArgGroup& args(std::initializer_list<std::string_view> ids);
  ArgGroup& multiple(bool on = true) { multiple_ = on; return *this; }
  ArgGroup& required(bool on = true) { required_ = on; return *this; }

  const std::string& id() const { return id_; }
  const std::vector<std::string>& members() const { return members_; }
  bool is_multiple() const { return multiple_; }
  bool is_required() const { return required_; }
  bool contains(std::string_view id) const;

 private:
  std::string id_;
  std::vector<std::string> members_;
  bool multiple_ = false;
  bool required_ = false;
};

class Matches;

// Failures for from_matches when a parse result disagrees with the grammar.
Error missing_subcommand_error();
Error invalid_subcommand_error(std::string_view name);
Error missing_argument_error(std::string_view id);

class Command {
 public:
  explicit Command(std::string name);

  Command& about(std::string text);
  // Adds -V/--version to this command (meant for the top level only).
  Command& version(std::string text);
  Command& subcommand_required(bool on = true);
  // Given no argument at all, the help page is shown as a parse failure.
  Command& arg_required_else_help(bool on = true);
  // The command's own arguments may not be combined with a subcommand.
  Command& args_conflicts_with_subcommands(bool on = true);

  // Adders return a reference into this command, stable while it lives.
  // option: --id-with-dashes <ID>, one value per occurrence.
  // flag: --id-with-dashes, true when given. counter: the times given.
  // positional: <ID>, filled by position.
  Arg& option(std::string id) { return args_.emplace_back(std::move(id), Action::Set, false).derive_names(); }
  Arg& flag(std::string id) { return args_.emplace_back(std::move(id), Action::SetTrue, false).derive_names(); }
  Arg& counter(std::string id) { return args_.emplace_back(std::move(id), Action::Count, false).derive_names(); }
  Arg& positional(std::string id) { return args_.emplace_back(std::move(id), Action::Set, true).derive_names(); }
  Arg& arg(Arg a);
  ArgGroup& arg_group(std::string id);
  Command& subcommand(std::string name, std::string about = {});
  Command& subcommand(Command c);
  // A command group: its subcommand is required, and given nothing its help
  // page is shown as a parse failure.
  Command& group(std::string name, std::string about);

  const std::string& name() const { return name_; }
  const std::string& about() const { return about_; }
  const std::string& version() const { return version_; }
  // The command's path from the top ("quillctl agent show") once built.
  const std::string& bin_name() const { return bin_name_; }
  bool is_subcommand_required() const { return subcommand_required_; }
  bool is_arg_required_else_help() const { return else_help_; }
  bool is_args_conflicts_with_subcommands() const { return args_conflict_subcommands_; }
  // The generated `help` subcommand.
  bool is_help_command() const { return help_command_; }
  const std::deque<Arg>& args() const { return args_; }
  const std::list<Command>& subcommands() const { return subcommands_; }
  const std::vector<ArgGroup>& groups() const { return groups_; }
  const Arg* find_arg(std::string_view id) const;
  const Command* find_subcommand(std::string_view name) const;

  // Completes the whole tree the way parsing does for the commands it walks:
  // global arguments copied into every subcommand, -h/--help everywhere,
  // -V/--version at the top, a `help` subcommand beside other subcommands,
  // and the command paths. Introspection wants this first.
  void build();
  // Finds definition mistakes (duplicate names, unknown ids in relations,
  // defaults that their own value check refuses); builds first.
  Status check();

  // "Usage: quillctl agent show [OPTIONS] <HOST>" (two lines when the
  // arguments conflict with subcommands); no line feed at the end.
  std::string usage() const;
  std::string help_text() const;

  // Parses argv; argv[0] is the program's own name and is skipped. Builds
  // the commands on the path it walks.
  Result<Matches> parse(std::span<const std::string> argv);

 private:
  void build_one(const Command* parent);
  Status check_one() const;
  friend class Parser;

  std::string name_;
  std::string about_;
  std::string version_;
  std::string bin_name_;
  std::deque<Arg> args_;
  std::list<Command> subcommands_;  // a list: Command is incomplete here
  std::vector<ArgGroup> groups_;
  bool subcommand_required_ = false;
  bool else_help_ = false;
  bool args_conflict_subcommands_ = false;
  bool help_command_ = false;
  bool built_ = false;
};

// One parsed value: its text, and the number or the index in the list of
// names for integer and choice arguments.
struct MatchedValue {
  std::string text;
  int64_t number = 0;
  int index = -1;
};

struct MatchedArg {
  std::string id;
  ValueSource source = ValueSource::None;
  std::vector<MatchedValue> values;
  uint32_t occurrences = 0;
  size_t first_word = 0;  // position of its first occurrence on the line
};

struct SubcommandMatch;

// The parse result of one command; the chosen subcommand's result hangs
// below it. Global arguments appear at every level with the innermost value.
class Matches {
 public:
  Matches();
  Matches(Matches&&) noexcept;
  Matches& operator=(Matches&&) noexcept;
  ~Matches();

  ValueSource source(std::string_view id) const;
  // Present with at least one value, from any source.
  bool contains(std::string_view id) const;
  const MatchedArg* find(std::string_view id) const;

  template <class T>
  std::optional<T> optional(std::string_view id) const {
    const MatchedArg* a = find(id);
    if (!a || a->values.empty()) return std::nullopt;
    return value_as<T>(a->values.front());
  }
  template <class T>
  Result<T> required(std::string_view id) const {
    const MatchedArg* a = find(id);
    if (!a || a->values.empty()) return missing_argument_error(id);
    return value_as<T>(a->values.front());
  }
  template <class T>
  std::vector<T> list(std::string_view id) const {
    std::vector<T> out;
    if (const MatchedArg* a = find(id)) {
      out.reserve(a->values.size());
      for (const MatchedValue& v : a->values) out.push_back(value_as<T>(v));
    }
    return out;
  }
  // A flag's value; false when absent.
  bool flag(std::string_view id) const { return optional<bool>(id).value_or(false); }

  const SubcommandMatch* subcommand() const { return sub_.get(); }
  // The chosen subcommand, or the missing-subcommand failure.
  Result<const SubcommandMatch*> required_subcommand() const;

  template <class T>
  static T value_as(const MatchedValue& v) {
    if constexpr (std::is_same_v<T, std::string>) return v.text;
    else if constexpr (std::is_same_v<T, std::filesystem::path>) return path_from_utf8(v.text);
    else if constexpr (std::is_same_v<T, bool>) return v.number != 0;
    else if constexpr (std::is_enum_v<T>) return static_cast<T>(v.index);
    else {
      static_assert(std::is_integral_v<T>, "unsupported argument type");
      return static_cast<T>(v.number);
    }
  }

 private:
  friend class Parser;

  std::vector<MatchedArg> args_;
  std::unique_ptr<SubcommandMatch> sub_;
};

struct SubcommandMatch {
  std::string name;
  Matches matches;
};

enum class ErrorKind : uint8_t {
  DisplayHelp,     // -h, --help or the help subcommand
  DisplayVersion,  // -V, --version
  // The help page, shown because a command that needs arguments got none.
  DisplayHelpOnMissingArgumentOrSubcommand,
  UnknownArgument,
  InvalidSubcommand,
  MissingSubcommand,
  MissingRequiredArgument,
  InvalidValue,
  ValueValidation,
  TooManyValues,
  ArgumentConflict,
  InvalidUtf8,
};

// The payload of every parse failure.
struct ArgsError {
  ErrorKind kind;
  // The whole text to print, colourless, ending with a line feed: the help
  // page, the version line, or "error: ..." with the usage.
  std::string text;

  // Requested help and version go to standard output with exit code 0;
  // everything else to standard error with exit code 2.
  bool is_request() const { return kind == ErrorKind::DisplayHelp || kind == ErrorKind::DisplayVersion; }
  int exit_code() const { return is_request() ? 0 : 2; }
};

}  // namespace qm::args
