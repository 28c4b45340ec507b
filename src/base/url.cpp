/*
 * Parses URLs into Url fields following rules of the WHATWG URL standard, writes them back, and
 * masks passwords of URLs found in free text. parse_url trims the input, takes the scheme, cuts
 * fragment and query off the end, splits the authority into user information, host and port, and
 * hands the host to parse_host and the path to parse_path; parse_host routes to the IPv6,
 * opaque-host, domain-to-ASCII and IPv4 parsers. The masking side is separate: hide_url_passwords
 * splits text into words, honouring quotes, password_span locates each password within a word, and
 * hide_passwords_in copies the text with "***" in its place.
 */
#include "base/url.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "base/text.h"

namespace qm {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// The caller must pass a hex digit; OR with 0x20 lowers a letter, so 'B' gives 11.
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// Percent-encode sets of the standard, as predicates over one byte.
enum class EncodeSet { C0, Fragment, Query, SpecialQuery, Path, Userinfo };

bool in_set(unsigned char c, EncodeSet set) {
  // Bytes outside printable ASCII are encoded in every set, so each byte of a multi-byte UTF-8
  // character comes out as %XX.
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::C0: return false;
    case EncodeSet::Fragment: return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query: return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::SpecialQuery:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
    case EncodeSet::Path:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' ||
             c == '{' || c == '}';
    case EncodeSet::Userinfo:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' ||
             c == '{' || c == '}' || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
             (c >= '[' && c <= '^') || c == '|';
  }
  return false;
}

std::string percent_encode(std::string_view s, EncodeSet set) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (in_set(c, set)) {
      out += '%';
      // Upper-case hex: 0xE9 becomes %E9, a space %20.
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // A '%' not followed by two hex digits, as in "%4" or "%zz", is copied as it is.
    if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      // The decoded byte is never read again: "%2541" gives "%41".
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// ---- IPv4 ----

// A number of an IPv4 part: decimal, 0x hex or 0 octal. nullopt on failure.
std::optional<uint64_t> parse_ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  // "0x" selects hex and any other leading zero octal, so "010" is 8; "0x" alone is 0 through the
  // empty check below.
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  if (s.empty()) return 0;
  uint64_t v = 0;
  for (char c : s) {
    int d;
    if (radix == 16 && is_hex(c)) d = hex_value(c);
    else if (radix == 10 && is_digit(c)) d = c - '0';
    else if (radix == 8 && c >= '0' && c <= '7') d = c - '0';
    else return std::nullopt;
    v = v * static_cast<uint64_t>(radix) + static_cast<uint64_t>(d);
    // Saturating keeps the value above every limit parse_ipv4 tests while keeping long digit
    // strings from overflowing 64 bits.
    if (v > 0xFFFFFFFFFFull) v = 0xFFFFFFFFFFull;  // saturate: already too large
  }
  return v;
}

// n dots give n + 1 parts, empty ones included: "a..b." gives "a", "", "b", "".
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == '.') {
      parts.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

bool ends_in_a_number(std::string_view s) {
  auto parts = split_dots(s);
  // One trailing dot is ignored, as in "1.2.3.4."; an empty text ends in no number.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty()) {
    bool digits = true;
    for (char c : last) digits = digits && is_digit(c);
    // An all-digit last label counts even when too large, so "example.99999999999" is sent to
    // parse_ipv4, which then fails the host.
    if (digits) return true;
  }
  // Otherwise a hex or octal last label such as "0x7f" counts.
  return parse_ipv4_number(last).has_value();
}

std::optional<uint32_t> parse_ipv4(std::string_view s) {
  auto parts = split_dots(s);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<uint64_t> nums;
  for (auto p : parts) {
    auto n = parse_ipv4_number(p);
    if (!n) return std::nullopt;
    nums.push_back(*n);
  }
  // Every part but the last must fit one byte; the last fills the remaining bytes.
  for (size_t i = 0; i + 1 < nums.size(); ++i)
    if (nums[i] > 255) return std::nullopt;
  // With two numbers the last covers three bytes, limit 2^24: "127.1" gives 1 + (127 << 24), that
  // is 127.0.0.1.
  uint64_t limit = 1ull << (8 * (5 - nums.size()));
  if (nums.back() >= limit) return std::nullopt;
  uint64_t v = nums.back();
  for (size_t i = 0; i + 1 < nums.size(); ++i) v += nums[i] << (8 * (3 - i));
  return static_cast<uint32_t>(v);
}

