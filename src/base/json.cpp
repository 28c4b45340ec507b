// JSON text reader and writer. nlohmann's own parser and serialiser differ
// from what we print and accept (number forms, depth limit, messages with a
// position), so only its value type is used.
#include "base/json.h"
#include "base/json_stream.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "base/text.h"

namespace qm::json {
namespace {

bool is_json_white_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// Byte classes inside a string: plain bytes are copied as they are.
enum : unsigned char { kPlain = 0, kQuote, kBackslash, kControl, kNonAscii };

constexpr std::array<unsigned char, 256> make_string_classes() {
  std::array<unsigned char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = kControl;
  for (int c = 0x80; c < 0x100; ++c) t[c] = kNonAscii;
  t['"'] = kQuote;
  t['\\'] = kBackslash;
  return t;
}
constexpr auto kStringClass = make_string_classes();

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// What an allocation of `bytes` takes from the heap: the bytes and the
// allocator's own header, in its 16-byte steps, 32 at least (glibc's share;
// others take about as much).
constexpr uint64_t heap_cost(uint64_t bytes) { return std::max<uint64_t>(32, (bytes + 16 + 15) & ~uint64_t{15}); }

// The longest text a string holds in place, without an allocation.
const size_t kInPlaceText = std::string().capacity();

// The characters of a string of `capacity`, when they are not held in place.
uint64_t text_cost(size_t capacity) { return capacity > kInPlaceText ? heap_cost(capacity + 1) : 0; }

// A value's slot is in its parent (an array's buffer, an object's node);
// these are what an object, an array, a string and a member add to it.
const uint64_t kObjectCost = heap_cost(sizeof(Json::object_t));
const uint64_t kArrayCost = heap_cost(sizeof(Json::array_t));
const uint64_t kStringCost = heap_cost(sizeof(Json::string_t));
// A tree node: its links (four words) and the key and value it holds.
const uint64_t kMemberCost = heap_cost(4 * sizeof(void*) + sizeof(Json::object_t::value_type));

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

class Reader {
 public:
  explicit Reader(std::string_view text, bool unique_keys = false, uint64_t memory_budget = kMemoryBudget)
      : begin_(text.data()),
        p_(text.data()),
        end_(text.data() + text.size()),
        unique_keys_(unique_keys),
        budget_(memory_budget) {}

  // The elements of the array held by the top-level object's member `key`
  // go to `sink` one by one instead of into the document.
  void stream_member(std::string_view key, const ElementSink* sink) {
    stream_key_ = key;
    sink_ = sink;
  }

  Result<Json> run() {
    Json out;
    skip_ws();
    if (!value(out, 0)) return error();
    skip_ws();
    if (p_ != end_) {
      fail(p_, "trailing characters");
      return error();
    }
    return out;
  }

 private:
  const char* begin_;
  const char* p_;
  const char* end_;
  bool unique_keys_;
  std::string_view stream_key_;
  const ElementSink* sink_ = nullptr;
  const char* fail_at_ = nullptr;
  const char* fail_message_ = "";
  // The memory the values read so far take, and what they may take.
  uint64_t budget_;
  uint64_t used_ = 0;
  bool too_large_ = false;

  bool fail(const char* at, const char* message) {
    fail_at_ = at;
    fail_message_ = message;
    return false;
  }

  // Counts `bytes` about to be taken; false past the budget, also when
  // `transient` more (a buffer about to be freed) would not fit beside
  // them.
  bool charge(uint64_t bytes, uint64_t transient = 0) {
    used_ += bytes;
    if (used_ <= budget_ && transient <= budget_ - used_) return true;
    too_large_ = true;
    return fail(p_, "");
  }

  // Line and column are 1-based; the column counts characters, not bytes.
  Error error() const {
    std::string_view before(begin_, static_cast<size_t>(fail_at_ - begin_));
    size_t line = 1;
    for (char c : before) line += c == '\n';
    size_t nl = before.rfind('\n');
    std::string_view last = nl == std::string_view::npos ? before : before.substr(nl + 1);
    std::string at = " at line " + std::to_string(line) + " column " + std::to_string(count_scalars(last) + 1);
    if (too_large_)
      return Error::with_payload("the document would take more than " + size_text(budget_) + " once read" + at,
                                 TooLarge{budget_});
    return Error(fail_message_ + at);
  }

