#include "commands/local/mib.h"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

#include "base/files.h"
#include "base/text.h"
#include "base/usage_error.h"
#include "output/output.h"

namespace qm {

using cli::HandlerOutcome;

namespace {

// The whole file, or "{path}: {system error}" with the path as joined.
Result<std::string> read_mib_file(const std::filesystem::path& joined) {
  Result<std::string> bytes = read_file(joined);
  if (!bytes) return Error(fmt::format("{}: {}", joined.string(), bytes.error().messages().back()));
  return std::move(*bytes);
}

}  // namespace

args::Command& MibArgs::define(args::Command& c) {
  c.option("objects")
      .long_name("object")
      .value_name("NAME")
      .repeatable()
      .help("Only these objects and those below them; with --telegraf, the objects to poll");
  c.flag("telegraf").help("Print inputs.snmp options with numeric OIDs for the objects");
  c.option("instance").value_name("KEY").default_value("inputs.snmp").help("Instance key of the printed options");
  c.positional("files")
      .value_name("FILE")
      .path()
      .required()
      .repeatable()
      .help("MIB files; names resolve across them and the SNMPv2-SMI roots");
  return c;
}

Result<MibArgs> MibArgs::from_matches(const args::Matches& m) {
  MibArgs a;
  a.objects = m.list<std::string>("objects");
  a.telegraf = m.flag("telegraf");
  a.instance = TRY(m.required<std::string>("instance"));
  a.files = m.list<std::filesystem::path>("files");
  if (a.files.empty()) return args::missing_argument_error("files");
  return a;
}

namespace {

// Output goes out a piece at a time once a piece is this large: the whole
// text for a set of a thousand modules would take more memory than the set.
constexpr size_t kOutputPiece = size_t{64} << 10;

Status write_piece(CommandContext& ctx, std::string& out, bool last) {
  if (!last && out.size() < kOutputPiece) return {};
  TRY(write_stdout(ctx, out));
  out.clear();
  return {};
}

// NAME, OID, KIND, SYNTAX, ACCESS, UNITS.
std::array<std::string_view, 6> table_cells(const MibObject& o) {
  return {o.name, o.oid, serialize_mib_kind(o.kind), o.syntax.value_or(""), o.access.value_or(""),
          o.units.value_or("")};
}

// A member of the report holding an array, as print_json_pretty lays it
// out: "[]" when empty, else each element on lines of its own.
template <class Items, class Serialize>
Status append_report_array(CommandContext& ctx, std::string& out, std::string_view key, const Items& items,
                           Serialize&& serialize) {
  out += fmt::format("  \"{}\": ", key);
  if (items.empty()) {
    out += "[]";
    return {};
  }
  out += "[\n";
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ",\n";
    first = false;
    out += "    ";
    json::append_pretty(out, serialize(item), 4);
    TRY(write_piece(ctx, out, false));
  }
  out += "\n  ]";
  return {};
}

}  // namespace

Status write_mib_object_table(CommandContext& ctx, const std::vector<const MibObject*>& objects) {
  const std::vector<std::string> headers = {"NAME", "OID", "KIND", "SYNTAX", "ACCESS", "UNITS"};
  std::vector<size_t> widths;
  for (const std::string& header : headers) widths.push_back(count_scalars(header));
  for (const MibObject* o : objects) {
    std::array<std::string_view, 6> cells = table_cells(*o);
    for (size_t i = 0; i < cells.size(); ++i) widths[i] = std::max(widths[i], table_cell_width(cells[i]));
  }
  TableRow row(headers.size());  // its strings keep their room from one row to the next
  std::string out;
  out.reserve(2 * kOutputPiece);
  write_table_row(widths, headers, out);
  for (const MibObject* o : objects) {
    std::array<std::string_view, 6> cells = table_cells(*o);
    for (size_t i = 0; i < cells.size(); ++i) row[i].assign(cells[i]);
    write_table_row(widths, row, out);
    TRY(write_piece(ctx, out, false));
  }
  return write_piece(ctx, out, true);
}

Status write_mib_report(CommandContext& ctx, const MibSet& set, const std::vector<const MibObject*>& objects,
                        const std::optional<std::string>& telegraf) {
  // The members in the byte order of their keys, as every JSON object prints.
  std::string out;
  out.reserve(2 * kOutputPiece);
  out += "{\n  \"modules\": ";
  json::append_pretty(out, Json(set.modules), 2);
  out += ",\n";
  TRY(append_report_array(ctx, out, "objects", objects, [](const MibObject* o) { return serialize_mib_object(*o); }));
  out += ",\n";
  if (telegraf) {
    out += "  \"telegraf\": ";
    json::append_pretty(out, Json(*telegraf), 2);
    out += ",\n";
  }
  TRY(append_report_array(ctx, out, "unresolved", set.unresolved, serialize_mib_node));
  out += "\n}\n";
  return write_piece(ctx, out, true);
}

HandlerOutcome run_mib_command(CommandContext& ctx, MibArgs args) {
  // One file at a time: the set keeps what it needs of each, so a set of
  // many files never holds all their texts. Only the JSON report shows
  // descriptions.
  MibModulesReader reader(/*descriptions=*/ctx.json);
  for (const std::filesystem::path& file : args.files) {
    std::string bytes = TRY(read_mib_file(ctx.cwd / file));
    // Nearly every file is valid UTF-8 already, and the check is quicker
    // than the decoding.
    if (!is_valid_utf8(bytes)) bytes = lossy_utf8(bytes);
    reader.add(file.string(), bytes);
  }
  MibSet set = reader.finish();

  MibSelection selection = select_mib_objects(set, args.objects);
  if (auto* unknown = std::get_if<std::vector<std::string>>(&selection))
    return usage_error(fmt_unknown_mib_objects(*unknown));
  const auto& objects = std::get<std::vector<const MibObject*>>(selection);

  std::optional<std::string> options;
  if (args.telegraf) {
    if (args.objects.empty()) return usage_error("--telegraf needs --object NAME");
    MibOptions printed = print_snmp_options(set, args.objects, args.instance);
    if (auto* unknown = std::get_if<std::vector<std::string>>(&printed))
      return usage_error(fmt_unknown_mib_objects(*unknown));
    options = std::move(std::get<std::string>(printed));
  }

  for (const MibNode& node : set.unresolved) write_stderr_line(ctx, mib_unresolved_note(node));
  for (const MibReadStop& stop : set.stops) write_stderr_line(ctx, mib_stop_note(stop));

  if (ctx.json) TRY(write_mib_report(ctx, set, objects, options));
  else if (options) TRY(write_stdout(ctx, *options));
  else TRY(write_mib_object_table(ctx, objects));
  return 0;
}

const cli::TopCommand& mib_command() {
  static const cli::TopCommand row{
      .name = "mib",
      .help = "Numeric OIDs of SNMP MIB files; inputs.snmp options for chosen objects",
      .kind = cli::TopCommand::Kind::Record,
      .define = &MibArgs::define,
      .from_matches = &cli::any_from_matches<MibArgs>,
      .run = [](std::any& value, CommandContext& ctx) {
        return run_mib_command(ctx, std::any_cast<MibArgs&&>(std::move(value)));
      },
  };
  return row;
}

}  // namespace qm
