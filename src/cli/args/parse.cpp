// The parser: one pass over the words, descending into subcommands as their
// names appear, then defaults, environment values and the checks between
// arguments, level by level from the top.
#include <algorithm>
#include <cstdlib>

#include "base/text.h"
#include "cli/args/args.h"
#include "cli/args/internal.h"

namespace qm::args {

namespace {

// True for an optional sign, then digits with at most one dot and at least one digit: "-5", "+1.5"
// and "3." pass; "-", "-." and "1.2.3" do not.
bool is_number(std::string_view w) {
  if (!w.empty() && (w[0] == '-' || w[0] == '+')) w.remove_prefix(1);
  if (w.empty()) return false;
  bool digits = false, dot = false;
  for (char c : w) {
    if (c >= '0' && c <= '9') digits = true;
    else if (c == '.' && !dot) dot = true;
    else return false;
  }
  return digits;
}

// Accumulates the magnitude in 64 bits with an overflow check before each step, so out-of-range
// text is refused instead of wrapping; the argument's own bounds are applied afterwards.
std::optional<Failure> parse_integer(const Arg& a, std::string_view text, MatchedValue& out) {
  auto refuse = [&](std::string reason) {
    return Failure{ErrorKind::ValueValidation,
                   "invalid value '" + shown(text) + "' for '" + a.display() + "': " + reason, {}};
  };
  std::string_view s = text;
  if (s.empty()) return refuse("cannot parse integer from empty string");
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return refuse("invalid digit found in string");
  // Magnitudes up to 2^63 fit; the sign decides which end is allowed.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  uint64_t magnitude = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return refuse("invalid digit found in string");
    uint64_t digit = static_cast<uint64_t>(c - '0');
    // magnitude*10 + digit exceeds limit exactly when magnitude > (limit - digit) / 10. For a
    // positive number the limit is 9223372036854775807: magnitude 922337203685477580 with digit 8
    // is refused, with digit 7 accepted.
    if (magnitude > (limit - digit) / 10)
      return refuse(negative ? "number too small to fit in target type" : "number too large to fit in target type");
    magnitude = magnitude * 10 + digit;
  }
  // Unsigned negation wraps, so a magnitude of 2^63 becomes the smallest int64_t without a signed
  // overflow.
  int64_t value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  // Bounds come from the argument: with 1..2 the text "3" gives "3 is not in 1..=2".
  if (value < a.min_value() || value > a.max_value())
    return refuse(std::to_string(value) + " is not in " + std::to_string(a.min_value()) + "..=" +
                  std::to_string(a.max_value()));
  // The original text, sign included, is kept beside the number.
  out.text = std::string(text);
  out.number = value;
  return std::nullopt;
}

std::string possible_values_line(const Arg& a) {
  // The list starts on its own indented line below the message.
  std::string out = "\n  [possible values: ";
  for (size_t i = 0; i < a.possible_values().size(); ++i) {
    if (i) out += ", ";
    out += a.possible_values()[i];
  }
  return out + "]";
}

// Also used for an empty Path value, so an empty path reads as no value at all.
Failure value_required(const Arg& a) {
  std::string message = "a value is required for '" + a.display() + "' but none was supplied";
  if (a.value_kind() == ValueKind::Choice) message += possible_values_line(a);
  return {ErrorKind::InvalidValue, std::move(message), {}};
}

}  // namespace

std::optional<Failure> parse_value(const Arg& a, std::string_view text, MatchedValue& out) {
  switch (a.value_kind()) {
    case ValueKind::Text:
      // Only Text values are checked for UTF-8 here.
      if (!is_valid_utf8(text))
        return Failure{ErrorKind::InvalidUtf8, "invalid UTF-8 was detected in one or more arguments", {}};
      break;
    case ValueKind::Path:
      if (text.empty()) return value_required(a);
      break;
    case ValueKind::Choice: {
      const auto& names = a.possible_values();
      // Choices match exactly, case included; the index of the match is stored.
      auto it = std::find(names.begin(), names.end(), text);
      if (it == names.end())
        return Failure{ErrorKind::InvalidValue,
                       "invalid value '" + shown(text) + "' for '" + a.display() + "'" + possible_values_line(a),
                       {}};
      out.index = static_cast<int>(it - names.begin());
      break;
    }
    case ValueKind::Integer:
      // Returns directly: parse_integer sets text and number itself.
      return parse_integer(a, text, out);
  }
  out.text = std::string(text);
  return std::nullopt;
}

