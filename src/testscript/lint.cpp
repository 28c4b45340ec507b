/*
 * Checks a test script without running it: the script must compile, and then it is tokenized and
 * each identifier is held to the test interface, the declared parameters and files, and the test
 * mode. Walk makes the token pass. Its constructor matches brackets and records the first binding
 * of each framework name and of params. run then visits identifiers in order and hands each app
 * access to call, which splits the arguments and checks selectors, file names, click buttons,
 * literal asserts and desktop key chords. Messages keep token order with consecutive repeats
 * dropped, and shell-key findings follow all others under their own code.
 */
#include "testscript/lint.h"

#include <algorithm>
#include <array>
#include <limits>

#include <fmt/format.h>

#include "base/text.h"
#include "core/chars.h"
#include "testscript/compile_check.h"

namespace qm {
namespace {

// Marks both a bracket with no match and a name never bound; as the largest size_t, any test of
// the form declared <= i is false for it.
constexpr size_t kNone = std::numeric_limits<size_t>::max();
// With nine elements the array is reported, but each element is still examined.
constexpr size_t kMaxSelectorArray = 8;

// These names are reported only when followed by "." or "(" before their first const, let or var
// binding.
constexpr std::array<std::string_view, 6> kFrameworks = {"cy",        "page",      "driver",
                                                         "browser",   "puppeteer", "playwright"};

// Reported as bare identifiers only; a name after "." or "?." or used as an object key passes.
constexpr std::string_view kRefusedGlobals[] = {
    "fetch",        "XMLHttpRequest", "WebSocket",     "EventSource",    "setTimeout",
    "setInterval",  "setImmediate",   "clearTimeout",  "clearInterval",  "queueMicrotask",
    "eval",         "Function",       "require",       "process",        "globalThis",
    "Deno",         "Bun",            "os",            "std",            "WebAssembly",
    "Atomics",      "SharedArrayBuffer", "Worker"};

// Linear search over anything iterable: a fixed array, a vector or an initializer list.
template <typename List>
bool contains(const List& list, std::string_view word) {
  return std::find(std::begin(list), std::end(list), word) != std::end(list);
}

// Only punctuation tokens count, so brackets inside strings never open a group.
bool is_open_bracket(const ScriptToken& t) {
  return t.kind == ScriptTokenKind::Punct && (t.text == "(" || t.text == "[" || t.text == "{");
}
bool is_close_bracket(const ScriptToken& t) {
  return t.kind == ScriptTokenKind::Punct && (t.text == ")" || t.text == "]" || t.text == "}");
}

// Tokens [begin, end): one argument of a call or one element of an array.
struct Range {
  size_t begin;
  size_t end;
};

// One pass over one script; it views the tokens through a span, so they must outlive the walk, as
// they do in lint_script_tokens, where the walk is a temporary.
class Walk {
 public:
  // close_ is filled with kNone before match_brackets runs, and the declarations are found after
  // it; every later check relies on both tables.
  Walk(std::span<const ScriptToken> tokens, const TestDeclaration* declaration, TestMode mode)
      : t_(tokens), declaration_(declaration), mode_(mode), close_(tokens.size(), kNone) {
    match_brackets();
    find_declarations();
  }

  std::vector<ScriptFinding> run() {
    // Non-identifier tokens are examined only as neighbours of an identifier.
    for (size_t i = 0; i < t_.size(); ++i)
      if (t_[i].kind == ScriptTokenKind::Ident) identifier(i);
    std::vector<ScriptFinding> out;
    // Only consecutive equal messages collapse: two fetch calls on one line give one message, but
    // a different message between them keeps both.
    for (std::string& m : messages_)
      if (out.empty() || out.back().message != m)
        out.push_back({std::move(m), std::string(kScriptFindingCode)});
    // Shell-key findings are neither deduplicated nor interleaved; they always come after the
    // ordinary findings.
    for (std::string& m : shell_keys_) out.push_back({std::move(m), std::string(kShellKeyFindingCode)});
    return out;
  }