std::string serialize_ipv4(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", v >> 24, (v >> 16) & 255, (v >> 8) & 255,
                v & 255);
  return buf;
}

// ---- IPv6 ----

std::optional<std::array<uint16_t, 8>> parse_ipv6(std::string_view s) {
  // compress is the piece index where "::" stood, -1 while none has been seen.
  std::array<uint16_t, 8> a{};
  int piece = 0;
  int compress = -1;
  size_t p = 0;
  auto at = [&](size_t i) -> char { return i < s.size() ? s[i] : '\0'; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    // A leading "::" leaves piece 0 zero and marks the compression at piece 1.
    compress = ++piece;
  }
  while (p < s.size()) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress != -1) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    // At most four hex digits per piece; a fifth digit falls to the failure below.
    while (length < 4 && is_hex(at(p))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // A '.' means the digits just read begin an embedded IPv4 address, so p rewinds to read them
      // again as decimal.
      p -= static_cast<size_t>(length);
      // The IPv4 tail fills two pieces, so it must start at piece 6 or earlier.
      if (piece > 6) return std::nullopt;
      int seen = 0;
      while (p < s.size()) {
        int v = -1;
        if (seen > 0) {
          if (at(p) == '.' && seen < 4) ++p;
          else return std::nullopt;
        }
        if (!is_digit(at(p))) return std::nullopt;
        while (is_digit(at(p))) {
          int n = at(p) - '0';
          if (v == -1) v = n;
          else if (v == 0) return std::nullopt;
          else v = v * 10 + n;
          if (v > 255) return std::nullopt;
          ++p;
        }
        // Two octets make one piece: 192 then 168 give 0xC0A8.
        a[static_cast<size_t>(piece)] = static_cast<uint16_t>(a[static_cast<size_t>(piece)] * 0x100 + v);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return std::nullopt;
      break;
    } else if (at(p) == ':') {
      ++p;
      // A single ':' at the end fails.
      if (p >= s.size()) return std::nullopt;
    } else if (p < s.size()) {
      return std::nullopt;
    }
    a[static_cast<size_t>(piece)] = static_cast<uint16_t>(value);
    ++piece;
  }
  if (compress != -1) {
    // Pieces after "::" move to the end: for "1::2" the parse ends with a = {1,0,2,0,...}, piece
    // 3, compress 2; one swap puts 2 in a[7] and 0 in a[2].
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(a[static_cast<size_t>(piece)], a[static_cast<size_t>(compress + swaps - 1)]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    // Without "::" all eight pieces must be given.
    return std::nullopt;
  }
  return a;
}

