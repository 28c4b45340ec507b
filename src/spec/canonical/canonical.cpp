/*
 * Writes a JSON tree as TOML text in one fixed form, so the same tree and comments always give the
 * same bytes. The scalar helpers quote keys, choose a string form and spell doubles, while
 * append_value and append_inline_table recurse to build one-line values in key orders taken from
 * rules.h. Writer walks the top-level tables and asks is_line_entry whether each entry is a `key =
 * value` line or a nested section. It writes all lines of a table before its sections. As it
 * descends it pushes and pops path_ to look up the source comments, and it keeps header_ as the
 * matching dotted header text.
 */
#include "spec/canonical/canonical.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "spec/canonical/rules.h"

namespace qm::spec {
namespace {

// ASCII only, so every byte of a multi-byte UTF-8 character forces quoting; "é" comes out as
// "\"é\"".
bool is_bare_key_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// U+0080 to U+009F arrive as C2 80 .. C2 9F.
bool is_c1_at(std::string_view text, size_t i) {
  // The caller guarantees that i is in range; i + 1 is checked before the second byte is read, so
  // a lone C2 at the end of the text is not taken as C1.
  return static_cast<unsigned char>(text[i]) == 0xC2 && i + 1 < text.size() &&
         static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
         static_cast<unsigned char>(text[i + 1]) <= 0x9F;
}

void append_unicode_escape(std::string& out, unsigned code) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "\\u%04X", code);
  out += buffer;
}

void append_basic_string(std::string& out, std::string_view text) {
  out += '"';
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '\b': out += "\\b"; continue;
      case '\t': out += "\\t"; continue;
      case '\n': out += "\\n"; continue;
      case '\f': out += "\\f"; continue;
      case '\r': out += "\\r"; continue;
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7F) {
      append_unicode_escape(out, c);
    } else if (is_c1_at(text, i)) {
      // In a C1 pair the second byte equals the code point (C2 85 is U+0085), so it alone is
      // escaped, and ++i consumes it. Any other byte, including the other parts of a UTF-8
      // sequence such as C3 A9, is copied unchanged.
      append_unicode_escape(out, static_cast<unsigned char>(text[++i]));
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

// A multi-line literal string reads back exactly unless the text holds its
// closing delimiter, a control character TOML refuses in it, or ends in a
// quote that would merge with the delimiter.
bool fits_multiline_literal(std::string_view text) {
  // Single-line text stays a basic string. This also makes sure text is not empty before back() is
  // read below.
  if (text.find('\n') == std::string_view::npos) return false;
  if (text.find("'''") != std::string_view::npos) return false;
  // A text ending "\n'" would otherwise close as "''''" and be read with the wrong delimiter.
  if (text.back() == '\'') return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // Only tab and newline pass; a carriage return fails, so "cr\r\nx" is written as a basic
    // string.
    if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F || is_c1_at(text, i)) return false;
  }
  return true;
}

void append_string(std::string& out, std::string_view text) {
  if (!fits_multiline_literal(text)) return append_basic_string(out, text);
  // TOML drops a newline that directly follows the opening delimiter, so this added newline keeps
  // the text reading back exactly.
  out += "'''\n";
  out += text;
  out += "'''";
}

void append_key(std::string& out, std::string_view key) {
  // An empty key is never bare and comes out as "".
  bool bare = !key.empty();
  for (char c : key) bare = bare && is_bare_key_byte(static_cast<unsigned char>(c));
  if (bare)
    out += key;
  else
    append_basic_string(out, key);
}

void append_float(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-inf" : "inf";
    return;
  }
  // The shortest digits that read back, from the scientific form
  // "-d.ddde+XX"; laid out below in positional or exponent notation.
  char buffer[64];
  // With no precision given, to_chars gives the shortest digits that read back, e.g. 123456.789
  // becomes "1.23456789e+05".
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  (void)ec;  // 64 bytes hold every double
  std::string_view text(buffer, static_cast<size_t>(end - buffer));
  const bool negative = text.front() == '-';
  if (negative) text.remove_prefix(1);
  const size_t e_at = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e_at))
    if (c != '.') digits += c;
  // atoi accepts the leading sign, so "+05" gives 5 and "-05" gives -5.
  const int exponent = std::atoi(std::string(text.substr(e_at + 1)).c_str());

  if (negative) out += '-';
  const double magnitude = std::fabs(value);
  // Zero is written positionally, so -0.0 becomes "-0.0" (digits "0", exponent 0). Values from
  // 0.0001 up to, but not including, 1e16 are also written this way; all others use exponent
  // notation.
  if (magnitude == 0 || (magnitude >= 0.0001 && magnitude < 1e16)) {
    const int count = static_cast<int>(digits.size());
    if (exponent >= 0) {
      const int whole = exponent + 1;
      // Trace for 1.0: digits "1", exponent 0, whole 1, so the result is "1" + ".0". For
      // 9007199254740992: 16 digits, whole 16, so nothing is padded and the result ends ".0".
      if (count <= whole) {
        out += digits;
        out.append(static_cast<size_t>(whole - count), '0');
        out += ".0";
      } else {
        // Trace for 123456.789: digits "123456789", whole 6, giving "123456" + "." + "789".
        out.append(digits, 0, static_cast<size_t>(whole));
        out += '.';
        out.append(digits, static_cast<size_t>(whole));
      }
    } else {
      out += "0.";
      // The exponent -4 of 0.0001 gives "0." + "000" + "1".
      out.append(static_cast<size_t>(-exponent - 1), '0');
      out += digits;
    }
    return;
  }
  // Trace for 1e-5: digits "1", so the result is "1e-5" with no point; -2.5e20 gives "-2.5e20".
  out += digits[0];
  if (digits.size() > 1) {
    out += '.';
    out.append(digits, 1);
  }
  out += 'e';
  out += std::to_string(exponent);
}