 private:
  // Neighbour tests; every index is checked against the end first.
  bool punct(size_t i, std::string_view text) const {
    // An index that wrapped below zero is huge and fails this test too, so i - 1 at the first
    // token is harmless.
    return i < t_.size() && t_[i].kind == ScriptTokenKind::Punct && t_[i].text == text;
  }
  bool kind(size_t i, ScriptTokenKind k) const { return i < t_.size() && t_[i].kind == k; }
  bool ident(size_t i, std::string_view text) const {
    return kind(i, ScriptTokenKind::Ident) && t_[i].text == text;
  }
  // Object keys may be written plain or quoted, so both kinds of token count as names.
  bool name_like(size_t i) const {
    return kind(i, ScriptTokenKind::Ident) || kind(i, ScriptTokenKind::Str);
  }

  // A closing bracket of any kind closes the innermost open bracket of any
  // kind, as in the argument split; an unclosed bracket runs to the end.
  void match_brackets() {
    // Stack of the indexes of brackets still open. For "( [ )" the ")" closes "[", and "(" stays
    // unmatched and runs to the end.
    std::vector<size_t> open;
    for (size_t i = 0; i < t_.size(); ++i) {
      if (is_open_bracket(t_[i])) {
        open.push_back(i);
      } else if (is_close_bracket(t_[i]) && !open.empty()) {
        close_[open.back()] = i;
        open.pop_back();
      }
    }
  }
  // An unmatched opening bracket reaches the token count, which keeps every loop over a group
  // bounded.
  size_t group_end(size_t open) const { return close_[open] == kNone ? t_.size() : close_[open]; }
  // The index after the token at `i`, stepping over a whole bracket group.
  size_t step_over(size_t i) const {
    // For an unclosed group, group_end + 1 would pass the end; min clamps it to the token count.
    return is_open_bracket(t_[i]) ? std::min(group_end(i) + 1, t_.size()) : i + 1;
  }
  // True only when the range is exactly one bracket group: for "{ button: 'x' } || {}" the brace
  // closes before the range ends, so the argument is not read as an object.
  bool spans(Range r, std::string_view open) const {
    return r.begin < r.end && punct(r.begin, open) && close_[r.begin] == r.end - 1;
  }

  // A name counts as declared from the first "const NAME" (and the like) on,
  // that pair ending at or before the token being looked at. Recorded once
  // so that each look-behind is a comparison.
  void find_declarations() {
    // kNone means never bound; only a smaller index marks a declaration.
    framework_declared_.fill(kNone);
    // Looks at each pair of adjacent identifiers, such as const page or function params.
    for (size_t k = 1; k < t_.size(); ++k) {
      if (t_[k].kind != ScriptTokenKind::Ident || t_[k - 1].kind != ScriptTokenKind::Ident) continue;
      std::string_view before = t_[k - 1].text;
      bool binding = before == "const" || before == "let" || before == "var";
      // params also counts as declared after "function params"; framework names count only after
      // const, let or var, so "function page()" leaves page undeclared.
      if (t_[k].text == "params" && (binding || before == "function"))
        params_declared_ = std::min(params_declared_, k);
      if (!binding) continue;
      for (size_t f = 0; f < kFrameworks.size(); ++f)
        if (t_[k].text == kFrameworks[f]) framework_declared_[f] = std::min(framework_declared_[f], k);
    }
  }

  // Formats one message with fmt; literal braces in the formats are written doubled.
  template <typename... Args>
  void add(fmt::format_string<Args...> format, Args&&... args) {
    messages_.push_back(fmt::format(format, std::forward<Args>(args)...));
  }