std::string serialize_ipv6(const std::array<uint16_t, 8>& a) {
  // best_len starts at 1, so only runs of two or more zeros are compressed, and the strict
  // comparison keeps the first of equally long runs.
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (a[static_cast<size_t>(i)] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && a[static_cast<size_t>(j)] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && a[static_cast<size_t>(i)] == 0) continue;
    ignore0 = false;
    if (i == best) {
      // Only at piece 0 are both colons written here; otherwise the previous piece wrote one.
      // {1,0,0,0,0,0,0,2} gives "[1::2]".
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    char buf[8];
    std::snprintf(buf, sizeof buf, "%x", a[static_cast<size_t>(i)]);
    out += buf;
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// ---- domains ----

// Punycode (RFC 3492) of one label of scalar values.
std::optional<std::string> punycode(const std::u32string& input) {
  constexpr uint32_t base = 36, tmin = 1, tmax = 26, skew = 38, damp = 700;
  std::string out;
  // Basic code points are copied first, in order, and the '-' delimiter is written only when there
  // are any.
  for (char32_t c : input)
    if (c < 0x80) out += static_cast<char>(c);
  uint32_t b = static_cast<uint32_t>(out.size());
  uint32_t h = b;
  if (b > 0) out += '-';
  uint32_t n = 128, delta = 0, bias = 72;
  auto adapt = [&](uint32_t d, uint32_t numpoints, bool first) {
    d = first ? d / damp : d / 2;
    d += d / numpoints;
    uint32_t k = 0;
    while (d > ((base - tmin) * tmax) / 2) {
      d /= base - tmin;
      k += base;
    }
    return k + (base - tmin + 1) * d / (d + skew);
  };
  // Digit values 0..25 map to a..z, 26..35 to 0..9.
  auto digit = [](uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + d - 26); };
  while (h < input.size()) {
    // m is the smallest code point not yet handled, at least n.
    uint32_t m = 0x110000;
    for (char32_t c : input)
      if (c >= n && c < m) m = c;
    // Fails where delta would no longer fit 32 bits, as does the wrap test below.
    if ((m - n) > (0xFFFFFFFFu - delta) / (h + 1)) return std::nullopt;
    delta += (m - n) * (h + 1);
    n = m;
    for (char32_t c : input) {
      if (c < n && ++delta == 0) return std::nullopt;
      if (c == n) {
        uint32_t q = delta;
        for (uint32_t k = base;; k += base) {
          // The threshold follows the bias, clamped to tmin..tmax.
          uint32_t t = k <= bias ? tmin : (k >= bias + tmax ? tmax : k - bias);
          if (q < t) break;
          out += digit(t + (q - t) % (base - t));
          q = (q - t) / (base - t);
        }
        out += digit(q);
        bias = adapt(delta, h + 1, h == b);
        delta = 0;
        ++h;
      }
    }
    ++delta;
    ++n;
  }
  return out;
}

bool forbidden_host_code_point(unsigned char c) {
  return c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '#' || c == '/' ||
         c == ':' || c == '<' || c == '>' || c == '?' || c == '@' || c == '[' || c == '\\' ||
         c == ']' || c == '^' || c == '|';
}

bool forbidden_domain_code_point(unsigned char c) {
  // Domains additionally reject C0 controls, '%' and DEL.
  return forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Domain to ASCII: ASCII letters lowered, labels with other characters
// written as "xn--" punycode (case-folded by simple lower-casing only).
std::optional<std::string> domain_to_ascii(std::string_view domain) {
  // Validation first is what lets the decode below be dereferenced without a check.
  if (!is_valid_utf8(domain)) return std::nullopt;
  std::string out;
  size_t start = 0;
  for (size_t i = 0; i <= domain.size(); ++i) {
    if (i < domain.size() && domain[i] != '.') continue;
    std::string_view label = domain.substr(start, i - start);
    start = i + 1;
    bool ascii = true;
    // All-ASCII labels are only lowered, never written as punycode.
    for (unsigned char c : label) ascii = ascii && c < 0x80;
    if (ascii) {
      for (char c : label) out += lower(c);
    } else {
      std::u32string scalars;
      for (size_t p = 0; p < label.size();) {
        char32_t c = *decode_utf8(label, p);
        // Only A-Z are lowered before encoding; other letters are encoded as they are.
        if (c >= 'A' && c <= 'Z') c += 32;
        scalars += c;
      }
      auto encoded = punycode(scalars);
      if (!encoded) return std::nullopt;
      out += "xn--" + *encoded;
    }
    // Dots are kept, so empty labels survive: "a..b" stays "a..b".
    if (i < domain.size()) out += '.';
  }
  // An empty input gives an empty result, which fails.
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::string> parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']') return std::nullopt;
    // The address is written back in its shortest form, brackets included.
    auto a = parse_ipv6(input.substr(1, input.size() - 2));
    if (!a) return std::nullopt;
    return serialize_ipv6(*a);
  }
  // Hosts of other schemes only reject forbidden characters and are encoded with the C0 set.
  if (!special) {
    for (unsigned char c : input)
      if (forbidden_host_code_point(c)) return std::nullopt;
    return percent_encode(input, EncodeSet::C0);
  }
  // Decoding first lets "%41" become 'A', then 'a', and makes encoded forbidden characters fail
  // too.
  std::string domain = percent_decode(input);
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::nullopt;
  for (unsigned char c : *ascii)
    if (forbidden_domain_code_point(c)) return std::nullopt;
  if (ends_in_a_number(*ascii)) {
    auto v = parse_ipv4(*ascii);
    if (!v) return std::nullopt;
    return serialize_ipv4(*v);
  }
  return ascii;
}