// Declared ahead because append_value and append_inline_table call each other.
void append_value(std::string& out, const Json& value, KeyList order);

void append_inline_table(std::string& out, const Json& table, KeyList order) {
  // An empty table is written as "{}" and not "{  }".
  if (table.empty()) {
    out += "{}";
    return;
  }
  out += "{ ";
  bool first = true;
  for (const auto* member : ordered_keys(table, order)) {
    if (!first) out += ", ";
    first = false;
    append_key(out, member->first);
    out += " = ";
    // Each nested value is given the fixed list of its own contents, so the caller's `order`
    // reaches one level only.
    append_value(out, member->second, fixed_inline_key_list(member->second));
  }
  out += " }";
}

// `order` applies to a table value only; nested tables take their own.
void append_value(std::string& out, const Json& value, KeyList order) {
  switch (value.type()) {
    // TOML has no null, so null and discarded values are written as an empty string.
    case Json::value_t::null:
    case Json::value_t::discarded:
      out += "\"\"";
      return;
    case Json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::number_unsigned:
      out += std::to_string(value.get<uint64_t>());
      return;
    case Json::value_t::number_integer:
      out += std::to_string(value.get<int64_t>());
      return;
    case Json::value_t::number_float:
      append_float(out, value.get<double>());
      return;
    case Json::value_t::string:
      append_string(out, value.get_ref<const std::string&>());
      return;
    // Binary values are written as an empty array.
    case Json::value_t::binary:
      out += "[]";
      return;
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const Json& item : value) {
        if (!first) out += ", ";
        first = false;
        // Only table items get a fixed key list; other items ignore the list.
        append_value(out, item, item.is_object() ? fixed_inline_key_list(item) : KeyList{});
      }
      out += ']';
      return;
    }
    case Json::value_t::object:
      append_inline_table(out, value, order);
      return;
  }
}

class Writer {
 public:
  // Decides whether write_table prints a header and whether it adds a blank line before the table.
  enum class Opening : uint8_t {
    table,     // [header] unless every entry is a section
    spec,      // as table, but the blank line stands even without a header
    always,    // [header] whatever the entries
    element,   // [[header]]
  };

  // `comments` is held by reference, so it must outlive the Writer. any_comments_ lets line writes
  // skip map lookups when there are no leading or end-of-line comments.
  explicit Writer(const SourceComments& comments)
      : comments_(comments),
        any_comments_(!comments.leading.empty() || !comments.end_of_line.empty()) {}

  void top_line(const Json& tree, const char* key) {
    auto it = tree.find(key);
    if (it == tree.end()) return;
    // The path restarts at this one key, so its comments are looked up at [key].
    path_.assign(1, key);
    write_line(key, *it, {});
  }

  void top_table(const Json& tree, const char* key, KeyList order, Opening opening) {
    auto it = tree.find(key);
    // A missing key or a non-table value writes nothing.
    if (it == tree.end() || !it->is_object()) return;
    path_.assign(1, key);
    // header_ restarts here; write_table extends it for children and restores it.
    header_ = key;
    write_table(*it, order, false, opening);
  }

  void trailing() {
    if (comments_.trailing.empty()) return;
    // Adds nothing when the output is still empty.
    blank_line();
    for (const std::string& line : comments_.trailing) (out_ += line) += '\n';
  }

  std::string take() { return std::move(out_); }

 private:
  struct Entry {
    const Json::object_t::value_type* member;
    EntryForm form;
  };

  // One empty line before a section, none at the start of the text.
  void blank_line() {
    const size_t n = out_.size();
    if (n == 0) return;
    // An output already ending in an empty line is left as it is, so nested sections never get two
    // blank lines.
    if (n >= 2 && out_[n - 1] == '\n' && out_[n - 2] == '\n') return;
    out_ += '\n';
  }

  void leading_lines() {
    if (!any_comments_) return;
    // Comments are keyed by the full path_, array positions included.
    auto it = comments_.leading.find(path_);
    if (it == comments_.leading.end()) return;
    for (const std::string& line : it->second) (out_ += line) += '\n';
  }