  void identifier(size_t i) {
    // Property names after a dot are never checked, so x.fetch and b.app.nothing pass.
    if (i > 0 && (punct(i - 1, ".") || punct(i - 1, "?."))) return;
    // An identifier between "{" or "," and ":" is an object key. Only params and the refused
    // globals honour it; await, async, import and export are reported even as keys.
    const bool key = i > 0 && (punct(i - 1, "{") || punct(i - 1, ",")) && punct(i + 1, ":");
    const std::string& name = t_[i].text;
    const uint32_t line = t_[i].line;
    if (auto f = std::find(kFrameworks.begin(), kFrameworks.end(), name); f != kFrameworks.end()) {
      size_t declared = framework_declared_[static_cast<size_t>(f - kFrameworks.begin())];
      // declared is the index of the name in its binding pair, so any use at or after it passes; a
      // use earlier in the script is still reported.
      if ((punct(i + 1, ".") || punct(i + 1, "(")) && !(declared <= i))
        add("line {}: {} is not defined: test scripts use the test API, app.* (app.click({{ role: "
            "\"button\", name: \"\u2026\" }}); see /catalog/test/api.d.ts)",
            line, name);
    } else if (name == "app") {
      app(i);
    } else if (name == "async" || name == "await") {
      add("line {}: {} is not supported; the test API is synchronous", line, name);
    } else if (name == "import" || name == "export") {
      add("line {}: modules are not available in test scripts", line);
    } else if (name == "params") {
      // Checked only outside keys, with a declaration, and before any local binding of params.
      if (!key && declaration_ && !(params_declared_ <= i)) parameter(i);
    } else if (name == "console") {
      // Bare console and console.log pass; any other member read after console is reported.
      if (punct(i + 1, ".") && kind(i + 2, ScriptTokenKind::Ident) && t_[i + 2].text != "log")
        add("line {}: console.{} is not available; use console.log or print", line, t_[i + 2].text);
    } else if (contains(kRefusedGlobals, name)) {
      if (!key) add("line {}: {} is not available in test scripts", line, name);
    }
  }

  void parameter(size_t i) {
    const std::string* read = nullptr;
    // Reads params.x, params?.x and params['x']; params[k] and params passed whole name no field,
    // so nothing is compared.
    if ((punct(i + 1, ".") || punct(i + 1, "?.")) && kind(i + 2, ScriptTokenKind::Ident))
      read = &t_[i + 2].text;
    else if (punct(i + 1, "[") && kind(i + 2, ScriptTokenKind::Str) && punct(i + 3, "]"))
      read = &t_[i + 2].text;
    // The name must match a declared parameter exactly, so params.User fails when user is
    // declared.
    if (read && !contains(declaration_->params, *read))
      add("line {}: params.{} is not a parameter of this test", t_[i].line, *read);
  }

  void app(size_t i) {
    const uint32_t line = t_[i].line;
    // TestMode::unknown accepts methods of either mode; only a known method is checked against the
    // mode.
    if ((punct(i + 1, ".") || punct(i + 1, "?.")) && kind(i + 2, ScriptTokenKind::Ident)) {
      const std::string& method = t_[i + 2].text;
      std::optional<OfferedIn> offered = app_method_offered_in(method);
      if (!offered) {
        add("line {}: app.{} is not part of the test API", line, method);
      } else if (mode_ == TestMode::browser && *offered == OfferedIn::desktop) {
        add("line {}: app.{} is for desktop tests", line, method);
      } else if (mode_ == TestMode::desktop && *offered == OfferedIn::browser) {
        add("line {}: app.{} is for browser tests", line, method);
      }
      // Arguments are examined only for a known method called directly, even when the method is
      // for the other mode.
      if (offered && punct(i + 3, "(")) call(method, i + 3, line);
    } else if (punct(i + 1, "[")) {
      // Only a "[" right after app is reported here.
      add("line {}: dynamic access to app is not allowed", line);
    }
  }

  // The non-empty ranges between commas at the top level of the bracket
  // group opened at `open`.
  std::vector<Range> split(size_t open) const {
    std::vector<Range> parts;
    const size_t end = group_end(open);
    size_t start = open + 1;
    // Commas inside nested groups are stepped over with their group, so only top-level commas
    // split.
    for (size_t k = open + 1; k < end;) {
      if (punct(k, ",")) {
        // Empty parts are dropped, so "[,]" splits into no elements.
        if (start < k) parts.push_back({start, k});
        // Moves past the comma, and the next part starts after it.
        start = ++k;
      } else {
        k = step_over(k);
      }
    }
    // The part after the last comma, or the only part when there is no comma.
    if (start < end) parts.push_back({start, end});
    return parts;
  }