bool is_single_dot(std::string_view s) {
  // Dot segments count in percent-encoded form too, with either hex case.
  return s == "." || s == "%2e" || s == "%2E";
}
bool is_double_dot(std::string_view s) {
  if (s == "..") return true;
  if (s.size() == 4 && s[0] == '.' ) return s.substr(1) == "%2e" || s.substr(1) == "%2E";
  if (s.size() == 4 && s[3] == '.') return s.substr(0, 3) == "%2e" || s.substr(0, 3) == "%2E";
  if (s.size() == 6) {
    auto a = s.substr(0, 3), b = s.substr(3);
    return (a == "%2e" || a == "%2E") && (b == "%2e" || b == "%2E");
  }
  return false;
}

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

void parse_path(Url& url, std::string_view rest, bool special) {
  std::vector<std::string>& path = url.path;
  size_t start = 0;
  // One leading separator is skipped; a backslash counts for special schemes.
  if (!rest.empty() && (rest[0] == '/' || (special && rest[0] == '\\'))) start = 1;
  for (size_t i = start; i <= rest.size(); ++i) {
    bool sep = i == rest.size() || rest[i] == '/' || (special && rest[i] == '\\');
    if (!sep) continue;
    std::string_view seg = rest.substr(start, i - start);
    bool last = i == rest.size();
    if (is_double_dot(seg)) {
      if (!path.empty() && !(url.scheme == "file" && path.size() == 1 &&
                             is_windows_drive_letter(path[0]) && path[0][1] == ':'))
        path.pop_back();
      // A dot segment at the end leaves an empty segment, so the path keeps its final '/':
      // "/a/b/.." gives "/a/".
      if (last) path.emplace_back();
    } else if (is_single_dot(seg)) {
      if (last) path.emplace_back();
    } else {
      std::string s = percent_encode(seg, EncodeSet::Path);
      // The first segment of a file URL takes ':' for '|': "C|" becomes "C:".
      if (url.scheme == "file" && path.empty() && is_windows_drive_letter(s)) s[1] = ':';
      path.push_back(std::move(s));
    }
    start = i + 1;
  }
}

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// What ends an authority: a path, a query or a fragment ('\\' being '/'
// to a browser in an http(s) URL).
bool ends_authority(char c) { return c == '/' || c == '\\' || c == '?' || c == '#'; }

// No user name holds these: a ':' after one of them is a port's or a
// path's, not a password's.
bool ends_user_name(char c) { return ends_authority(c) || c == '[' || c == ']'; }

// Searches text[from, end) and gives end, not npos, when c is absent.
size_t find_in(std::string_view text, char c, size_t from, size_t end) {
  size_t at = text.substr(0, end).find(c, from);
  return at == std::string_view::npos ? end : at;
}

size_t end_of_authority(std::string_view text, size_t from, size_t end) {
  while (from < end && !ends_authority(text[from])) ++from;
  return from;
}

// The last '@' in text[from, end), or npos.
size_t last_at(std::string_view text, size_t from, size_t end) {
  size_t at = text.substr(from, end - from).rfind('@');
  return at == std::string_view::npos ? at : from + at;
}

