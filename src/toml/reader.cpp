// One pass over the bytes. Containers in values recurse, but never deeper
// than kMaxDepth; table headers and dotted keys walk iteratively.
#include <charconv>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "base/text.h"
#include "toml/toml.h"

namespace qm::toml {
namespace {

// Thrown by fail and caught only in parse and parse_date_time; offset is a byte index into the
// input, which parse clamps to the text length.
struct Fail {
  std::string message;
  size_t offset;
};

// Every parse error goes through here, so parsing stops at the first error and unwinds out of any
// depth of recursion at once.
[[noreturn]] void fail(size_t offset, std::string message) {
  throw Fail{std::move(message), offset};
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Assumes c is a hex digit; c | 0x20 folds 'A'-'F' onto 'a'-'f', so 'C' gives 12. number() also
// uses it for octal and binary digits, where it gives the plain digit value.
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}
// number() also uses this set, plus '+' and '.', to gather the characters of a number before
// checking them.
bool is_bare_key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '_' || c == '-';
}
// Characters that may end a bare value (number, boolean, date-time).
bool is_value_end(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '#' || c == ',' || c == ']' ||
         c == '}';
}

// Length of the valid UTF-8 sequence at s[i] (which is >= 0x80), or 0.
size_t utf8_length(std::string_view s, size_t i) {
  // Bytes past the end read as 0, which is never a continuation byte, so a sequence cut short by
  // the end of text gives length 0.
  auto b = [&](size_t k) -> unsigned { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0; };
  unsigned c = b(i);
  auto cont = [&](size_t k) { return (b(k) & 0xC0) == 0x80; };
  // 0xC0 and 0xC1 are left out because they could only begin overlong two-byte forms.
  if (c >= 0xC2 && c <= 0xDF) return cont(i + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    unsigned c1 = b(i + 1);
    if (c == 0xE0 && c1 < 0xA0) return 0;  // overlong
    if (c == 0xED && c1 > 0x9F) return 0;  // surrogates
    return cont(i + 1) && cont(i + 2) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    unsigned c1 = b(i + 1);
    // 0xF0 followed by a byte below 0x90 is an overlong form; 0xF4 followed by a byte above 0x8F
    // would pass U+10FFFF.
    if (c == 0xF0 && c1 < 0x90) return 0;
    if (c == 0xF4 && c1 > 0x8F) return 0;
    return cont(i + 1) && cont(i + 2) && cont(i + 3) ? 4 : 0;
  }
  // Continuation bytes, 0xC0, 0xC1 and 0xF5 upwards cannot start a sequence.
  return 0;
}

// Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
bool is_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
int days_in_month(int y, int m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // m must be 1 to 12; date_time tests the month first, and the || short-circuits before this is
  // called with a bad one.
  return m == 2 && is_leap(y) ? 29 : days[m - 1];
}

// Unicode white space that a comment line may end in, besides ASCII.
size_t unicode_space_before(std::string_view s, size_t end) {
  // Each entry is one code point in UTF-8, matched as a byte suffix of s ending at end.
  static const char* const spaces[] = {"\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002",
                                       "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008",
                                       "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F",
                                       "\u3000"};
  for (const char* sp : spaces) {
    size_t n = std::strlen(sp);
    // end >= n keeps the suffix from starting before the beginning of s.
    if (end >= n && s.substr(end - n, n) == sp) return n;
  }
  return 0;
}

// Alternates between stripping ASCII space, tab and carriage return and stripping the listed
// Unicode spaces until neither is found, so a comment ending in a space, U+00A0 and a tab loses
// all three.
std::string_view trim_comment(std::string_view c) {
  size_t end = c.size();
  for (;;) {
    if (end > 0 && (c[end - 1] == ' ' || c[end - 1] == '\t' || c[end - 1] == '\r')) {
      --end;
      continue;
    }
    size_t n = unicode_space_before(c, end);
    if (n == 0) break;
    end -= n;
  }
  return c.substr(0, end);
}

// offset is where the part begins, so an error about that part points at it rather than at the
// parser's current position.
struct KeyPart {
  std::string text;
  size_t offset;
};

std::string quoted_key(std::string_view key) { return quoted(key); }

class Parser {
 public:
  // doc may be null only when run() is never called, as in parse_date_time, which calls date_time
  // alone.
  Parser(std::string_view text, const ParseOptions& options, Document* doc)
      : s_(text), n_(text.size()), v11_(options.toml_1_1), decor_(options.collect_decor), doc_(doc) {}

  void run();
  // Reads one date-time at the current position.
  void date_time(DateTime& out);
  bool at_end() const { return i_ >= n_; }

