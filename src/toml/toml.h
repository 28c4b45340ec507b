// Our TOML reader and plain writer.
//
// The reader keeps what the packaged TOML libraries drop and our callers
// need: entries in document order, how each table came to be, the four
// date-time kinds with their text as written, comments by key path (asked
// for separately, as they cost a little), and an error that is a bare
// message plus the byte offset where the fault starts. It reads TOML 1.0
// by default and TOML 1.1 when asked (agent configurations use it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace qm::toml {

// Containers (tables and arrays) nest at most this deep below the root
// table; deeper input is refused with a normal error, so no walk over a
// document can run out of stack.
inline constexpr size_t kMaxDepth = 128;

enum class DateTimeKind : uint8_t { offset_date_time, local_date_time, local_date, local_time };

struct DateTime {
  DateTimeKind kind = DateTimeKind::local_date;
  std::string lexeme;  // the text as written in the document
  int year = 0, month = 0, day = 0;             // when the kind has a date
  int hour = 0, minute = 0, second = 0;         // when the kind has a time
  uint32_t nanosecond = 0;                      // digits past nine are dropped
  int offset_minutes = 0;                       // offset date-times only

  bool has_date() const { return kind != DateTimeKind::local_time; }
  bool has_time() const { return kind != DateTimeKind::local_date; }
  // RFC 3339 form: the date, "T" when both date and time are present, the
  // time with seconds, the offset ("Z" or +hh:mm). The fraction is kept as
  // written.
  std::string rfc3339() const;
};

// Reads one date-time lexeme (any of the four kinds); nullopt when the text
// is not exactly one valid date-time. `toml_1_1` allows times without seconds.
std::optional<DateTime> parse_date_time(std::string_view text, bool toml_1_1 = false);

class Value;
struct Entry;

enum class TableKind : uint8_t {
  root,           // the document itself
  header,         // [a.b]
  implicit,       // a and a.b when only [a.b.c] was written
  dotted,         // a.b = 1 makes a
  inline_table,   // a = { ... }
  array_element,  // one [[a]] block
};

enum class ArrayKind : uint8_t { inline_array, array_of_tables };

class Table {
 public:
  TableKind kind = TableKind::root;

  Table();
  explicit Table(TableKind k);
  // Defined below Entry: the members need it complete.
  Table(const Table&);
  Table(Table&&) noexcept;
  Table& operator=(const Table&);
  Table& operator=(Table&&) noexcept;
  ~Table();

  // Entries in document order (insertion order for built tables).
  const std::vector<Entry>& entries() const { return entries_; }
  // Values may be changed in place; keys must stay as they are (the index
  // relies on them), and entries are added through insert and set.
  std::span<Entry> entries();
  size_t size() const;
  bool empty() const;

  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  // Appends an entry; the key must not be present yet.
  Value& insert(std::string key, Value value);
  // Replaces the value of a present key in place, or appends.
  Value& set(std::string key, Value value);

 private:
  void index_entry(uint32_t position);
  void rebuild_index();

  std::vector<Entry> entries_;
  // Open-addressing index over entries_ (slot = position + 1, 0 = empty),
  // built once a table grows past a handful of keys.
  std::vector<uint32_t> slots_;
};

struct Array {
  ArrayKind kind = ArrayKind::inline_array;
  std::vector<Value> items;
};

enum class Type : uint8_t { string, integer, floating, boolean, date_time, array, table };

class Value {
 public:
  Value() : v_(std::string()) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(int64_t i) : v_(i) {}
  Value(int i) : v_(int64_t{i}) {}
  Value(double d) : v_(d) {}
  Value(bool b) : v_(b) {}
  Value(DateTime d) : v_(std::move(d)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Table t) : v_(std::move(t)) {}

  Type type() const { return static_cast<Type>(v_.index()); }
  bool is_string() const { return type() == Type::string; }
  bool is_integer() const { return type() == Type::integer; }
  bool is_float() const { return type() == Type::floating; }
  bool is_bool() const { return type() == Type::boolean; }
  bool is_date_time() const { return type() == Type::date_time; }
  bool is_array() const { return type() == Type::array; }
  bool is_table() const { return type() == Type::table; }

