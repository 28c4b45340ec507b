#include "commands/workcopy/changeset.h"

#include <filesystem>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "base/digest.h"
#include "base/usage_error.h"
#include "base/uuid.h"
#include "cli/helpers.h"
#include "commands/common.h"
#include "commands/workcopy/changeset_views.h"
#include "http/api.h"
#include "http/wait.h"
#include "output/output.h"
#include "workcopy/pending_creation.h"
#include "workcopy/working_copy.h"

namespace qm {

namespace fs = std::filesystem;
using cli::HandlerOutcome;

namespace {

constexpr std::string_view kCollection = "/api/v1/change-sets";
constexpr std::string_view kDecisions[] = {"approve", "reject", "comment"};
constexpr std::string_view kRefHelp = "External reference, such as a change ticket";

// The path of a change set the server named: its string `id`, or "no id in"
// and the whole answer, so that no request goes to the collection instead.
Result<std::string> server_change_set_path(const Json& change_set) {
  return fmt::format("{}/{}", kCollection, TRY(server_id_segment(change_set, json::dump(change_set))));
}

// Follows a validation to its end; a validation that could not run is the
// command's error.
Status wait_for_validation(CommandContext& ctx, const Json& operation) {
  WaitContext wait = wait_context(ctx);
  Json done = TRY(wait_operation(wait, operation));
  if (text_member(done, "state") != "failed") return {};
  const Json& error = member(done, "error");
  const std::string* detail = string_member(error, "detail");
  return Error("validation failed to run: " + (detail ? *detail : json::dump(error)));
}

// The overlay, in path order; on an update followed by every file the
// change set holds that the overlay no longer changes, set back to its base
// text (or deleted when the base lacks it).
Json change_entries(const FileChanges& changes, const SpecFiles& base, const Json* server_files) {
  Json entries = collect_btree_map(changes);
  if (!server_files) return entries;
  if (const Json& items = member(*server_files, "items"); items.is_array()) {
    for (const Json& item : items) {
      std::string path = text_member(item, "path");
      if (changes.contains(path)) continue;
      auto it = base.find(path);
      entries.push_back(change_entry(path, it == base.end() ? std::nullopt : std::optional(it->second)));
    }
  }
  return entries;
}

// Refuses a change set answer that base.json could not record as the
// server gave it: without a non-empty string `id` to name it by, or an
// integer `number` to show it as, so that no "CS-0" is made up.
Status check_recordable(const Json& change_set, Method method, std::string_view path) {
  const std::string* id = string_member(change_set, "id");
  if (!id || id->empty()) return unexpected_answer(method, path, "no id in it");
  if (!int64_member(change_set, "number")) return unexpected_answer(method, path, "no number in it");
  return {};
}

// Brings the recorded change set in line with the working copy; its
// re-read answer, which is recorded in turn.
Result<Json> update_change_set(CommandContext& ctx, const WorkingCopy& wc, const Json& existing,
                               const FileChanges& changes, const SpecFiles& base, const std::string& title,
                               const std::optional<std::string>& external_ref) {
  ApiTransport& api = *ctx.api;
  std::string path = TRY(server_change_set_path(existing));
  if (int64_member(existing, "base_revision") != wc.base.revision)
    TRY(api_post_json(api, path + "/rebase", Json{{"onto", wc.base.revision}}, Expect::Any));
  // A list without `items` holds no file to set back.
  Json files = TRY(api_get_json(api, path + "/files?include_content=false", Expect::Document));
  Json entries = change_entries(changes, base, &files);
  if (!entries.empty()) TRY(api_patch_json(api, path + "/files", Json{{"changes", std::move(entries)}}, Expect::Any));

  Json patch = Json::object();
  if (member(existing, "title") != Json(title)) patch["title"] = title;
  if (external_ref && member(existing, "external_ref") != Json(*external_ref)) patch["external_ref"] = *external_ref;
  if (!patch.empty()) TRY(api_patch_json(api, path, patch, Expect::Any));
  Json change_set = TRY(api_get_json(api, path, Expect::Object));
  TRY(check_recordable(change_set, Method::Get, path));
  return change_set;
}

// The recorded change set when it is still open: none when nothing is
// recorded, or the server no longer has it, or it is merged or closed.
Result<std::optional<Json>> open_recorded_change_set(CommandContext& ctx, const WorkingCopy& wc) {
  if (!wc.base.change_set) return std::optional<Json>();
  std::string id = TRY(path_segment_from_server("recorded change set", wc.base.change_set->id));
  std::optional<Json> answer = TRY(api_get_json_optional(*ctx.api, fmt::format("{}/{}", kCollection, id), Expect::Object));
  if (!answer) return answer;
  std::string state = text_member(*answer, "state");
  if (state == "merged" || state == "closed") return std::optional<Json>();
  return answer;
}

std::optional<std::string> state_of(const Json& answer) {
  const std::string* state = string_member(answer, "state");
  return state ? std::optional(*state) : std::nullopt;
}

// Records the change set the server answered with in base.json; its path.
// An answer without an id is not recorded, nor does it lead to requests on
// the collection path.
Result<std::string> record_change_set(WorkingCopy& wc, const Json& change_set) {
  std::string path = TRY(server_change_set_path(change_set));
  wc.base.change_set = ChangeSetRef{member(change_set, "id").get<std::string>(),
                                    int64_member(change_set, "number").value_or(0), state_of(change_set)};
  TRY(write_base_info(wc));
  return path;
}

// A server error leaves open whether the object was made; any other answer
// settles it.
bool creation_settled(const Error& error) {
  const ApiError* answer = error.find<ApiError>();
  return answer && answer->status < 500;
}

// The creation a run whose answer was lost left at `record`, said on
// standard error; none when there is none.
Result<std::optional<PendingCreation>> resumed_creation(CommandContext& ctx, const PendingRecord& record,
                                                        std::string_view what) {
  std::optional<PendingCreation> pending = TRY(read_pending_creation(record));
  if (pending) write_stderr_line(ctx, fmt::format("note: sending again the {} request whose answer was lost", what));
  return pending;
}

// A new creation of `body`, its key recorded at `record` before it is sent.
Result<PendingCreation> record_new_creation(const PendingRecord& record, Json body) {
  PendingCreation pending{uuid_v4(), std::move(body)};
  TRY(write_pending_creation(record, pending));
  return pending;
}

// POSTs the creation to the change set collection with its recorded key:
// when a run is cut short before the answer is in hand, the next one sends
// it again, key and all, so that the server makes one change set. An
// answer that settles the creation drops the record (a refusal here; an
// accepted answer in the caller, once it holds what the answer says); no
// answer, a server error or a garbled answer keep it for the next run.
Result<Json> send_creation(CommandContext& ctx, const PendingRecord& record, const PendingCreation& pending) {
  ApiRequest request = with_header(with_json_body(new_request(Method::Post, std::string(kCollection)), pending.request),
                                   "idempotency-key", pending.idempotency_key);
  Result<Json> created = api_send_json(*ctx.api, std::move(request), Expect::Object);
  if (!created && creation_settled(created.error())) TRY(drop_pending_creation(record));
  return created;
}

// Creates the change set through a recorded creation. Should the working
// copy have changed since the request of an earlier run was recorded, the
// change set made from that request is then brought up to date. Its path.
Result<std::string> create_change_set(CommandContext& ctx, WorkingCopy& wc, Json& change_set,
                                      const FileChanges& changes, const SpecFiles& base, const std::string& title,
                                      const std::optional<std::string>& external_ref) {
  Json body{{"base_revision", wc.base.revision},
            {"changes", change_entries(changes, base, nullptr)},
            {"external_ref", optional_json(external_ref)},
            {"title", title}};
  const PendingRecord record = change_set_creation_record(wc);
  std::optional<PendingCreation> pending = TRY(resumed_creation(ctx, record, "change set"));
  if (!pending) {
    if (changes.empty()) return usage_error("nothing to submit: the working copy has no changes");
    pending = TRY(record_new_creation(record, body));
  }
  change_set = TRY(send_creation(ctx, record, *pending));
  // An answer that cannot be recorded is refused before base.json is
  // written or anything further is sent. The change set was made all the
  // same: the record stays, as after a lost answer, so that a rerun asks
  // for that one again rather than a second.
  TRY(check_recordable(change_set, Method::Post, kCollection));
  std::string path = TRY(record_change_set(wc, change_set));
  TRY(drop_pending_creation(record));
  if (pending->request == body) return path;
  change_set = TRY(update_change_set(ctx, wc, change_set, changes, base, title, external_ref));
  return record_change_set(wc, change_set);
}

// Where a revert's creation is kept while its answer is outstanding: one
// record per server and request, in the cache folder, so that a rerun of
// the same revert finds it from any folder.
PendingRecord revert_creation_record(const CommandContext& ctx, const Json& body) {
  std::string server = ctx.api->server().value_or("");
  return {ctx.cache_dir, fs::path("creations") / (hex(sha256(server + "\n" + json::dump(body))) + ".json")};
}

// ---- The other subcommands

HandlerOutcome run_validate(CommandContext& ctx, const ChangesetCmd::Validate& a) {
  std::string path = TRY(change_set_path(TRY(resolve_change_set_arg(a.cs, ctx))));
  // An operation, followed or named by its id in either output mode.
  Json operation = TRY(api_post_json(*ctx.api, path + "/validate", Json::object(), Expect::Object));
  if (ctx.no_wait) {
    WaitContext wait = wait_context(ctx);
    TRY(print_answer_id(wait, operation));
    return 0;
  }
  TRY(wait_for_validation(ctx, operation));
  Json change_set = TRY(api_get_json(*ctx.api, path, Expect::Document));
  bool passed = validation_passed(change_set);
  TRY(print_changeset_validate(ctx, change_set, passed));
  return passed ? 0 : 3;
}

// Creates the draft through a recorded creation, as submit does, so that a
// rerun after a lost answer makes no second draft.
HandlerOutcome run_revert(CommandContext& ctx, const ChangesetCmd::Revert& a) {
  Json body{{"external_ref", optional_json(a.external_ref)}, {"revert_revision", a.rev}, {"title", a.message}};
  const PendingRecord record = revert_creation_record(ctx, body);
  std::optional<PendingCreation> pending = TRY(resumed_creation(ctx, record, "revert"));
  if (!pending) pending = TRY(record_new_creation(record, std::move(body)));
  Json answer = TRY(send_creation(ctx, record, *pending));
  // The draft's number is what the command reports and links to. An answer
  // without one still made a draft: its record stays, as after a lost
  // answer, so that a rerun asks for that draft again rather than a second.
  if (!int64_member(answer, "number")) return unexpected_answer(Method::Post, kCollection, "no number in it");
  TRY(drop_pending_creation(record));
  TRY(print_changeset_revert(ctx, answer, a.rev, change_set_link(ctx, member(answer, "number"))));
  return 0;
}

HandlerOutcome run_list(CommandContext& ctx, const ChangesetCmd::List& a) {
  std::optional<std::string> author;
  if (a.mine) {
    // No string id: no author filter.
    Json me = TRY(api_get_json(*ctx.api, "/api/v1/me", Expect::Document));
    if (const std::string* id = string_member(me, "id")) author = *id;
  }
  std::string path = with_query_string(std::string(kCollection),
                                       {{"state", a.state},
                                        {"author", author},
                                        {"needs_review_by_me", a.needs_review ? std::optional<std::string>("true")
                                                                              : std::nullopt}});
  TRY(print_paged_list(ctx, path, kChangesetHeaders, changeset_row));
  return 0;
}

HandlerOutcome run_show(CommandContext& ctx, const ChangesetCmd::Show& a) {
  std::string path = TRY(change_set_path(TRY(resolve_change_set_arg(a.cs, ctx))));
  Json change_set = TRY(api_get_json(*ctx.api, path, Expect::Document));
  Json reviews = TRY(api_get_json(*ctx.api, path + "/reviews", Expect::Document));
  if (ctx.json) TRY(print_json_pretty(ctx, Json{{"change_set", change_set}, {"reviews", reviews}}));
  else TRY(write_stdout(ctx, print_changeset_detail(change_set, reviews,
                                                     change_set_link(ctx, member(change_set, "number")))));
  return 0;
}

HandlerOutcome run_review(CommandContext& ctx, const ChangesetCmd::Review& a) {
  std::string path = TRY(change_set_path(a.cs));
  // Its digest is sent on as it came, null when it has none.
  Json change_set = TRY(api_get_json(*ctx.api, path, Expect::Document));
  Json body{{"decision", std::string(kDecisions[static_cast<size_t>(a.decision)])}, {"digest", member(change_set, "digest")}};
  if (a.message) body["comment"] = *a.message;
  if (!a.acting_as.empty()) body["acting_teams"] = a.acting_as;
  Json answer = TRY(api_post_json(*ctx.api, path + "/reviews", body, Expect::Document));
  TRY(print_changeset_review(ctx, answer, change_set));
  return 0;
}

HandlerOutcome run_merge(CommandContext& ctx, const ChangesetCmd::Merge& a) {
  std::string path = TRY(change_set_path(TRY(resolve_change_set_arg(a.cs, ctx))));
  // Its digest is sent on as it came, null when it has none.
  Json change_set = TRY(api_get_json(*ctx.api, path, Expect::Document));
  Json answer = TRY(api_post_json(*ctx.api, path + "/merge",
                                  Json{{"digest", member(change_set, "digest")}, {"start_rollout", a.rollout}},
                                  Expect::Document));
  TRY(print_changeset_merge(ctx, answer, change_set));
  return 0;
}

HandlerOutcome run_close(CommandContext& ctx, const ChangesetCmd::Close& a) {
  std::string reference = TRY(resolve_change_set_arg(a.cs, ctx));
  std::string path = TRY(change_set_path(reference));
  TRY(api_post_json(*ctx.api, path + "/close", Json::object(), Expect::Any));
  TRY(print_outcome(ctx, Json{{"closed", reference}}, "closed " + reference));
  return 0;
}

}  // namespace

// ---- Arguments

args::Command& ChangesetCmd::define(args::Command& c) {
  auto message = [](args::Command& sub, std::string_view help, bool required) -> args::Command& {
    args::Arg& m = sub.option("message").short_name('m').required(required);
    if (!help.empty()) m.help(std::string(help));
    return sub;
  };
  auto external_ref = [](args::Command& sub) {
    sub.option("external_ref").long_name("ref").value_name("REF").help(std::string(kRefHelp));
  };
  auto optional_cs = [](args::Command& sub) -> args::Command& {
    sub.positional("cs");
    return sub;
  };

  external_ref(message(
      c.subcommand("submit", "Create or update the change set from the overlay, validate it and submit it for review"),
      "Title of the change set", true));
  optional_cs(c.subcommand("validate", "Validate the current digest without submitting"));

  args::Command& revert = c.subcommand("revert", "Create a draft that undoes revision REV");
  revert.positional("rev").required().integer<int64_t>();
  external_ref(message(revert, "Title of the draft", true));

  args::Command& list = c.subcommand("list", "Change sets");
  list.option("state");
  list.flag("mine").help("Only mine");
  list.flag("needs_review").help("Only those I can approve");

  optional_cs(c.subcommand("show", "State, approval, validation, impact, requirements, reviews"));

  args::Command& review = c.subcommand("review", "Review the current digest");
  review.positional("cs").required();
  review.positional("decision").required().values(kDecisions);
  message(review, "", false);
  review.option("acting_as")
      .long_name("as")
      .repeatable()
      .num_args(1, args::kUnbounded)
      .help("Teams the approval counts for");

  optional_cs(c.subcommand("merge", "Merge; --rollout starts a rollout for each affected agent kind without an active one"))
      .flag("rollout");
  optional_cs(c.subcommand("close", "Close without merging"));
  return c;
}

Result<ChangesetCmd> ChangesetCmd::from_matches(const args::Matches& m) {
  const args::SubcommandMatch* sub = TRY(m.required_subcommand());
  const args::Matches& s = sub->matches;
  const std::string& name = sub->name;
  if (name == "submit")
    return ChangesetCmd{Submit{TRY(s.required<std::string>("message")), s.optional<std::string>("external_ref")}};
  if (name == "validate") return ChangesetCmd{Validate{s.optional<std::string>("cs")}};
  if (name == "revert")
    return ChangesetCmd{Revert{TRY(s.required<int64_t>("rev")), TRY(s.required<std::string>("message")),
                               s.optional<std::string>("external_ref")}};
  if (name == "list")
    return ChangesetCmd{List{s.optional<std::string>("state"), s.flag("mine"), s.flag("needs_review")}};
  if (name == "show") return ChangesetCmd{Show{s.optional<std::string>("cs")}};
  if (name == "review")
    return ChangesetCmd{Review{TRY(s.required<std::string>("cs")), TRY(s.required<ReviewDecision>("decision")),
                               s.optional<std::string>("message"), s.list<std::string>("acting_as")}};
  if (name == "merge") return ChangesetCmd{Merge{s.optional<std::string>("cs"), s.flag("rollout")}};
  if (name == "close") return ChangesetCmd{Close{s.optional<std::string>("cs")}};
  return args::invalid_subcommand_error(name);
}

// ---- References

Result<std::string> resolve_change_set_arg(const std::optional<std::string>& cs, const CommandContext& ctx) {
  if (cs) return *cs;
  std::optional<WorkingCopy> wc = TRY(find_working_copy(ctx.cwd));
  if (!wc || !wc->base.change_set) return usage_error("no change set given and the working copy has none");
  return std::to_string(wc->base.change_set->number);
}

Result<std::string> change_set_path(std::string_view reference) {
  return fmt::format("{}/{}", kCollection, TRY(path_segment_arg("CS", reference)));
}

// ---- submit

HandlerOutcome submit_changeset(CommandContext& ctx, const std::string& title,
                                const std::optional<std::string>& external_ref) {
  WorkingCopy wc = TRY(require_working_copy(ctx.cwd));
  // Every base text: an update sets files the overlay no longer changes
  // back to theirs.
  WorkingCopyComparison compared = TRY(compare_working_copy(wc, BaseTexts::all));
  const FileChanges& changes = compared.changes;
  const SpecFiles& base = compared.base;

  Json change_set;
  std::string path;
  if (std::optional<Json> existing = TRY(open_recorded_change_set(ctx, wc))) {
    change_set = TRY(update_change_set(ctx, wc, *existing, changes, base, title, external_ref));
    path = TRY(record_change_set(wc, change_set));
  } else {
    path = TRY(create_change_set(ctx, wc, change_set, changes, base, title, external_ref));
  }
  const std::string number = member_json_text(change_set, "number");
  write_stderr_line(ctx, fmt::format("CS-{}: {} file(s)", number, member_json_text(change_set, "files_changed")));
  if (int64_member(change_set, "files_changed") == 0)
    return usage_error(fmt::format("nothing to submit: CS-{} has no changes against r{}", number, wc.base.revision));

  Json operation = TRY(api_post_json(*ctx.api, path + "/validate", Json::object(), Expect::Object));
  std::string link = change_set_link(ctx, member(change_set, "number"));
  if (ctx.no_wait) {
    if (ctx.json) TRY(print_json_pretty(ctx, Json{{"change_set", change_set}, {"operation", operation}}));
    else
      TRY(write_stdout(ctx, fmt::format("CS-{}: validating, operation {}; submit again to submit\n{}\n", number,
                                        text_member(operation, "id"), link)));
    return 0;
  }
  TRY(wait_for_validation(ctx, operation));

  // Whatever does not say it passed did not pass.
  Json validated = TRY(api_get_json(*ctx.api, path, Expect::Document));
  if (!validation_passed(validated)) {
    TRY(print_changeset_validate(ctx, validated, false));
    return 3;
  }
  // The server has taken the submit whatever its answer says: an answer
  // without a state (a 204, say) records none and prints the view of what
  // it lacks, and the command succeeds as the submit did.
  Json submitted =
      TRY(api_post_json(*ctx.api, path + "/submit", Json{{"digest", member(validated, "digest")}}, Expect::Document));
  wc.base.change_set->state = state_of(submitted);
  TRY(write_base_info(wc));
  TRY(print_changeset_validation(ctx, submitted, change_set_link(ctx, member(submitted, "number"))));
  return 0;
}

// ---- Dispatch

HandlerOutcome run_changeset_command(CommandContext& ctx, const ChangesetCmd& cmd) {
  return std::visit(
      [&](const auto& a) -> HandlerOutcome {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, ChangesetCmd::Submit>) return submit_changeset(ctx, a.message, a.external_ref);
        else if constexpr (std::is_same_v<T, ChangesetCmd::Validate>) return run_validate(ctx, a);
        else if constexpr (std::is_same_v<T, ChangesetCmd::Revert>) return run_revert(ctx, a);
        else if constexpr (std::is_same_v<T, ChangesetCmd::List>) return run_list(ctx, a);
        else if constexpr (std::is_same_v<T, ChangesetCmd::Show>) return run_show(ctx, a);
        else if constexpr (std::is_same_v<T, ChangesetCmd::Review>) return run_review(ctx, a);
        else if constexpr (std::is_same_v<T, ChangesetCmd::Merge>) return run_merge(ctx, a);
        else return run_close(ctx, a);
      },
      cmd.command);
}

const cli::TopCommand& changeset_command() {
  static const cli::TopCommand row{
      .name = "changeset",
      .help = "Change sets",
      .kind = cli::TopCommand::Kind::Group,
      .define = &ChangesetCmd::define,
      .from_matches = &cli::any_from_matches<ChangesetCmd>,
      .run = [](std::any& value, CommandContext& ctx) {
        return run_changeset_command(ctx, std::any_cast<const ChangesetCmd&>(value));
      },
  };
  return row;
}

}  // namespace qm
