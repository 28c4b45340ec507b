// Static Alloy values into option values, and statements printed back as
// Alloy text for what cannot be an option.
#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "base/text.h"
#include "importers/alloy/alloy.h"

namespace qm::importers {

// True when the expression cannot become an option value. Null and Expression always need raw
// text, and arrays and objects need it when any member at any depth does. These are the same two
// kinds for which alloy_expr_to_value returns JSON null.
bool alloy_expr_needs_raw(const AlloyExpr& expr) {
  switch (expr.kind) {
    case AlloyExpr::Kind::Null:
    case AlloyExpr::Kind::Expression: return true;
    case AlloyExpr::Kind::Array:
      for (const AlloyExpr& e : expr.elements)
        if (alloy_expr_needs_raw(e)) return true;
      return false;
    case AlloyExpr::Kind::Object:
      for (const AlloyEntry& e : expr.entries)
        if (alloy_expr_needs_raw(e.value)) return true;
      return false;
    default: return false;
  }
}

// A block needs raw text when any statement in its body does, recursively. An empty block does
// not.
bool alloy_statement_needs_raw(const AlloyStatement& statement) {
  if (!statement.is_block) return alloy_expr_needs_raw(statement.value);
  for (const AlloyStatement& s : statement.block.body)
    if (alloy_statement_needs_raw(s)) return true;
  return false;
}

namespace {

bool all_digits(std::string_view s) {
  // Rejecting empty text keeps a bare sign such as "-" from being taken as an integer in
  // number_value.
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// A decimal float over the whole text: digits with at most one ".", at
// least one digit, then an optional exponent with digits.
bool is_decimal_float(std::string_view s) {
  // mantissa counts digits on both sides of the dot, so "1." and ".5" pass but "." fails. An
  // exponent needs at least one digit, so "1e" fails. The final i == n check rejects trailing
  // text, and "--1" fails because its second '-' leaves mantissa at 0.
  size_t i = 0, n = s.size(), mantissa = 0;
  if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
  while (i < n && s[i] >= '0' && s[i] <= '9') ++i, ++mantissa;
  if (i < n && s[i] == '.') {
    ++i;
    while (i < n && s[i] >= '0' && s[i] <= '9') ++i, ++mantissa;
  }
  if (mantissa == 0) return false;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exponent = i;
    while (i < n && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == exponent) return false;
  }
  return i == n;
}

// Tries int64, then a finite double, and otherwise keeps the source text as a JSON string.
// "9223372036854775808" overflows from_chars and becomes 9.223372036854776e18. "1e400" reads as
// infinity and stays the string "1e400".
Json number_value(const std::string& text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  if (all_digits(digits)) {
    // from_chars takes a leading "-" but not "+".
    std::string_view signed_text = text[0] == '+' ? digits : std::string_view(text);
    int64_t v = 0;
    auto [end, ec] = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), v);
    if (ec == std::errc() && end == signed_text.data() + signed_text.size()) return v;
  }
  if (is_decimal_float(text)) {
    // strtod reads the grammar checked above the same in every locale
    // this program runs in ("C"); overflow gives an infinity.
    double v = std::strtod(text.c_str(), nullptr);
    if (std::isfinite(v)) return v;
  }
  return text;
}

// Joins parts[from, to) with dots; from == to gives "".
std::string joined(const std::vector<std::string>& parts, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to; ++i) {
    if (i > from) out += '.';
    out += parts[i];
  }
  return out;
}

}  // namespace