  void skip_ws() {
    while (p_ != end_ && is_json_white_space(*p_)) ++p_;
  }

  bool literal(std::string_view word) {
    for (char c : word) {
      if (p_ == end_) return fail(p_, "EOF while parsing a value");
      if (*p_ != c) return fail(p_, "expected value");
      ++p_;
    }
    return true;
  }

  bool value(Json& out, int depth) {
    if (p_ == end_) return fail(p_, "EOF while parsing a value");
    switch (*p_) {
      case '{': return object(out, depth + 1);
      case '[': return array(out, depth + 1);
      case '"': {
        if (!charge(kStringCost)) return false;
        out = Json(Json::value_t::string);
        auto& text = *out.get_ptr<std::string*>();
        return string(text) && charge(text_cost(text.capacity()));
      }
      case 't':
        out = true;
        return literal("true");
      case 'f':
        out = false;
        return literal("false");
      case 'n':
        out = nullptr;
        return literal("null");
      default:
        if (*p_ == '-' || is_digit(*p_)) return number(out);
        return fail(p_, "expected value");
    }
  }

  bool enter(int depth) {
    if (depth > kMaxDepth) return fail(p_, "nesting deeper than 127 levels");
    ++p_;
    skip_ws();
    return true;
  }

  // After an element: true with `more` set when a ',' follows, true and
  // past the closing bracket when the container ends.
  bool next(char close, const char* eof_message, const char* expected, bool& more) {
    skip_ws();
    if (p_ == end_) return fail(p_, eof_message);
    if (*p_ == close) {
      ++p_;
      more = false;
      return true;
    }
    if (*p_ != ',') return fail(p_, expected);
    ++p_;
    skip_ws();
    if (p_ != end_ && *p_ == close) return fail(p_, "trailing comma");
    more = true;
    return true;
  }

  bool array(Json& out, int depth) {
    if (!enter(depth) || !charge(kArrayCost)) return false;
    out = Json(Json::value_t::array);
    auto& items = *out.get_ptr<Json::array_t*>();
    if (p_ != end_ && *p_ == ']') {
      ++p_;
      return true;
    }
    for (bool more = true; more;) {
      if (items.size() == items.capacity()) {
        // Grown here, by doubling, so that what it takes is counted before
        // it is taken; the old buffer lives on while the elements move.
        const size_t grow = std::max<size_t>(items.capacity(), 4);
        if (!charge(grow * sizeof(Json), items.capacity() * sizeof(Json))) return false;
        items.reserve(items.capacity() + grow);
      }
      items.emplace_back();
      if (!value(items.back(), depth)) return false;
      if (!next(']', "EOF while parsing a list", "expected `,` or `]`", more)) return false;
    }
    return true;
  }

  // An array whose elements are each read, handed to the sink and dropped.
  bool streamed_array(int depth) {
    if (!enter(depth + 1)) return false;
    if (p_ != end_ && *p_ == ']') {
      ++p_;
      return true;
    }
    Json element;
    for (bool more = true; more;) {
      // An element handed over is gone before the next one is read.
      const uint64_t held = used_;
      if (!value(element, depth + 1)) return false;
      (*sink_)(element);
      element = nullptr;
      used_ = held;
      if (!next(']', "EOF while parsing a list", "expected `,` or `]`", more)) return false;
    }
    return true;
  }

