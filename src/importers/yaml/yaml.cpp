/*
 * Reads one YAML text into a Json tree: read_yaml pulls libyaml events one at a time and hands
 * each to a Composer, failing at the first error with its position. The Composer keeps a stack of
 * open collection frames. Scalars and aliases are added to the top frame. A finished collection is
 * popped and added to its parent, or becomes the root when the stack is empty. Anchors record a
 * typed scalar, or a pointer to a finished container with its size, so aliases can copy it within
 * per-text limits on copied values, bytes and nesting; "<<" merge values are gathered per mapping
 * and applied when it closes.
 */
#include "importers/yaml/yaml.h"

#include <yaml.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/text.h"

namespace qm::importers {
namespace {

constexpr std::string_view kCoreTagPrefix = "tag:yaml.org,2002:";

// Lines and columns of libyaml's marks count from 0, columns in characters.
Error error_at(std::string message, const yaml_mark_t& mark) {
  return Error(fmt::format("{} at line {}, column {}", message, mark.line + 1, mark.column + 1));
}

std::string_view chars(const yaml_char_t* text) {
  // A null pointer, as libyaml gives for a node without tag or anchor, becomes an empty view, so
  // callers only test empty().
  return text ? std::string_view(reinterpret_cast<const char*>(text)) : std::string_view();
}

// Tags as the user wrote them: the core schema's own in their "!!" form.
std::string shown_tag(std::string_view tag) {
  // "tag:yaml.org,2002:binary" is shown as "!!binary"; a tag outside the core prefix, such as
  // "!custom", is shown unchanged.
  if (tag.starts_with(kCoreTagPrefix)) return "!!" + std::string(tag.substr(kCoreTagPrefix.size()));
  return std::string(tag);
}

enum class Tag { none, non_specific, str, int_, float_, bool_, null, seq, map };

// An empty tag means untagged and "!" is the non-specific tag. Only the seven listed core names
// are accepted; any other tag, core ones like binary or merge included, is an error at the node's
// mark.
Result<Tag> tag_of(const yaml_char_t* raw, const yaml_mark_t& mark) {
  std::string_view tag = chars(raw);
  if (tag.empty()) return Tag::none;
  if (tag == "!") return Tag::non_specific;
  if (tag.starts_with(kCoreTagPrefix)) {
    static const std::pair<std::string_view, Tag> known[] = {
        {"str", Tag::str},   {"int", Tag::int_}, {"float", Tag::float_}, {"bool", Tag::bool_},
        {"null", Tag::null}, {"seq", Tag::seq},  {"map", Tag::map},
    };
    std::string_view name = tag.substr(kCoreTagPrefix.size());
    for (const auto& [n, t] : known)
      if (n == name) return t;
  }
  return error_at("unsupported tag " + shown_tag(tag), mark);
}

bool is_null_text(std::string_view t) {
  // The empty text counts as null, so "e:" with nothing after it reads as null.
  return t.empty() || t == "~" || t == "null" || t == "Null" || t == "NULL";
}

std::optional<bool> bool_text(std::string_view t) {
  if (t == "true" || t == "True" || t == "TRUE") return true;
  if (t == "false" || t == "False" || t == "FALSE") return false;
  return std::nullopt;
}

// False on empty text, so a bare "0x", "0o", "+" or "-" is not taken as a number.
bool all_of(std::string_view t, bool (*pred)(char)) {
  return !t.empty() && std::all_of(t.begin(), t.end(), pred);
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_octal(char c) { return c >= '0' && c <= '7'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// none: the text has no integer form. too_large: it has one but the value needs more than 64 bits.
enum class IntForm { none, value, too_large };

// Core schema integers: [-+]?[0-9]+ (leading zeros allowed: 0600 is 600),
// 0o[0-7]+ and 0x[0-9a-fA-F]+.
IntForm int_text(std::string_view t, Json& out) {
  unsigned base = 10;
  bool negative = false;
  std::string_view digits = t;
  // The size check leaves "0x" and "0o" alone to the decimal branch, where the letter fails
  // is_digit. A sign before 0o or 0x also lands there and fails, so "-0x1" is no integer.
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'o' || t[1] == 'x')) {
    base = t[1] == 'o' ? 8 : 16;
    digits = t.substr(2);
    if (!all_of(digits, base == 8 ? is_octal : is_hex)) return IntForm::none;
  } else {
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
      negative = digits[0] == '-';
      digits.remove_prefix(1);
    }
    if (!all_of(digits, is_digit)) return IntForm::none;
  }
  uint64_t magnitude = 0;
  for (char c : digits) {
    // Setting bit 0x20 lowercases a hex letter: 'F' | 0x20 is 'f', giving 15.
    unsigned d = is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
    // magnitude * base + d fits in 64 bits exactly when magnitude <= (UINT64_MAX - d) / base. This
    // lets 18446744073709551615 through and stops one more digit before it wraps.
    if (magnitude > (UINT64_MAX - d) / base) return IntForm::too_large;
    magnitude = magnitude * base + d;
  }
  // Non-negative values, "-0" among them, are stored unsigned, so "-0" reads as 0.
  if (!negative || magnitude == 0) {
    out = Json(magnitude);
  } else {
    // 2^63 is let through because it is the size of INT64_MIN. 0 - magnitude wraps in unsigned
    // arithmetic, and the conversion to int64_t is modular, so 9223372036854775808 with a minus
    // becomes -9223372036854775808.
    if (magnitude > uint64_t{1} << 63) return IntForm::too_large;
    out = Json(static_cast<int64_t>(0 - magnitude));
  }
  return IntForm::value;
}

// Core schema floats: [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?,
// [-+]?\.(inf|Inf|INF) and \.(nan|NaN|NAN).
std::optional<double> float_text(std::string_view t) {
  // NaN takes no sign: "-.nan" strips to ".nan", which has no digits and so fails below.
  if (t == ".nan" || t == ".NaN" || t == ".NAN") return std::nan("");
  std::string_view body = t;
  bool negative = false;
  if (!body.empty() && (body[0] == '-' || body[0] == '+')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (body == ".inf" || body == ".Inf" || body == ".INF")
    return negative ? -HUGE_VAL : HUGE_VAL;
  size_t i = 0;
  size_t int_digits = 0, frac_digits = 0;
  while (i < body.size() && is_digit(body[i])) ++i, ++int_digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && is_digit(body[i])) ++i, ++frac_digits;
  }
  // Needs digits on at least one side of the point: "5." and ".5" pass, "." and "e3" do not.
  if (int_digits == 0 && frac_digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '-' || body[i] == '+')) ++i;
    size_t exp_digits = 0;
    while (i < body.size() && is_digit(body[i])) ++i, ++exp_digits;
    // An exponent marker needs digits after it, so "1e" and "1e+" are refused.
    if (exp_digits == 0) return std::nullopt;
  }
  // Anything left over, as in "1.2.3", means the text is no float.
  if (i != body.size()) return std::nullopt;
  // strtod reads this form the same in every locale the program runs in
  // (it never sets one); out of range gives infinity or zero, as YAML does.
  std::string copy(t);
  return std::strtod(copy.c_str(), nullptr);
}