// Single-use parser for one argv. levels_ is the stack of commands entered so far, each writing
// into its own Matches; words_ and pos_ are the cursor over the words after the program name;
// trailing_ is set once "--" is read.
class Parser {
 public:
  explicit Parser(Command& root) : root_(root) {}

  Result<Matches> run(std::span<const std::string> argv) {
    Matches top;
    // The root is built before the first lookup; subcommands are built as they are entered.
    root_.build_one(nullptr);
    push_level(&root_, &top);
    // The first word is the program name and is skipped; an empty argv parses as no words.
    words_ = argv.empty() ? argv : argv.subspan(1);
    while (pos_ < words_.size()) {
      std::string_view w = words_[pos_++];
      Level& l = levels_.back();
      // Only the first "--" switches modes; after it every word, a later "--" included, is plain.
      // It still counts as a word for the else_help check.
      if (!trailing_ && w == "--") {
        trailing_ = true;
        l.any_word = true;
      } else if (!trailing_ && w.size() > 2 && w.starts_with("--")) {
        TRY(long_option(w));
      } else if (!trailing_ && w.size() > 1 && w[0] == '-' && !next_positional_accepts(l, w)) {
        TRY(short_options(w));
      } else {
        TRY(plain_word(w));
      }
    }
    // Levels are checked top down and the first failure wins; every level but the last has a
    // subcommand below it.
    for (size_t k = 0; k < levels_.size(); ++k) TRY(validate(levels_[k], k + 1 < levels_.size()));
    // Globals are copied only after every level has its defaults and environment values.
    propagate_globals();
    return top;
  }

 private:
  struct Level {
    Command* cmd;
    Matches* m;
    std::vector<int> slot;                 // per argument: its entry in m, or -1
    std::vector<size_t> positionals;       // argument indexes, in order
    // Position in positionals of the one that takes the next plain word.
    size_t next_positional = 0;
    // Set once a plain word filled a positional; from then on no word names a subcommand.
    bool took_positional = false;
    bool any_word = false;                 // a word of the line was read at this level
    const Arg* own_arg = nullptr;          // the first non-global argument given here
  };

  void push_level(Command* c, Matches* m) {
    Level l{c, m, std::vector<int>(c->args_.size(), -1), {}, 0, false, false, nullptr};
    for (size_t i = 0; i < c->args_.size(); ++i)
      if (c->args_[i].positional_) l.positionals.push_back(i);
    levels_.push_back(std::move(l));
  }

  // Creates the MatchedArg on first touch with source None, so Matches lists arguments in the
  // order they were first touched.
  static MatchedArg& entry(Level& l, size_t i) {
    if (l.slot[i] < 0) {
      l.slot[i] = static_cast<int>(l.m->args_.size());
      l.m->args_.push_back(MatchedArg{l.cmd->args_[i].id_, ValueSource::None, {}, 0, 0});
    }
    return l.m->args_[static_cast<size_t>(l.slot[i])];
  }

  // Only command-line and environment values count; defaults neither satisfy requirements nor
  // conflict.
  static bool present(const Level& l, size_t i) {
    if (l.slot[i] < 0) return false;
    ValueSource s = l.m->args_[static_cast<size_t>(l.slot[i])].source;
    return s == ValueSource::CommandLine || s == ValueSource::Env;
  }

  static int index_of(const Command& c, std::string_view id) {
    for (size_t i = 0; i < c.args_.size(); ++i)
      if (c.args_[i].id_ == id) return static_cast<int>(i);
    return -1;
  }

