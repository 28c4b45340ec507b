// Help pages, usage lines and the failure texts built on them. Everything is
// plain text: no colours, no terminal queries; lines wrap at a fixed width.
#include <algorithm>

#include "base/text.h"
#include "base/url.h"
#include "cli/args/args.h"
#include "cli/args/internal.h"

namespace qm::args {

namespace {

// Total width of a help table line: render_rows gives the help column whatever room is left after
// the entry column, so wrapped help lines stay within it unless a single word is too long.
constexpr size_t kWidth = 100;
// Entries wider than this put their help text on the next line instead of
// pushing every other help text to the right.
constexpr size_t kMaxEntry = 40;

// One line pair of a help table: the left-hand text (a command name or an argument's entry) and
// the help shown beside it, which may be empty.
struct Row {
  std::string entry;
  std::string help;
};

// Empty input gives an empty string; the separator goes only between items.
std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

// Greedy word wrap; a word longer than the width gets a line of its own.
std::vector<std::string> wrap(std::string_view text, size_t width) {
  std::vector<std::string> lines;
  size_t start = 0;
  // Each '\n'-separated paragraph wraps on its own. The <= test means empty text yields one empty
  // line and a trailing newline yields a final empty line.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    std::string_view para = text.substr(start, end == std::string_view::npos ? end : end - start);
    std::string line;
    size_t line_width = 0;
    size_t p = 0;
    while (p < para.size()) {
      size_t q = para.find(' ', p);
      std::string_view word = para.substr(p, q == std::string_view::npos ? q : q - p);
      p = q == std::string_view::npos ? para.size() : q + 1;
      // Runs of spaces produce empty words, which are dropped, so several spaces collapse into
      // one.
      if (word.empty()) continue;
      // Width is measured with count_scalars, not the byte length.
      size_t w = count_scalars(word);
      // A break happens only when the line already holds a word, so an over-long word is never
      // split. Example at width 10: "hello" (5) plus a space and "world" (5) makes 11, so "world"
      // starts a new line.
      if (!line.empty() && line_width + 1 + w > width) {
        lines.push_back(std::move(line));
        line.clear();
        line_width = 0;
      }
      if (!line.empty()) {
        line += ' ';
        ++line_width;
      }
      line += word;
      line_width += w;
    }
    // Pushed even when empty, so an empty paragraph keeps its blank line.
    lines.push_back(std::move(line));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

void render_rows(std::string& out, std::string_view title, const std::vector<Row>& rows) {
  // An empty list adds nothing, not even the title, which is how help_text drops empty sections.
  if (rows.empty()) return;
  out += "\n";
  out += title;
  out += ":\n";
  // The entry column is as wide as the widest entry of at most kMaxEntry scalars, so one wide
  // entry does not shift every other help text.
  size_t entry_width = 0;
  for (const Row& r : rows) {
    size_t w = count_scalars(r.entry);
    if (w <= kMaxEntry) entry_width = std::max(entry_width, w);
  }
  // Two spaces of indent, the entry, then a two-space gap. In the test grammar's Options table the
  // widest entry, "    --context <CONTEXT>", is 23 wide, so help starts at column 27 and wraps at
  // 73.
  const size_t column = 2 + entry_width + 2;
  const size_t room = kWidth > column + 30 ? kWidth - column : 30;
  const std::string indent(column, ' ');
  for (const Row& r : rows) {
    out += "  " + r.entry;
    if (r.help.empty()) {
      out += "\n";
      continue;
    }
    size_t w = count_scalars(r.entry);
    std::vector<std::string> lines = wrap(r.help, room);
    for (size_t i = 0; i < lines.size(); ++i) {
      // Only the first wrapped line can sit beside the entry, and only when the entry fits the
      // column; entries wider than kMaxEntry start their help on the next line at the indent.
      if (i == 0 && w <= entry_width) {
        out.append(entry_width - w + 2, ' ');
      } else {
        out += "\n";
        // Empty lines from wrap get no indent, so no line ends in spaces.
        if (!lines[i].empty()) out += indent;
      }
      out += lines[i];
    }
    out += "\n";
  }
}

std::string help_entry(const Arg& a) {
  // Positionals show <NAME> when required and not waived by a RequiredUnless relation, otherwise
  // [NAME]; a repeatable one (Append) adds "...".
  if (a.is_positional()) {
    bool list = a.action() == Action::Append;
    std::string name = a.is_required() && !a.has_relation(Relation::RequiredUnless) ? "<" + a.value_name() + ">"
                                                                            : "[" + a.value_name() + "]";
    return list ? name + "..." : name;
  }
  std::string out;
  if (a.short_name()) {
    out = std::string("-") + a.short_name();
    if (!a.long_name().empty()) out += ", --" + a.long_name();
  } else {
    // Four spaces take the width of "-x, " so long names line up in one column.
    out = "    --" + a.long_name();
  }
  // The ellipsis follows the values per occurrence, not the action: an Append option taking one
  // value, such as --of, shows none.
  if (a.takes_value()) out += " <" + a.value_name() + ">" + (a.num_args().max > 1 ? "..." : "");
  return out;
}

std::string help_line(const Arg& a) {
  std::vector<std::string> parts;
  // Help text, environment variable, defaults and choices are joined with single spaces in this
  // order; an absent part adds nothing.
  if (!a.help().empty()) parts.push_back(a.help());
  if (const EnvFallback* env = a.env()) {
    // With hide_value only the variable's name is shown; otherwise an unset variable shows as
    // "NAME=".
    if (env->hide_value) parts.push_back("[env: " + env->name + "]");
    // A URL's password (an agent URL's, say) would stand on the help page.
    else parts.push_back("[env: " + env->name + "=" + shown(url_for_display(env->value.value_or(""))) + "]");
  }
  // Only value-taking arguments show defaults, so a flag's "false" default stays off the page.
  if (a.takes_value() && !a.default_values().empty())
    parts.push_back("[default: " + join(a.default_values(), ", ") + "]");
  if (a.takes_value() && a.value_kind() == ValueKind::Choice)
    parts.push_back("[possible values: " + join(a.possible_values(), ", ") + "]");
  return join(parts, " ");
}

bool in_exclusive_group(const Command& c, const Arg& a) {
  return std::any_of(c.groups().begin(), c.groups().end(),
                     [&](const ArgGroup& g) { return !g.is_multiple() && g.contains(a.id()); });
}

}  // namespace

std::string shown(std::string_view word) { return lossy_utf8(word); }

// The name used in error messages and the usage line: the long name when there is one, else the
// short letter. Positionals are always written <NAME> here, even optional ones.
std::string Arg::display() const {
  if (positional_) return "<" + value_name_ + ">" + (action_ == Action::Append ? "..." : "");
  std::string name = long_.empty() ? std::string("-") + short_ : "--" + long_;
  if (takes_value()) name += " <" + value_name_ + ">" + (count_.max > 1 ? "..." : "");
  return name;
}

std::string Command::usage() const {
  std::string line = bin_name_;
  bool optional_options = false;
  std::vector<std::string> required_parts;
  for (const Arg& a : args_) {
    // Hidden and positional arguments are skipped here; positionals are appended after the
    // options.
    if (a.hidden_ || a.positional_) continue;
    // A required option waived by RequiredUnless or by an exclusive group is not always needed, so
    // it only turns on [OPTIONS].
    if (a.required_ && !a.has_relation(Relation::RequiredUnless) && !in_exclusive_group(*this, a))
      required_parts.push_back(a.display());
    else
      optional_options = true;
  }
  // Exclusive groups with a required member, and required groups, read as
  // one choice: <--user <USER>|--team <TEAM>>.
  for (const ArgGroup& g : groups_) {
    std::vector<std::string> members;
    bool required = g.is_required();
    for (const std::string& id : g.members())
      if (const Arg* a = find_arg(id)) {
        members.push_back(a->display());
        // A required member of an exclusive group makes the whole group one required choice.
        required = required || (a->required_ && !g.is_multiple());
      }
    // Groups allowing several members are shown only when the group itself is required.
    if (required && (!g.is_multiple() || g.is_required())) required_parts.push_back("<" + join(members, "|") + ">");
  }
  if (optional_options) line += " [OPTIONS]";
  for (const std::string& p : required_parts) line += " " + p;
  for (const Arg& a : args_)
    if (a.positional_ && !a.hidden_) line += " " + help_entry(a);
  if (subcommands_.empty()) return "Usage: " + line;
  // When arguments and subcommands conflict, the subcommand form is a second line aligned under
  // the first.
  if (args_conflict_subcommands_) return "Usage: " + line + "\n       " + bin_name_ + " <COMMAND>";
  return "Usage: " + line + (subcommand_required_ ? " <COMMAND>" : " [COMMAND]");
}

std::string Command::help_text() const {
  std::string out;
  if (!about_.empty()) out += about_ + "\n\n";
  out += usage() + "\n";
  std::vector<Row> commands, positionals, options;
  for (const Command& sub : subcommands_) commands.push_back({sub.name_, sub.about_});
  for (const Arg& a : args_) {
    // Hidden arguments are left off the page entirely.
    if (a.hidden_) continue;
    (a.positional_ ? positionals : options).push_back({help_entry(a), help_line(a)});
  }
  render_rows(out, "Commands", commands);
  render_rows(out, "Arguments", positionals);
  render_rows(out, "Options", options);
  return out;
}

Error usage_failure(const Command& c, Failure f) {
  // Layout: the error line, an optional tip set off by blank lines, the usage and a pointer to
  // --help.
  std::string text = "error: " + f.message + "\n";
  if (!f.tip.empty()) text += "\n  tip: " + f.tip + "\n";
  text += "\n" + c.usage() + "\n\nFor more information, try '--help'.\n";
  // The short message is the error's own text; the full text rides in the ArgsError payload for
  // printing.
  return Error::with_payload(std::move(f.message), ArgsError{f.kind, std::move(text)});
}

Error help_failure(const Command& c, ErrorKind kind) {
  // Help comes back as an Error so that parsing stops; the page itself is the payload's text.
  std::string message = kind == ErrorKind::DisplayHelp ? "help requested" : "'" + c.bin_name() + "' needs arguments";
  return Error::with_payload(std::move(message), ArgsError{kind, c.help_text()});
}

}  // namespace qm::args