Error misfit(std::string_view tag, std::string_view what, const yaml_mark_t& mark) {
  return error_at(fmt::format("tag {} does not fit {}", tag, what), mark);
}

// An untagged plain scalar is tried as null, bool, int and float, then kept as a string. A core
// tag enters the switch at its own case and leaves by break when the text has no fitting form,
// ending in misfit.
Result<Json> scalar_value(const yaml_event_t& ev) {
  const auto& s = ev.data.scalar;
  std::string_view text(reinterpret_cast<const char*>(s.value), s.length);
  Tag tag = TRY(tag_of(s.tag, ev.start_mark));
  // Quoted and block scalars without a tag are strings, so '5' and "true" stay text.
  if (tag == Tag::none && s.style != YAML_PLAIN_SCALAR_STYLE) tag = Tag::str;
  Json out;
  switch (tag) {
    case Tag::non_specific:
    case Tag::str:
      return Json(std::string(text));
    case Tag::seq:
    case Tag::map:
      return misfit(shown_tag(chars(s.tag)), quoted(text), ev.start_mark);
    case Tag::none:
    case Tag::null:
      if (is_null_text(text)) return Json();
      // With !!null, text that is not null fails here. Untagged text goes on to the bool forms.
      if (tag == Tag::null) break;
      [[fallthrough]];
    case Tag::bool_:
      if (auto b = bool_text(text)) return Json(*b);
      if (tag == Tag::bool_) break;
      [[fallthrough]];
    case Tag::int_:
    case Tag::float_:
      switch (int_text(text, out)) {
        case IntForm::value:
          // !!float with integer text gives a double: "!!float 3" reads as 3.0.
          if (tag == Tag::float_) return Json(out.get<double>());
          return out;
        case IntForm::too_large:
          // An integer too large for 64 bits may still be a float: "!!float 99999999999999999999"
          // goes on to float_text and gives 1e20.
          if (tag == Tag::float_) break;
          return error_at("integer " + std::string(text) + " does not fit in 64 bits",
                          ev.start_mark);
        case IntForm::none:
          break;
      }
      if (tag == Tag::int_) break;
      if (auto f = float_text(text)) return Json(*f);
      if (tag == Tag::float_) break;
      // Plain text with no core-schema form, such as "yes" or "1_000", stays a string.
      return Json(std::string(text));
  }
  // For example "- !!bool yes" fails with "tag !!bool does not fit \"yes\"".
  return misfit(shown_tag(chars(s.tag)), quoted(text), ev.start_mark);
}