// The password of the first user information in text[from, end) that the
// rule of url_for_display finds, as [begin, end) in `text`.
std::optional<std::pair<size_t, size_t>> password_span(std::string_view text, size_t from, size_t end) {
  while (from < end && is_space(text[from])) ++from;
  // Skips the "//" of a scheme-relative URL, so a user information can begin right after it.
  if (text.substr(from, std::min<size_t>(2, end - from)) == "//") from += 2;
  size_t colon;
  for (;;) {
    // A scheme may follow anything ("[http://…", "?next=http://…"), so the
    // search for a ':' goes on past what no user name holds; but a ':' found
    // after such a character is a port's or a path's unless it is a
    // scheme's.
    bool past_user_name = false;
    colon = from;
    // Scans to the next ':' and notes whether a character no user name holds came before it.
    for (; colon < end && text[colon] != ':'; ++colon) past_user_name = past_user_name || ends_user_name(text[colon]);
    if (colon == end) return std::nullopt;
    // A scheme: the user information begins after its slashes.
    if (colon + 3 <= end && text.substr(colon, 3) == "://") {
      from = colon + 3;
      continue;
    }
    // A ':' before any such character ends a user name, and the password begins after it.
    if (!past_user_name) break;
    // Otherwise the ':' belonged to a host's port or a path, and only a later scheme can start
    // another user information.
    size_t scheme = text.substr(0, end).find("://", colon);
    if (scheme == std::string_view::npos) return std::nullopt;
    from = scheme + 3;
  }
  size_t password = colon + 1;
  size_t authority_end = end_of_authority(text, password, end);
  // The last '@' of the authority ends the password, so "u:p@q@host" hides "p@q".
  size_t at = last_at(text, password, authority_end);
  if (at == std::string_view::npos) {
    std::string_view before = text.substr(password, authority_end - password);
    // "host:8080/a@b" has a port and a path, "u:p/w@host" a password.
    if (authority_end == end || std::all_of(before.begin(), before.end(), is_digit)) return std::nullopt;
    size_t first_at = find_in(text, '@', authority_end, end);
    if (first_at == end) return std::nullopt;
    at = last_at(text, first_at, end_of_authority(text, first_at, end));
  }
  // An empty password, as in "u:@host", is left as it is.
  if (at == password) return std::nullopt;
  return std::pair{password, at};
}

// Hides every password in text[from, end): appends the text up to each to
// `out`, then "***", and moves `copied` past it.
void hide_passwords_in(std::string_view text, size_t from, size_t end, size_t& copied, std::string& out) {
  while (std::optional<std::pair<size_t, size_t>> span = password_span(text, from, end)) {
    out.append(text.substr(copied, span->first - copied));
    out += "***";
    // copied and from move to the '@', which the next append copies, so the next search starts
    // after this password.
    copied = from = span->second;
  }
}

// The quote that closes one opened by `c`, or 0.
char closing_quote(char c) {
  switch (c) {
    case '\'': return '\'';
    case '"': return '"';
    case '`': return '`';
    case '<': return '>';
    default: return 0;
  }
}

// '(', '{' and '[' before a word are skipped, being no part of a user name
// ("[alice:pw@proxy]"), but open no quote: what closes them may stand
// inside the URL (an IPv6 host's ']' before its port).
bool opens_a_word(char c) { return closing_quote(c) || c == '(' || c == '{' || c == '['; }

// Whether the '[' at `at` begins an IPv6 host ("[::1]:8080/a@b"), which is
// all one authority: its first ':' is no user name's end.
bool opens_an_ipv6_host(std::string_view text, size_t at) {
  // Bounds the search for ']' so a stray '[' does not scan the whole text.
  constexpr size_t kLongestAddress = 48;  // "[" 8 groups or an IPv4 tail "]"
  size_t close = text.substr(at, kLongestAddress).find(']');
  // A '[' counts as an IPv6 host only when its content parses as one.
  return close != std::string_view::npos && parse_ipv6(text.substr(at + 1, close - 1)).has_value();
}

bool ends_a_quote(std::string_view text, size_t after) {
  if (after == text.size() || is_space(text[after])) return true;
  // A quote closes only before a blank, punctuation or the end, so the apostrophe of "it's" closes
  // nothing.
  return std::string_view(".,;:!?)]}>'\"`").find(text[after]) != std::string_view::npos;
}

}  // namespace