  bool next_positional_accepts(const Level& l, std::string_view w) const {
    if (l.next_positional >= l.positionals.size()) return false;
    const Arg& p = l.cmd->args_[l.positionals[l.next_positional]];
    return p.allow_hyphen_ || (p.allow_negative_ && is_number(w));
  }

  static bool accepts_as_value(const Arg& a, std::string_view w) {
    // Words not starting with '-', and a lone "-", are always values; others need the argument's
    // hyphen or negative-number permission.
    if (w.size() < 2 || w[0] != '-') return true;
    return a.allow_hyphen_ || (a.allow_negative_ && is_number(w));
  }

  Error fail(const Level& l, Failure f) const { return usage_failure(*l.cmd, std::move(f)); }

  // The tip is offered only while a positional is waiting, since only then would "--" let the word
  // in.
  Error unexpected(const Level& l, std::string_view word) const {
    std::string w = shown(word);
    std::string tip;
    if (w.starts_with('-') && l.next_positional < l.positionals.size())
      tip = "to pass '" + w + "' as a value, use '-- " + w + "'";
    return fail(l, {ErrorKind::UnknownArgument, "unexpected argument '" + w + "' found", std::move(tip)});
  }

  Status long_option(std::string_view w) {
    Level& l = levels_.back();
    // "--name=value" splits at the first '='; "--name=" gives an empty inline value, which differs
    // from no value. Errors echo only the name part.
    std::string_view body = w.substr(2);
    size_t eq = body.find('=');
    std::string_view name = body.substr(0, eq);
    std::optional<std::string_view> value;
    if (eq != std::string_view::npos) value = body.substr(eq + 1);
    for (size_t i = 0; i < l.cmd->args_.size() && !name.empty(); ++i)
      if (!l.cmd->args_[i].positional_ && l.cmd->args_[i].long_ == name) return occur(i, value);
    return unexpected(l, name.empty() ? w : w.substr(0, 2 + name.size()));
  }

  Status short_options(std::string_view w) {
    // Each letter of a cluster such as "-abc" is looked up in turn at the current level.
    for (size_t j = 1; j < w.size(); ++j) {
      Level& l = levels_.back();
      char c = w[j];
      int found = -1;
      for (size_t i = 0; i < l.cmd->args_.size(); ++i)
        if (!l.cmd->args_[i].positional_ && c != 0 && l.cmd->args_[i].short_ == c) found = static_cast<int>(i);
      if (found < 0)
        return unexpected(l, static_cast<unsigned char>(c) < 0x80 ? std::string{'-', c} : std::string(w));
      size_t i = static_cast<size_t>(found);
      // A value-taking option ends the cluster: "-ofoo" and "-o=foo" both give "foo", and a bare
      // "-o" reads the next word.
      if (l.cmd->args_[i].takes_value()) {
        std::string_view rest = w.substr(j + 1);
        if (rest.starts_with('=')) return occur(i, rest.substr(1));
        return occur(i, rest.empty() ? std::nullopt : std::optional<std::string_view>(rest));
      }
      TRY(occur(i, std::nullopt));
    }
    return {};
  }