Json alloy_expr_to_value(const AlloyReferenceTable& table, const AlloyExpr& expr) {
  switch (expr.kind) {
    case AlloyExpr::Kind::Bool: return expr.boolean;
    case AlloyExpr::Kind::String: return expr.text;
    case AlloyExpr::Kind::Number: return number_value(expr.text);
    case AlloyExpr::Kind::Array: {
      Json out = Json::array();
      for (const AlloyExpr& e : expr.elements) out.push_back(alloy_expr_to_value(table, e));
      return out;
    }
    case AlloyExpr::Kind::Object: {
      Json out = Json::object();
      // A later duplicate key overwrites the earlier one, so { a = 2, a = 3 } yields "a":3.
      for (const AlloyEntry& e : expr.entries) out[e.key] = alloy_expr_to_value(table, e.value);
      return out;
    }
    case AlloyExpr::Kind::Reference: {
      const auto& parts = expr.path;
      size_t n = parts.size();
      // Looks up prefixes from n-1 parts down to 2, so the longest proper prefix wins and the
      // whole path is never looked up. k < n stops the loop when n is 0, where n - 1 wraps around.
      // For loki.write.My.receiver, k = 3 hits "loki.write.My" and gives "loki.write.my.receiver".
      // For loki.write.My, only "loki.write" is tried, so it stays unchanged.
      for (size_t k = n - 1; k >= 2 && k < n; --k) {
        auto hit = table.find(joined(parts, 0, k));
        if (hit != table.end()) return Json{{"ref", hit->second + "." + joined(parts, k, n)}};
      }
      return Json{{"ref", joined(parts, 0, n)}};
    }
    case AlloyExpr::Kind::Null:
    case AlloyExpr::Kind::Expression: break;
  }
  // Null and Expression fall through to JSON null; alloy_expr_needs_raw lets callers tell these
  // apart beforehand.
  return nullptr;
}

// Wraps a top-level object, or an array with an object as a direct element, in {"literal": ...}.
// Deeper objects such as [[{ a = 1 }]] are not wrapped, and references inside arrays stay bare
// {"ref": ...} values because their kind is Reference.
Json alloy_attribute_option(const AlloyReferenceTable& table, const AlloyExpr& expr) {
  Json value = alloy_expr_to_value(table, expr);
  bool wrap = expr.kind == AlloyExpr::Kind::Object;
  if (expr.kind == AlloyExpr::Kind::Array)
    for (const AlloyExpr& e : expr.elements) wrap = wrap || e.kind == AlloyExpr::Kind::Object;
  if (wrap) return Json{{"literal", std::move(value)}};
  return value;
}

// ---- Printer ----

std::string quote_alloy_string(std::string_view text) {
  std::string out = "\"";
  // The loop relies on decode_utf8 to advance pos. A sequence that fails to decode is written as
  // U+FFFD.
  for (size_t pos = 0; pos < text.size();) {
    auto c = decode_utf8(text, pos);
    char32_t cp = c ? *c : U'\uFFFD';
    switch (cp) {
      case '\t': out += "\\t"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      default: break;
    }
    if (cp < 32 || cp == 127) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned>(cp));
    } else if ((cp >= 128 && cp <= 159) || cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned>(cp));
    } else {
      append_utf8(out, cp);
    }
  }
  out += '"';
  return out;
}

std::string alloy_key_text(std::string_view key) {
  // Keywords and non-identifiers are quoted, so "b-c", "true" and "" print in quotes and the
  // result reads back as a string key.
  if (is_alloy_identifier(key) && key != "null" && key != "true" && key != "false") return std::string(key);
  return quote_alloy_string(key);
}

namespace {

void tabs(std::string& out, size_t depth) { out.append(depth, '\t'); }

// The one-line form of a collection of scalars, when it fits.
std::optional<std::string> one_line(const std::vector<std::string>& items, std::string_view open,
                                    std::string_view close) {
  size_t sum = 0;
  // Each item is counted with 2 bytes for a separator, the last one included, and the brackets are
  // not counted. Two 48-byte items sum to exactly 100 and fit; two 49-byte items sum to 102 and do
  // not.
  for (const std::string& s : items) sum += s.size() + 2;
  if (sum > 100) return std::nullopt;
  std::string out(open);
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += items[i];
  }
  out += close;
  return out;
}

}  // namespace

