// An Alloy configuration into one Layer: every component becomes an
// instance, its literal attributes options, and whatever holds an
// expression is carried over as Alloy text in `raw`.
#include <algorithm>
#include <filesystem>
#include <set>

#include <fmt/format.h>

#include "base/os/path.h"
#include "base/text.h"
#include "importers/alloy/alloy.h"
#include "importers/common/listing.h"
#include "spec/import/imported_names.h"

namespace qm::importers {

namespace fs = std::filesystem;

namespace {

// Top-level blocks that hold modules or the agent's own settings rather
// than components.
constexpr std::string_view kLocalWords[] = {"http",     "export",  "import",   "declare",   "logging",
                                            "tracing",  "foreach", "argument", "remotecfg", "livedebugging"};

// Callers pass only the first part of a dotted block name. A match means the block is a module or
// local setting, not a component.
bool is_local_word(std::string_view word) {
  return std::find(std::begin(kLocalWords), std::end(kLocalWords), word) != std::end(kLocalWords);
}

// Dereferences the label, so the block must be labelled. For example, `loki.write "a"` gives
// "loki.write.a", the id other components use to refer to it.
std::string written_id(const AlloyBlock& block) { return alloy_block_name(block) + "." + *block.label; }

// The option key for a nested block: its dotted name, plus a blank and the quoted label when it
// has one, for example `b "l"`.
std::string display_name(const AlloyBlock& block) {
  std::string name = alloy_block_name(block);
  if (block.label) name += " \"" + *block.label + "\"";
  return name;
}

// The innermost message of a chain: what the system said.
std::string system_text(const Error& error) { return std::string(error.messages().back()); }

// Borrowed for one conversion: the written-id-to-key table and the warnings list, which nested
// calls append to.
struct Context {
  const AlloyReferenceTable& table;
  std::vector<std::string>& warnings;
};

// Turns a body into options. Attributes are keyed by name, and a later duplicate overwrites an
// earlier one, so x = 1 then x = 2 gives 2. Only the component's own body (raw_allowed) may move
// an attribute or a whole block into `raw`. Nested bodies recurse with raw_allowed false, so
// anything inside a kept block stays in options.
Json body_to_options(Context& ctx, const std::string& key, const std::vector<AlloyStatement>& body,
                     bool raw_allowed, std::vector<AlloyStatement>& raw) {
  std::vector<std::string> names;
  for (const AlloyStatement& s : body)
    if (s.is_block) names.push_back(display_name(s.block));
  // Order would change if the block names, in source order, are not already sorted or any of them
  // is dotted. For example, `b {}` then `a {}`, or `stage.json` then `stage.labels`.
  bool change_order = !std::is_sorted(names.begin(), names.end()) ||
                      std::any_of(names.begin(), names.end(),
                                  [](const std::string& n) { return n.find('.') != std::string::npos; });
  // At the component level, such bodies keep source order as a "blocks" list of one-member
  // objects. Deeper down they are stored by name, with a warning.
  bool blocks_mode = raw_allowed && change_order;

  Json options = Json::object();
  Json blocks = Json::array();
  for (const AlloyStatement& s : body) {
    if (!s.is_block) {
      if (raw_allowed && alloy_expr_needs_raw(s.value)) {
        raw.push_back(s);
      } else {
        options[s.name] = alloy_attribute_option(ctx.table, s.value);
      }
      continue;
    }
    if (raw_allowed && alloy_statement_needs_raw(s)) {
      raw.push_back(s);
      continue;
    }
    Json nested = body_to_options(ctx, key, s.block.body, false, raw);
    std::string name = display_name(s.block);
    if (blocks_mode) {
      Json one = Json::object();
      one[name] = std::move(nested);
      blocks.push_back(std::move(one));
      continue;
    }
    if (change_order)
      ctx.warnings.push_back(fmt::format(
          "{}: the blocks inside {} change order when sorted; check the imported order", key, name));
    // Repeated names collect into an array in source order. The first value is stored alone, the
    // second turns it into a two-element array, and later ones are appended. An attribute of the
    // same name counts too: rule = 1 followed by two rule blocks gives [1, {}, {}].
    auto member = options.find(name);
    if (member == options.end()) {
      options[name] = std::move(nested);
    } else if (member->is_array()) {
      member->push_back(std::move(nested));
    } else {
      Json pair = Json::array();
      pair.push_back(std::move(*member));
      pair.push_back(std::move(nested));
      *member = std::move(pair);
    }
  }
  // Set after the attributes, so an attribute named "blocks" is replaced by the list.
  if (!blocks.empty()) options["blocks"] = std::move(blocks);
  return options;
}

// Tabs become two blanks for the layer file, except inside string
// literals, where a tab is part of the value (format strings, patterns).
std::string untab(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Tracks whether the current character is code, inside a string, or inside a comment. Quotes
  // within comments open nothing, because the comment states only look for their own end.
  enum { Code, Quoted, Backquoted, LineComment, BlockComment } state = Code;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    switch (state) {
      case Code:
        if (c == '"') state = Quoted;
        if (c == '`') state = Backquoted;
        // The comment's characters are copied below. Only a line feed ends it.
        if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') state = LineComment;
        if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
          out += "/*";
          ++i;
          state = BlockComment;
          continue;
        }
        break;
      case Quoted:
        // An escaped character is copied with its backslash, so \" does not end the string.
        if (c == '\\' && i + 1 < text.size()) {
          out += c;
          out += text[++i];
          continue;
        }
        // A line feed also ends a double-quoted string, so an unterminated literal cannot keep
        // tabs unconverted on later lines.
        if (c == '"' || c == '\n') state = Code;
        out += c;
        continue;
      case Backquoted:
        if (c == '`') state = Code;
        out += c;
        continue;
      case LineComment:
        if (c == '\n') state = Code;
        break;
      case BlockComment:
        if (c == '*' && i + 1 < text.size() && text[i + 1] == '/') {
          out += "*/";
          ++i;
          state = Code;
          continue;
        }
        break;
    }
    if (c == '\t') {
      out += "  ";
    } else {
      out += c;
    }
  }
  return out;
}

