/*
 * Turns recorder selector parts into ranked ElementSelector variants, chosen by the prefix of a
 * part. It writes selectors back out as script object literals whose values go through
 * script_string, which is JSON with U+2028 and U+2029 also escaped.
 */
#include "testscript/element_selector.h"

#include <fmt/format.h>

namespace qm {

std::string script_json(const Json& value) {
  std::string text = json::dump(value);
  // Outside strings JSON text is ASCII, so these bytes only stand in strings.
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // The three UTF-8 bytes of U+2028 become the six-character escape, and i skips the two
    // trailing bytes; a match shorter than three bytes at the end compares unequal.
    if (text.compare(i, 3, "\xE2\x80\xA8") == 0) {
      out += "\\u2028";
      i += 2;
    } else if (text.compare(i, 3, "\xE2\x80\xA9") == 0) {
      out += "\\u2029";
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string script_string(std::string_view text) { return script_json(Json(std::string(text))); }

SelectorCandidate selector_from_recorder(const std::vector<std::string>& parts) {
  SelectorCandidate out;
  out.text = fmt::format("{}", fmt::join(parts, " >> "));
  // Two or more parts mean shadow roots are crossed, so only the last part is kept, as a pierce
  // selector of rank 4; for example {"my-app", "#q"} gives pierce "#q".
  if (parts.size() >= 2) {
    std::string_view last = parts.back();
    if (last.starts_with("pierce/")) last.remove_prefix(7);
    out.selector.value = ElementSelector::Pierce{std::string(last)};
    out.rank = 4;
    return out;
  }
  std::string_view s = parts.empty() ? std::string_view() : std::string_view(parts.front());
  if (s.starts_with("aria/")) {
    std::string_view rest = s.substr(5);
    // A bare "aria/" has nothing to match by, so it is kept as literal CSS with the worst rank.
    if (rest.empty()) {
      out.selector.value = ElementSelector::Css{"aria/"};
      out.rank = 5;
      return out;
    }
    // For `Sign in[role="button"]`, p is 7 and the role is the text from p+7 up to the final
    // quote-bracket, "button", with "Sign in" as the name; when p is 0 the name stays unset.
    size_t p = rest.rfind("[role=\"");
    // The role is read only when its text stands between the last `[role="`
    // and a final `"]` that does not overlap it (`[role="]` is a name).
    if (p != std::string_view::npos && rest.size() >= 2 && rest.substr(rest.size() - 2) == "\"]" &&
        p + 7 <= rest.size() - 2) {
      ElementSelector::RoleName rn;
      rn.role = std::string(rest.substr(p + 7, rest.size() - 2 - (p + 7)));
      if (p > 0) rn.name = std::string(rest.substr(0, p));
      out.selector.value = std::move(rn);
    } else {
      // Without a usable role suffix, the whole rest becomes the name and the role stays unset.
      out.selector.value = ElementSelector::RoleName{std::nullopt, std::string(rest)};
    }
    out.rank = 0;
  } else if (s.starts_with("text/")) {
    out.selector.value = ElementSelector::Text{std::string(s.substr(5))};
    out.rank = 1;
  } else if (s.starts_with("xpath/")) {
    out.selector.value = ElementSelector::XPath{std::string(s.substr(6))};
    out.rank = 3;
  } else if (s.starts_with("pierce/")) {
    out.selector.value = ElementSelector::Pierce{std::string(s.substr(7))};
    out.rank = 3;
  } else {
    out.selector.value = ElementSelector::Css{std::string(s)};
    out.rank = 2;
  }
  return out;
}

std::vector<std::string> selector_parts(const ElementSelector& selector) {
  std::vector<std::string> parts;
  auto part = [&](std::string_view key, const std::string& value) {
    parts.push_back(fmt::format("{}: {}", key, script_string(value)));
  };
  // RoleName yields zero, one or two parts; each other variant yields exactly one.
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, ElementSelector::RoleName>) {
          if (v.role) part("role", *v.role);
          if (v.name) part("name", *v.name);
        } else if constexpr (std::is_same_v<T, ElementSelector::Text>) {
          part("text", v.text);
        } else if constexpr (std::is_same_v<T, ElementSelector::Css>) {
          part("css", v.text);
        } else if constexpr (std::is_same_v<T, ElementSelector::XPath>) {
          part("xpath", v.text);
        } else {
          part("pierce", v.text);
        }
      },
      selector.value);
  return parts;
}

std::string selector_script_text(const ElementSelector& selector) {
  return fmt::format("{{ {} }}", fmt::join(selector_parts(selector), ", "));
}

}  // namespace qm