  // One occurrence of the option at index i of the current command.
  Status occur(size_t i, std::optional<std::string_view> inline_value) {
    Level& l = levels_.back();
    Command& c = *l.cmd;
    const Arg& a = c.args_[i];
    l.any_word = true;
    // Remembers the first non-global argument at this level for the args_conflict_subcommands_
    // check in descend.
    if (!a.global_ && !l.own_arg) l.own_arg = &a;
    auto used_twice = [&] {
      return fail(l, {ErrorKind::ArgumentConflict,
                      "the argument '" + a.display() + "' cannot be used multiple times", {}});
    };
    // A flag written as "--flag=x" is refused rather than ignoring x.
    if (!a.takes_value() && inline_value)
      return fail(l, {ErrorKind::TooManyValues,
                      "unexpected value '" + shown(*inline_value) + "' for '" + a.display() +
                          "' found; no more were expected",
                      {}});
    switch (a.action_) {
      // Help and version stop the parse at once; later words are never read or checked.
      case Action::Help:
        return help_failure(c, ErrorKind::DisplayHelp);
      case Action::Version: {
        std::string line = c.bin_name_ + " " + c.version_;
        return Error::with_payload(line, ArgsError{ErrorKind::DisplayVersion, line + "\n"});
      }
      case Action::SetTrue: {
        MatchedArg& e = entry(l, i);
        // A second use on the command line is refused.
        if (e.source == ValueSource::CommandLine) return used_twice();
        e.values = {MatchedValue{"true", 1, -1}};
        mark(e);
        return {};
      }
      case Action::Count: {
        MatchedArg& e = entry(l, i);
        mark(e);
        // The count is the number of occurrences including this one, capped at 255: "-vvv" gives
        // 3.
        int64_t n = std::min<int64_t>(e.occurrences, 255);
        e.values = {MatchedValue{std::to_string(n), n, -1}};
        return {};
      }
      case Action::Set:
      case Action::Append:
        break;
    }
    std::string_view value;
    if (inline_value) {
      value = *inline_value;
    } else if (pos_ < words_.size() && accepts_as_value(a, words_[pos_])) {
      value = words_[pos_++];
    } else {
      Failure f = value_required(a);
      // A refused number gets a tip: --minutes followed by -5 suggests "--minutes=-5".
      if (pos_ < words_.size() && is_number(words_[pos_]) && !a.long_.empty())
        f.tip = "to pass '" + words_[pos_] + "' as the value, use '--" + a.long_ + "=" + words_[pos_] + "'";
      return fail(l, std::move(f));
    }
    MatchedArg& e = entry(l, i);
    // Set allows one command-line occurrence; Append adds to the values of earlier ones.
    if (a.action_ == Action::Set && e.source == ValueSource::CommandLine) return used_twice();
    TRY(add_values(l, a, e, value));
    size_t taken = 1;
    // Further words are taken up to num_args max, stopping at "--" or a word that looks like an
    // option; an inline value never collects more words.
    if (!inline_value)
      for (; taken < a.count_.max && pos_ < words_.size() && words_[pos_] != "--" && accepts_as_value(a, words_[pos_]);
           ++taken)
        TRY(add_values(l, a, e, words_[pos_++]));
    // taken counts words, not the parts a delimiter splits them into.
    if (taken < a.count_.min)
      return fail(l, {ErrorKind::InvalidValue,
                      std::to_string(a.count_.min) + " values required by '" + a.display() + "'; only " +
                          std::to_string(taken) + " were provided",
                      {}});
    mark(e);
    return {};
  }

  void mark(MatchedArg& e) const {
    // first_word is set at the first command-line occurrence only; pos_ already points past the
    // option's words, which still orders arguments by where they appeared.
    if (e.source != ValueSource::CommandLine) e.first_word = pos_;
    e.source = ValueSource::CommandLine;
    ++e.occurrences;
  }

  Status add_values(const Level& l, const Arg& a, MatchedArg& e, std::string_view text) const {
    auto add = [&](std::string_view part) -> Status {
      MatchedValue v;
      if (std::optional<Failure> f = parse_value(a, part, v)) return fail(l, std::move(*f));
      e.values.push_back(std::move(v));
      return {};
    };
    // With a delimiter each part is parsed separately: ',' turns "a,b," into "a", "b" and an empty
    // part, which its value kind may refuse.
    if (!a.delimiter_) return add(text);
    for (size_t start = 0;;) {
      size_t end = text.find(a.delimiter_, start);
      TRY(add(text.substr(start, end == std::string_view::npos ? end : end - start)));
      if (end == std::string_view::npos) return {};
      start = end + 1;
    }
  }

