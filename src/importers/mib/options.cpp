// What the objects look like outside: JSON records and the Telegraf SNMP
// input options that poll them.
#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "base/text.h"
#include "importers/mib/mib.h"
#include "importers/mib/oid_order.h"

namespace qm {

std::string quote_json_string(std::string_view text) {
  std::string json = json::dump(Json(std::string(text)));
  // TOML takes the same literal, except that it forbids a raw DEL.
  if (json.find('\x7f') == std::string::npos) return json;
  // The eight spare bytes cover one DEL, which grows from one byte to six, without a reallocation.
  std::string out;
  out.reserve(json.size() + 8);
  for (char c : json) {
    if (c == '\x7f') out += "\\u007f";
    else out += c;
  }
  return out;
}

// A value outside the listed enumerators falls out of the switch and reads as "node".
std::string_view serialize_mib_kind(MibKind kind) {
  switch (kind) {
    case MibKind::Node: return "node";
    case MibKind::Scalar: return "scalar";
    case MibKind::Table: return "table";
    case MibKind::Row: return "row";
    case MibKind::Column: return "column";
    case MibKind::Notification: return "notification";
    case MibKind::Conformance: return "conformance";
  }
  return "node";
}

// Name, module, oid and kind are always present. Syntax, access, units, index and description
// appear only when set, so a missing clause leaves no key rather than a null.
Json serialize_mib_object(const MibObject& o) {
  Json out = {{"name", o.name}, {"module", o.module}, {"oid", o.oid}, {"kind", serialize_mib_kind(o.kind)}};
  if (o.syntax) out["syntax"] = *o.syntax;
  if (o.access) out["access"] = *o.access;
  if (o.units) out["units"] = *o.units;
  if (!o.index.empty()) {
    Json& index = out["index"] = Json::array();
    for (std::string_view name : o.index) index.push_back(name);
  }
  if (o.description) out["description"] = *o.description;
  return out;
}

Json serialize_mib_node(const MibNode& n) {
  return {{"name", n.name}, {"module", n.module}, {"parent", n.parent}};
}

namespace {

// SYNTAX and UNITS come from quoted MIB text, which may hold line breaks:
// inside a "#" comment those would start TOML lines of their own in a
// layer that goes out to a fleet. Every line-breaking or control character
// becomes a blank.
std::string comment_safe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    size_t start = pos;
    // A valid character is copied byte for byte; when decoding yields no value, the bytes passed
    // over become one replacement character.
    std::optional<char32_t> c = decode_utf8(text, pos);
    // The blanked set is C0 (including tab, CR and LF), DEL and C1 (0x7f to 0x9f), and the Unicode
    // line and paragraph separators. For example "s\r\n" becomes "s" followed by two blanks, one
    // per character.
    bool control = c && (*c < 0x20 || (*c >= 0x7f && *c <= 0x9f) || *c == 0x2028 || *c == 0x2029);
    if (control) out += ' ';
    else if (c) out.append(text.substr(start, pos - start));
    else out += "\xEF\xBF\xBD";
  }
  return out;
}

bool readable(const MibObject& o) {
  // An object with no ACCESS clause counts as readable; only these two access values rule it out.
  return !o.access || (*o.access != "not-accessible" && *o.access != "accessible-for-notify");
}

// The type word of a syntax: up to its first blank or "(".
std::string_view type_word(MibText syntax) {
  if (!syntax) return {};
  // For example "DisplayString (SIZE (0..255))" gives "DisplayString". A syntax with neither
  // character comes back whole, since find_first_of returns npos.
  return syntax->substr(0, syntax->find_first_of(" ("));
}

}  // namespace

// Appends one array-of-tables entry under `header`, closed by a blank line. A scalar's OID gets
// the ".0" instance suffix, and only columns of the two text types get is_tag. Address types get a
// conversion, and syntax and units share one "#" line after comment_safe.
void write_snmp_field(std::string& out, std::string_view header, const MibObject& object, bool scalar,
                      bool column) {
  std::string oid = scalar ? fmt::format("{}.0", object.oid) : std::string(object.oid);
  out += fmt::format("{}\nname = {}\noid = {}\n", header, quote_json_string(object.name), quote_json_string(oid));
  std::string_view type = type_word(object.syntax);
  if (column && (type == "DisplayString" || type == "SnmpAdminString")) out += "is_tag = true\n";
  if (type == "IpAddress") out += "conversion = \"ipaddr\"\n";
  else if (type == "MacAddress" || type == "PhysAddress") out += "conversion = \"hwaddr\"\n";
  std::vector<std::string> pieces;
  // An empty syntax adds no piece, but an empty UNITS string still adds "units: ".
  if (object.syntax && !object.syntax->empty()) pieces.emplace_back(*object.syntax);
  if (object.units) pieces.push_back(fmt::format("units: {}", *object.units));
  if (!pieces.empty()) out += fmt::format("# {}\n", comment_safe(fmt::format("{}", fmt::join(pieces, "; "))));
  out += '\n';
}