// An anchored node. Collections are not copied when anchored: an anchor
// points at the container, which lives on the heap and keeps its address
// when its node is moved into the parent. Containers are never changed once
// complete, and the composer keeps every one alive until the read ends.
// What a node would cost an alias to copy, and how deep it goes.
struct Size {
  size_t values = 1;  // the node itself included
  size_t bytes = 0;   // of its scalars and keys
  // A scalar is 0 and a collection is one more than its tallest child (see add), so [[1]] is 2.
  int height = 0;     // collection levels
};

// map and seq are both null for an anchored scalar; otherwise exactly one of them is set and
// scalar is unused.
struct Anchor {
  Json scalar;
  std::string key_text;  // the scalar as written, for aliases used as keys
  const Json::object_t* map = nullptr;
  const Json::array_t* seq = nullptr;
  Size size;
};

struct Merge {
  Json value;   // a mapping or a sequence of mappings
  bool copied;  // made by an alias, so no anchor points into it
};

// One collection still open: its value so far, plus the anchor and position to use when it closes.
struct Frame {
  Json value;
  bool is_map = false;
  std::string anchor;
  yaml_mark_t start{};
  // Counts the collection itself as one value and one level.
  Size size{1, 0, 1};
  // Mappings: the key waiting for its value.
  bool have_key = false;
  bool key_is_merge = false;
  bool has_merge = false;
  Json::object_t::iterator slot;  // where the value of the key goes
  std::vector<Merge> merges;
};

