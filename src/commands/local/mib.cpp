#include "commands/local/mib.h"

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

std::string mib_object_table(const std::vector<const MibObject*>& objects) {
  std::vector<TableRow> rows;
  rows.reserve(objects.size());
  for (const MibObject* o : objects) {
    rows.push_back({o->name, o->oid, std::string(serialize_mib_kind(o->kind)), o->syntax.value_or(""),
                    o->access.value_or(""), o->units.value_or("")});
  }
  return render_table({"NAME", "OID", "KIND", "SYNTAX", "ACCESS", "UNITS"}, rows);
}

HandlerOutcome run_mib_command(CommandContext& ctx, MibArgs args) {
  std::vector<MibSource> sources;
  sources.reserve(args.files.size());
  for (const std::filesystem::path& file : args.files) {
    std::string bytes = TRY(read_mib_file(ctx.cwd / file));
    sources.push_back(MibSource{file.string(), lossy_utf8(bytes)});
  }
  MibSet set = parse_mib_modules(sources);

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

  if (ctx.json) {
    Json report = {{"modules", set.modules}, {"objects", Json::array()}, {"unresolved", Json::array()}};
    for (const MibObject* o : objects) report["objects"].push_back(serialize_mib_object(*o));
    for (const MibNode& n : set.unresolved) report["unresolved"].push_back(serialize_mib_node(n));
    if (options) report["telegraf"] = *options;
    TRY(print_json_pretty(ctx, report));
  } else if (options) {
    TRY(write_stdout(ctx, *options));
  } else {
    TRY(write_stdout(ctx, mib_object_table(objects)));
  }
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