  // A word that is not an option: a subcommand's name or a positional value.
  Status plain_word(std::string_view w) {
    Level& l = levels_.back();
    l.any_word = true;
    // Subcommand names are recognized only before this level took a positional, and never after
    // "--".
    if (!trailing_ && !l.took_positional)
      for (Command& sub : l.cmd->subcommands_)
        if (sub.name_ == w) return descend(sub);
    if (l.next_positional < l.positionals.size()) {
      size_t i = l.positionals[l.next_positional];
      const Arg& p = l.cmd->args_[i];
      MatchedArg& e = entry(l, i);
      TRY(add_values(l, p, e, w));
      mark(e);
      l.took_positional = true;
      // A repeatable positional stays current and takes every later plain word.
      if (p.action_ != Action::Append) ++l.next_positional;
      return {};
    }
    // With subcommands defined, an extra word is reported as an unknown subcommand rather than an
    // unexpected argument.
    if (!l.cmd->subcommands_.empty())
      return fail(l, {ErrorKind::InvalidSubcommand, "unrecognized subcommand '" + shown(w) + "'", {}});
    return unexpected(l, w);
  }

  Status descend(Command& sub) {
    Level& l = levels_.back();
    // The help subcommand is resolved against the command it belongs to and never becomes a level.
    if (sub.help_command_) return help_subcommand(*l.cmd);
    // When arguments and subcommands conflict, any non-global argument already given at this level
    // refuses the subcommand.
    if (l.cmd->args_conflict_subcommands_ && l.own_arg)
      return fail(l, {ErrorKind::ArgumentConflict,
                      "the subcommand '" + sub.name_ + "' cannot be used with '" + l.own_arg->display() + "'",
                      {}});
    // The subcommand is built only when entered, with its parent passed in.
    sub.build_one(l.cmd);
    l.m->sub_ = std::make_unique<SubcommandMatch>(SubcommandMatch{sub.name_, Matches{}});
    // Later words are matched against the subcommand; the parent's level stays for validation.
    push_level(&sub, &l.m->sub_->matches);
    return {};
  }

  // `help a b` prints the help page of the subcommand path a b.
  Status help_subcommand(Command& from) {
    // Every remaining word is a subcommand name to walk down: "tool help agent" gives the agent
    // page, "tool help" alone the parent's page. An unknown name is reported with the usage of the
    // last command reached.
    Command* target = &from;
    while (pos_ < words_.size()) {
      std::string_view w = words_[pos_++];
      Command* next = nullptr;
      for (Command& sub : target->subcommands_)
        if (sub.name_ == w) next = &sub;
      if (!next)
        return usage_failure(*target, {ErrorKind::InvalidSubcommand, "unrecognized subcommand '" + shown(w) + "'", {}});
      next->build_one(target);
      target = next;
    }
    return help_failure(*target, ErrorKind::DisplayHelp);
  }

  Status validate(Level& l, bool has_subcommand) {
    Command& c = *l.cmd;
    // With else_help and nothing typed at this level or below, the help page replaces every other
    // error.
    if (c.else_help_ && !l.any_word && !has_subcommand)
      return help_failure(c, ErrorKind::DisplayHelpOnMissingArgumentOrSubcommand);
    // Filled before the other checks so that conflicts and requirements see environment values.
    TRY(fill_env_and_defaults(l));
    // Reported only when the command has subcommands; the message lists their names.
    if (c.subcommand_required_ && !has_subcommand && !c.subcommands_.empty()) {
      std::string names;
      for (const Command& sub : c.subcommands_) names += (names.empty() ? "" : ", ") + sub.name_;
      return fail(l, {ErrorKind::MissingSubcommand,
                      "'" + c.bin_name_ + "' requires a subcommand but one was not provided\n  [subcommands: " +
                          names + "]",
                      {}});
    }
    TRY(check_conflicts(l));
    return check_required(l);
  }

