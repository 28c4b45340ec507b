/*
 * Turns a Chrome Recorder JSON recording into a Test spec document, and with an interval a
 * Monitor, by walking its steps once in order. import_chrome_recording sends each step to a
 * Converter method, which appends script lines, warnings, upload names and typed values to the
 * shared ImportScript, while the Converter also gathers hosts, the start URL and the viewport.
 * After the walk, fixed closing lines and warnings are added and the documents are built as JSON.
 * Each document is written in canonical form and parsed back through the spec loader to get its
 * text. The finished script is then linted, and its messages join the warnings.
 */
#include "testscript/recorder_import.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "base/case.h"
#include "base/json_access.h"
#include "base/text.h"
#include "core/chars.h"
#include "base/url.h"
#include "core/types.h"
#include "spec/canonical/canonical.h"
#include "spec/spec_file.h"
#include "testscript/lint.h"

namespace qm {

namespace {

// Appended to every converted recording, since recorder steps carry no checks; it comes just
// before the heading wait the importer adds.
constexpr std::string_view kNoAssertionsTodo =
    "// TODO(import): recordings contain no assertions; name the main heading and assert what this test proves";
// Written above each fill that puts app.secret("password") in place of a recorded password value.
constexpr std::string_view kPasswordTodo =
    "// TODO(import): the recorded password was dropped; name its Secret in spec.secrets: password = { secretRef = "
    "\"\u2026\" }";

// A positive JSON integer (no fraction, no exponent).
std::optional<unsigned> positive_integer(const Json* value) {
  if (!value) return std::nullopt;
  std::optional<int64_t> n = json::as_int64(*value);
  // Rejects zero, negatives and anything past INT32_MAX; the tests show that a width of 1280.0
  // also fails here, so only whole-number JSON gives a size.
  if (!n || *n <= 0 || *n > INT32_MAX) return std::nullopt;
  return static_cast<unsigned>(*n);
}

// A recorder text inside a `//` comment: the characters that end a comment
// are written as escapes so the rest of the text stays in the comment.
std::string comment_safe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (text.compare(i, 3, "\xE2\x80\xA8") == 0) out += "\\u2028", i += 2;
    else if (text.compare(i, 3, "\xE2\x80\xA9") == 0) out += "\\u2029", i += 2;
    else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) out += fmt::format("\\u{:04x}", static_cast<unsigned char>(c));
    else out += c;
  }
  return out;
}

// Serialises the whole selectors member and lowercases it, so keyword searches on the result match
// inside any selector, nested arrays included, in any case; a step without selectors gives an
// empty text that matches nothing.
std::string selectors_text(const Json& step) {
  const Json* selectors = find_member(step, "selectors");
  if (!selectors) return {};
  return to_lower_simple(json::dump(*selectors));
}

// Per-recording state. hosts is an ordered set, so allowHosts and the hosts warning come out
// sorted. start_url is the first navigate's URL and also records whether any navigate has been
// seen. viewport holds the last valid setViewport size.
struct Converter {
  const ChromeImportOptions& options;
  ImportScript script;
  std::set<std::string> hosts;
  std::optional<std::string> start_url;
  std::optional<std::pair<unsigned, unsigned>> viewport;

  // Only URLs that parse with a host join the allow list; any other text is ignored without a
  // warning.
  void add_host(std::string_view text) {
    if (std::optional<Url> url = parse_url(text); url && url->host) hosts.insert(*url->host);
  }