 private:
  // Returns '\0' past the end, so lookahead such as peek(2) needs no bounds test of its own.
  char peek(size_t k = 0) const { return i_ + k < n_ ? s_[i_ + k] : '\0'; }

  void skip_ws() {
    while (i_ < n_ && (s_[i_] == ' ' || s_[i_] == '\t')) ++i_;
  }
  std::string_view comment();
  void line_end(const char* what);
  void skip_ws_comments_newlines();

  void key(std::vector<KeyPart>& parts);
  void key_part(std::string& out);
  void header();
  void key_value(Table& table, size_t depth);
  Value& insert_dotted(Table& table, std::vector<KeyPart>& parts, Value&& value, size_t depth);

  Value value(size_t depth);
  void string(std::string& out, char quote, bool multiline);
  void escape(std::string& out);
  // Fails at i itself, so the error offset is the first byte of the bad sequence.
  size_t utf8_at(size_t i) {
    size_t len = utf8_length(s_, i);
    if (len == 0) fail(i, "invalid UTF-8");
    return len;
  }
  // The byte is shown in hex, so a 0x07 in a string reads "control character U+0007 in a string".
  [[noreturn]] void control_character(size_t i, const char* where) {
    fail(i, fmt::format("control character U+{:04X} in {}", static_cast<unsigned char>(s_[i]), where));
  }
  void time_of_day(DateTime& out);
  int digits(int count);
  void expect_char(char c);
  void end_of_bare_value();
  Value number_or_date();
  Value number();
  Array array(size_t depth);
  Table inline_table(size_t depth);

  // Depth counts enclosing tables and arrays from the root; failing past kMaxDepth bounds the
  // recursion through value, array and inline_table.
  void check_depth(size_t depth, size_t offset) {
    if (depth > kMaxDepth) fail(offset, fmt::format("nesting deeper than {} levels", kMaxDepth));
  }
  void take_leading(const KeyPath& path);

  std::string_view s_;
  size_t n_;
  size_t i_ = 0;
  bool v11_;
  bool decor_;
  Document* doc_;