  Status fill_env_and_defaults(Level& l) {
    for (size_t i = 0; i < l.cmd->args_.size(); ++i) {
      // Arguments touched on the command line keep their values; environment and defaults fill
      // only untouched ones.
      if (l.slot[i] >= 0) continue;
      const Arg& a = l.cmd->args_[i];
      // An environment value wins over defaults and is parsed like a typed value, so a bad one
      // fails the parse.
      if (a.takes_value() && a.env_ && a.env_->value) {
        MatchedArg& e = entry(l, i);
        e.source = ValueSource::Env;
        // Past every word index, so in conflict messages an environment value counts as given
        // after all typed ones.
        e.first_word = words_.size() + 1;
        TRY(add_values(l, a, e, *a.env_->value));
      } else if (!a.defaults_.empty()) {
        MatchedArg& e = entry(l, i);
        e.source = ValueSource::Default;
        for (const std::string& d : a.defaults_) {
          if (a.takes_value()) {
            TRY(add_values(l, a, e, d));
          } else {
            // Flag defaults keep text and number: a Count default goes through atoll, any other
            // flag is 1 only for "true", so "false" gives 0.
            int64_t n = a.action_ == Action::Count ? std::atoll(d.c_str()) : d == "true";
            e.values.push_back(MatchedValue{d, n, -1});
          }
        }
      }
    }
    return {};
  }

  static bool conflict(const Command& c, const Arg& a, const Arg& b) {
    // Conflicts are symmetric: a relation on either side counts, as does sharing an exclusive
    // group.
    if (a.relates(Relation::ConflictsWith, b.id_) || b.relates(Relation::ConflictsWith, a.id_)) return true;
    for (const ArgGroup& g : c.groups_)
      if (!g.is_multiple() && g.contains(a.id_) && g.contains(b.id_)) return true;
    return false;
  }

  Status check_conflicts(const Level& l) const {
    const Command& c = *l.cmd;
    std::vector<size_t> given;
    for (size_t i = 0; i < c.args_.size(); ++i)
      if (present(l, i)) given.push_back(i);
    auto first = [&](size_t i) { return l.m->args_[static_cast<size_t>(l.slot[i])].first_word; };
    // Sorting by first_word makes the message name the later argument first; stable sorting keeps
    // declaration order on ties. Example: "--user a --team b" in one exclusive group gives
    // "'--team <TEAM>' cannot be used with '--user <USER>'".
    std::stable_sort(given.begin(), given.end(), [&](size_t x, size_t y) { return first(x) < first(y); });
    for (size_t x = 0; x < given.size(); ++x)
      for (size_t y = 0; y < x; ++y) {
        const Arg& later = c.args_[given[x]];
        const Arg& earlier = c.args_[given[y]];
        if (conflict(c, later, earlier))
          return fail(l, {ErrorKind::ArgumentConflict,
                          "the argument '" + later.display() + "' cannot be used with '" + earlier.display() + "'",
                          {}});
      }
    return {};
  }

  Status check_required(const Level& l) const {
    const Command& c = *l.cmd;
    std::vector<std::string> missing;
    // Entries are deduplicated by display text, so an argument missed for two reasons is listed
    // once.
    auto add = [&](std::string s) {
      if (std::find(missing.begin(), missing.end(), s) == missing.end()) missing.push_back(std::move(s));
    };
    auto present_id = [&](std::string_view id) {
      int i = index_of(c, id);
      return i >= 0 && present(l, static_cast<size_t>(i));
    };
    for (size_t i = 0; i < c.args_.size(); ++i) {
      const Arg& a = c.args_[i];
      if (!a.required_ || present(l, i)) continue;
      // A required argument is waived by a present RequiredUnless partner or by a present argument
      // it conflicts with, which is how one member of an exclusive group satisfies the others.
      bool waived = std::any_of(a.relations_.begin(), a.relations_.end(), [&](const ArgRelation& r) {
        return r.kind == Relation::RequiredUnless && present_id(r.id);
      });
      for (size_t j = 0; j < c.args_.size() && !waived; ++j)
        waived = j != i && present(l, j) && conflict(c, a, c.args_[j]);
      if (!waived) add(a.display());
    }
    for (size_t i = 0; i < c.args_.size(); ++i) {
      if (!present(l, i)) continue;
      for (const ArgRelation& r : c.args_[i].relations_)
        if (r.kind == Relation::Requires && !present_id(r.id))
          add(c.find_arg(r.id) ? c.find_arg(r.id)->display() : r.id);
    }
    for (const ArgGroup& g : c.groups_) {
      // A required group with no present member adds one <a|b> line.
      if (!g.is_required() || std::any_of(g.members().begin(), g.members().end(), present_id)) continue;
      std::string alternatives;
      for (const std::string& id : g.members())
        if (const Arg* a = c.find_arg(id)) alternatives += (alternatives.empty() ? "" : "|") + a->display();
      add("<" + alternatives + ">");
    }
    if (missing.empty()) return {};
    std::string message = "the following required arguments were not provided:";
    for (const std::string& m : missing) message += "\n  " + m;
    return fail(l, {ErrorKind::MissingRequiredArgument, std::move(message), {}});
  }