  void call(std::string_view method, size_t open, uint32_t line) {
    const std::vector<Range> args = split(open);
    // The catalogue gives the number of leading selector arguments, capped by the arguments
    // written: drag checks two, press none.
    const size_t selectors = std::min<size_t>(app_method_selector_args(method), args.size());
    for (size_t a = 0; a < selectors; ++a) selector(args[a], line, false, method);

    // The button is checked only when the second argument is wholly an object literal and its
    // button field is a lone string, so { button: b } passes.
    if (method == "click" && args.size() >= 2 && spans(args[1], "{")) {
      if (auto button = field_value(args[1].begin, "button");
          button && *button != "left" && *button != "right" && *button != "middle")
        add("line {}: click: unknown button {} (expected \"left\", \"right\", or \"middle\")", line,
            quoted(*button));
    }
    // File names are compared only with a declaration; a desktop upload is already reported as
    // browser-only, so its files are skipped.
    if (declaration_ && (method == "expectImage" || (method == "upload" && mode_ != TestMode::desktop)))
      for (const std::string& file : file_arguments(open)) check_file(file, line);
    // Only a lone string first argument is parsed as a chord; press(key) or 'Meta' + x are left
    // alone.
    if (method == "press" && mode_ == TestMode::desktop && kind(open + 1, ScriptTokenKind::Str) &&
        (punct(open + 2, ",") || punct(open + 2, ")"))) {
      if (auto reason = parse_key_chord(t_[open + 1].text))
        shell_keys_.push_back(
            fmt::format("line {}: press: {}; desktop tests send keys to the app only", line, *reason));
    }
    if (method == "assert" && !args.empty()) {
      const size_t b = args[0].begin;
      // A literal is a lone string or other literal token, or an object literal; "-1" or "1 == n"
      // begin or go on with punctuation and pass.
      const bool literal_token = kind(b, ScriptTokenKind::Str) || kind(b, ScriptTokenKind::Other);
      if ((literal_token && (punct(b + 1, ",") || punct(b + 1, ")"))) || punct(b, "{"))
        add("line {}: app.assert with a literal condition never fails; assert on a value, e.g. "
            "app.assert(app.find({{ text: \"monatlich\" }}), \"price missing\")",
            line);
    }
  }

  void check_file(const std::string& file, uint32_t line) {
    // Exact comparison against the declared file names; the name is quoted in the message.
    if (!contains(declaration_->files, file))
      add("line {}: {} is not one of the test's files", line, quoted(file));
  }

  void selector(Range r, uint32_t line, bool in_array, std::string_view method) {
    // An empty range holds no selector.
    if (r.begin >= r.end) return;
    // A top-level array is split into elements; each is checked as an array element on the line of
    // its first token.
    if (!in_array && spans(r, "[")) {
      const std::vector<Range> elements = split(r.begin);
      if (elements.empty()) add("line {}: selector array must not be empty", line);
      if (elements.size() > kMaxSelectorArray)
        add("line {}: selector array has at most {} selectors", line, kMaxSelectorArray);
      for (Range e : elements) selector(e, t_[e.begin].line, true, method);
      return;
    }
    // A lone string is a CSS selector; a desktop upload is skipped because the method itself is
    // already reported.
    if (r.end - r.begin == 1 && t_[r.begin].kind == ScriptTokenKind::Str) {
      if (mode_ == TestMode::desktop && method != "upload")
        add("line {}: CSS selector string is for browser tests; desktop tests select by "
            "{{ role, name }}, {{ text }}, {{ automationId }} or {{ ocr }}",
            line);
      return;
    }
    // Only an array element can reach here with an array, since a top-level array returned above.
    if (in_array && spans(r, "[")) {
      add("line {}: nested selector arrays are not allowed", line);
      return;
    }
    // Anything else, such as a variable, a call or a concatenation, is not a literal selector and
    // is not examined.
    if (spans(r, "{")) selector_object(r.begin, line, in_array, method);
  }

  void selector_object(size_t open, uint32_t line, bool in_array, std::string_view method) {
    const std::vector<std::string_view> fields = field_names(open);
    // Only the top-level selector of waitFor counts as a wait; inside an array it is an ordinary
    // selector.
    const bool wait_for = method == "waitFor" && !in_array;
    if (mode_ == TestMode::desktop) {
      if (wait_for)
        for (std::string_view f : fields)
          if (contains(browser_wait_fields(), f))
            add("line {}: app.waitFor({{ {} }}) is for browser tests", line, f);
      // A desktop upload is already reported, so its fields add nothing.
      if (method != "upload")
        for (std::string_view f : fields)
          if (selector_field_offered_in(f) == OfferedIn::browser)
            add("line {}: selector field {} is for browser tests", line, f);
    } else if (mode_ == TestMode::browser) {
      // In a browser test waitFor may wait for a new window by that field alone.
      const bool window_wait = wait_for && fields.size() == 1 && fields[0] == "window";
      for (std::string_view f : fields)
        if (selector_field_offered_in(f) == OfferedIn::desktop && !(window_wait && f == "window"))
          add("line {}: selector field {} is for desktop tests", line, f);
    }
    // The image file is compared in any mode, also inside arrays.
    if (declaration_)
      if (auto image = field_value(open, "image")) check_file(*image, line);
  }