// Scalars print in one piece, and Number and Expression emit their source text verbatim. A
// collection of scalars is tried on one line. Otherwise each member goes on its own line,
// tab-indented at depth + 1 with a trailing comma, and the closer sits at depth.
void write_alloy_expr(std::string& out, const AlloyExpr& expr, size_t depth) {
  switch (expr.kind) {
    case AlloyExpr::Kind::Null: out += "null"; return;
    case AlloyExpr::Kind::Bool: out += expr.boolean ? "true" : "false"; return;
    case AlloyExpr::Kind::Number: out += expr.text; return;
    case AlloyExpr::Kind::String: out += quote_alloy_string(expr.text); return;
    case AlloyExpr::Kind::Reference: out += joined(expr.path, 0, expr.path.size()); return;
    case AlloyExpr::Kind::Expression: out += expr.text; return;
    case AlloyExpr::Kind::Array: {
      if (expr.elements.empty()) {
        out += "[]";
        return;
      }
      bool scalars = true;
      for (const AlloyExpr& e : expr.elements) scalars = scalars && e.is_scalar();
      if (scalars) {
        std::vector<std::string> items;
        // Items are written at depth 0 because they are only used for the one-line form. If that
        // form does not fit, the loop below writes them again at the right depth.
        for (const AlloyExpr& e : expr.elements) write_alloy_expr(items.emplace_back(), e, 0);
        if (auto line = one_line(items, "[", "]")) {
          out += *line;
          return;
        }
      }
      out += "[\n";
      for (const AlloyExpr& e : expr.elements) {
        tabs(out, depth + 1);
        write_alloy_expr(out, e, depth + 1);
        out += ",\n";
      }
      tabs(out, depth);
      out += ']';
      return;
    }
    case AlloyExpr::Kind::Object: {
      if (expr.entries.empty()) {
        out += "{}";
        return;
      }
      bool scalars = true;
      for (const AlloyEntry& e : expr.entries) scalars = scalars && e.value.is_scalar();
      if (scalars) {
        std::vector<std::string> items;
        for (const AlloyEntry& e : expr.entries) {
          std::string& item = items.emplace_back(alloy_key_text(e.key));
          item += " = ";
          write_alloy_expr(item, e.value, 0);
        }
        if (auto line = one_line(items, "{ ", " }")) {
          out += *line;
          return;
        }
      }
      out += "{\n";
      for (const AlloyEntry& e : expr.entries) {
        tabs(out, depth + 1);
        out += alloy_key_text(e.key);
        out += " = ";
        write_alloy_expr(out, e.value, depth + 1);
        out += ",\n";
      }
      tabs(out, depth);
      out += '}';
      return;
    }
  }
}

// Consecutive attributes stay together. A blank line goes before every block after the first
// statement and before an attribute that follows a block. A block's comments go right above it
// with "// ", or a bare "//" when the comment is empty, and an empty body prints as "{ }".
void write_alloy_statements(std::string& out, const std::vector<AlloyStatement>& statements,
                            size_t depth) {
  for (size_t i = 0; i < statements.size(); ++i) {
    const AlloyStatement& s = statements[i];
    if (!s.is_block) {
      if (i > 0 && statements[i - 1].is_block) out += '\n';
      tabs(out, depth);
      out += s.name;
      out += " = ";
      write_alloy_expr(out, s.value, depth);
      out += '\n';
      continue;
    }
    if (i > 0) out += '\n';
    for (const std::string& c : s.block.comments) {
      tabs(out, depth);
      out += "//";
      if (!c.empty()) {
        out += ' ';
        out += c;
      }
      out += '\n';
    }
    tabs(out, depth);
    out += alloy_block_name(s.block);
    if (s.block.label) {
      out += ' ';
      out += quote_alloy_string(*s.block.label);
    }
    if (s.block.body.empty()) {
      out += " { }\n";
      continue;
    }
    out += " {\n";
    write_alloy_statements(out, s.block.body, depth + 1);
    tabs(out, depth);
    out += "}\n";
  }
}

// Starts at depth 0. Each statement ends with a newline, and an empty list gives "".
std::string render_alloy_statements(const std::vector<AlloyStatement>& statements) {
  std::string out;
  write_alloy_statements(out, statements, 0);
  return out;
}

}  // namespace qm::importers