  // Every level on the path sees a global argument's innermost value given
  // on the command line; without one, each keeps its default or environment
  // value (the same at every level).
  void propagate_globals() {
    for (size_t k = 0; k < levels_.size(); ++k) {
      for (const Arg& a : levels_[k].cmd->args_) {
        if (!a.global_) continue;
        const MatchedArg* winner = nullptr;
        // The search runs from the innermost level outward, so the deepest command-line value
        // wins.
        for (size_t j = levels_.size(); j-- > 0 && !winner;) {
          const MatchedArg* e = levels_[j].m->find(a.id_);
          if (e && e->source == ValueSource::CommandLine) winner = e;
        }
        if (!winner) continue;
        std::vector<MatchedArg>& args = levels_[k].m->args_;
        auto it = std::find_if(args.begin(), args.end(), [&](const MatchedArg& e) { return e.id == a.id_; });
        // Levels without an entry get a copy; the winner's own entry is left as is.
        if (it == args.end()) args.push_back(*winner);
        else if (&*it != winner) *it = *winner;
      }
    }
  }

  Command& root_;
  std::vector<Level> levels_;
  std::span<const std::string> words_;
  size_t pos_ = 0;
  bool trailing_ = false;
};

Result<Matches> Command::parse(std::span<const std::string> argv) { return Parser(*this).run(argv); }

Matches::Matches() = default;
Matches::Matches(Matches&&) noexcept = default;
Matches& Matches::operator=(Matches&&) noexcept = default;
Matches::~Matches() = default;

const MatchedArg* Matches::find(std::string_view id) const {
  for (const MatchedArg& a : args_)
    if (a.id == id) return &a;
  return nullptr;
}

// None when the parse never touched the argument.
ValueSource Matches::source(std::string_view id) const {
  const MatchedArg* a = find(id);
  return a ? a->source : ValueSource::None;
}

// True only when the argument holds at least one value, whatever its source.
bool Matches::contains(std::string_view id) const {
  const MatchedArg* a = find(id);
  return a && !a->values.empty();
}

Result<const SubcommandMatch*> Matches::required_subcommand() const {
  // An absent subcommand is an error rather than a null pointer.
  if (!sub_) return missing_subcommand_error();
  return sub_.get();
}

namespace {

// These errors carry only the "error:" line, with no usage or --help pointer, since no Command is
// at hand.
Error conversion_error(ErrorKind kind, std::string message) {
  std::string text = "error: " + message + "\n";
  return Error::with_payload(std::move(message), ArgsError{kind, std::move(text)});
}

}  // namespace

Error missing_subcommand_error() {
  return conversion_error(ErrorKind::MissingSubcommand, "a subcommand is required but one was not provided");
}

Error invalid_subcommand_error(std::string_view name) {
  return conversion_error(ErrorKind::InvalidSubcommand, "the subcommand '" + shown(name) + "' wasn't recognized");
}

Error missing_argument_error(std::string_view id) {
  return conversion_error(ErrorKind::MissingRequiredArgument,
                          "the following required argument was not provided: " + std::string(id));
}

}  // namespace qm::args
