/*
 * Implements the Table key index, the RFC 3339 rendering of DateTime, and the conversion from a
 * byte offset to a line and column. Tables of fewer than kIndexFrom entries are searched linearly.
 * From then on, insert keeps slots_ covering every entry: it either adds the new position or
 * rebuilds the whole index. slots_ is a power-of-two vector of position + 1 values, probed
 * linearly from the key's hash and kept at most half full.
 */
#include <fmt/format.h>

#include "base/text.h"
#include "toml/toml.h"

namespace qm::toml {
namespace {

// Tables up to this size are searched linearly; the index costs more than
// it saves below it.
constexpr size_t kIndexFrom = 12;

uint64_t hash_key(std::string_view key) {
  uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (unsigned char c : key) h = (h ^ c) * 1099511628211ull;
  return h;
}

}  // namespace

const Value* Table::find(std::string_view key) const {
  // No index yet: a plain scan, returning the first entry with the key.
  if (slots_.empty()) {
    for (const Entry& e : entries_)
      if (e.key == key) return &e.value;
    return nullptr;
  }
  size_t mask = slots_.size() - 1;
  // The mask works because the capacity is a power of two, and the loop ends because the index is
  // at most half full, so an empty slot is always reached.
  for (size_t i = hash_key(key) & mask;; i = (i + 1) & mask) {
    uint32_t slot = slots_[i];
    if (slot == 0) return nullptr;
    const Entry& e = entries_[slot - 1];
    if (e.key == key) return &e.value;
  }
}

Value* Table::find(std::string_view key) {
  return const_cast<Value*>(static_cast<const Table*>(this)->find(key));
}

void Table::index_entry(uint32_t position) {
  size_t mask = slots_.size() - 1;
  size_t i = hash_key(entries_[position].key) & mask;
  while (slots_[i] != 0) i = (i + 1) & mask;
  slots_[i] = position + 1;
}

void Table::rebuild_index() {
  // The capacity starts at 32 and doubles until it is at least twice the entry count, e.g. 12
  // entries give 32 slots and 17 entries give 64.
  size_t capacity = 32;
  while (capacity < entries_.size() * 2) capacity *= 2;
  slots_.assign(capacity, 0);
  for (uint32_t i = 0; i < entries_.size(); ++i) index_entry(i);
}

Value& Table::insert(std::string key, Value value) {
  entries_.push_back(Entry{std::move(key), std::move(value)});
  // Adds one slot while the load stays at or under one half; otherwise, including the first time
  // the table reaches 12 entries, rebuilds everything.
  if (!slots_.empty() && entries_.size() * 2 <= slots_.size())
    index_entry(static_cast<uint32_t>(entries_.size() - 1));
  else if (entries_.size() >= kIndexFrom)
    rebuild_index();
  return entries_.back().value;
}

Value& Table::set(std::string key, Value value) {
  if (Value* v = find(key)) return *v = std::move(value);
  return insert(std::move(key), std::move(value));
}

// Relies on the lexeme's fixed layout: the date fills the first 10 bytes and the time starts at
// byte 11, whatever separator stood between them. The fraction is copied from the lexeme, so
// digits past nine survive.
std::string DateTime::rfc3339() const {
  std::string out;
  size_t time_start = 0;
  if (has_date()) {
    out.append(lexeme, 0, 10);
    time_start = 11;
    if (has_time()) out += 'T';
  }
  if (!has_time()) return out;
  // hh:mm, then :ss as written or :00 when the seconds were left out.
  out.append(lexeme, time_start, 5);
  size_t i = time_start + 5;
  if (i < lexeme.size() && lexeme[i] == ':') {
    out.append(lexeme, i, 3);
    i += 3;
    if (i < lexeme.size() && lexeme[i] == '.') {
      size_t j = i + 1;
      while (j < lexeme.size() && lexeme[j] >= '0' && lexeme[j] <= '9') ++j;
      out.append(lexeme, i, j - i);
      i = j;
    }
  } else {
    out += ":00";
  }
  if (kind == DateTimeKind::offset_date_time) {
    // Only a zero offset written as Z or z becomes "Z"; an offset written +00:00 is copied as
    // written.
    if (offset_minutes == 0 && (lexeme[i] == 'Z' || lexeme[i] == 'z'))
      out += 'Z';
    else
      out.append(lexeme, i, 6);
  }
  return out;
}

Location locate(std::string_view text, size_t offset) {
  if (offset > text.size()) offset = text.size();
  Location loc;
  size_t line_start = 0;
  for (size_t i = 0; i < offset; ++i)
    if (text[i] == '\n') {
      ++loc.line;
      line_start = i + 1;
    }
  // The column counts Unicode scalars, not bytes, so a multi-byte character advances it by one.
  loc.column = 1 + count_scalars(text.substr(line_start, offset - line_start));
  return loc;
}

}  // namespace qm::toml