class Composer {
 public:
  // Checks a new collection and opens a frame for it. Checks run in order: tag, key position,
  // depth, so the first one that fails names the error.
  Status start_collection(const yaml_event_t& ev, bool is_map) {
    const yaml_char_t* raw_tag = is_map ? ev.data.mapping_start.tag : ev.data.sequence_start.tag;
    const yaml_char_t* anchor = is_map ? ev.data.mapping_start.anchor : ev.data.sequence_start.anchor;
    Tag tag = TRY(tag_of(raw_tag, ev.start_mark));
    // An untagged or "!" collection is accepted, as is the tag of its own kind. "!!map [1]" fails
    // with "tag !!map does not fit a sequence".
    if (tag != Tag::none && tag != Tag::non_specific && tag != (is_map ? Tag::map : Tag::seq))
      return misfit(shown_tag(chars(raw_tag)), is_map ? "a mapping" : "a sequence", ev.start_mark);
    if (expecting_key()) return error_at("a mapping key must be a scalar", ev.start_mark);
    // The new frame would be at depth stack size + 1; with kYamlMaxDepth 128, the 129th '[' of a
    // flow text fails at its column, 129.
    if (stack_.size() + 1 > static_cast<size_t>(kYamlMaxDepth))
      return error_at(fmt::format("nesting deeper than {}", kYamlMaxDepth), ev.start_mark);
    Frame f;
    f.value = is_map ? Json::object() : Json::array();
    f.is_map = is_map;
    f.anchor = std::string(chars(anchor));
    f.start = ev.start_mark;
    stack_.push_back(std::move(f));
    return {};
  }

  Status end_collection() {
    // The frame is moved out before pop_back destroys it.
    Frame f = std::move(stack_.back());
    stack_.pop_back();
    if (f.is_map) {
      // Written keys are in already and win; of the merged mappings the
      // earlier ones win, as each only adds keys still missing.
      // A merged value copied by an alias is ours to take apart; one
      // written in place may hold anchored nodes, so it is copied and kept.
      auto& obj = f.value.get_ref<Json::object_t&>();
      // try_emplace never overwrites. Written keys, already in obj, and keys from earlier merged
      // mappings therefore win over later ones.
      auto merge = [&](Json& from, bool copied) {
        for (auto& [k, v] : from.get_ref<Json::object_t&>()) {
          if (copied)
            obj.try_emplace(k, std::move(v));
          else
            obj.try_emplace(k, v);
        }
      };
      for (Merge& m : f.merges) {
        if (m.value.is_object()) {
          merge(m.value, m.copied);
        } else {
          // add has checked that every element of a sequence merge value is a mapping.
          for (Json& each : m.value) merge(each, m.copied);
        }
        // A merge value written in place may hold anchored containers, whose anchors point into
        // it. It is moved, not dropped, into kept_, so those pointers stay valid for later
        // aliases, as in "x: {<<: {a: &in [1]}}\ny: *in".
        if (!m.copied) kept_.push_back(std::move(m.value));
      }
    }
    // The anchor is recorded only once the collection is complete, so an alias inside its own
    // node, "&x [*x]", is undefined. Assigning by name lets a later anchor of the same name
    // replace an earlier one.
    if (!f.anchor.empty()) {
      Anchor a;
      if (f.is_map)
        a.map = f.value.get_ptr<const Json::object_t*>();
      else
        a.seq = f.value.get_ptr<const Json::array_t*>();
      a.size = f.size;
      anchors_[f.anchor] = std::move(a);
    }
    return add(std::move(f.value), f.start, f.size);
  }

  Status scalar(const yaml_event_t& ev) {
    const auto& s = ev.data.scalar;
    std::string_view text(reinterpret_cast<const char*>(s.value), s.length);
    bool key = expecting_key();
    // A key is its text as written: only a tag to check or an anchor to
    // keep needs its value.
    bool merge = !s.tag && s.style == YAML_PLAIN_SCALAR_STYLE && text == "<<";
    // An untagged, unanchored key is kept as written without being typed, so "1.0", "true" and "~"
    // stay those texts.
    if (key && !s.anchor && !s.tag) return set_key(std::string(text), merge, ev.start_mark);
    // A tagged or anchored key is still typed here: this checks its tag and gives the value an
    // anchor records.
    Json value = TRY(scalar_value(ev));
    if (s.anchor) {
      Anchor a;
      a.scalar = value;
      // An alias of this anchor used as a key gives this text: "a: &k 5\n*k : six" has the key
      // "5".
      a.key_text = std::string(text);
      a.size.bytes = text.size();
      anchors_[std::string(chars(s.anchor))] = std::move(a);
    }
    // Even a tagged key is stored as its text: "!!str <<" is the ordinary key "<<".
    if (key) return set_key(std::string(text), merge, ev.start_mark);
    return add(std::move(value), ev.start_mark, Size{1, text.size(), 0});
  }