  // Set to the root by run and moved by each header; current_depth_ is its depth, the base for the
  // depth checks on each key line.
  Table* current_ = nullptr;  // the table key lines go into
  size_t current_depth_ = 0;
  // Reused for every line; key_value moves it out while the value is read and back afterwards.
  std::vector<KeyPart> parts_;  // the key of the line being read
  // Scratch for a float's characters without underscores or sign, kept between numbers.
  std::string number_buffer_;
  // Decor only.
  KeyPath path_;       // the current table's path
  KeyPath last_path_;  // the path of the last key line
  std::vector<std::string> pending_;  // comment lines not attached yet
};

void Parser::run() {
  // A UTF-8 byte order mark is skipped only at the very start of the text.
  if (s_.substr(0, 3) == "\xEF\xBB\xBF") i_ = 3;
  current_ = &doc_->root;
  while (i_ < n_) {
    skip_ws();
    if (at_end()) break;
    char c = s_[i_];
    if (c == '#') {
      std::string_view text = comment();
      // Comment lines wait in pending_ until the next header or key line claims them as leading
      // decor; those still waiting at the end become trailing decor.
      if (decor_) pending_.emplace_back(trim_comment(text));
      line_end("expected a line end after the comment");
    } else if (c == '\n' || c == '\r') {
      line_end("");
    } else if (c == '[') {
      header();
    } else {
      key_value(*current_, current_depth_);
      skip_ws();
      // A comment after a value becomes the end-of-line decor of the key just read, found by
      // last_path_, which key_value has just set.
      if (peek() == '#') {
        std::string_view text = trim_comment(comment());
        if (decor_) doc_->decor.end_of_line[last_path_] = std::string(text);
      }
      line_end("expected a line end after the value");
    }
  }
  if (decor_) doc_->decor.trailing = std::move(pending_);
}

// Starts at '#' and stops before the line end, accepting tab, printable ASCII and valid UTF-8; any
// other control character, DEL or a lone carriage return fails. The returned view still holds the
// '#'.
std::string_view Parser::comment() {
  size_t start = i_++;
  for (;;) {
    while (i_ < n_) {
      unsigned char c = s_[i_];
      // Fast path over the common bytes; everything else is sorted out after the loop.
      if ((c < 0x20 && c != '\t') || c >= 0x7F) break;
      ++i_;
    }
    if (i_ >= n_) break;
    unsigned char c = s_[i_];
    if (c == '\n' || (c == '\r' && peek(1) == '\n')) break;
    if (c >= 0x80) {
      // utf8_at fails on a bad sequence, so a returned comment is always valid UTF-8.
      i_ += utf8_at(i_);
      continue;
    }
    if (c == '\r') fail(i_, "carriage return without a line feed");
    control_character(i_, "a comment");
  }
  return s_.substr(start, i_ - start);
}

// At the end of the text the line counts as ended; otherwise exactly one LF or CRLF is consumed.
// The empty message is used only where the caller has just seen a line-end character, so it is
// never shown.
void Parser::line_end(const char* what) {
  if (i_ >= n_) return;
  if (s_[i_] == '\n') {
    ++i_;
  } else if (s_[i_] == '\r' && peek(1) == '\n') {
    i_ += 2;
  } else if (s_[i_] == '\r') {
    fail(i_, "carriage return without a line feed");
  } else {
    fail(i_, what);
  }
}

// Used between array elements and, in TOML 1.1, inside inline tables; the comments it passes over
// are not kept as decor.
void Parser::skip_ws_comments_newlines() {
  for (;;) {
    skip_ws();
    char c = peek();
    if (c == '#')
      comment();
    else if (c == '\n' || c == '\r')
      line_end("");
    else
      return;
  }
}

// Moves the pending comment lines to path as leading decor, after any lines already stored there.
void Parser::take_leading(const KeyPath& path) {
  if (pending_.empty()) return;
  auto& lines = doc_->decor.leading[path];
  for (auto& line : pending_) lines.push_back(std::move(line));
  pending_.clear();
}

// Reads a dotted key such as a . "b c" . d into parts, one per segment, allowing spaces and tabs
// around each dot; it always yields at least one part.
void Parser::key(std::vector<KeyPart>& parts) {
  parts.clear();
  for (;;) {
    parts.push_back(KeyPart{std::string(), i_});
    key_part(parts.back().text);
    skip_ws();
    if (peek() != '.') return;
    ++i_;
    skip_ws();
  }
}

// Bare parts are kept verbatim, so 1234 is a key and not a number; quoted parts go through
// string(), which applies escapes only in the double-quoted form.
void Parser::key_part(std::string& out) {
  char c = peek();
  if (is_bare_key_char(c)) {
    size_t start = i_;
    while (i_ < n_ && is_bare_key_char(s_[i_])) ++i_;
    out.assign(s_.data() + start, i_ - start);
  } else if (c == '"' || c == '\'') {
    // Three equal quotes would open a multi-line string, which no key may use.
    if (peek(1) == c && peek(2) == c) fail(i_, "a multi-line string cannot be a key");
    out.clear();
    string(out, c, false);
  } else {
    fail(i_, "expected a key");
  }
}

void Parser::header() {
  ++i_;
  // Only adjacent brackets open an array of tables; with a space between them the inner '['
  // reaches key() and fails as not a key.
  bool array = peek() == '[';
  if (array) ++i_;
  skip_ws();
  key(parts_);
  if (array) {
    if (peek() != ']' || peek(1) != ']') fail(i_, "expected ]] at the end of the header");
    i_ += 2;
  } else {
    if (peek() != ']') fail(i_, "expected ] at the end of the header");
    ++i_;
  }
  skip_ws();
  if (peek() == '#') comment();
  line_end("expected a line end after the header");

  // Walk from the root; a header may pass through tables of any origin but
  // inline ones, and into the last element of an array of tables.
  if (decor_) path_.clear();
  Table* t = &doc_->root;
  size_t depth = 0;
  // key() always yields at least one part, so this never wraps.
  size_t last = parts_.size() - 1;
  for (size_t k = 0; k < last; ++k) {
    const KeyPart& p = parts_[k];
    // Each part is one level deeper; passing through an array of tables adds a level for its
    // element, matching the paths recorded as decor.
    check_depth(++depth, p.offset);
    if (decor_) path_.push_back(p.text);
    Value* v = t->find(p.text);
    if (!v) {
      // A missing intermediate becomes an implicit table, which a later header of its own may
      // still define.
      t = &t->insert(p.text, Table(TableKind::implicit)).as_table();
    } else if (v->is_table()) {
      if (v->as_table().kind == TableKind::inline_table)
        fail(p.offset, fmt::format("cannot add to the inline table {}", quoted_key(p.text)));
      t = &v->as_table();
    } else if (v->is_array() && v->as_array().kind == ArrayKind::array_of_tables) {
      auto& items = v->as_array().items;
      check_depth(++depth, p.offset);
      if (decor_) path_.push_back(std::to_string(items.size() - 1));
      t = &items.back().as_table();
    } else {
      fail(p.offset, fmt::format("key {} is already defined as a value", quoted_key(p.text)));
    }
  }
  const KeyPart& p = parts_[last];
  check_depth(++depth, p.offset);
  if (decor_) path_.push_back(p.text);
  Value* v = t->find(p.text);
  if (!array) {
    if (!v) {
      t = &t->insert(p.text, Table(TableKind::header)).as_table();
    } else if (v->is_table() && v->as_table().kind == TableKind::implicit) {
      t = &v->as_table();
      t->kind = TableKind::header;
    } else if (v->is_table()) {
      // Any table that is not implicit, whether from a header, dotted keys or an inline table,
      // cannot be opened again.
      fail(p.offset, fmt::format("table {} is already defined", quoted_key(p.text)));
    } else {
      fail(p.offset, fmt::format("key {} is already defined", quoted_key(p.text)));
    }
  } else {
    if (!v) {
      Array a;
      a.kind = ArrayKind::array_of_tables;
      v = &t->insert(p.text, std::move(a));
    } else if (!v->is_array() || v->as_array().kind != ArrayKind::array_of_tables) {
      fail(p.offset, fmt::format("key {} is already defined and is not an array of tables",
                                 quoted_key(p.text)));
    }
    auto& items = v->as_array().items;
    check_depth(++depth, p.offset);
    // The new element's index is the count before it is appended, so the first [[x]] is recorded
    // as x.0.
    if (decor_) path_.push_back(std::to_string(items.size()));
    items.emplace_back(Table(TableKind::array_element));
    t = &items.back().as_table();
  }
  // Comment lines gathered before the header attach to the header's own path.
  if (decor_) take_leading(path_);
  current_ = t;
  current_depth_ = depth;
}

// Reads key = value into table; the value sits one level below each key part, so a = [[1]] at the
// root checks the outer array at depth 1 and the inner at depth 2.
void Parser::key_value(Table& table, size_t depth) {
  key(parts_);
  if (peek() != '=') fail(i_, "expected = after the key");
  ++i_;
  skip_ws();
  // The value may hold inline tables that read keys of their own, so the
  // key is kept aside.
  std::vector<KeyPart> parts = std::move(parts_);
  Value v = value(depth + parts.size());
  if (decor_) {
    // Decor uses the full path from the current table: under [server] the line port = 1 is
    // recorded as server.port.
    last_path_ = path_;
    for (const KeyPart& p : parts) last_path_.push_back(p.text);
    take_leading(last_path_);
  }
  // The key is inserted only after its value is read, so a value that fails leaves the table
  // without it.
  insert_dotted(table, parts, std::move(v), depth);
  // Hands the buffer back to parts_ for the next line; insert_dotted has already moved the texts
  // out.
  parts_ = std::move(parts);
}

Value& Parser::insert_dotted(Table& table, std::vector<KeyPart>& parts, Value&& value,
                             size_t depth) {
  // Dotted keys may only pass through tables made by dotted keys, or made
  // implicitly by a header below them; never into tables with headers of
  // their own or inline tables.
  Table* t = &table;
  size_t last = parts.size() - 1;
  for (size_t k = 0; k < last; ++k) {
    KeyPart& p = parts[k];
    // The k-th intermediate table sits at depth + k + 1, the same levels value() was given.
    check_depth(depth + k + 1, p.offset);
    Value* v = t->find(p.text);
    if (!v) {
      // Missing intermediates become dotted tables.
      t = &t->insert(std::move(p.text), Table(TableKind::dotted)).as_table();
    } else if (v->is_table() && (v->as_table().kind == TableKind::dotted ||
                                 v->as_table().kind == TableKind::implicit)) {
      t = &v->as_table();
      // An implicit table reached by a dotted key becomes dotted, after which a header for it
      // fails as already defined.
      t->kind = TableKind::dotted;
    } else if (v->is_table()) {
      fail(p.offset, fmt::format("table {} is already defined", quoted_key(p.text)));
    } else {
      fail(p.offset, fmt::format("key {} is already defined", quoted_key(p.text)));
    }
  }
  KeyPart& p = parts[last];
  // The last part must be new in its table, whatever kind of value already holds that name.
  if (t->find(p.text)) fail(p.offset, fmt::format("duplicate key {}", quoted_key(p.text)));
  return t->insert(std::move(p.text), std::move(value));
}

// Dispatches on the first character; 'i' and 'n' lead to number() for inf and nan. Anything else
// fails at the value start, as a missing value when the line or text ends there.
Value Parser::value(size_t depth) {
  size_t start = i_;
  char c = peek();
  std::string text;
  switch (c) {
    case '"':
    case '\'':
      // Three equal quotes select the multi-line form; two followed by anything else make an empty
      // string that string() closes at the second quote.
      string(text, c, peek(1) == c && peek(2) == c);
      return Value(std::move(text));
    case 't':
      if (s_.substr(i_, 4) == "true") {
        i_ += 4;
        // Rejects truex and the like here rather than reading true and failing later at the line
        // end.
        end_of_bare_value();
        return Value(true);
      }
      // A 't' that does not begin true falls through to the invalid-value failure.
      break;
    case 'f':
      if (s_.substr(i_, 5) == "false") {
        i_ += 5;
        end_of_bare_value();
        return Value(false);
      }
      break;
    case '[':
      return Value(array(depth));
    case '{':
      return Value(inline_table(depth));
    default:
      if (is_digit(c) || c == '+' || c == '-' || c == 'i' || c == 'n') return number_or_date();
  }
  fail(start, at_end() || c == '\n' || c == '\r' ? "expected a value" : "invalid value");
}

void Parser::end_of_bare_value() {
  if (i_ < n_ && !is_value_end(s_[i_])) fail(i_, "unexpected character after the value");
}

void Parser::escape(std::string& out) {
  size_t at = i_;
  char e = peek(1);
  i_ += 2;
  int hex_digits = 0;
  switch (e) {
    case 'b': out += '\b'; return;
    case 't': out += '\t'; return;
    case 'n': out += '\n'; return;
    case 'f': out += '\f'; return;
    case 'r': out += '\r'; return;
    case '"': out += '"'; return;
    case '\\': out += '\\'; return;
    case 'u': hex_digits = 4; break;
    case 'U': hex_digits = 8; break;
    case 'e':
      if (v11_) {
        out += '\x1B';
        return;
      }
      break;
    case 'x':
      if (v11_) hex_digits = 2;
      break;
    default:
      break;
  }
  if (hex_digits == 0) fail(at, "invalid escape sequence");
  uint32_t code = 0;
  for (int k = 0; k < hex_digits; ++k) {
    if (!is_hex(peek())) fail(at, fmt::format("expected {} hexadecimal digits after \\{}", hex_digits, e));
    code = code * 16 + hex_value(s_[i_++]);
  }
  // Surrogates and values above U+10FFFF have no UTF-8 form.
  if ((code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
    fail(at, "escape sequence is not a Unicode scalar value");
  append_utf8(out, code);
}

// One string of any of the four forms, at its opening quote. Basic strings
// (quote '"') take escapes; multi-line ones keep line ends, drop a line end
// right after the opening delimiter and may end in up to two extra quotes.
void Parser::string(std::string& out, char quote, bool multiline) {
  size_t start = i_;
  bool basic = quote == '"';
  i_ += multiline ? 3 : 1;
  if (multiline) {
    // Only a line end directly after the opening delimiter is dropped; later ones are content.
    if (peek() == '\n')
      ++i_;
    else if (peek() == '\r' && peek(1) == '\n')
      i_ += 2;
  }
  for (;;) {
    size_t run = i_;
    // Copies runs of plain characters in bulk; the run stops at the quote, at a backslash in basic
    // strings, at DEL and above, and at control characters other than tab and, in multi-line
    // strings, line feed.
    while (i_ < n_) {
      unsigned char c = s_[i_];
      if (c == quote || (basic && c == '\\') || c >= 0x7F ||
          (c < 0x20 && c != '\t' && !(multiline && c == '\n')))
        break;
      ++i_;
    }
    out.append(s_.data() + run, i_ - run);
    // An unterminated string is reported at its opening quote, not at the end of the text.
    if (i_ >= n_) fail(start, multiline ? "unterminated multi-line string" : "unterminated string");
    unsigned char c = s_[i_];
    if (c == quote && !multiline) {
      ++i_;
      return;
    }
    if (c == quote) {
      // Counts the run of quotes: fewer than three stay in the content; three to five close the
      // string and any beyond three are content, so five quotes after a leave a followed by two
      // quotes.
      size_t q = 0;
      while (peek(q) == quote) ++q;
      if (q < 3) {
        out.append(q, quote);
        i_ += q;
        continue;
      }
      // The offset points just past the closing three, at the first quote too many.
      if (q > 5) fail(i_ + 3, "too many quotation marks at the end of the string");
      out.append(q - 3, quote);
      i_ += q;
      return;
    }
    if (c == '\\') {
      // In a multi-line string a backslash that ends a line drops all white
      // space and line ends up to the next other character.
      size_t j = i_ + 1;
      while (multiline && j < n_ && (s_[j] == ' ' || s_[j] == '\t')) ++j;
      // Only a backslash followed by optional spaces and a line end trims; a backslash followed by
      // spaces and anything else goes to escape() and fails there.
      if (multiline && j < n_ && (s_[j] == '\n' || s_[j] == '\r')) {
        i_ = j;
        // Keeps going across blank lines, so every following empty line is dropped too.
        for (;;) {
          skip_ws();
          if (peek() == '\n')
            ++i_;
          else if (peek() == '\r' && peek(1) == '\n')
            i_ += 2;
          else if (peek() == '\r')
            fail(i_, "carriage return without a line feed");
          else
            break;
        }
      } else {
        escape(out);
      }
    } else if (c >= 0x80) {
      size_t len = utf8_at(i_);
      out.append(s_.data() + i_, len);
      i_ += len;
    } else if (c == '\r' && multiline) {
      // A CRLF inside a multi-line string is stored as a single LF.
      if (peek(1) != '\n') fail(i_, "carriage return without a line feed");
      out += '\n';
      i_ += 2;
    } else if (c == '\n' || c == '\r') {
      // A line end in a single-line string reports the string as unterminated at its opening
      // quote.
      fail(start, "unterminated string");
    } else {
      control_character(i_, "a string");
    }
  }
}

// Reads exactly count decimal digits; a shorter run fails as an invalid date-time.
int Parser::digits(int count) {
  int v = 0;
  for (int k = 0; k < count; ++k) {
    if (!is_digit(peek())) fail(i_, "invalid date-time");
    v = v * 10 + (s_[i_++] - '0');
  }
  return v;
}

void Parser::expect_char(char c) {
  if (peek() != c) fail(i_, "invalid date-time");
  ++i_;
}

// Reads HH:MM, then :SS and an optional fraction; TOML 1.0 requires the seconds, while 1.1 lets
// them be left out, leaving out.second as it was.
void Parser::time_of_day(DateTime& out) {
  size_t start = i_;
  out.hour = digits(2);
  expect_char(':');
  out.minute = digits(2);
  if (peek() == ':') {
    ++i_;
    out.second = digits(2);
    if (peek() == '.') {
      ++i_;
      if (!is_digit(peek())) fail(i_, "invalid date-time");
      uint32_t ns = 0;
      int k = 0;
      // Digits past the ninth are read but dropped, and fewer are scaled up: .5 gives 5, then
      // eight multiplications by 10 make 500000000 ns.
      for (; is_digit(peek()); ++i_, ++k)
        if (k < 9) ns = ns * 10 + (s_[i_] - '0');
      for (; k < 9; ++k) ns *= 10;
      out.nanosecond = ns;
    }
  } else if (!v11_) {
    fail(i_, "expected seconds in the time");
  }
  // Second 60 is rejected along with hour 24 and minute 60.
  if (out.hour > 23 || out.minute > 59 || out.second > 59) fail(start, "invalid time");
}

void Parser::date_time(DateTime& out) {
  size_t start = i_;
  // A third character ':' marks a bare time such as 07:32:00; anything else must be a YYYY-MM-DD
  // date.
  if (peek(2) == ':') {
    out.kind = DateTimeKind::local_time;
    time_of_day(out);
  } else {
    out.year = digits(4);
    expect_char('-');
    out.month = digits(2);
    expect_char('-');
    out.day = digits(2);
    if (out.month < 1 || out.month > 12 || out.day < 1 ||
        out.day > days_in_month(out.year, out.month))
      fail(start, "invalid date");
    bool with_time = false;
    if (peek() == 'T' || peek() == 't') {
      ++i_;
      with_time = true;
    } else if (peek() == ' ' && is_digit(peek(1)) && is_digit(peek(2)) && peek(3) == ':') {
      ++i_;
      with_time = true;
    }
    if (!with_time) {
      out.kind = DateTimeKind::local_date;
    } else {
      time_of_day(out);
      out.kind = DateTimeKind::local_date_time;
      char c = peek();
      if (c == 'Z' || c == 'z') {
        ++i_;
        out.kind = DateTimeKind::offset_date_time;
      } else if (c == '+' || c == '-') {
        size_t at = i_++;
        int h = digits(2);
        expect_char(':');
        int m = digits(2);
        if (h > 23 || m > 59) fail(at, "invalid time offset");
        // -05:30 gives -(5 * 60 + 30) = -330 minutes.
        out.offset_minutes = (c == '-' ? -1 : 1) * (h * 60 + m);
        out.kind = DateTimeKind::offset_date_time;
      }
    }
  }
  // The exact source text is kept as the lexeme, whatever form the separators took.
  out.lexeme.assign(s_.data() + start, i_ - start);
}

// Two digits and ':' or four digits and '-' mark a date-time; anything else, such as 1e3 or 12, is
// read as a number.
Value Parser::number_or_date() {
  bool date = is_digit(peek()) && is_digit(peek(1)) &&
              ((peek(2) == ':') ||
               (is_digit(peek(2)) && is_digit(peek(3)) && peek(4) == '-'));
  if (!date) return number();
  DateTime dt;
  date_time(dt);
  end_of_bare_value();
  return Value(std::move(dt));
}

// Gathers the whole bare token first, so 1.2.3 fails as one invalid number rather than stopping
// after 1.2, and errors point at the token's start.
Value Parser::number() {
  size_t start = i_;
  while (i_ < n_) {
    char c = s_[i_];
    if (!(is_bare_key_char(c) || c == '+' || c == '.')) break;
    ++i_;
  }
  std::string_view t = s_.substr(start, i_ - start);
  end_of_bare_value();
  auto invalid = [&]() -> Value { fail(start, "invalid number"); };

  size_t k = 0;
  bool negative = false;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    negative = t[0] == '-';
    k = 1;
  }
  std::string_view rest = t.substr(k);
  // Signs apply to inf and nan too, so -nan is a NaN with its sign bit set.
  if (rest == "inf")
    return Value(negative ? -std::numeric_limits<double>::infinity()
                          : std::numeric_limits<double>::infinity());
  if (rest == "nan")
    return Value(negative ? -std::numeric_limits<double>::quiet_NaN()
                          : std::numeric_limits<double>::quiet_NaN());

  // Digits with single underscores between them, from t[k]; returns the
  // position after them, or npos when malformed.
  auto digit_run = [&](size_t j, bool (*ok)(char)) -> size_t {
    if (j >= t.size() || !ok(t[j])) return std::string_view::npos;
    ++j;
    while (j < t.size()) {
      if (ok(t[j])) {
        ++j;
      } else if (t[j] == '_' && j + 1 < t.size() && ok(t[j + 1])) {
        j += 2;
      } else {
        break;
      }
    }
    return j;
  };

  // Prefixed integers take no sign (k == 0) and only lower-case x, o or b.
  if (k == 0 && rest.size() >= 2 && rest[0] == '0' &&
      (rest[1] == 'x' || rest[1] == 'o' || rest[1] == 'b')) {
    int base = rest[1] == 'x' ? 16 : rest[1] == 'o' ? 8 : 2;
    bool (*ok)(char) = base == 16 ? +[](char c) { return is_hex(c); }
                       : base == 8 ? +[](char c) { return c >= '0' && c <= '7'; }
                                   : +[](char c) { return c == '0' || c == '1'; };
    size_t end = digit_run(2, ok);
    // The digits must reach the token's end; a bare 0x gives npos and fails here too.
    if (end != t.size()) return invalid();
    uint64_t v = 0;
    for (size_t j = 2; j < t.size(); ++j) {
      if (t[j] == '_') continue;
      uint64_t d = static_cast<uint64_t>(hex_value(t[j]));
      // Overflow is checked before multiplying: v must not exceed (INT64_MAX - d) / base, so
      // 0x7FFFFFFFFFFFFFFF is the largest accepted value.
      if (v > (static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) - d) / base)
        fail(start, "integer out of range");
      v = v * base + d;
    }
    return Value(static_cast<int64_t>(v));
  }

  auto dec = +[](char c) { return is_digit(c); };
  size_t int_end = digit_run(k, dec);
  if (int_end == std::string_view::npos) return invalid();
  // 0 alone and 0.5 pass; 01 and 0_1 fail.
  if (t[k] == '0' && int_end > k + 1) fail(start, "leading zeros are not allowed");
  size_t j = int_end;
  bool is_float = false;
  if (j < t.size() && t[j] == '.') {
    j = digit_run(j + 1, dec);
    if (j == std::string_view::npos) return invalid();
    is_float = true;
  }
  if (j < t.size() && (t[j] == 'e' || t[j] == 'E')) {
    ++j;
    if (j < t.size() && (t[j] == '+' || t[j] == '-')) ++j;
    j = digit_run(j, dec);
    if (j == std::string_view::npos) return invalid();
    is_float = true;
  }
  if (j != t.size()) return invalid();

  if (!is_float) {
    // The limit is one higher for negatives so -9223372036854775808 fits; 0 - v wraps in unsigned
    // arithmetic to the most negative int64.
    uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + (negative ? 1 : 0);
    uint64_t v = 0;
    for (size_t x = k; x < t.size(); ++x) {
      if (t[x] == '_') continue;
      uint64_t d = static_cast<uint64_t>(t[x] - '0');
      if (v > (limit - d) / 10) fail(start, "integer out of range");
      v = v * 10 + d;
    }
    return Value(negative ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v));
  }
  // The digits are copied without underscores and without the sign, which is applied afterwards.
  number_buffer_.clear();
  for (size_t x = k; x < t.size(); ++x)
    if (t[x] != '_') number_buffer_ += t[x];
  double d = 0;
  auto [ptr, ec] = std::from_chars(number_buffer_.data(), number_buffer_.data() + number_buffer_.size(), d);
  if (ec == std::errc::result_out_of_range) {
    // Tiny values round to zero; huge ones have no value.
    size_t e = number_buffer_.find_first_of("eE");
    // e + 1 is in range because digit_run demanded digits after the e; 1e-400 becomes 0 while
    // 1e400 fails.
    bool tiny = e != std::string::npos && number_buffer_[e + 1] == '-';
    if (!tiny) fail(start, "float out of range");
    d = 0;
  } else if (ec != std::errc() || ptr != number_buffer_.data() + number_buffer_.size()) {
    return invalid();
  }
  return Value(negative ? -d : d);
}