std::string url_for_display(std::string_view url) {
  std::string out;
  size_t copied = 0;
  hide_passwords_in(url, 0, url.size(), copied, out);
  out.append(url.substr(copied));
  return out;
}

std::string hide_url_passwords(std::string_view text) {
  std::string out;
  size_t copied = 0;
  // Where a search for a closing quote found none, up to the end of its
  // line: a later word of that line opened by the same quote finds none
  // either, and is not searched again.
  std::string_view quotes = "'\"`>";
  // Indexed by the closer's position in quotes; zero means not yet searched.
  std::array<size_t, 4> unclosed_until{};
  size_t at = 0;
  while (at < text.size()) {
    if (is_space(text[at])) {
      ++at;
      continue;
    }
    char closer = 0;
    // The innermost quote is the one that closes first; a bracket inside
    // it ("'(…'", "'[…'") does not end the quoted word at a blank.
    for (; at < text.size() && opens_a_word(text[at]) && !(text[at] == '[' && opens_an_ipv6_host(text, at)); ++at)
      if (char quote = closing_quote(text[at])) closer = quote;
    size_t end = at;
    if (closer) {
      size_t& unclosed = unclosed_until[quotes.find(closer)];
      // On a line already found to lack this closer the search is skipped.
      if (at >= unclosed) {
        while (end < text.size() && text[end] != '\n' && !(text[end] == closer && ends_a_quote(text, end + 1))) ++end;
        // end + 1 lies just past the newline or the text, ending the skip for later lines.
        if (end == text.size() || text[end] == '\n') unclosed = end + 1;
      }
      // An unclosed quote falls back to the word up to the next blank.
      if (at < unclosed) closer = 0;
    }
    if (!closer) {
      end = at;
      while (end < text.size() && !is_space(text[end])) ++end;
    }
    hide_passwords_in(text, at, end, copied, out);
    // The closing quote itself is stepped over.
    at = closer ? end + 1 : end;
  }
  out.append(text.substr(copied));
  return out;
}

std::string hide_url_passwords_before_a_cut(std::string_view text) {
  // Read as if the cut had left the '@' that ends a password: the mask's
  // own rule then decides where one begins.
  std::string out = hide_url_passwords(std::string(text) + '@');
  out.pop_back();
  return out;
}

std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool Url::is_special() const { return is_special_scheme(scheme); }