  Status alias(const yaml_event_t& ev) {
    std::string name(chars(ev.data.alias.anchor));
    auto it = anchors_.find(name);
    if (it == anchors_.end()) return error_at("undefined alias " + quoted(name), ev.start_mark);
    const Anchor& a = it->second;
    // An alias used as a key takes the anchor's written text and is not charged to the alias
    // limits. Only scalar anchors can serve as keys.
    if (expecting_key()) {
      if (a.map || a.seq) return error_at("a mapping key must be a scalar", ev.start_mark);
      return set_key(a.key_text, false, ev.start_mark);
    }
    // Each limit is checked by subtraction, so the check never overflows. copied_ never exceeds
    // the limit, so the subtraction never goes below zero. A million aliases of one scalar each
    // charge one value and just fit; one more fails.
    if (a.size.values > kYamlMaxAliasValues - copied_.values)
      return error_at(fmt::format("alias expansion exceeds {} values", kYamlMaxAliasValues),
                      ev.start_mark);
    if (a.size.bytes > kYamlMaxAliasBytes - copied_.bytes)
      return error_at(fmt::format("alias expansion exceeds {} bytes", kYamlMaxAliasBytes),
                      ev.start_mark);
    copied_.values += a.size.values;
    copied_.bytes += a.size.bytes;
    // The copy would reach the current depth plus the anchored node's height. In a root mapping,
    // 27 brackets around an alias of 100 levels give 28 + 100 = 128 and pass; 28 brackets give 129
    // and fail.
    if (stack_.size() + static_cast<size_t>(a.size.height) > static_cast<size_t>(kYamlMaxDepth))
      return error_at(fmt::format("nesting deeper than {}", kYamlMaxDepth), ev.start_mark);
    // A container is copied whole from the pointer the anchor holds.
    Json copy = a.map ? Json(*a.map) : a.seq ? Json(*a.seq) : a.scalar;
    // Marked copied, so a merge may move members out of this copy.
    return add(std::move(copy), ev.start_mark, a.size, true);
  }

  Json take_root() { return std::move(root_); }

 private:
  bool expecting_key() const {
    return !stack_.empty() && stack_.back().is_map && !stack_.back().have_key;
  }

  // The key's bytes count toward the mapping's size, so aliases of the mapping are charged for
  // them.
  Status set_key(std::string key, bool merge, const yaml_mark_t& mark) {
    Frame& f = stack_.back();
    f.size.bytes += key.size();
    if (merge) {
      // A second merge key in one mapping is a duplicate even though merge keys are never
      // inserted.
      if (f.has_merge) return error_at("duplicate key " + quoted(key), mark);
      f.has_merge = true;
    } else {
      // The key goes in at once, holding null until its value comes.
      auto [slot, inserted] = f.value.get_ref<Json::object_t&>().try_emplace(std::move(key));
      if (!inserted) return error_at("duplicate key " + quoted(slot->first), mark);
      f.slot = slot;
    }
    f.have_key = true;
    f.key_is_merge = merge;
    return {};
  }

  // Adds a finished value to the open frame, or makes it the root when no frame is open. The
  // frame's size grows by the value's size, which is what an alias of the frame will later be
  // charged.
  Status add(Json value, const yaml_mark_t& mark, const Size& size, bool copied = false) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return {};
    }
    Frame& f = stack_.back();
    f.size.values += size.values;
    f.size.bytes += size.bytes;
    f.size.height = std::max(f.size.height, size.height + 1);
    if (!f.is_map) {
      f.value.get_ref<Json::array_t&>().push_back(std::move(value));
      return {};
    }
    // Clearing have_key makes the next node in this mapping a key again.
    f.have_key = false;
    if (f.key_is_merge) {
      // An empty sequence passes, since all_of holds for no elements, so "<<: []" merges nothing.
      bool ok = value.is_object() ||
                (value.is_array() &&
                 std::all_of(value.begin(), value.end(), [](const Json& v) { return v.is_object(); }));
      if (!ok) return error_at("merge value must be a mapping or a list of mappings", mark);
      f.merges.push_back({std::move(value), copied});
      return {};
    }
    f.slot->second = std::move(value);
    return {};
  }

  // Open collections, outermost first. Its size is the current nesting depth.
  std::vector<Frame> stack_;
  std::map<std::string, Anchor> anchors_;
  std::vector<Json> kept_;  // merged values: anchors may point into them
  // Values and bytes copied by all aliases in the text so far, checked against kYamlMaxAlias*.
  Size copied_{0, 0, 0};
  Json root_;
};