  bool object(Json& out, int depth) {
    if (!enter(depth) || !charge(kObjectCost)) return false;
    out = Json(Json::value_t::object);
    auto& members = *out.get_ptr<Json::object_t*>();
    if (p_ != end_ && *p_ == '}') {
      ++p_;
      return true;
    }
    std::string key;
    for (bool more = true; more;) {
      if (p_ == end_) return fail(p_, "EOF while parsing an object");
      if (*p_ != '"') return fail(p_, "key must be a string");
      key.clear();
      const char* key_at = p_;
      if (!string(key)) return false;
      if (unique_keys_ && members.count(key)) return fail(key_at, "duplicate key");
      // A repeated key's value is replaced, but counted again all the same.
      if (!charge(kMemberCost + text_cost(key.size()))) return false;
      skip_ws();
      if (p_ == end_) return fail(p_, "EOF while parsing an object");
      if (*p_ != ':') return fail(p_, "expected `:`");
      ++p_;
      skip_ws();
      if (sink_ && depth == 1 && key == stream_key_ && p_ != end_ && *p_ == '[') {
        members[key] = Json::array();
        if (!streamed_array(depth)) return false;
      } else if (!value(members[key], depth)) {  // a repeated key: the last one wins
        return false;
      }
      if (!next('}', "EOF while parsing an object", "expected `,` or `}`", more)) return false;
    }
    return true;
  }

  bool string(std::string& out) {
    ++p_;
    for (;;) {
      const char* run = p_;
      while (p_ != end_ && kStringClass[static_cast<unsigned char>(*p_)] == kPlain) ++p_;
      out.append(run, p_);
      if (p_ == end_) return fail(p_, "EOF while parsing a string");
      switch (kStringClass[static_cast<unsigned char>(*p_)]) {
        case kQuote:
          ++p_;
          return true;
        case kBackslash:
          if (!escape(out)) return false;
          break;
        case kControl:
          return fail(p_, "control character (\\u0000-\\u001F) found while parsing a string");
        default: {
          size_t pos = static_cast<size_t>(p_ - begin_);
          if (!decode_utf8(std::string_view(begin_, static_cast<size_t>(end_ - begin_)), pos))
            return fail(p_, "invalid UTF-8 in string");
          out.append(p_, begin_ + pos);
          p_ = begin_ + pos;
        }
      }
    }
  }

  bool hex4(char32_t& out) {
    out = 0;
    for (int i = 0; i < 4; ++i, ++p_) {
      if (p_ == end_) return fail(p_, "EOF while parsing a string");
      int h = hex_value(*p_);
      if (h < 0) return fail(p_, "invalid escape");
      out = out << 4 | static_cast<char32_t>(h);
    }
    return true;
  }