  // The field names written at the top level of the object opened at `open`:
  // plain and quoted keys and shorthand fields; not numbers or computed keys.
  std::vector<std::string_view> field_names(size_t open) const {
    std::vector<std::string_view> names;
    const size_t end = group_end(open);
    // step_over skips each nested value group, so fields of nested objects and computed [k] keys
    // are not read.
    for (size_t k = open + 1; k < end; k = step_over(k)) {
      // A name between "{" or "," and ",", ":" or "}" covers plain and quoted keys and shorthand
      // fields; number keys are neither identifiers nor strings.
      if (name_like(k) && (punct(k - 1, "{") || punct(k - 1, ",")) &&
          (punct(k + 1, ",") || punct(k + 1, ":") || punct(k + 1, "}")))
        names.push_back(t_[k].text);
    }
    return names;
  }

  // The string written as the value of the top-level field `name` of the
  // object opened at `open`; none when no such field holds a lone string.
  std::optional<std::string> field_value(size_t open, std::string_view name) const {
    const size_t end = group_end(open);
    for (size_t k = open + 1; k < end; k = step_over(k)) {
      // The value counts only as a lone string followed by "," or "}"; a variable or an expression
      // gives none.
      if (name_like(k) && t_[k].text == name && (punct(k - 1, "{") || punct(k - 1, ",")) &&
          punct(k + 1, ":") && kind(k + 2, ScriptTokenKind::Str) &&
          (punct(k + 3, ",") || punct(k + 3, "}")))
        return t_[k + 2].text;
    }
    return std::nullopt;
  }

  // The file names given as the second argument of the call opened at
  // `open`: one string, or the strings of an array literal.
  std::vector<std::string> file_arguments(size_t open) const {
    std::vector<std::string> names;
    const size_t end = group_end(open);
    size_t comma = open + 1;
    while (comma < end && !punct(comma, ",")) comma = step_over(comma);
    // A call with one argument has no file names.
    if (comma >= end) return names;
    const size_t v = comma + 1;
    auto ends_item = [&](size_t k) { return punct(k, ")") || punct(k, ",") || punct(k, "]"); };
    // One string that is the whole argument.
    if (kind(v, ScriptTokenKind::Str) && ends_item(v + 1)) {
      names.push_back(t_[v].text);
    } else if (punct(v, "[")) {
      const size_t array_end = group_end(v);
      for (size_t k = v + 1; k < array_end; k = step_over(k))
        if (kind(k, ScriptTokenKind::Str) && (punct(k - 1, "[") || punct(k - 1, ",")) && ends_item(k + 1))
          names.push_back(t_[k].text);
    }
    return names;
  }