// If any requested name is unknown, returns every unknown name in request order and writes
// nothing; otherwise returns the TOML text. by_name keeps the last object of each name in set
// order.
MibOptions print_snmp_options(const MibSet& set, const std::vector<std::string>& names,
                              std::string_view instance_key) {
  auto by_name = [&] {
    std::unordered_map<std::string_view, const MibObject*> out;
    for (const MibObject& o : set.objects) out[o.name] = &o;
    return out;
  }();
  std::vector<std::string> unknown;
  for (const std::string& n : names)
    if (!by_name.count(n)) unknown.push_back(n);
  if (!unknown.empty()) return unknown;

  // The first table in set order at or above an object: tables sort before
  // what lies below them, so the shortest matching prefix wins.
  std::unordered_map<std::string_view, const MibObject*> tables;
  for (const MibObject& o : set.objects)
    if (o.kind == MibKind::Table) tables.emplace(o.oid, &o);
  // Tries each proper prefix of the OID, shortest first, then the whole OID. For column
  // 1.3.6.1.2.1.2.2.1.2 the prefix 1.3.6.1.2.1.2.2 finds ifTable. Returns nullptr when no table
  // lies at or above.
  auto table_above = [&](const MibObject& o) -> const MibObject* {
    std::string_view oid = o.oid;
    for (size_t dot = oid.find('.'); dot != std::string_view::npos; dot = oid.find('.', dot + 1))
      if (auto it = tables.find(oid.substr(0, dot)); it != tables.end()) return it->second;
    auto it = tables.find(oid);
    return it == tables.end() ? nullptr : it->second;
  };

  std::vector<const MibObject*> scalars;
  std::map<std::string_view, std::set<std::string_view>> chosen_tables;  // table name -> columns; none: all
  for (const std::string& n : names) {
    const MibObject& o = *by_name[n];
    switch (o.kind) {
      case MibKind::Node:
        mib_detail::for_each_below(set, o.oid, [&](const MibObject& below) {
          // An empty column set means the whole table, so clear() widens a table that earlier
          // names narrowed.
          if (below.kind == MibKind::Table) chosen_tables[below.name].clear();
          else if (below.kind == MibKind::Scalar && readable(below)) scalars.push_back(&below);
        });
        break;
      // A scalar named directly skips the readable check that scalars found below a node must
      // pass.
      case MibKind::Scalar: scalars.push_back(&o); break;
      case MibKind::Table: chosen_tables[o.name].clear(); break;
      case MibKind::Row:
        if (const MibObject* t = table_above(o)) chosen_tables[t->name].clear();
        break;
      case MibKind::Column:
        // Adding a column narrows a table chosen whole earlier, while a later whole-table name
        // widens it again. So the order of names matters.
        if (const MibObject* t = table_above(o)) chosen_tables[t->name].emplace(o.name);
        break;
      case MibKind::Notification:
      case MibKind::Conformance: break;
    }
  }

  std::string key = quote_json_string(instance_key);
  std::string out;
  // Modules that define one table each would otherwise have it polled twice.
  std::unordered_set<std::string> written;
  std::unordered_set<std::string_view> scalar_names;
  std::string field_header = fmt::format("[[spec.instances.{}.options.field]]", key);
  for (const MibObject* s : scalars) {
    // Skips a scalar whose name or instance OID was already written, so repeats in the request or
    // across modules give one field.
    if (!scalar_names.insert(s->name).second || !written.insert(fmt::format("{}.0", s->oid)).second) continue;
    write_snmp_field(out, field_header, *s, true, false);
  }
  std::string column_header = fmt::format("[[spec.instances.{}.options.table.field]]", key);
  // std::map walks tables by name, so blocks come out alphabetically (hidTable before ifTable),
  // not in set order.
  for (const auto& chosen : chosen_tables) {
    const MibObject& table = *by_name[chosen.first];
    const std::set<std::string_view>& columns = chosen.second;
    // A table OID already written is skipped along with all its columns.
    if (!written.insert(std::string(table.oid)).second) continue;
    out += fmt::format("[[spec.instances.{}.options.table]]\nname = {}\noid = {}\nindex_as_tag = true\n\n", key,
                       quote_json_string(table.name), quote_json_string(table.oid));
    // Columns come in numeric order. Unreadable ones, such as an index column, are left out, but
    // the table block is still written even when no field follows.
    mib_detail::for_each_below(set, table.oid, [&](const MibObject& c) {
      if (c.kind != MibKind::Column || !readable(c)) return;
      if (!columns.empty() && !columns.count(c.name)) return;
      if (written.insert(std::string(c.oid)).second) write_snmp_field(out, column_header, c, false, true);
    });
  }
  return out;
}

}  // namespace qm