  bool escape(std::string& out) {
    const char* at = p_++;
    if (p_ == end_) return fail(p_, "EOF while parsing a string");
    char c = *p_++;
    switch (c) {
      case '"': out += '"'; return true;
      case '\\': out += '\\'; return true;
      case '/': out += '/'; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'u': break;
      default: return fail(at, "invalid escape");
    }
    char32_t cp;
    if (!hex4(cp)) return false;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail(at, "unpaired surrogate in \\u escape");
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      char32_t low;
      if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u')
        return fail(at, "unpaired surrogate in \\u escape");
      p_ += 2;
      if (!hex4(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return fail(at, "unpaired surrogate in \\u escape");
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(out, cp);
    return true;
  }

  bool digits() {
    if (p_ == end_ || !is_digit(*p_)) return fail(p_, "invalid number");
    while (p_ != end_ && is_digit(*p_)) ++p_;
    return true;
  }

  bool number(Json& out) {
    const char* start = p_;
    bool negative = *p_ == '-';
    if (negative) ++p_;
    const char* int_begin = p_;
    if (p_ != end_ && *p_ == '0') {
      ++p_;
      if (p_ != end_ && is_digit(*p_)) return fail(p_, "invalid number");
    } else if (!digits()) {
      return false;
    }
    const char* int_end = p_;
    bool integral = true;
    if (p_ != end_ && *p_ == '.') {
      ++p_;
      if (!digits()) return false;
      integral = false;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (!digits()) return false;
      integral = false;
    }
    if (integral && integer(out, negative, int_begin, int_end)) return true;

    double d;
    auto [ptr, ec] = std::from_chars(start, p_, d);
    if (ec == std::errc::result_out_of_range) {
      if (overflows(int_begin, int_end)) return fail(start, "number out of range");
      d = negative ? -0.0 : 0.0;  // too small for a double: it reads as zero
    } else if (ec != std::errc() || ptr != p_) {
      return fail(start, "invalid number");
    }
    out = d;
    return true;
  }

  // Integers that fit go to u64 (non-negative) or i64 (negative); false
  // when the value must be read as a double instead.
  static bool integer(Json& out, bool negative, const char* b, const char* e) {
    if (e - b > 20) return false;
    uint64_t v = 0;
    for (const char* q = b; q != e; ++q) {
      auto d = static_cast<uint64_t>(*q - '0');
      if (v > (std::numeric_limits<uint64_t>::max() - d) / 10) return false;
      v = v * 10 + d;
    }
    if (!negative) {
      out = v;
    } else if (v == 0) {
      out = -0.0;  // "-0" keeps its sign, which only a double can hold
    } else if (v <= uint64_t{1} << 63) {
      out = static_cast<int64_t>(0 - v);
    } else {
      return false;
    }
    return true;
  }

  // Whether an out-of-range number [int_begin, p_) is too large rather than
  // too small: the decimal exponent of its first significant digit decides.
  bool overflows(const char* int_begin, const char* int_end) const {
    long magnitude = 0;
    const char* q = int_begin;
    while (q != int_end && *q == '0') ++q;
    if (q != int_end) {
      magnitude = int_end - q - 1;
    } else if (q != p_ && *q == '.') {
      for (++q, magnitude = -1; q != p_ && *q == '0'; ++q) --magnitude;
    }
    while (q != p_ && *q != 'e' && *q != 'E') ++q;
    long exponent = 0;
    if (q != p_) {
      ++q;
      bool negative = *q == '-';
      if (*q == '+' || *q == '-') ++q;
      for (; q != p_; ++q) exponent = std::min(exponent * 10 + (*q - '0'), 1L << 30);
      if (negative) exponent = -exponent;
    }
    return magnitude + exponent > 0;
  }
};

class Writer {
 public:
  Writer(std::string& out, bool pretty, const TextSink* flush = nullptr)
      : out_(out), pretty_(pretty), flush_(flush) {}

  const Status& status() const { return status_; }

  void value(const Json& v, int indent) {
    if (!status_.ok()) return;
    switch (v.type()) {
      case Json::value_t::null: out_ += "null"; break;
      case Json::value_t::boolean: out_ += v.get<bool>() ? "true" : "false"; break;
      case Json::value_t::number_integer: integer(v.get<int64_t>()); break;
      case Json::value_t::number_unsigned: integer(v.get<uint64_t>()); break;
      case Json::value_t::number_float: floating(v.get<double>()); break;
      case Json::value_t::string: string(*v.get_ptr<const std::string*>()); break;
      case Json::value_t::array: array(*v.get_ptr<const Json::array_t*>(), indent); break;
      case Json::value_t::object: object(*v.get_ptr<const Json::object_t*>(), indent); break;
      default: out_ += "null"; break;  // binary and discarded values never come from JSON text
    }
  }

 private:
  std::string& out_;
  bool pretty_;
  const TextSink* flush_;
  Status status_;  // the first failure of flush_, which ends the writing

  template <class I>
  void integer(I v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
  }

  // The shortest digits that read back to the same double, laid out with a
  // fraction or an exponent so the text still reads as a float: 1.0, 0.5,
  // 1000000000000000.0, 1e16, 0.00001, 1e-6.
  void floating(double d) {
    if (!std::isfinite(d)) {
      out_ += "null";  // JSON has no text for these
      return;
    }
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    const char* p = buf;
    if (*p == '-') out_ += *p++;
    char digits[20];
    int length = 0;
    for (; *p != 'e'; ++p)
      if (*p != '.') digits[length++] = *p;
    int exponent = 0;
    std::from_chars(p + 1 + (p[1] == '+'), r.ptr, exponent);
    int point = exponent + 1;  // digits before the decimal point
    if (point >= length && point <= 16) {
      out_.append(digits, static_cast<size_t>(length));
      out_.append(static_cast<size_t>(point - length), '0');
      out_ += ".0";
    } else if (point > 0 && point <= 16) {
      out_.append(digits, static_cast<size_t>(point));
      out_ += '.';
      out_.append(digits + point, static_cast<size_t>(length - point));
    } else if (point > -5 && point <= 0) {
      out_ += "0.";
      out_.append(static_cast<size_t>(-point), '0');
      out_.append(digits, static_cast<size_t>(length));
    } else {
      out_ += digits[0];
      if (length > 1) {
        out_ += '.';
        out_.append(digits + 1, static_cast<size_t>(length - 1));
      }
      out_ += 'e';
      integer(exponent);
    }
  }

  void string(const std::string& s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out_ += '"';
    const char* p = s.data();
    const char* end = p + s.size();
    while (p != end) {
      const char* run = p;
      while (p != end && kStringClass[static_cast<unsigned char>(*p)] == kPlain) ++p;
      out_.append(run, p);
      if (p == end) break;
      unsigned char c = static_cast<unsigned char>(*p);
      switch (kStringClass[c]) {
        case kQuote: out_ += "\\\""; ++p; break;
        case kBackslash: out_ += "\\\\"; ++p; break;
        case kControl:
          switch (c) {
            case '\b': out_ += "\\b"; break;
            case '\f': out_ += "\\f"; break;
            case '\n': out_ += "\\n"; break;
            case '\r': out_ += "\\r"; break;
            case '\t': out_ += "\\t"; break;
            default:
              out_ += "\\u00";
              out_ += kHex[c >> 4];
              out_ += kHex[c & 15];
          }
          ++p;
          break;
        default: {
          // Text that is not UTF-8 cannot be JSON: each bad sequence becomes
          // U+FFFD so the output always reads back.
          size_t pos = static_cast<size_t>(p - s.data());
          if (decode_utf8(s, pos)) out_.append(p, s.data() + pos);
          else out_ += "\xEF\xBF\xBD";
          p = s.data() + pos;
        }
      }
    }
    out_ += '"';
  }

  void newline(int indent) {
    out_ += '\n';
    if (flush_ && out_.size() >= kFlushAt && status_.ok()) {
      status_ = (*flush_)(out_);
      out_.clear();
    }
    out_.append(static_cast<size_t>(indent), ' ');
  }

  static constexpr size_t kFlushAt = size_t{1} << 20;

  void array(const Json::array_t& items, int indent) {
    if (items.empty()) {
      out_ += "[]";
      return;
    }
    out_ += '[';
    bool first = true;
    for (const Json& item : items) {
      if (!status_.ok()) return;
      if (!first) out_ += ',';
      first = false;
      if (pretty_) newline(indent + 2);
      value(item, indent + 2);
    }
    if (pretty_) newline(indent);
    out_ += ']';
  }

  void object(const Json::object_t& members, int indent) {
    if (members.empty()) {
      out_ += "{}";
      return;
    }
    out_ += '{';
    bool first = true;
    for (const auto& [key, item] : members) {
      if (!status_.ok()) return;
      if (!first) out_ += ',';
      first = false;
      if (pretty_) newline(indent + 2);
      string(key);
      out_ += pretty_ ? ": " : ":";
      value(item, indent + 2);
    }
    if (pretty_) newline(indent);
    out_ += '}';
  }
};

std::string write(const Json& value, bool pretty) {
  std::string out;
  Writer(out, pretty).value(value, 0);
  return out;
}

}  // namespace

Result<Json> parse(std::string_view text, uint64_t memory_budget) {
  return Reader(text, false, memory_budget).run();
}

Result<Json> parse_streaming_member(std::string_view text, std::string_view key, const ElementSink& element,
                                    uint64_t memory_budget) {
  Reader reader(text, false, memory_budget);
  reader.stream_member(key, &element);
  return reader.run();
}
std::optional<int64_t> as_int64(const Json& value) {
  if (value.is_number_unsigned()) {
    uint64_t u = value.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<int64_t>();
  return std::nullopt;
}

Result<Json> parse_unique_keys(std::string_view text) { return Reader(text, true).run(); }

bool is_blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), is_json_white_space);
}

std::string dump(const Json& value) { return write(value, false); }
std::string dump_pretty(const Json& value) { return write(value, true); }

void append_pretty(std::string& out, const Json& value, int indent) { Writer(out, true).value(value, indent); }

Status append_pretty(std::string& out, const Json& value, int indent, const TextSink& flush) {
  Writer writer(out, true, &flush);
  writer.value(value, indent);
  return writer.status();
}

}  // namespace qm::json
