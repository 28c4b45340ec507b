#include "commands/local/wasm_modules.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include "base/digest.h"
#include "base/files.h"
#include "base/os/dir.h"
#include "base/usage_error.h"
#include "commands/common.h"
#include "core/chars.h"
#include "http/api.h"
#include "output/output.h"

namespace qm {

namespace fs = std::filesystem;

namespace {

struct CachedModule {
  std::string digest;
  fs::path file;
};

// Present only when the index reads and names an existing module file. An
// index or module that another local user could have swapped is refused:
// its bytes would be run.
Result<std::optional<CachedModule>> cached_module(const fs::path& dir, const std::string& index_name) {
  TRY(refuse_if_others_can_write(dir / index_name));
  Result<std::string> index = read_file(dir / index_name);
  if (!index) return std::nullopt;
  std::string digest(core::trim_white_space(*index));
  // The index names a file in this folder and nothing else.
  if (digest.empty() || digest != safe_path_component(digest)) return std::nullopt;
  fs::path file = dir / (digest + ".wasm");
  if (!os::leads_to(file, os::EntryKind::File)) return std::nullopt;
  TRY(refuse_if_others_can_write(file));
  return CachedModule{std::move(digest), std::move(file)};
}

// The cached bytes when they still hash to the digest that names them.
std::optional<std::string> verified_bytes(const CachedModule& cached) {
  Result<std::string> bytes = read_file(cached.file);
  if (!bytes || hex(sha256(*bytes)) != cached.digest) return std::nullopt;
  return std::move(*bytes);
}

Result<std::string> store_download(const fs::path& dir, const std::string& index_name, std::string body) {
  std::string digest = hex(sha256(body));
  // The module before its index, each replaced whole, so an index never
  // names a partly written module.
  TRY(write_file_under(dir, digest + ".wasm", body, true, 0600, false));
  TRY(write_file_under(dir, index_name, digest + "\n", true, 0600, false));
  return body;
}

}  // namespace

Status ensure_dir(const fs::path& path) {
  // Owner-only whatever the umask: what the cache holds is run.
  if (std::error_code ec = create_private_directories(path)) return Error::from_errno(ec.value());
  return {};
}

wasm::WasmRunnerConfig wasm_runner_config(const CommandContext& ctx) {
  wasm::WasmRunnerConfig config;
  config.cache_dir = wasm_compiled_dir(ctx);
  return config;
}

fs::path wasm_module_dir(const CommandContext& ctx) { return ctx.cache_dir / "wasm"; }
fs::path wasm_compiled_dir(const CommandContext& ctx) { return wasm_module_dir(ctx) / "compiled"; }

std::string wasm_index_file_name(std::string_view kind, std::string_view version, std::string_view name) {
  // The version may be the server's: a NUL in it would cut the name short
  // (naming another version's index), and a long one would fail the write.
  return fmt::format("{}-{}-{}.sha256", kind, safe_path_component(version), name);
}

std::optional<std::string> best_summary_version(const Json& summary) {
  const Json& groups = member(summary, "groups");
  if (!groups.is_array()) return std::nullopt;
  std::optional<std::string> best;
  int64_t best_count = 0;
  for (const Json& group : groups) {
    const Json& version = member(member(group, "key"), "version");
    if (!version.is_string() || version.get_ref<const std::string&>().empty()) continue;
    const std::string& text = version.get_ref<const std::string&>();
    int64_t count = json::as_int64(member(group, "count")).value_or(0);
    if (!best || count > best_count || (count == best_count && text >= *best)) {
      best = text;
      best_count = count;
    }
  }
  return best;
}

Result<std::string> agent_version_in_use(CommandContext& ctx, std::string_view kind) {
  // A summary without `groups` names no version: --version is then needed.
  Json summary = TRY(
      api_get_json(*ctx.api, fmt::format("/api/v1/agents/summary?kind={}&group_by=version", kind), Expect::Document));
  std::optional<std::string> best = best_summary_version(summary);
  if (!best) return usage_error(fmt::format("no {} agents to take the version from; give --version", kind));
  return std::move(*best);
}

Result<ModuleVersion> settle_module_version(CommandContext& ctx, std::string_view kind,
                                            const std::optional<std::string>& given) {
  if (given) {
    std::string segment = TRY(path_segment_arg("--version", *given));
    return ModuleVersion{*given, std::move(segment)};
  }
  std::string text = TRY(agent_version_in_use(ctx, kind));
  std::string segment = TRY(path_segment_from_server(fmt::format("{} version", kind), text));
  return ModuleVersion{std::move(text), std::move(segment)};
}

Result<std::string> fetch_wasm_artifact(CommandContext& ctx, std::string_view kind, const ModuleVersion& version,
                                        std::string_view name) {
  fs::path dir = wasm_module_dir(ctx);
  TRY(ensure_dir(dir));
  TRY(refuse_if_others_can_write(ctx.cache_dir));
  TRY(refuse_if_others_can_write(dir));
  std::string index_name = wasm_index_file_name(kind, version.text, name);
  std::optional<CachedModule> cached = TRY(cached_module(dir, index_name));

  ApiRequest plain = new_request(
      Method::Get, fmt::format("/api/v1/catalog/{}/{}/wasm/{}", kind, version.segment, url_encode(name)));
  ApiRequest request = plain;
  if (cached) request = with_header(std::move(request), "if-none-match", fmt::format("\"{}\"", cached->digest));

  Result<ApiResponse> sent = api_send_with_retry(*ctx.api, std::move(request));
  if (!sent) {
    // Cached bytes are used only while they still match their digest.
    std::optional<std::string> bytes = cached ? verified_bytes(*cached) : std::nullopt;
    if (!bytes) return std::move(sent).error();
    write_stderr_line(ctx, fmt::format("offline ({}); using the cached module", sent.error().message()));
    return std::move(*bytes);
  }
  ApiResponse response = std::move(*sent);
  if (response.status == 304 && cached)
    if (std::optional<std::string> bytes = verified_bytes(*cached)) return std::move(*bytes);
  if (response.status == 304) response = TRY(api_send_checked(*ctx.api, plain));
  // A failed answer is asked once more; its own error, or its success, ends
  // the question.
  if (!response_is_success(response)) response = TRY(api_send_checked(*ctx.api, plain));
  return store_download(dir, index_name, std::move(response.body));
}

}  // namespace qm