  // Tracks which page later steps run in. script.page is unset until the first switch and reads as
  // "main" until then, and a missing or empty target also counts as main. Lines are emitted only
  // when the target differs from the current page, so consecutive steps in the same popup share
  // one wait.
  void page_check(const Json& step, size_t n) {
    const std::string* t = string_member(step, "target");
    std::string target = t && !t->empty() ? *t : "main";
    if (target == script.page.value_or("main")) return;
    script.page = target;
    // Returning to the main page waits for page 0, the first page.
    if (target == "main") {
      script.lines.push_back("app.waitFor({ page: 0 });");
      return;
    }
    std::string display = target;
    if (std::optional<Url> url = parse_url(target); url && url->host) {
      display = url->scheme + "://" + *url->host;
      if (url->port) display += fmt::format(":{}", *url->port);
      display += url->pathname();
      hosts.insert(*url->host);
    }
    std::string quoted_display = script_string(display);
    script.lines.push_back(fmt::format(
        "// TODO(import): the next steps ran in {}, taken as a popup or new tab; if it is a frame of the page, "
        "delete this line and the app.waitFor({{ page: 0 }}) after them",
        quoted_display));
    script.lines.push_back(fmt::format("app.waitFor({{ page: {} }});", quoted_display));
    script.warnings.push_back(fmt::format(
        "step {}: runs in {}, imported as another page (a popup or tab); a cross-origin frame of the page is "
        "recorded alike and needs no page wait",
        n, display));
  }

  // The first navigate with a URL becomes the test's startUrl, so it gets only a step line; each
  // later navigate also emits app.navigate. The label prefers the asserted navigation title, e.g.
  // "Sign in" over the URL. A navigate without url is not converted and leaves start_url unset.
  void navigate(const Json& step, size_t n, const std::optional<AssertedNavigation>& nav) {
    const std::string* url = string_member(step, "url");
    if (!url) return emit_not_converted(script, n, step, "navigate without url");
    std::string label = step_label(nav ? nav->title : std::nullopt, *url);
    if (!start_url) {
      start_url = *url;
      emit_step_line(script, label);
    } else {
      emit_step_line(script, label);
      script.lines.push_back(fmt::format("app.navigate({});", script_string(*url)));
    }
  }

  // Both sides must be positive whole numbers. Otherwise the step is not converted and any earlier
  // viewport stays.
  void set_viewport(const Json& step, size_t n) {
    std::optional<unsigned> width = positive_integer(find_member(step, "width"));
    std::optional<unsigned> height = positive_integer(find_member(step, "height"));
    if (!width || !height) return emit_not_converted(script, n, step, "viewport without size");
    viewport = {*width, *height};
  }

  // Returns whether the next step was consumed.
  bool key_down(const Json& steps, size_t i, const std::optional<AssertedNavigation>& nav) {
    const Json& step = steps[i];
    std::string key = text_member(step, "key");
    if (i + 1 < steps.size() && !key.empty()) {
      const Json& next = steps[i + 1];
      const std::string* next_type = string_member(next, "type");
      const std::string* next_key = string_member(next, "key");
      if (next_type && *next_type == "keyUp" && next_key && *next_key == key) {
        script.lines.push_back(fmt::format("app.press({});", script_string(key)));
        std::optional<AssertedNavigation> taken = nav ? nav : read_asserted_events(next);
        if (taken && taken->url) add_host(*taken->url);
        emit_wait_for_url(script, taken);
        return true;
      }
    }
    // The step number is i + 1, matching the caller's 1-based numbering.
    emit_not_converted(script, i + 1, step, "keyDown without a matching keyUp");
    return false;
  }