// A trailing comma is accepted because ']' is checked at the start of each pass; comments and line
// ends may appear between elements.
Array Parser::array(size_t depth) {
  size_t start = i_;
  check_depth(depth, start);
  ++i_;
  Array a;
  for (;;) {
    skip_ws_comments_newlines();
    if (peek() == ']') {
      ++i_;
      return a;
    }
    if (at_end()) fail(start, "unterminated array");
    a.items.push_back(value(depth + 1));
    skip_ws_comments_newlines();
    if (peek() == ',') {
      ++i_;
    } else if (peek() == ']') {
      ++i_;
      return a;
    } else {
      // Running out of text is reported at the opening bracket; any other stray character at its
      // own position.
      fail(at_end() ? start : i_, at_end() ? "unterminated array" : "expected , or ] in the array");
    }
  }
}

// TOML 1.0 allows only spaces and tabs between entries and no trailing comma; 1.1 also allows
// comments, line ends and a trailing comma.
Table Parser::inline_table(size_t depth) {
  size_t start = i_;
  check_depth(depth, start);
  ++i_;
  Table t(TableKind::inline_table);
  // Uses its own key buffer rather than parts_, which belongs to the enclosing key line.
  std::vector<KeyPart> parts;
  auto gap = [&] {
    if (v11_)
      skip_ws_comments_newlines();
    else
      skip_ws();
  };
  gap();
  if (peek() == '}') {
    ++i_;
    return t;
  }
  for (;;) {
    key(parts);
    if (peek() != '=') fail(i_, "expected = after the key");
    ++i_;
    skip_ws();
    Value v = value(depth + parts.size());
    // Entries go into t under the same dotted-key rules as top-level lines, starting at the
    // table's own depth.
    insert_dotted(t, parts, std::move(v), depth);
    gap();
    if (peek() == ',') {
      ++i_;
      gap();
      if (peek() == '\n' || peek() == '\r') fail(i_, "line end in an inline table");
      if (peek() == '}') {
        if (!v11_) fail(i_, "trailing comma in an inline table");
        ++i_;
        return t;
      }
    } else if (peek() == '}') {
      ++i_;
      return t;
    } else if (at_end()) {
      fail(start, "unterminated inline table");
    } else if (peek() == '\n' || peek() == '\r') {
      fail(i_, "line end in an inline table");
    } else {
      fail(i_, "expected , or } in the inline table");
    }
  }
}

}  // namespace

// Runs one parser over the whole text; the first failure becomes an Error whose message is the
// failure text and whose ParseError payload carries it with the byte offset.
Result<Document> parse(std::string_view text, const ParseOptions& options) {
  Document doc;
  try {
    Parser(text, options, &doc).run();
  } catch (Fail& f) {
    // Clamps the offset to the text length so the payload never points past the end.
    size_t offset = std::min(f.offset, text.size());
    std::string message = f.message;
    return Error::with_payload(std::move(message), ParseError{std::move(f.message), offset});
  }
  return doc;
}

// Accepts text only if it is exactly one date-time; trailing characters or any failure give
// nullopt. No document is needed since only date_time runs.
std::optional<DateTime> parse_date_time(std::string_view text, bool toml_1_1) {
  ParseOptions options;
  options.toml_1_1 = toml_1_1;
  DateTime dt;
  try {
    Parser p(text, options, nullptr);
    p.date_time(dt);
    if (!p.at_end()) return std::nullopt;
  } catch (Fail&) {
    return std::nullopt;
  }
  return dt;
}

}  // namespace qm::toml