  // path_ names the entry.
  void write_line(std::string_view key, const Json& value, KeyList order) {
    leading_lines();
    append_key(out_, key);
    out_ += " = ";
    // An empty order on a table value falls back to that table's fixed list; a parameter line
    // passes its own list.
    append_value(out_, value, value.is_object() && order.empty() ? fixed_inline_key_list(value) : order);
    if (any_comments_) {
      auto it = comments_.end_of_line.find(path_);
      // Two spaces, then the comment as collected.
      if (it != comments_.end_of_line.end()) (out_ += "  ") += it->second;
    }
    out_ += '\n';
  }

  // path_ and header_ name the table; both are as they were on return.
  void write_table(const Json& table, KeyList order, bool free_form, Opening opening) {
    std::vector<Entry> entries;
    bool has_line = false;
    // Every entry is classified first, so the header decision knows whether any line entry exists.
    for (const auto* member : ordered_keys(table, order)) {
      EntryForm form = is_line_entry(path_, member->first, member->second, free_form);
      has_line = has_line || form != EntryForm::section;
      entries.push_back({member, form});
    }
    // A non-empty table whose entries are all sections, with table or spec opening, gets no
    // header. Its lines would be empty, and each child writes its own header.
    const bool header = opening == Opening::always || opening == Opening::element ||
                        table.empty() || has_line;
    // The spec opening keeps the blank line even without a header; the test "# top\n# the
    // uses\n\n# use a" shows the comments keeping their place.
    if (header || opening == Opening::spec) blank_line();
    // Leading comments come after the blank line and before the header, and they are still written
    // when no header is.
    leading_lines();
    if (header) {
      const bool element = opening == Opening::element;
      out_ += element ? "[[" : "[";
      out_ += header_;
      out_ += element ? "]]\n" : "]\n";
    }

    // Lines go before sections because in TOML any key after a sub-table header belongs to that
    // sub-table.
    for (const Entry& entry : entries) {
      if (entry.form == EntryForm::section) continue;
      path_.push_back(entry.member->first);
      write_line(entry.member->first, entry.member->second,
                 entry.form == EntryForm::param_line ? inline_param_key_list() : KeyList{});
      path_.pop_back();
    }

    for (const Entry& entry : entries) {
      if (entry.form != EntryForm::section) continue;
      const std::string& key = entry.member->first;
      const Json& value = entry.member->second;
      // Free form, once started, passes down to all descendants.
      const bool child_free_form = free_form || starts_free_form(key);
      const size_t header_size = header_.size();
      header_ += '.';
      // A key that is not bare is quoted inside the header, e.g. [spec."a.b"].
      append_key(header_, key);
      if (value.is_array()) {
        // The child order is computed from the parent path, before the key is pushed.
        const KeyList child_order = nested_key_list(path_, key, true);
        path_.push_back(key);
        for (size_t i = 0; i < value.size(); ++i) {
          // The array position joins the path, e.g. spec.browser.cookies.0, so each element finds
          // its own comments.
          path_.push_back(std::to_string(i));
          write_table(value[i], child_order, child_free_form, Opening::element);
          path_.pop_back();
        }
      } else {
        const KeyList child_order = nested_key_list(path_, key, false);
        path_.push_back(key);
        write_table(value, child_order, child_free_form, Opening::table);
      }
      path_.pop_back();
      // header_ is restored so the next sibling starts from the parent's header.
      header_.resize(header_size);
    }
  }

  const SourceComments& comments_;
  const bool any_comments_;
  std::string out_;
  // path_ and header_ change together on the way down and are restored on the way up.
  toml::KeyPath path_;  // comment path: keys and array positions
  std::string header_;  // header text: keys only, joined with "."
};

}  // namespace

SourceComments collect_source_comments(std::string_view text) {
  toml::ParseOptions options;
  options.collect_decor = true;
  auto document = toml::parse(text, options);
  // A text that does not parse gives no comments at all, not a partial set.
  if (!document.ok()) return {};
  return std::move(document->decor);
}

std::string write_canonical_object(const Json& tree, SpecKind kind,
                                   const SourceComments& comments) {
  Writer writer(comments);
  // A tree that is not a table gives empty text.
  if (!tree.is_object()) return writer.take();
  // The output order is fixed no matter where these keys stood in the source. Metadata always gets
  // a header, and spec gets the blank line before it.
  writer.top_line(tree, "apiVersion");
  writer.top_line(tree, "kind");
  writer.top_table(tree, "metadata", metadata_key_list(), Writer::Opening::always);
  writer.top_table(tree, "spec", spec_key_list(kind), Writer::Opening::spec);
  writer.trailing();
  return writer.take();
}

std::string write_canonical_value(const Json& value) {
  std::string out;
  append_value(out, value, value.is_object() ? fixed_inline_key_list(value) : KeyList{});
  return out;
}

std::string key_text(std::string_view key) {
  std::string out;
  append_key(out, key);
  return out;
}

std::string string_text(std::string_view text) {
  std::string out;
  append_string(out, text);
  return out;
}

// Always the quoted basic form, even for text that would fit a multi-line literal.
std::string basic_string_text(std::string_view text) {
  std::string out;
  append_basic_string(out, text);
  return out;
}

std::string write_canonical_float(double value) {
  std::string out;
  append_float(out, value);
  return out;
}

}  // namespace qm::spec