// Gathers references from attribute values at any depth of nested blocks.
void statement_references(const AlloyStatement& s, std::vector<std::vector<std::string>>& out) {
  if (!s.is_block) {
    collect_alloy_references(s.value, out);
    return;
  }
  for (const AlloyStatement& inner : s.block.body) statement_references(inner, out);
}

// A reference matches a component through its leading parts. Prefixes of two to all-but-one parts
// are looked up as written ids. For example, loki.write.My.receiver tries "loki.write", then
// "loki.write.My". Only an entry whose key differs from its written id counts. A two-part
// reference tries nothing.
bool refers_to_renamed(const AlloyReferenceTable& table, const std::vector<AlloyStatement>& raw) {
  std::vector<std::vector<std::string>> refs;
  for (const AlloyStatement& s : raw) statement_references(s, refs);
  for (const auto& parts : refs) {
    std::string prefix = parts.empty() ? std::string() : parts[0];
    for (size_t k = 2; k < parts.size(); ++k) {
      prefix += "." + parts[k - 1];
      auto hit = table.find(prefix);
      if (hit != table.end() && hit->second != prefix) return true;
    }
  }
  return false;
}

// "{last component}.alloy", or "config.alloy" when the path ends in no
// name of its own ("." or "..").
std::string directory_source_name(const std::string& path) {
  std::string last;
  size_t pos = 0;
  // Runs once past the last separator, so the final part is seen. Empty parts and "." are skipped,
  // so "conf/" and "conf/." both give "conf".
  while (pos <= path.size()) {
    size_t slash = path.find_first_of(kPathSeparators, pos);
    if (slash == std::string::npos) slash = path.size();
    std::string_view part(path.data() + pos, slash - pos);
    if (!part.empty() && part != ".") last = part;
    pos = slash + 1;
  }
  if (last.empty() || last == "..") return "config.alloy";
  return last + ".alloy";
}

}  // namespace

// Keeps labelled blocks with a dotted name (two parts or more) whose first part is not a local
// word. `mycomponent "x"` and `http "h"` are left out.
std::vector<const AlloyBlock*> select_alloy_components(const std::vector<const AlloyBlock*>& blocks) {
  std::vector<const AlloyBlock*> out;
  for (const AlloyBlock* b : blocks)
    if (b->label && b->name.size() > 1 && !is_local_word(b->name[0])) out.push_back(b);
  return out;
}

// One output character per code point. ASCII capitals are lowered, a-z, 0-9 and '_' are kept, and
// anything else, including text that fails to decode, becomes '_'. For example, "é" (two bytes)
// gives "_".
std::string sanitize_alloy_label(std::string_view label) {
  std::string out;
  for (size_t pos = 0; pos < label.size();) {
    auto c = decode_utf8(label, pos);
    char32_t cp = c ? *c : U'_';
    if (cp >= 'A' && cp <= 'Z') {
      out += static_cast<char>(cp - 'A' + 'a');
    } else if ((cp >= 'a' && cp <= 'z') || (cp >= '0' && cp <= '9') || cp == '_') {
      out += static_cast<char>(cp);
    } else {
      out += '_';
    }
  }
  return out;
}

