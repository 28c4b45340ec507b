#include "spec/import/imported_names.h"

#include <algorithm>

#include "base/text.h"

namespace qm::spec {

namespace {

// The lowercase mapping of the characters whose lowercase form can hold a
// letter a to z; every other non-ASCII character is dropped as "-" anyway
// unless it is asked to be kept.
std::u32string lower(char32_t c) {
  if (c >= U'A' && c <= U'Z') return std::u32string(1, c - U'A' + U'a');
  if (c == 0x212A) return U"k";            // KELVIN SIGN
  if (c == 0x0130) return U"i\u0307";      // LATIN CAPITAL LETTER I WITH DOT ABOVE
  return std::u32string(1, c);
}

}  // namespace

ParseError toml_error_at(std::string_view name, std::string_view text,
                         std::string_view reader_message, std::optional<size_t> offset) {
  ParseError e;
  std::string location;
  if (offset) {
    size_t point = std::min(*offset, text.size());
    size_t line_start = text.rfind('\n', point == 0 ? 0 : point - 1);
    line_start = (line_start == std::string_view::npos || point == 0) ? 0 : line_start + 1;
    uint32_t line = 1;
    for (size_t i = 0; i < line_start; ++i) line += text[i] == '\n';
    uint32_t column = 1;
    for (size_t i = line_start; i < point; ++i)  // count characters, not bytes
      column += (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    e.line = line;
    location = " at line " + std::to_string(line) + ", column " + std::to_string(column);
  }
  constexpr std::string_view space = " \t\r\n\f\v";
  size_t b = reader_message.find_first_not_of(space);
  std::string_view trimmed =
      b == std::string_view::npos
          ? std::string_view()
          : reader_message.substr(b, reader_message.find_last_not_of(space) - b + 1);
  e.message = std::string(name) + ": not valid TOML" + location + ": " + std::string(trimmed);
  return e;
}

std::string sanitize_import_id(std::string_view text, std::string_view extra) {
  std::string out;
  for (size_t pos = 0; pos < text.size();) {
    char32_t c = decode_utf8(text, pos).value_or(0xFFFD);
    for (char32_t l : lower(c)) {
      std::string one;
      append_utf8(one, l);
      bool keep = (l >= U'0' && l <= U'9') || (l >= U'a' && l <= U'z') ||
                  (!one.empty() && extra.find(one) != std::string_view::npos);
      if (keep)
        out += one;
      else if (out.empty() || out.back() != '-')
        out += '-';
    }
  }
  size_t begin = out.find_first_not_of('-');
  if (begin == std::string::npos) return "";
  return out.substr(begin, out.find_last_not_of('-') - begin + 1);
}

std::string import_name_id(std::string_view text) {
  std::string id = sanitize_import_id(text, ".");
  // Ids are ASCII, so the cut by bytes is one by characters.
  if (id.size() > kImportNameIdMax) id.resize(kImportNameIdMax);
  size_t begin = id.find_first_not_of(".-");
  if (begin == std::string::npos) return "";
  return id.substr(begin, id.find_last_not_of(".-") - begin + 1);
}

std::string imported_file_name(std::string_view source, std::string_view default_word) {
  while (source.size() > 1 && source.back() == '/') source.remove_suffix(1);
  size_t slash = source.rfind('/');
  std::string_view last = slash == std::string_view::npos ? source : source.substr(slash + 1);
  std::string_view stem = last;
  if (last.empty() || last == "." || last == ".." || last == "/") {
    stem = default_word;
  } else if (size_t dot = last.rfind('.'); dot != std::string_view::npos && dot > 0) {
    stem = last.substr(0, dot);
  }
  std::string id = import_name_id(stem);
  if (id.empty()) id = import_name_id(default_word);
  return "imported-" + id;
}

std::string imported_file_path(std::string_view prefix, std::string_view name) {
  while (!prefix.empty() && prefix.back() == '/') prefix.remove_suffix(1);
  while (name.starts_with("imported-")) name.remove_prefix(9);
  // A stem of dots alone ("..", ".hidden") would leave the folder or hide
  // the file: the file is named without them.
  while (name.starts_with(".")) name.remove_prefix(1);
  if (name.empty()) name = "imported";
  return std::string(prefix) + "/" + std::string(name) + ".toml";
}

std::string SuffixedNames::take(const std::string& name) {
  if (taken_.insert(name).second) return name;
  // Every suffix below the remembered one is taken, and stays so.
  uint64_t& n = next_suffix_.try_emplace(name, 2).first->second;
  for (;; ++n) {
    std::string candidate = name + separator_ + std::to_string(n);
    if (taken_.insert(candidate).second) {
      ++n;
      return candidate;
    }
  }
}

void dedupe_imported_paths(std::vector<std::string>& paths) {
  for (size_t i = 1; i < paths.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      if (paths[j] != paths[i]) continue;
      std::string& p = paths[i];
      if (p.ends_with(".toml")) p.resize(p.size() - 5);
      p += "-2.toml";
      j = static_cast<size_t>(-1);  // compare again from the start
    }
  }
}

Json strip_nulls(Json value) {
  // The value is ours: members are moved, never copied, so a layer of a
  // megabyte is not duplicated on its way to the writer.
  if (value.is_array()) {
    Json out = Json::array();
    auto& items = out.get_ref<Json::array_t&>();
    items.reserve(value.size());
    for (Json& v : value.get_ref<Json::array_t&>()) {
      if (v.is_null()) continue;
      // A list entry that is only a name with an empty value (YAML's
      // "- add_host_metadata: ~") keeps its name: dropping it would lose
      // the entry's whole meaning.
      if (v.is_object() && v.size() == 1 && v.begin()->is_null())
        items.push_back(Json{{v.begin().key(), Json::object()}});
      else
        items.push_back(strip_nulls(std::move(v)));
    }
    return out;
  }
  if (value.is_object()) {
    auto& members = value.get_ref<Json::object_t&>();
    for (auto it = members.begin(); it != members.end();) {
      if (it->second.is_null()) {
        it = members.erase(it);
      } else {
        it->second = strip_nulls(std::move(it->second));
        ++it;
      }
    }
  }
  return value;
}

}  // namespace qm::spec
