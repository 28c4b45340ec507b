/*
 * Implements the targets command group. define builds its grammar, from_matches turns the parsed
 * subcommand into one TargetsCmd alternative, and run_targets_command sends each alternative to a
 * request under /api/v1/targets and prints the reply as a table or text. In table mode, show
 * streams the reply's targets one by one into a TargetTable. The table keeps each row as
 * length-prefixed bytes and builds the cells again only while rendering. push goes to run_push
 * with the set's path.
 */
#include "commands/preview/targets.h"

#include <set>

#include <fmt/format.h>

#include "base/case.h"
#include "base/json_stream.h"
#include "base/text.h"
#include "commands/common.h"
#include "commands/preview/effect.h"
#include "http/api.h"
#include "output/output.h"

namespace qm {

using cli::HandlerOutcome;

namespace {

// Keys that begin with a slash reach into nested members, here the version object's version and
// count.
constexpr Column kListColumns[] = {
    {"NAME", "name"},         {"OWNER", "owner"},           {"SOURCE", "source"}, {"CONNECTION", "connection"},
    {"VERSION", "/version/version"}, {"TARGETS", "/version/count"}, {"USES", "uses"},
};

constexpr Column kVersionColumns[] = {
    {"VERSION", "version"}, {"TARGETS", "count"}, {"RUN", "run_id"}, {"CREATED", "created_at"}};

// Each run's target counts come from nested members of its effect.
constexpr Column kRunColumns[] = {
    {"RUN", "id"},
    {"TRIGGER", "trigger"},
    {"STATE", "state"},
    {"TARGETS", "/effect/targets/count"},
    {"ADDED", "/effect/targets/added"},
    {"REMOVED", "/effect/targets/removed"},
    {"VERSION", "/effect/targets/version"},
    {"CREATED", "created_at"},
};

// The set's path; NAME as typed, in one segment.
Result<std::string> target_set_path(const std::string& name) {
  return "/api/v1/targets/" + TRY(path_segment_arg("NAME", name));
}

template <class Render>
HandlerOutcome get_and_print(CommandContext& ctx, std::string path, const Render& render) {
  // render is either a column table or a text function, both passed through to print_fetched.
  TRY(print_fetched(ctx, std::move(path), render));
  return 0;
}

}  // namespace

// ---- Arguments

args::Command& TargetsCmd::define(args::Command& c) {
  c.subcommand("list", "Target sets with their source, current version and the uses that read them");
  args::Command& show = c.subcommand("show", "A set's targets, of its current version or of one version");
  show.positional("name").required();
  // The parser accepts a negative --version, and it is sent to the server as is.
  show.option("version").integer<int32_t>().allow_negative_numbers().help("A kept version instead of the current one");
  show.option("q").help("Only targets whose key, address, name or an attribute contains this");
  c.subcommand("versions", "The kept versions of a set").positional("name").required();
  args::Command& diff = c.subcommand("diff", "Targets added, removed and changed between two versions");
  diff.positional("name").required();
  diff.positional("version").required().integer<int32_t>().allow_negative_numbers();
  // Without --against no query is added and the server picks the earlier version.
  diff.option("against").integer<int32_t>().allow_negative_numbers().help("The earlier version; default the one before");
  c.subcommand("runs", "A set's runs").positional("name").required();
  args::Command& push = c.subcommand("push", "Replace a pushed set's targets from a CSV or JSON file");
  push.positional("name").required();
  push.positional("file").required().path();
  push.flag("dry_run").help("Print the effect; write nothing");
  return c;
}

Result<TargetsCmd> TargetsCmd::from_matches(const args::Matches& m) {
  const args::SubcommandMatch* sub = TRY(m.required_subcommand());
  const args::Matches& s = sub->matches;
  // list is checked first because it alone has no NAME positional; every other subcommand reads
  // NAME once, here.
  if (sub->name == "list") return TargetsCmd{List{}};
  std::string name = TRY(s.required<std::string>("name"));
  if (sub->name == "show")
    return TargetsCmd{Show{std::move(name), s.optional<int32_t>("version"), s.optional<std::string>("q")}};
  if (sub->name == "versions") return TargetsCmd{Versions{std::move(name)}};
  if (sub->name == "diff")
    return TargetsCmd{Diff{std::move(name), TRY(s.required<int32_t>("version")), s.optional<int32_t>("against")}};
  if (sub->name == "runs") return TargetsCmd{Runs{std::move(name)}};
  if (sub->name == "push")
    return TargetsCmd{Push{std::move(name), TRY(s.required<std::filesystem::path>("file")), s.flag("dry_run")}};
  return args::invalid_subcommand_error(sub->name);
}

// ---- Requests

Result<std::string> target_set_show_path(const TargetsCmd::Show& args) {
  std::string path = TRY(target_set_path(args.name));
  // Example: NAME web with --version 3 gives "/api/v1/targets/web/versions/3", then any ?q=
  // filter.
  if (args.version) path += fmt::format("/versions/{}", *args.version);
  // The filter goes on a kept version's path too: dropping it would show
  // every target as though they all matched.
  if (args.q) path += "?q=" + url_encode(*args.q);
  return path;
}

// ---- Output

AnswerTable target_set_list_table() { return items_table(kListColumns); }

std::string target_set_fields_text(const Json& reply, bool version_form) {
  Fields fields;
  // The version form reads a kept version's own members; the other form reads the set's, including
  // the nested version and held run id.
  if (version_form) {
    fields = {{"version", cell_text(reply, "version")},
              {"targets", cell_text(reply, "count")},
              {"created", cell_text(reply, "created_at")}};
  } else {
    fields = {{"name", cell_text(reply, "name")},
              {"owner", cell_text(reply, "owner")},
              {"source", cell_text(reply, "source")},
              {"connection", cell_text(reply, "connection")},
              {"version", cell_text(reply, "/version/version")},
              {"targets", cell_text(reply, "total")},
              {"uses", cell_text(reply, "uses")},
              {"held run", cell_text(reply, "/held_run/id")}};
  }
  // The trailing line feed leaves a blank line between the fields and the targets table.
  return format_fields(fields) + "\n";
}

std::string target_set_text(const Json& reply, bool version_form) {
  return target_set_fields_text(reply, version_form) + format_target_table(member(reply, "targets"));
}

namespace {

// A row's texts are kept back to back, each after its length (7 bits a
// byte, lowest first), so that no byte of a text can be taken for a border.
void append_piece(std::string& out, std::string_view piece) {
  // Example: a 300-byte text gets the prefix bytes 0xAC then 0x02, that is 44 with the high bit
  // set, then 2, as 300 = 2·128 + 44; an empty text still gets one 0x00 byte.
  size_t n = piece.size();
  do {
    unsigned char byte = n & 0x7f;
    n >>= 7;
    out += static_cast<char>(byte | (n ? 0x80 : 0));
  } while (n);
  out += piece;
}

// The next text, taken off the front of `in`.
std::string_view take_piece(std::string_view& in) {
  size_t n = 0;
  // Rebuilds the length 7 bits at a time up to a byte without the high bit; in must begin with a
  // piece that append_piece wrote.
  for (int shift = 0;; shift += 7) {
    auto byte = static_cast<unsigned char>(in.front());
    in.remove_prefix(1);
    n |= static_cast<size_t>(byte & 0x7f) << shift;
    if (!(byte & 0x80)) break;
  }
  std::string_view piece = in.substr(0, n);
  in.remove_prefix(n);
  return piece;
}

}  // namespace

void TargetTable::add(const Json& target) {
  Row row;
  // The three fixed cells are kept in this order, and cells reads them back in the same order.
  for (const char* key : {"key", "address", "name"}) append_piece(row.cells, cell_text(target, key));
  if (const Json& attrs = member(target, "attrs"); attrs.is_object()) {
    for (const auto& [name, value] : attrs.items()) {
      // Every attribute name makes a column, even when its values are never text, so such a column
      // shows "-" in every row.
      names_.insert(name);
      // Only text shows; any other value reads "-", as a missing one does.
      if (!value.is_string()) continue;
      append_piece(row.attrs, name);
      append_piece(row.attrs, value.get_ref<const std::string&>());
    }
  }
  rows_.push_back(std::move(row));
}

// Rebuilds one row's cells: the three fixed ones, then one per name in names_ order, "-" where the
// row has no text value.
TableRow TargetTable::cells(const Row& row) const {
  TableRow out;
  out.reserve(3 + names_.size());
  std::string_view fixed = row.cells;
  for (int i = 0; i < 3; ++i) out.emplace_back(take_piece(fixed));
  // Both lists are in byte order of the names, so one walk pairs them.
  std::string_view attrs = row.attrs;
  for (const std::string& name : names_) {
    std::string cell = "-";
    while (!attrs.empty()) {
      // Peeks at the next attribute on a copy, so one that sorts after this column is kept for a
      // later column. Example: names a, b, c and a row holding a=1 and c=3 give "1", "-", "3".
      std::string_view rest = attrs;
      std::string_view attr = take_piece(rest);
      if (attr > name) break;
      std::string_view value = take_piece(rest);
      attrs = rest;
      if (attr == name) {
        cell = value;
        break;
      }
    }
    out.push_back(std::move(cell));
  }
  return out;
}

std::string TargetTable::render() const {
  std::vector<std::string> headers = {"KEY", "ADDRESS", "NAME"};
  // Attribute columns are headed by their names in upper case.
  for (const std::string& name : names_) headers.push_back(to_upper_full(name));
  // Two passes over the kept rows, the cells made twice, rather than every
  // cell of a large set held at once.
  std::vector<size_t> widths;
  // Widths start at each header's scalar count and grow to the widest cell of any row.
  for (const std::string& header : headers) widths.push_back(count_scalars(header));
  for (const Row& row : rows_) {
    TableRow cells_of_row = cells(row);
    for (size_t i = 0; i < widths.size(); ++i) widths[i] = std::max(widths[i], table_cell_width(cells_of_row[i]));
  }
  std::string out;
  write_table_row(widths, headers, out);
  // The second pass rebuilds each row's cells to write it, so only one row's cells are held at a
  // time.
  for (const Row& row : rows_) write_table_row(widths, cells(row), out);
  return out;
}

std::string format_target_table(const Json& targets) {
  TargetTable table;
  for (const Json& target : items_of(targets)) table.add(target);
  return table.render();
}

AnswerTable target_set_versions_table() {
  return items_table(kVersionColumns);
}

std::string target_diff_text(const Json& reply) {
  // The first line names both versions, e.g. "v3 → v4", followed by one line per added (+),
  // removed (-) and changed (~) target.
  std::string out = fmt::format("v{} \u2192 v{}\n", cell_text(reply, "against"), cell_text(reply, "version"));
  for (const Json& target : array_member(reply, "added"))
    out += fmt::format("+ {} {}\n", cell_text(target, "key"), cell_text(target, "attrs"));
  for (const Json& target : array_member(reply, "removed"))
    out += fmt::format("- {} {}\n", cell_text(target, "key"), cell_text(target, "attrs"));
  // A changed entry shows the key after the change and the attrs before and after it.
  for (const Json& pair : array_member(reply, "changed"))
    out += fmt::format("~ {} {} \u2192 {}\n", cell_text(member(pair, "after"), "key"),
                       cell_text(member(pair, "before"), "attrs"), cell_text(member(pair, "after"), "attrs"));
  return out;
}

AnswerTable target_set_runs_table() { return items_table(kRunColumns); }

// ---- Handlers

namespace {

// A set may hold many targets: in table mode they are read one at a time
// into the compact rows of the table, never held decoded all at once.
HandlerOutcome run_show(CommandContext& ctx, const TargetsCmd::Show& args) {
  std::string path = TRY(target_set_show_path(args));
  bool version_form = args.version.has_value();
  // JSON mode reads and prints the whole reply, with no streaming.
  if (ctx.json) {
    Json reply = TRY(api_get_json(*ctx.api, std::move(path)));
    TRY(print_json_pretty(ctx, reply));
    return 0;
  }
  ApiResponse response = TRY(api_send_checked(*ctx.api, new_request(Method::Get, path)));
  TargetTable table;
  Result<Json> reply =
      json::parse_streaming_member(response.body, "targets", [&](Json& target) { table.add(target); });
  if (!reply) {
    // Targets read before the reply turned out broken are not shown. An
    // empty reply shows as a set with no values; text that is no JSON is
    // refused as every answer's is.
    table = TargetTable();
    reply = TRY(read_answer(response.body, Method::Get, path, Expect::Document));
  }
  // Drops the raw body before the output text is built, so the two are not held at once.
  response = ApiResponse();
  // The fields come from the decoded reply and the targets from the table.
  TRY(write_stdout(ctx, target_set_fields_text(*reply, version_form) + table.render()));
  return 0;
}

}  // namespace

HandlerOutcome run_targets_command(CommandContext& ctx, const TargetsCmd& cmd) {
  return std::visit(
      [&](const auto& args) -> HandlerOutcome {
        using T = std::decay_t<decltype(args)>;
        if constexpr (std::is_same_v<T, TargetsCmd::List>) {
          return get_and_print(ctx, "/api/v1/targets", target_set_list_table());
        } else if constexpr (std::is_same_v<T, TargetsCmd::Show>) {
          return run_show(ctx, args);
        } else if constexpr (std::is_same_v<T, TargetsCmd::Versions>) {
          return get_and_print(ctx, TRY(target_set_path(args.name)) + "/versions", target_set_versions_table());
        } else if constexpr (std::is_same_v<T, TargetsCmd::Diff>) {
          std::string path = fmt::format("{}/versions/{}/diff", TRY(target_set_path(args.name)), args.version);
          // Example: NAME web, version 4 and --against 2 give
          // "/api/v1/targets/web/versions/4/diff?against=2".
          if (args.against) path += fmt::format("?against={}", *args.against);
          return get_and_print(ctx, std::move(path), target_diff_text);
        } else if constexpr (std::is_same_v<T, TargetsCmd::Runs>) {
          return get_and_print(ctx, TRY(target_set_path(args.name)) + "/runs", target_set_runs_table());
        } else {
          // The remaining alternative is Push, sent with the set's path, the file and the dry-run
          // flag.
          return run_push(ctx, TRY(target_set_path(args.name)), args.file, args.dry_run);
        }
      },
      cmd.command);
}

const cli::TopCommand& targets_command() {
  // Built once on first call and returned by reference.
  static const cli::TopCommand row{
      .name = "targets",
      .help = "Target sets: their targets, versions and pushes",
      .kind = cli::TopCommand::Kind::Group,
      .define = &TargetsCmd::define,
      .from_matches = &cli::any_from_matches<TargetsCmd>,
      .run = [](std::any& value, CommandContext& ctx) {
        // std::any_cast to a reference throws std::bad_any_cast if value holds anything but a
        // TargetsCmd.
        return run_targets_command(ctx, std::any_cast<const TargetsCmd&>(value));
      },
  };
  return row;
}

}  // namespace qm
