// `agent enroll --reuse`: keeps the --out file of an earlier enrollment
// while the agent listener still accepts the credential it holds.
#include <fmt/format.h>

#include "base/files.h"
#include "base/text.h"
#include "base/usage_error.h"
#include "cli/helpers.h"
#include "commands/fleet/enroll/writers.h"
#include "http/api.h"
#include "importers/alloy/alloy.h"
#include "output/output.h"

namespace qm {

namespace {

// The rest of the first trimmed line that starts with `prefix`.
std::optional<std::string_view> first_line_after(std::string_view text, std::string_view prefix) {
  for (std::string_view line : split_text_lines(text)) {
    line = trim_ascii_blanks(line);
    if (line.starts_with(prefix)) return line.substr(prefix.size());
  }
  return std::nullopt;
}

std::optional<std::string> non_empty(std::optional<std::string> text) {
  if (text && text->empty()) return std::nullopt;
  return text;
}

// The request that asks whether `credential` still holds.
ApiRequest reuse_request(EnrollKind kind, const std::string& credential) {
  ApiRequest request;
  switch (kind) {
    case EnrollKind::Telegraf:
    case EnrollKind::Vector:
      request = new_request(Method::Get, fmt::format("/agent/v1/{}/config", enroll_kind_name(kind)));
      return with_header(std::move(request), "authorization", "Bearer " + credential);
    case EnrollKind::Logstash:
      // The name comes from a file on disk: encoded, it stays one path segment.
      return new_request(Method::Get, fmt::format("/agent/v1/logstash/{}/pipeline.conf", url_encode(credential)));
    case EnrollKind::Alloy:
    case EnrollKind::QuillmeshAgent:
      break;
  }
  request = new_request(Method::Post, "/agent/v1/alloy/collector.v1.CollectorService/GetConfig");
  request = with_header(std::move(request), "authorization", "Bearer " + credential);
  request = with_header(std::move(request), "content-type", "application/proto");
  return with_header(std::move(request), "connect-protocol-version", "1");
}

}  // namespace

std::optional<std::string> read_vector_bootstrap_token(std::string_view text) {
  std::optional<std::string_view> rest = first_line_after(text, "Authorization = \"Bearer ");
  if (!rest) return std::nullopt;
  while (rest->ends_with('"')) rest->remove_suffix(1);
  return std::string(*rest);
}

std::optional<std::string> managed_pipeline_name(std::string_view config_url) {
  constexpr std::string_view kSuffix = "/pipeline.conf";
  if (!config_url.ends_with(kSuffix)) return std::nullopt;
  config_url.remove_suffix(kSuffix.size());
  size_t slash = config_url.rfind('/');
  std::string_view segment = slash == std::string_view::npos ? config_url : config_url.substr(slash + 1);
  if (!segment.starts_with("qml_")) return std::nullopt;
  return std::string(segment);
}

std::optional<std::string> read_logstash_pipeline_name(std::string_view text) {
  std::optional<std::string_view> value = first_line_after(text, "QUILLMESH_CONFIG_URL=");
  if (!value) return std::nullopt;
  return managed_pipeline_name(*value);
}

std::optional<std::string> read_alloy_remotecfg_token(std::string_view text) {
  Result<importers::AlloyFile> file = importers::parse_alloy_source(text);
  if (!file) return std::nullopt;
  for (const importers::AlloyStatement& statement : file->body) {
    if (!statement.is_block || importers::alloy_block_name(statement.block) != "remotecfg") continue;
    const importers::AlloyExpr* token = importers::find_alloy_attribute(statement.block, "bearer_token");
    if (token && token->kind == importers::AlloyExpr::Kind::String) return token->text;
  }
  return std::nullopt;
}

Result<ReuseOutcome> check_still_enrolled(CommandContext& ctx, const EnrollArgs& args, const std::string& hostname,
                                          const std::string& agent_url,
                                          const std::optional<ClientIdentity>& identity) {
  std::filesystem::path path = ctx.cwd / args.out.value_or("");
  Result<std::string> text = read_file(path, RootFolder::kMaxFileSize);
  // A file that is not there, or cannot be read as text, is enrolled anew;
  // a named pipe or a device standing there is never opened, and no file
  // of ours to replace.
  if (!text && text.error().has<os::RefusedFile>()) return std::move(text).error();
  if (!text || !is_valid_utf8(*text)) return ReuseOutcome::Enroll;

  std::optional<std::string> credential;
  switch (args.agent) {
    case EnrollKind::QuillmeshAgent: return usage_error("--reuse supports telegraf, vector, logstash and alloy");
    case EnrollKind::Telegraf: credential = non_empty(read_telegraf_token(*text)); break;
    case EnrollKind::Vector: credential = non_empty(read_vector_bootstrap_token(*text)); break;
    case EnrollKind::Logstash: credential = read_logstash_pipeline_name(*text); break;
    case EnrollKind::Alloy: credential = read_alloy_remotecfg_token(*text); break;
  }
  if (!credential) return ReuseOutcome::Enroll;

  ApiRequest request = reuse_request(args.agent, *credential);
  // The Logstash pipeline is fetched the way Logstash itself fetches it,
  // without a client certificate.
  request.agent = agent_endpoint(agent_url, args.agent == EnrollKind::Logstash ? std::nullopt : identity);
  ApiResponse response = TRY(api_send_with_retry(*ctx.api, std::move(request)));
  if (response.status == 401) return ReuseOutcome::Enroll;
  TRY(write_stdout_line(ctx, fmt::format("{} is still enrolled; kept {}", hostname, display_path(path))));
  return ReuseOutcome::Keep;
}

}  // namespace qm