  // A value starting with C:\fakepath\, in any case, counts as an upload. Otherwise the lowercased
  // selectors are searched for a type=file attribute, with or without quotes. JSON escapes those
  // quotes as \", so the backslashes are dropped first, turning input[type=\"file\"] into
  // input[type="file"].
  static bool is_file_input(std::string_view value, const Json& step) {
    if (value.size() >= 12 && equal_ignoring_ascii_case(value.substr(0, 12), "C:\\fakepath\\")) return true;
    std::string text = selectors_text(step);
    std::string unescaped;
    unescaped.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '"') continue;
      unescaped += text[i];
    }
    return unescaped.find("type=\"file\"") != std::string::npos || unescaped.find("type=file") != std::string::npos;
  }

  // Whether one selector string ends in a select element. For XPath, the last path segment must be
  // select or select[…], e.g. xpath//form/select[2]. Any other selector with a slash, such as
  // aria/select, fails. For CSS, the last compound after a space or a >, + or ~ combinator must be
  // select, alone or followed by #, ., : or [, so select.large passes and selection does not.
  static bool marks_select(std::string_view s) {
    if (s.starts_with("xpath/")) {
      std::string_view last = s.substr(s.rfind('/') + 1);
      return last == "select" || last.starts_with("select[");
    }
    if (s.find('/') != std::string_view::npos) return false;
    size_t cut = s.find_last_of(" >+~");
    std::string_view compound = cut == std::string_view::npos ? s : s.substr(cut + 1);
    if (compound == "select") return true;
    return compound.size() > 6 && compound.starts_with("select") &&
           std::string_view("#.:[").find(compound[6]) != std::string_view::npos;
  }

  // Each entry is a string or an array of parts, and only an array's last part is tested; empty
  // arrays and non-strings are skipped. One matching entry is enough, so a step whose chosen
  // selector is CSS still imports as a select when a later XPath alternative names one.
  static bool is_select(const Json& step) {
    const Json* selectors = find_member(step, "selectors");
    if (!selectors || !selectors->is_array()) return false;
    for (const Json& entry : *selectors) {
      const Json* s = &entry;
      if (entry.is_array()) {
        if (entry.empty()) continue;
        s = &entry.back();
      }
      if (s->is_string() && marks_select(s->get_ref<const std::string&>())) return true;
    }
    return false;
  }

  // The order of the checks picks the call: file input, then select, then password field, and only
  // then a typed fill. So a password-looking select is selected with its value, and a file input
  // is uploaded even if its selectors mention a password.
  void change(const Json& step, size_t n, const std::string& sel) {
    std::string value = text_member(step, "value");
    if (is_file_input(value, step)) {
      // The file name is the text after the last backslash or slash, trimmed, so
      // "C:\fakepath\report.pdf " gives report.pdf. A value ending in a separator gives an empty
      // name, and the step is not converted.
      size_t cut = value.find_last_of("\\/");
      std::string name(core::trim_white_space(cut == std::string::npos ? value : value.substr(cut + 1)));
      if (name.empty()) return emit_not_converted(script, n, step, "a file input without a file name");
      std::string quoted_name = script_string(name);
      script.lines.push_back(fmt::format("// TODO(import): add {} to spec.files (as text or base64)", quoted_name));
      script.lines.push_back(fmt::format("app.upload({}, {});", sel, quoted_name));
      script.warnings.push_back(fmt::format("step {}: uploads {}: add the file to spec.files", n, name));
      if (std::find(script.uploads.begin(), script.uploads.end(), name) == script.uploads.end())
        script.uploads.push_back(name);
    } else if (is_select(step)) {
      script.lines.push_back(fmt::format("app.select({}, {});", sel, script_string(value)));
    } else if (is_password_selector(step)) {
      // The recorded value is never written. The count tells the caller how many fills now need
      // the secret.
      ++script.dropped_passwords;
      script.lines.emplace_back(kPasswordTodo);
      script.lines.push_back(fmt::format("app.fill({}, app.secret(\"password\"));", sel));
      script.warnings.push_back(
          fmt::format("step {}: password value dropped; the script fills app.secret(\"password\")", n));
    } else {
      script.lines.push_back(fmt::format("app.fill({}, {});", sel, script_string(value)));
      // Pushed after the fill, so the first field is the 1-based line number of that fill. The
      // last field counts the value's scalars, e.g. "Ada" gives 3.
      script.typed_values.push_back(
          TypedValue{static_cast<uint32_t>(script.lines.size()), sel, count_scalars(value)});
    }
  }

  // Builds one candidate from each string selector or array of string parts, skipping other
  // values. It then picks the lowest rank; stable_sort keeps recorder order among equal ranks. The
  // other candidates are raw recorder text, so they are listed through comment_safe. Warnings
  // cover a weak chosen selector, the first input before any navigate, and a frame path with a
  // CSS, XPath or pierce selector. The action line follows, then any asserted navigation wait.
  void element_step(const Json& step, size_t n, const std::string& type,
                    const std::optional<AssertedNavigation>& nav) {
    std::vector<SelectorCandidate> candidates;
    if (const Json* selectors = find_member(step, "selectors"); selectors && selectors->is_array()) {
      for (const Json& entry : *selectors) {
        std::vector<std::string> parts;
        if (entry.is_string()) {
          parts.push_back(entry.get<std::string>());
        } else if (entry.is_array()) {
          for (const Json& part : entry)
            if (part.is_string()) parts.push_back(part.get<std::string>());
        }
        if (!parts.empty()) candidates.push_back(selector_from_recorder(parts));
      }
    }
    if (candidates.empty()) return emit_not_converted(script, n, step, "no selector");
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const SelectorCandidate& a, const SelectorCandidate& b) { return a.rank < b.rank; });
    const SelectorCandidate& chosen = candidates.front();
    std::string sel = selector_script_text(chosen.selector);
    if (candidates.size() >= 2) {
      std::vector<std::string> others;
      for (size_t k = 1; k < candidates.size(); ++k) others.push_back(comment_safe(candidates[k].text));
      script.lines.push_back(fmt::format("// alternatives: {}", fmt::join(others, " | ")));
    }
    // As the warning's text says, ranks of 3 and above are the XPath and pierce forms.
    if (chosen.rank >= 3)
      script.warnings.push_back(
          fmt::format("step {}: only an XPath or pierce selector ({}); prefer a role and name", n, sel));
    // The flag limits this warning to the first such step, however many follow.
    if (!start_url && !script.warned_before_navigation) {
      script.warnings.push_back(fmt::format("step {}: input before the first navigation", n));
      script.warned_before_navigation = true;
    }
    const Json* frame = find_member(step, "frame");
    size_t kind = chosen.selector.value.index();
    bool element_path = kind == 2 || kind == 3 || kind == 4;  // Css, XPath, Pierce
    if (frame && frame->is_array() && !frame->empty() && element_path) {
      std::vector<std::string> parts;
      for (const Json& f : *frame) parts.push_back(script_json(f));
      std::string frames = fmt::format("{}", fmt::join(parts, ", "));
      script.lines.push_back(fmt::format(
          "// TODO(import): in frame [{}]; add frame: \"<its title, name or URL>\" to the selector when it also "
          "matches outside",
          frames));
      script.warnings.push_back(
          fmt::format("step {}: in frame [{}] with a CSS, XPath or pierce selector: narrow it with frame", n, frames));
    }
    if (type == "click") {
      script.lines.push_back(fmt::format("app.click({});", sel));
    } else if (type == "doubleClick") {
      script.lines.push_back(fmt::format("app.click({}, {{ count: 2 }});", sel));
    } else if (type == "hover") {
      script.lines.push_back(fmt::format("app.hover({});", sel));
    } else if (type == "change") {
      change(step, n, sel);
    } else {
      // Any other type that reaches here is waitForElement. visible must be the boolean false to
      // wait for hidden; null or an absent value waits for the element to appear.
      const Json* visible = find_member(step, "visible");
      if (visible && visible->is_boolean() && !visible->get<bool>())
        script.lines.push_back(fmt::format("app.waitFor({}, {{ state: \"hidden\" }});", sel));
      else
        script.lines.push_back(fmt::format("app.waitFor({});", sel));
      // Conditions are listed in this fixed order, not the step's own order, and are only flagged,
      // never converted.
      std::vector<std::string_view> conditions;
      for (std::string_view key : {"operator", "count", "attributes", "properties"})
        if (find_member(step, key)) conditions.push_back(key);
      if (!conditions.empty()) {
        std::string keys = fmt::format("{}", fmt::join(conditions, ", "));
        script.lines.push_back("// TODO(import): conditions not converted: " + keys);
        script.warnings.push_back(fmt::format("step {}: waitForElement conditions not converted ({})", n, keys));
      }
    }
    // Comes last, so a navigation the step asserts is waited for after its action.
    emit_wait_for_url(script, nav);
  }

  // start_url must already be set, since it is dereferenced; the caller checks this first. The
  // description appears only for a non-empty title. The script is the lines joined with a newline
  // after each one, the last included.
  Json test_document(const std::string& title) const {
    Json metadata = {{"name", options.name}, {"owner", options.owner}};
    if (!title.empty()) metadata["description"] = "Imported from Chrome Recorder: " + title;
    Json browser = {{"startUrl", *start_url}, {"allowHosts", Json::array()}};
    for (const std::string& host : hosts) browser["allowHosts"].push_back(host);
    if (viewport) browser["viewport"] = {{"width", viewport->first}, {"height", viewport->second}};
    std::string text;
    for (const std::string& line : script.lines) text += line + "\n";
    return {{"apiVersion", "v1"},
            {"kind", "Test"},
            {"metadata", metadata},
            {"spec", {{"timeout", "30s"}, {"browser", browser}, {"script", text}}}};
  }
};