  std::span<const ScriptToken> t_;
  const TestDeclaration* declaration_;
  const TestMode mode_;
  std::vector<size_t> close_;  // per opening bracket, the index of its match
  // Per framework name, the index of its first binding, or kNone.
  std::array<size_t, kFrameworks.size()> framework_declared_{};
  // Index of the first binding of params, or kNone.
  size_t params_declared_ = kNone;
  // Ordinary messages in token order, repeats still included until run.
  std::vector<std::string> messages_;
  // Shell-key messages, kept apart so that run can append them last.
  std::vector<std::string> shell_keys_;
};

// Lowercases only A to Z; other bytes, including those of multibyte characters, are left as they
// are.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::vector<ScriptFinding> lint_script_tokens(std::span<const ScriptToken> tokens,
                                              const std::optional<TestDeclaration>& declaration,
                                              TestMode mode) {
  // The pointer into the optional stays valid because the walk is built and run within this one
  // call.
  return Walk(tokens, declaration ? &*declaration : nullptr, mode).run();
}

std::vector<ScriptFinding> scan_test_script(std::string_view script,
                                            const std::optional<TestDeclaration>& declaration,
                                            TestMode mode) {
  const std::string code(kScriptFindingCode);
  // A compile error ends the check: nothing is walked, so a refused global before the error goes
  // unreported.
  if (std::optional<CompileError> error = check_script_compiles(script)) {
    std::vector<ScriptFinding> out;
    // The line prefix is written only when the compile error carries a line.
    out.push_back({error->has_line ? fmt::format("line {}: syntax error: {}", error->line, error->message)
                                   : fmt::format("syntax error: {}", error->message),
                   code});
    // An async habit is the likeliest cause; say so once, at its first use.
    if (auto tokens = tokenize_script(script)) {
      // Only the first async or await is named, and only when the broken script still tokenizes.
      auto first = std::find_if(tokens->begin(), tokens->end(), [](const ScriptToken& t) {
        return t.kind == ScriptTokenKind::Ident && (t.text == "await" || t.text == "async");
      });
      if (first != tokens->end())
        out.push_back({fmt::format("line {}: the test API is synchronous: no async or await "
                                   "(app.click(sel), not await page.click(sel); see "
                                   "/catalog/test/api.d.ts)",
                                   first->line),
                       code});
    }
    return out;
  }
  // Tokenizing can still fail after a successful compile, as when the tokenizer reads a division
  // as a regular expression.
  auto tokens = tokenize_script(script);
  if (!tokens) {
    // The tokenizer's own error gives its line; any other error keeps its plain message.
    const ScriptTokenError* e = tokens.error().find<ScriptTokenError>();
    std::string message = e ? fmt::format("line {}: {}", e->line, e->message) : tokens.error().message();
    return {{std::move(message), code}};
  }
  return lint_script_tokens(*tokens, declaration, mode);
}

std::vector<std::string> lint_test_script(std::string_view script, const LintContext& context) {
  std::vector<std::string> messages;
  // The context always becomes a declaration, so empty lists report every params read and every
  // file name.
  for (ScriptFinding& f : scan_test_script(script, TestDeclaration{context.params, context.files}, context.mode))
    messages.push_back(std::move(f.message));
  return messages;
}

std::optional<std::string> parse_key_chord(std::string_view chord) {
  const std::string_view trimmed = core::trim_white_space(chord);
  // A chord of only "+" after trimming is the plus key itself, never taken.
  if (trimmed == "+") return std::nullopt;  // the plus key itself
  std::vector<std::string> pieces;
  // Splits at every "+"; "Ctrl++" gives ctrl and two empty pieces, so the key is empty and the
  // chord is not taken.
  for (size_t start = 0;;) {
    size_t plus = chord.find('+', start);
    // npos as the length takes the rest; each piece is trimmed and lowercased, so "control + alt +
    // DELETE" matches.
    std::string piece(core::trim_white_space(chord.substr(start, plus == std::string_view::npos ? plus : plus - start)));
    std::transform(piece.begin(), piece.end(), piece.begin(), ascii_lower);
    pieces.push_back(std::move(piece));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  // The last piece is the key and the others are modifiers, so "Del+Ctrl+Alt" has the key alt and
  // is not taken.
  const std::string key = std::move(pieces.back());
  pieces.pop_back();
  const auto& modifiers = pieces;
  auto any_modifier = [&](std::initializer_list<std::string_view> names) {
    return std::any_of(modifiers.begin(), modifiers.end(),
                       [&](const std::string& m) { return contains(names, m); });
  };
  const std::initializer_list<std::string_view> system_keys = {"os", "win", "meta", "super"};
  const std::initializer_list<std::string_view> control = {"control", "ctrl", "controlormeta"};
  // Taken are a system key as key or modifier, Escape with Control or Alt, Tab with Alt, and
  // Delete with both Control and Alt; Alt+F4 passes.
  const bool taken = contains(system_keys, key) || any_modifier(system_keys) ||
                     ((key == "esc" || key == "escape") && (any_modifier(control) || any_modifier({"alt"}))) ||
                     (key == "tab" && any_modifier({"alt"})) ||
                     ((key == "del" || key == "delete") && any_modifier(control) && any_modifier({"alt"}));
  if (!taken) return std::nullopt;
  // The message quotes the chord as written, untrimmed.
  return fmt::format("{} goes to the Windows shell, not the app", quoted(chord));
}

}  // namespace qm