  // Each accessor requires the matching type.
  const std::string& as_string() const { return std::get<std::string>(v_); }
  int64_t as_integer() const { return std::get<int64_t>(v_); }
  double as_float() const { return std::get<double>(v_); }
  bool as_bool() const { return std::get<bool>(v_); }
  const DateTime& as_date_time() const { return std::get<DateTime>(v_); }
  const Array& as_array() const { return std::get<Array>(v_); }
  Array& as_array() { return std::get<Array>(v_); }
  const Table& as_table() const { return std::get<Table>(v_); }
  Table& as_table() { return std::get<Table>(v_); }

 private:
  std::variant<std::string, int64_t, double, bool, DateTime, Array, Table> v_;
};

struct Entry {
  std::string key;
  Value value;
};

inline Table::Table() = default;
inline Table::Table(TableKind k) : kind(k) {}
inline Table::Table(const Table&) = default;
inline Table::Table(Table&&) noexcept = default;
inline Table& Table::operator=(const Table&) = default;
inline Table& Table::operator=(Table&&) noexcept = default;
inline Table::~Table() = default;
inline std::span<Entry> Table::entries() { return entries_; }
inline size_t Table::size() const { return entries_.size(); }
inline bool Table::empty() const { return entries_.empty(); }

// A key path from the root: table keys, and the position of an element of
// an array of tables written in decimal from "0", e.g. {"spec","stages","1"}.
using KeyPath = std::vector<std::string>;

// Comments of the source, by the key path they stand at. Every text is
// trimmed of white space at both ends and begins with "#".
struct Decor {
  // Comment lines above a key line or above a [table] / [[array]] header.
  std::map<KeyPath, std::vector<std::string>> leading;
  // The comment after a value on its line.
  std::map<KeyPath, std::string> end_of_line;
  // Comment lines after the last key line or header of the document.
  std::vector<std::string> trailing;
};

struct ParseOptions {
  bool toml_1_1 = false;       // multi-line inline tables, \e, \xHH, HH:MM times
  bool collect_decor = false;  // fill Document::decor
};

struct Document {
  Table root;
  Decor decor;  // empty unless asked for
};

// The payload of a parse failure: the message alone and the byte offset in
// the text where the fault starts (at most the text's length).
struct ParseError {
  std::string message;
  size_t offset = 0;
};

// Reads a whole document. A failure is an Error whose message is the bare
// message and whose payload is the ParseError.
Result<Document> parse(std::string_view text, const ParseOptions& options = {});

// 1-based line (1 + line feeds before the offset) and column (1 + Unicode
// scalars since the last line feed); an offset past the end counts as the end.
struct Location {
  size_t line = 1;
  size_t column = 1;
};
Location locate(std::string_view text, size_t offset);

// Plain writer: lines of key = value first, then sub-tables as [a.b]
// sections and arrays of tables as [[a.b]] sections, in entry order. A
// table whose entries are all sections gets no header of its own unless it
// is empty. Keys are bare when they can be, else basic strings; strings are
// basic strings; date-times in their RFC 3339 form.
std::string write(const Table& root);
// The text of one value as it stands after "key = ".
std::string write_value(const Value& value);
// A key as written: bare or quoted.
std::string key_text(std::string_view key);

// JSON value trees. A date-time travels through a tree as an object with
// the one member kDateTimeMember holding its RFC 3339 text.
inline constexpr std::string_view kDateTimeMember = "$__toml_datetime";
Json to_json(const Table& table);
Json to_json(const Value& value);
// Tables become tables, arrays arrays, integers i64 (an unsigned value above
// the i64 range fails with "u64 value was too large"); null fails.
Result<Table> table_from_json(const Json& object);
Result<Value> from_json(const Json& value);

}  // namespace qm::toml