// Owns a libyaml parser for one text. Copying is refused so that yaml_parser_delete runs once.
// libyaml reads the input in place, so the text must outlive the Parser.
class Parser {
 public:
  explicit Parser(std::string_view text) {
    yaml_parser_initialize(&parser_);
    // The input is read as UTF-8.
    yaml_parser_set_encoding(&parser_, YAML_UTF8_ENCODING);
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()),
                                 text.size());
  }
  ~Parser() { yaml_parser_delete(&parser_); }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;
  yaml_parser_t* get() { return &parser_; }

 private:
  yaml_parser_t parser_;
};

// Releases what libyaml allocated for one event when it leaves scope, including on the early
// returns in read_yaml. ev starts zeroed.
struct Event {
  yaml_event_t ev{};
  ~Event() { yaml_event_delete(&ev); }
};

Error parser_error(const yaml_parser_t& p, std::string_view text) {
  std::string problem = p.problem ? p.problem : "cannot read the text";
  // On a memory error, "out of memory" replaces any problem text libyaml gave.
  if (p.error == YAML_MEMORY_ERROR) problem = "out of memory";
  if (p.error != YAML_READER_ERROR) return error_at(problem, p.problem_mark);
  // The reader reports a byte offset only.
  yaml_mark_t mark{};
  // The byte offset is turned into a line and a character column by decoding from the start.
  // decode_utf8 advances i past one character. In "ok: 1\nk\xc3\xa9: \xff", the bad byte at offset
  // 11 is column 4 of the second line, reported as 5.
  size_t end = std::min(p.problem_offset, text.size());
  for (size_t i = 0; i < end;) {
    if (text[i] == '\n') {
      ++mark.line;
      mark.column = 0;
      ++i;
      continue;
    }
    decode_utf8(text, i);
    ++mark.column;
  }
  return error_at(problem, mark);
}

}  // namespace

Result<YamlText> read_yaml(std::string_view text) {
  Parser parser(text);
  Composer composer;
  YamlText out;
  for (;;) {
    Event e;
    // A parse failure ends the read with libyaml's message, positioned.
    if (!yaml_parser_parse(parser.get(), &e.ev)) return parser_error(*parser.get(), text);
    switch (e.ev.type) {
      case YAML_STREAM_END_EVENT:
        // Stream end comes after the whole text. With no document, the root is still null.
        out.value = composer.take_root();
        return out;
      case YAML_DOCUMENT_START_EVENT:
        // A second document fails at its own start mark, before any of its nodes is read.
        if (++out.documents > 1)
          return error_at("expected a single document, found another", e.ev.start_mark);
        break;
      case YAML_MAPPING_START_EVENT:
      case YAML_SEQUENCE_START_EVENT:
        TRY(composer.start_collection(e.ev, e.ev.type == YAML_MAPPING_START_EVENT));
        break;
      case YAML_MAPPING_END_EVENT:
      case YAML_SEQUENCE_END_EVENT:
        TRY(composer.end_collection());
        break;
      case YAML_SCALAR_EVENT:
        TRY(composer.scalar(e.ev));
        break;
      case YAML_ALIAS_EVENT:
        TRY(composer.alias(e.ev));
        break;
      // Other events, such as stream start and document end, carry nothing the composer needs.
      default:
        break;
    }
  }
}

}  // namespace qm::importers