ChromeImportError fail(ChromeImportError::Kind kind, std::string message) { return {kind, std::move(message)}; }

}  // namespace

std::string ChromeImportError::display() const {
  return fmt::format("{}: {}", kind == Kind::InvalidRecording ? "invalid recording" : "invalid test", message);
}

// Matches substrings, so "mypwd" or "Passwort" inside any selector counts, while "pass" alone does
// not. A step without a selectors member gives no text and never matches.
bool is_password_selector(const Json& step) {
  std::string text = selectors_text(step);
  for (std::string_view word :
       {"password", "passwort", "passwd", "pwd", "kennwort", "mot de passe", "contrase\u00f1a"})
    if (text.find(word) != std::string::npos) return true;
  return false;
}

// The kind member, read as empty when absent, picks the spec kind, and a kind the parser rejects
// returns its error before anything is written. The document is written as canonical TOML and
// parsed back under path, so the returned text is what the loader accepts, and any loader
// diagnostics become the error.
Result<std::string> spec_document_text(std::string_view path, const Json& document) {
  const std::string* kind_name = string_member(document, "kind");
  Result<SpecKind> kind = parse_spec_kind(kind_name ? *kind_name : std::string());
  if (!kind) return kind.error();
  std::string toml = spec::write_canonical_object(document, *kind);
  spec::SpecTextResult loaded = spec::parse_spec_text(path, toml);
  if (const std::string* text = std::get_if<std::string>(&loaded)) return *text;
  std::vector<std::string> messages;
  for (const Diagnostic& d : std::get<spec::Diagnostics>(loaded)) messages.push_back(d.message);
  return Error(fmt::format("{}", fmt::join(messages, "; ")));
}

