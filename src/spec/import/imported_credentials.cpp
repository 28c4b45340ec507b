/*
 * Finds credential values in an imported option tree and moves each into a named Secret.
 * move_credentials walks tables and arrays depth-first, keeping the current path as a stack of key
 * and index views. A string held directly by a credential key, non-empty and not already a
 * reference, is replaced in place by a {secretRef = NAME} table. NAME comes from
 * SecretNames::take, which turns the name parts and path into a lower-case identifier and suffixes
 * it to stay unique across all calls on the same SecretNames. imported_secret_document builds the
 * matching Secret document, which has no value.
 */
#include "spec/import/imported_credentials.h"

#include <array>

#include "base/text.h"

namespace qm::spec {
namespace {

// Lowers only A to Z, independent of locale; every other byte is returned unchanged.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `path` names the keys from the options down to `value`; its views
// refer to the keys of the tree and to the array indexes on the stack.
void walk(Json& value, std::vector<std::string_view>& path, const std::vector<std::string>& name_parts,
          SecretNames& names, std::vector<MovedCredential>& moved) {
  // A string is moved only when its own key is a credential key. Array elements are visited with
  // false, so strings inside an array are never moved.
  auto visit = [&](std::string_view part, Json& child, bool credential_key) {
    path.push_back(part);
    if (credential_key && child.is_string() && !child.get_ref<const std::string&>().empty() &&
        !is_credential_reference(child.get_ref<const std::string&>())) {
      // The Secret name is built from the caller's parts followed by the keys and indexes down to
      // this value.
      std::vector<std::string> parts = name_parts;
      parts.insert(parts.end(), path.begin(), path.end());
      std::string secret = names.take(parts);
      std::string dotted;
      for (std::string_view p : path) {
        if (!dotted.empty()) dotted += '.';
        dotted += p;
      }
      // Replacing the child leaves its key untouched, so the view on top of path stays valid until
      // the pop below.
      child = Json{{"secretRef", secret}};
      moved.push_back({std::move(dotted), std::move(secret)});
    } else if (child.is_structured()) {
      walk(child, path, name_parts, names, moved);
    }
    path.pop_back();
  };
  if (value.is_object()) {
    // Keys are visited in the table's iteration order, which sets the order of the returned list
    // and of any name suffixes.
    for (auto& [key, child] : value.get_ref<Json::object_t&>()) visit(key, child, is_credential_key(key));
  } else if (value.is_array()) {
    auto& items = value.get_ref<Json::array_t&>();
    for (size_t i = 0; i < items.size(); ++i) {
      if (!items[i].is_structured()) continue;  // no credential key above it
      // The index string lives in this loop body until visit returns, which covers every use of
      // the view pushed into path.
      const std::string index = std::to_string(i);
      visit(index, items[i], false);
    }
  }
}

}  // namespace

bool is_credential_key(std::string_view key) {
  static constexpr std::array<std::string_view, 11> words = {
      "password", "passwd",       "token",         "api_key",        "apikey",       "secret",
      "secret_key", "access_key", "bearer_token", "key_passphrase", "client_secret",
  };
  // Compared without a lowered copy: this runs once per key of every
  // imported option tree.
  for (std::string_view w : words) {
    // The word must end the key, compared without regard to case. For example, "db-PASSWD" ends in
    // "passwd".
    if (key.size() < w.size() || !equal_ignoring_ascii_case(key.substr(key.size() - w.size()), w)) continue;
    if (key.size() == w.size()) return true;
    char before = key[key.size() - w.size() - 1];
    // Only "_" or "-" may come before the word. So "mypassword" does not match, while "_password"
    // and "ssl_key_passphrase" do.
    if (before == '_' || before == '-') return true;
  }
  return false;
}

bool is_credential_reference(std::string_view value) {
  if (value.starts_with("${") || value.starts_with("@{") || value.starts_with("%{") ||
      value.starts_with("ENC["))
    return true;
  // "$NAME" needs a letter or "_" right after the "$". So "$" alone and "$1abc" are not
  // references.
  if (value.size() >= 2 && value[0] == '$') {
    char c = ascii_lower(value[1]);
    return (c >= 'a' && c <= 'z') || c == '_';
  }
  return false;
}

std::string SecretNames::take(const std::vector<std::string>& parts) {
  std::string base;
  for (const std::string& part : parts) {
    if (!base.empty()) base += '_';
    for (size_t pos = 0; pos < part.size();) {
      // Invalid UTF-8 decodes as U+FFFD. Every non-ASCII character, however many bytes it has,
      // becomes a single "_".
      char32_t c = decode_utf8(part, pos).value_or(0xFFFD);
      char lower = c < 0x80 ? ascii_lower(static_cast<char>(c)) : '_';
      base += (lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9') ? lower : '_';
    }
  }
  std::string name = base;
  // The first repeat gets "_2", then "_3", and so on. Each suffixed name is checked too, so it
  // cannot reuse one taken earlier.
  for (int n = 2; used_.count(name); ++n) name = base + "_" + std::to_string(n);
  used_.insert(name);
  return name;
}

std::vector<MovedCredential> move_credentials(Json& value,
                                              const std::vector<std::string>& name_parts,
                                              SecretNames& names) {
  std::vector<MovedCredential> moved;
  std::vector<std::string_view> path;
  // path starts empty, so each moved path begins at the top of `value`.
  walk(value, path, name_parts, names, moved);
  return moved;
}

Json imported_secret_document(std::string_view name, const ImportOptions& options,
                              std::string_view description) {
  // The Secret carries no value field. Its grant is the options' selector, or an empty table when
  // there is none.
  return Json{
      {"apiVersion", "v1"},
      {"kind", "Secret"},
      {"metadata",
       {{"name", name}, {"owner", options.owner}, {"description", description}}},
      {"spec", {{"grant", options.selector ? *options.selector : Json::object()}}},
  };
}

}  // namespace qm::spec