Result<spec::ImportedFile> convert_alloy_source(const std::string& source_name, std::string_view text,
                                                const spec::ImportOptions& options) {
  auto parsed = parse_alloy_source(text);
  // The message is prefixed with the source name. The ParseError carries a line only when the
  // error holds an AlloySyntaxError.
  if (!parsed) {
    const AlloySyntaxError* syntax = parsed.error().find<AlloySyntaxError>();
    std::string message = source_name + ": " + (syntax ? syntax->text() : parsed.error().chain());
    spec::ParseError error{syntax ? std::optional<uint32_t>(syntax->line) : std::nullopt, message};
    return Error::with_payload(std::move(message), std::move(error));
  }
  const AlloyFile& file = *parsed;

  std::vector<std::string> warnings;
  // Warns only about top-level statements: unlabelled blocks and labelled local words, such as the
  // `declare` block itself. Top-level components skipped because a declare block was chosen get no
  // warning.
  for (const AlloyStatement& s : file.body) {
    if (!s.is_block) {
      warnings.push_back(fmt::format("top-level attribute {}: not imported", s.name));
    } else if (!s.block.label) {
      warnings.push_back(fmt::format("{} block: local config, not imported", alloy_block_name(s.block)));
    } else if (is_local_word(s.block.name[0])) {
      warnings.push_back(fmt::format("{}: modules and local config are not imported", written_id(s.block)));
    }
  }

  // Each component keeps the key it was given here. Alloy refuses two
  // components of one name and label; should a file hold them anyway,
  // both are imported, and references resolve to the first.
  std::vector<const AlloyBlock*> components = select_alloy_components(find_declare_block(file));
  std::vector<std::string> keys;
  spec::SuffixedNames used("_");
  AlloyReferenceTable table;
  for (const AlloyBlock* c : components) {
    std::string label = sanitize_alloy_label(*c->label);
    // Keys start with a letter or '_', so "" becomes "_" and "1x" becomes "_1x".
    if (label.empty() || (label[0] >= '0' && label[0] <= '9')) label.insert(0, "_");
    if (label.starts_with("quillmesh")) label.insert(0, "c_");
    std::string base = alloy_block_name(*c) + "." + label;
    // Returns `base` unless it is already taken, then a suffixed form. For example, "Default",
    // "default" and "default_2" become default, default_2 and default_2_2.
    std::string key = used.take(base);
    std::string id = written_id(*c);
    if (key != id)
      warnings.push_back(fmt::format(
          "{}: renamed to {} (labels of instance keys are [a-z_][a-z0-9_]*, quillmesh* is reserved)", id, key));
    // emplace keeps the first entry of a written id, so a repeated component's references resolve
    // to the first.
    table.emplace(std::move(id), key);
    keys.push_back(std::move(key));
  }

  Json instances = Json::object();
  Context ctx{table, warnings};
  for (size_t i = 0; i < components.size(); ++i) {
    const std::string& key = keys[i];
    std::vector<AlloyStatement> raw;
    Json opts = body_to_options(ctx, key, components[i]->body, true, raw);
    Json instance = Json::object();
    if (!opts.empty()) instance["options"] = std::move(opts);
    if (!raw.empty()) {
      // Raw statements are copied as Alloy text, with their references unchanged. Options'
      // references are mapped through the table instead, so only raw can still name a written id
      // that was renamed.
      instance["raw"] = untab(render_alloy_statements(raw));
      if (refers_to_renamed(table, raw))
        warnings.push_back(fmt::format("{}: raw refers to a renamed component; update the reference", key));
    }
    instances[key] = std::move(instance);
  }
  // The warnings gathered so far travel with the error.
  if (instances.empty())
    return spec::with_import_warnings(Error(source_name + ": no components to import"), std::move(warnings));

  auto assembled = spec::assemble_imported_layers(
      spec::imported_layer_of(source_name, "alloy", std::move(instances), std::move(warnings), options), options);
  if (!assembled) {
    // A limit error is passed through unchanged. Any other assembly error becomes a NotToml that
    // keeps the assembly's warnings.
    if (assembled.error().find<spec::OverSpecLimits>()) return assembled;
    std::string why = assembled.error().chain();
    return spec::with_import_warnings(Error::with_payload("not representable as TOML: " + why, spec::NotToml{why}),
                                      spec::import_warnings_of(assembled.error()));
  }
  return assembled;
}

Result<spec::ImportedFile> run_import_alloy_s16(const InputPath& input, const spec::ImportOptions& options) {
  const fs::path& path = input.read;
  std::error_code ec;
  // When is_directory fails, the path is read as a file, so a missing path reports the read's
  // system message.
  if (!fs::is_directory(path, ec)) {
    auto text = read_text_file(path);
    if (!text) return Error(input.shown() + ": " + system_text(text.error()));
    return convert_alloy_source(input.shown(), *text, options);
  }
  auto listed = list_regular_files(path);
  if (!listed) return Error(system_text(listed.error()));
  std::string joined;
  bool any = false;
  for (const ListedFile& f : *listed) {
    // Only names whose extension is exactly "alloy" count, so "A.ALLOY", "x.alloy.bak" and the
    // file named ".alloy" are skipped.
    if (file_extension(f.name) != std::optional<std::string_view>("alloy")) continue;
    any = true;
    auto text = read_text_file(f.path);
    if (!text) return Error(input.shown(f.name) + ": " + system_text(text.error()));
    joined += *text;
    // Each file ends with a line feed, so the next one starts on a line of its own. Error lines
    // count within the joined text.
    joined += '\n';
  }
  if (!any) return Error(input.shown() + ": no .alloy files");
  return convert_alloy_source(directory_source_name(input.shown()), joined, options);
}

}  // namespace qm::importers