// Checks run in order, options first and then the recording's shape, so a bad name is reported
// even for a recording that is not an object.
ChromeImportResult import_chrome_recording(const ChromeImportOptions& options, const Json& recording) {
  using Kind = ChromeImportError::Kind;
  if (!is_valid_name(SpecKind::Test, options.name))
    return fail(Kind::InvalidTest, "invalid test name " + options.name);
  // A selector only configures a Monitor, and a Monitor is built only with an interval.
  if (options.selector && !options.interval)
    return fail(Kind::InvalidTest, "the selector is the monitor's; give an interval too");
  const Json* steps = find_member(recording, "steps");
  if (!steps || !steps->is_array()) return fail(Kind::InvalidRecording, "no steps");

  Converter c{options, {}, {}, {}, {}};
  std::string title = text_member(recording, "title");
  c.script.lines.push_back("// Imported from Chrome Recorder: " + script_string(title));

  for (size_t i = 0; i < steps->size(); ++i) {
    const Json& step = (*steps)[i];
    size_t n = i + 1;
    std::string type = text_member(step, "type");
    std::optional<AssertedNavigation> nav = read_asserted_events(step);
    // Hosts from the step's url and from its asserted navigation are recorded before dispatch, so
    // even steps that are not converted widen allowHosts.
    if (const std::string* url = string_member(step, "url")) c.add_host(*url);
    if (nav && nav->url) c.add_host(*nav->url);
    // setViewport has no page, and a navigate before any start URL opens the first page, so
    // neither is checked against the current page.
    if (!(type == "setViewport" || (type == "navigate" && !c.start_url))) c.page_check(step, n);
    if (type == "navigate") {
      c.navigate(step, n, nav);
    } else if (type == "setViewport") {
      c.set_viewport(step, n);
    } else if (type == "keyDown") {
      // Skips the consumed keyUp; the loop's own increment then moves past it.
      if (c.key_down(*steps, i, nav)) ++i;
    } else if (type == "click" || type == "doubleClick" || type == "hover" || type == "change" ||
               type == "waitForElement") {
      c.element_step(step, n, type, nav);
    } else {
      emit_not_converted(c.script, n, step,
                         type.empty() ? std::string("this step is not converted") : type + " is not converted");
    }
  }
  // A recording whose navigates all lack a url also ends here.
  if (!c.start_url) return fail(Kind::InvalidRecording, "the recording has no navigate step");

  // These closing lines and the two warnings below are added on every success, after all step
  // warnings and in this order. The tests find where the step warnings end by stopping at the
  // no-assertions warning.
  c.script.lines.emplace_back(kNoAssertionsTodo);
  c.script.lines.emplace_back("app.waitFor({ role: \"heading\" });");
  c.script.warnings.emplace_back(
      "the recording has no assertions: a waitFor on the last page's main heading was added; name it and add "
      "assertions");
  c.script.warnings.push_back(fmt::format(
      "allowHosts lists the recorded pages' hosts ({}): add the hosts their scripts, styles and APIs load from; a "
      "run lists the requests it blocked in its output",
      fmt::join(c.hosts, ", ")));

  Json test = c.test_document(title);
  std::string test_path = fmt::format("tests/{}.toml", options.name);
  Result<std::string> test_text = spec_document_text(test_path, test);
  if (!test_text) return fail(Kind::InvalidTest, test_text.error().message());

  ChromeImport out;
  out.test = {test_path, *test_text};
  // Without an interval no Monitor is built; a selector without one was already rejected above.
  if (options.interval) {
    Json selector = options.selector ? *options.selector : Json{{"matchLabels", {{"role", "synthetic-runner"}}}};
    if (!options.selector)
      c.script.warnings.emplace_back(
          "the monitor's selector defaults to matchLabels role=synthetic-runner: adjust it to the runners that "
          "should run the test");
    Json monitor = {{"apiVersion", "v1"},
                    {"kind", "Monitor"},
                    {"metadata", {{"name", options.name}, {"owner", options.owner}}},
                    {"spec", {{"test", options.name}, {"interval", *options.interval}, {"selector", selector}}}};
    std::string monitor_path = fmt::format("monitors/{}.toml", options.name);
    // A Monitor the loader rejects fails the whole import as InvalidTest, even though the Test
    // text loaded.
    Result<std::string> monitor_text = spec_document_text(monitor_path, monitor);
    if (!monitor_text) return fail(Kind::InvalidTest, monitor_text.error().message());
    out.monitor = ImportedFile{monitor_path, *monitor_text};
  }
  // The script is read back from the test document and linted with the upload names in its
  // context. Its messages come after all other warnings.
  std::string script_text = test["spec"]["script"].get<std::string>();
  for (std::string& message : lint_test_script(script_text, LintContext{{}, c.script.uploads, TestMode::browser}))
    c.script.warnings.push_back("script check: " + message);

  out.warnings = std::move(c.script.warnings);
  out.dropped_passwords = c.script.dropped_passwords;
  out.typed_values = std::move(c.script.typed_values);
  return out;
}

}  // namespace qm