std::optional<Url> parse_url(std::string_view text) {
  // Leading and trailing C0 controls and spaces go; tabs and newlines
  // anywhere inside are removed.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string input;
  input.reserve(text.size());
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r') input += c;
  std::string_view s = input;

  Url url;
  // A text without a scheme, such as a relative reference, is rejected.
  if (s.empty() || !is_alpha(s[0])) return std::nullopt;
  size_t colon = 1;
  while (colon < s.size() &&
         (is_alpha(s[colon]) || is_digit(s[colon]) || s[colon] == '+' || s[colon] == '-' ||
          s[colon] == '.'))
    ++colon;
  if (colon >= s.size() || s[colon] != ':') return std::nullopt;
  for (char c : s.substr(0, colon)) url.scheme += lower(c);
  std::string_view rest = s.substr(colon + 1);
  bool special = url.is_special();

  // The fragment and the query come off the end first.
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = percent_encode(rest.substr(hash + 1), EncodeSet::Fragment);
    rest = rest.substr(0, hash);
  }
  std::optional<std::string_view> query;
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  // The special set also encodes the apostrophe.
  if (query)
    url.query = percent_encode(*query, special ? EncodeSet::SpecialQuery : EncodeSet::Query);

  auto is_slash = [&](char c) { return c == '/' || (special && c == '\\'); };
  bool has_authority = false;
  if (url.scheme == "file") {
    // file URLs take an authority only after exactly two slashes; "file:/a" has none and gets an
    // empty host below.
    if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1])) {
      rest.remove_prefix(2);
      has_authority = true;
    }
  } else if (special) {
    while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
    has_authority = true;
  } else if (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/') {
    rest.remove_prefix(2);
    has_authority = true;
  }

  if (has_authority) {
    size_t end = 0;
    while (end < rest.size() && !is_slash(rest[end])) ++end;
    std::string_view authority = rest.substr(0, end);
    rest = rest.substr(end);
    if (url.scheme != "file") {
      // The last '@' splits, so earlier ones stay in the user information: "u@x:p@host" gives user
      // name "u%40x" and password "p".
      if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
        std::string_view info = authority.substr(0, at);
        authority = authority.substr(at + 1);
        // The first ':' splits user name and password; later ones stay in the password, encoded.
        size_t c = info.find(':');
        url.username = percent_encode(info.substr(0, c), EncodeSet::Userinfo);
        if (c != std::string_view::npos)
          url.password = percent_encode(info.substr(c + 1), EncodeSet::Userinfo);
      }
    }
    std::string_view host_text = authority;
    std::optional<std::string_view> port_text;
    bool in_brackets = false;
    // A ':' inside brackets belongs to an IPv6 address, not the port.
    for (size_t i = 0; i < authority.size(); ++i) {
      if (authority[i] == '[') in_brackets = true;
      if (authority[i] == ']') in_brackets = false;
      if (authority[i] == ':' && !in_brackets) {
        host_text = authority.substr(0, i);
        port_text = authority.substr(i + 1);
        break;
      }
    }
    if (url.scheme == "file") {
      if (port_text) return std::nullopt;
      auto host = parse_host(host_text, true);
      // An empty host is allowed for file URLs, where parse_host would fail on it.
      if (host_text.empty()) host = "";
      if (!host) return std::nullopt;
      // "localhost" becomes the empty host.
      url.host = *host == "localhost" ? "" : *host;
    } else {
      if (host_text.empty()) {
        // An empty host is allowed only for other schemes with no user information and no port.
        if (special || !url.username.empty() || !url.password.empty() || port_text)
          return std::nullopt;
        url.host = "";
      } else {
        auto host = parse_host(host_text, special);
        if (!host) return std::nullopt;
        url.host = *host;
      }
      // An empty port, as in "host:", means no port.
      if (port_text && !port_text->empty()) {
        uint32_t port = 0;
        for (char c : *port_text) {
          if (!is_digit(c)) return std::nullopt;
          port = port * 10 + static_cast<uint32_t>(c - '0');
          // Checked per digit, so long digit strings cannot overflow.
          if (port > 65535) return std::nullopt;
        }
        if (default_port(url.scheme) != port) url.port = static_cast<uint16_t>(port);
      }
    }
  } else if (url.scheme == "file") {
    url.host = "";
  }

  // Other schemes without authority or leading '/' keep an opaque path: "mailto:a@b" has "a@b".
  if (!has_authority && !special && (rest.empty() || rest[0] != '/')) {
    url.opaque_path = percent_encode(rest, EncodeSet::C0);
    return url;
  }
  if (special && rest.empty()) {
    // An empty path of a special URL becomes one empty segment, so pathname gives "/".
    url.path.emplace_back();
  } else if (!rest.empty()) {
    parse_path(url, rest, special);
  }
  return url;
}

std::string Url::pathname() const {
  if (opaque_path) return *opaque_path;
  std::string out;
  for (const auto& seg : path) out += "/" + seg;
  return out;
}

std::string Url::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    // User information is written only when one part is non-empty, and ':' only with a password.
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  } else if (!opaque_path && path.size() > 1 && path[0].empty()) {
    // Without a host, a path starting with an empty segment would read back as an authority: path
    // {"", "x"} gives "scheme:/.//x".
    out += "/.";
  }
  out += pathname();
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::string Url::origin() const {
  // Only these schemes give a scheme, host and port origin; file and every other scheme give
  // "null".
  if (scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
      scheme == "ftp") {
    std::string out = scheme + "://" + host.value_or("");
    if (port) out += ":" + std::to_string(*port);
    return out;
  }
  return "null";
}

}  // namespace qm
