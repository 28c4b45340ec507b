// Building definitions: arguments, groups, commands, and the completion of
// a tree (generated help, version and help subcommand, propagated globals).
#include <algorithm>
#include <cstdlib>

#include "base/os/environment.h"
#include "cli/args/args.h"
#include "cli/args/internal.h"

namespace qm::args {

namespace {

// Makes a long name from an id by replacing every underscore with a dash: "no_wait" becomes
// "no-wait".
std::string dashed(std::string_view id) {
  std::string out(id);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

// ASCII-only upper-casing for value names; other bytes stay as they are: "output_dir" becomes
// "OUTPUT_DIR".
std::string upper(std::string_view id) {
  std::string out(id);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

}  // namespace

Arg::Arg(std::string id, Action action, bool positional)
    : id_(std::move(id)), action_(action), positional_(positional) {}

// Runs once, right after an adder constructs the argument. Positionals get no long name; flags and
// counters get no value name because takes_value is false for them. Later long_name or value_name
// calls override these.
Arg& Arg::derive_names() {
  if (!positional_) long_ = dashed(id_);
  if (takes_value()) value_name_ = upper(id_);
  return *this;
}

Arg& Arg::long_name(std::string name) { long_ = std::move(name); return *this; }
Arg& Arg::short_name(char c) { short_ = c; return *this; }
Arg& Arg::value_name(std::string name) { value_name_ = std::move(name); return *this; }
Arg& Arg::help(std::string text) { help_ = std::move(text); return *this; }
Arg& Arg::required(bool on) { required_ = on; return *this; }
Arg& Arg::relate(Relation kind, std::string id) {
  relations_.push_back({kind, std::move(id)});
  return *this;
}

bool Arg::relates(Relation kind, std::string_view id) const {
  return std::any_of(relations_.begin(), relations_.end(),
                     [&](const ArgRelation& r) { return r.kind == kind && r.id == id; });
}

bool Arg::has_relation(Relation kind) const {
  return std::any_of(relations_.begin(), relations_.end(), [&](const ArgRelation& r) { return r.kind == kind; });
}
Arg& Arg::default_value(std::string text) { defaults_.push_back(std::move(text)); return *this; }
// Copies the current fallback (or an empty one) and installs a new shared object, because env_ may
// be shared with copies of this argument and is never modified in place.
Arg& Arg::hide_env_values() {
  EnvFallback e = env_ ? *env_ : EnvFallback{};
  e.hide_value = true;
  env_ = std::make_shared<const EnvFallback>(std::move(e));
  return *this;
}
Arg& Arg::global() { global_ = true; return *this; }
Arg& Arg::hidden() { hidden_ = true; return *this; }
Arg& Arg::delimiter(char c) { delimiter_ = c; return *this; }
Arg& Arg::allow_hyphen_values() { allow_hyphen_ = true; return *this; }
Arg& Arg::allow_negative_numbers() { allow_negative_ = true; return *this; }
Arg& Arg::path() { kind_ = ValueKind::Path; return *this; }
Arg& Arg::num_args(size_t min, size_t max) {
  count_ = {min, max};
  return *this;
}

// Only Set turns into Append, so calling this on a flag or counter changes nothing.
Arg& Arg::repeatable() {
  if (action_ == Action::Set) action_ = Action::Append;
  return *this;
}

// Carries over a hide_value set earlier, so env and hide_env_values work in either order. The
// variable is read here, once; an empty value is stored as none.
Arg& Arg::env(std::string name) {
  EnvFallback e{std::move(name), std::nullopt, env_ && env_->hide_value};
  std::optional<std::string> value = os::environment_variable(e.name.c_str());
  if (value && !value->empty()) e.value = std::move(*value);
  env_ = std::make_shared<const EnvFallback>(std::move(e));
  return *this;
}

Arg& Arg::values(std::span<const std::string_view> names) {
  kind_ = ValueKind::Choice;
  values_.assign(names.begin(), names.end());
  return *this;
}

Arg& Arg::integer_range(int64_t lo, int64_t hi) {
  kind_ = ValueKind::Integer;
  min_ = lo;
  max_ = hi;
  return *this;
}

// Flags, counters, help and version take zero values. A repeatable positional is always an open
// list of one or more, whatever num_args said. Anything else uses count_, 1..1 unless num_args
// changed it.
ValueCount Arg::num_args() const {
  if (!takes_value()) return {0, 0};
  if (positional_ && action_ == Action::Append) return {1, kUnbounded};
  return count_;
}

ArgGroup& ArgGroup::args(std::initializer_list<std::string_view> ids) {
  members_.insert(members_.end(), ids.begin(), ids.end());
  return *this;
}

bool ArgGroup::contains(std::string_view id) const {
  return std::find(members_.begin(), members_.end(), id) != members_.end();
}

Command::Command(std::string name) : name_(std::move(name)), bin_name_(name_) {}

Command& Command::about(std::string text) { about_ = std::move(text); return *this; }
Command& Command::version(std::string text) { version_ = std::move(text); return *this; }
Command& Command::subcommand_required(bool on) { subcommand_required_ = on; return *this; }
Command& Command::arg_required_else_help(bool on) { else_help_ = on; return *this; }
Command& Command::args_conflicts_with_subcommands(bool on) {
  args_conflict_subcommands_ = on;
  return *this;
}

// Takes a whole argument built elsewhere; names are not derived here, so the caller's names stand
// as given.
Arg& Command::arg(Arg a) { return args_.emplace_back(std::move(a)); }

ArgGroup& Command::arg_group(std::string id) { return groups_.emplace_back(std::move(id)); }

// Subcommands live in a std::list, so the returned reference survives later additions.
Command& Command::subcommand(std::string name, std::string about) {
  Command& c = subcommands_.emplace_back(std::move(name));
  c.about_ = std::move(about);
  return c;
}

Command& Command::subcommand(Command c) { return subcommands_.emplace_back(std::move(c)); }

// Sets both flags on the new subcommand and returns it, not this command.
Command& Command::group(std::string name, std::string about) {
  return subcommand(std::move(name), std::move(about)).subcommand_required().arg_required_else_help();
}

const Arg* Command::find_arg(std::string_view id) const {
  for (const Arg& a : args_)
    if (a.id_ == id) return &a;
  return nullptr;
}

const Command* Command::find_subcommand(std::string_view name) const {
  for (const Command& c : subcommands_)
    if (c.name_ == name) return &c;
  return nullptr;
}

// The root is built first; each subcommand is built with its parent already complete, so globals
// the parent inherited pass on to the next level. Because build_one runs before its subcommands
// are iterated, the generated help subcommand is visited and built as well.
void Command::build() {
  // Depth-first with an explicit stack: the tree's depth is the grammar's,
  // but nothing here needs recursion.
  build_one(nullptr);
  std::vector<Command*> todo{this};
  while (!todo.empty()) {
    Command* c = todo.back();
    todo.pop_back();
    for (Command& sub : c->subcommands_) {
      sub.build_one(c);
      todo.push_back(&sub);
    }
  }
}

void Command::build_one(const Command* parent) {
  // Makes building idempotent, so build() after parse has already built part of the tree adds no
  // second help argument or global copy.
  if (built_) return;
  built_ = true;
  if (parent) {
    bin_name_ = parent->bin_name_ + " " + name_;
    for (const Arg& g : parent->args_) {
      // A subcommand's own argument with the same id shadows the ancestor's global, and no copy is
      // made.
      if (!g.global_ || find_arg(g.id_)) continue;
      Arg& copy = args_.emplace_back(g);
      copy.propagated_ = true;
    }
  }
  // Flags and counters always have a value, so a result read by id never
  // misses them.
  for (Arg& a : args_) {
    // An explicit default wins; otherwise flags get "false" and counters "0".
    if (!a.defaults_.empty()) continue;
    if (a.action_ == Action::SetTrue) a.defaults_.push_back("false");
    if (a.action_ == Action::Count) a.defaults_.push_back("0");
  }
  // A user-defined argument with id "help" suppresses the generated one; the version argument is
  // likewise added only at the top level and only when a version text is set.
  if (!find_arg("help")) {
    Arg h("help", Action::Help, false);
    h.long_ = "help";
    h.short_ = 'h';
    h.help_ = "Print help";
    args_.push_back(std::move(h));
  }
  if (!parent && !version_.empty() && !find_arg("version")) {
    Arg v("version", Action::Version, false);
    v.long_ = "version";
    v.short_ = 'V';
    v.help_ = "Print version";
    args_.push_back(std::move(v));
  }
  // The generated help command is excluded so it never receives a help subcommand of its own, and
  // a user-defined "help" subcommand suppresses generation.
  if (!subcommands_.empty() && !help_command_ && !find_subcommand("help")) {
    Command& h = subcommand("help", "Print this message or the help of the given subcommand(s)");
    h.help_command_ = true;
    h.positional("subcommand").value_name("COMMAND").repeatable();
  }
}

// Builds first so checks also see generated arguments and propagated globals. The first failing
// command's message gets its path, e.g. "quillctl agent show", as context.
Status Command::check() {
  build();
  std::vector<const Command*> todo{this};
  while (!todo.empty()) {
    const Command* c = todo.back();
    todo.pop_back();
    if (Status s = c->check_one(); !s.ok()) return std::move(s).context(c->bin_name_);
    for (const Command& sub : c->subcommands_) todo.push_back(&sub);
  }
  return {};
}

Status Command::check_one() const {
  auto fail = [](std::string message) { return Status(Error(std::move(message))); };
  // Set once a repeatable positional is seen: it takes every remaining value, so a later
  // positional could never be filled.
  bool open_list = false;
  for (size_t i = 0; i < args_.size(); ++i) {
    const Arg& a = args_[i];
    if (a.id_.empty()) return fail("an argument has no id");
    if (!a.positional_ && a.long_.empty() && a.short_ == 0)
      return fail("option " + a.id_ + " has neither a long nor a short name");
    // Compares against every earlier argument, so a propagated global clashes here with a
    // subcommand argument that has a different id but the same long or short name.
    for (size_t j = 0; j < i; ++j) {
      const Arg& b = args_[j];
      if (a.id_ == b.id_) return fail("two arguments have the id " + a.id_);
      if (!a.long_.empty() && a.long_ == b.long_) return fail("two arguments have the name --" + a.long_);
      if (a.short_ && a.short_ == b.short_) return fail(std::string("two arguments have the name -") + a.short_);
    }
    if (a.positional_) {
      if (open_list) return fail("positional " + a.id_ + " follows a list that takes every remaining value");
      open_list = a.action_ == Action::Append;
    }
    for (const ArgRelation& r : a.relations_)
      if (!find_arg(r.id)) return fail("argument " + a.id_ + " names the unknown argument " + r.id);
    // Help and version arguments may not have defaults. Flag and counter defaults are not
    // value-checked, and each value-taking default goes through parse_value like a command-line
    // value.
    for (const std::string& d : a.defaults_)
      if (!a.takes_value() && a.action_ != Action::SetTrue && a.action_ != Action::Count)
        return fail("argument " + a.id_ + " takes no value but has a default " + d);
      else if (MatchedValue v; a.takes_value() && parse_value(a, d, v))
        return fail("the default of " + a.id_ + " is refused by its own check: " + d);
  }
  // Members are looked up in this command only, including propagated and generated arguments.
  for (const ArgGroup& g : groups_)
    for (const std::string& id : g.members())
      if (!find_arg(id)) return fail("group " + g.id() + " names the unknown argument " + id);
  // Each subcommand is compared with every earlier one, so the first repeated name is reported.
  for (auto i = subcommands_.begin(); i != subcommands_.end(); ++i)
    for (auto j = subcommands_.begin(); j != i; ++j)
      if (i->name_ == j->name_) return fail("two subcommands are named " + i->name_);
  return {};
}

}  // namespace qm::args
