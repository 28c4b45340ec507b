// Telegraf's service environment file or launchd property list, and the
// Quillmesh agent's environment file.
#include <fmt/format.h>

#include "base/text.h"
#include "cli/helpers.h"
#include "commands/fleet/enroll/writers.h"
#include "output/output.h"

namespace qm {

namespace {

// The text of a non-empty string member.
std::optional<std::string> non_empty_text(const EnrollmentResponse& answer, std::string_view key) {
  // An empty string reads as absent, so value_or falls back just as it would for a missing key.
  std::optional<std::string> text = answer_text(answer, key);
  if (text && text->empty()) return std::nullopt;
  return text;
}

// The five XML entities decoded in one pass, so that "&amp;lt;" gives
// "&lt;": an escaped ampersand is decoded once only.
std::string xml_unescape(std::string_view text) {
  // At each position the entities are tried in turn, and a match consumes the whole entity before
  // the scan moves on, so decoded text is never scanned again. Anything else, such as "&#38;",
  // passes through unchanged.
  constexpr std::pair<std::string_view, char> kEntities[] = {
      {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&amp;", '&'}};
  std::string out;
  while (!text.empty()) {
    bool decoded = false;
    for (const auto& [entity, c] : kEntities) {
      if (!text.starts_with(entity)) continue;
      out += c;
      text.remove_prefix(entity.size());
      decoded = true;
      break;
    }
    if (!decoded) {
      out += text.front();
      text.remove_prefix(1);
    }
  }
  return out;
}

}  // namespace

// An explicit --format wins. Otherwise the --out file name decides, and without --out the answer
// is false. The extension must be exactly five characters that match "plist" once OR-ing 0x20
// lowercases each letter, e.g. "agent.PLIST" matches while "a.plists" and ".plist" do not.
bool is_plist_format(const EnrollArgs& args) {
  if (args.format) return *args.format == TelegrafFormat::Plist;
  if (!args.out) return false;
  std::string name = args.out->filename().string();
  size_t dot = name.rfind('.');
  // A name whose only dot leads it (".plist") has no extension.
  if (dot == std::string::npos || dot == 0 || name == "..") return false;
  std::string_view ext = std::string_view(name).substr(dot + 1);
  if (ext.size() != 5) return false;
  for (size_t i = 0; i < ext.size(); ++i)
    if ((ext[i] | 0x20) != "plist"[i]) return false;
  return true;
}

// The server's env text is used verbatim when present. Otherwise the two lines are built from
// token and instance_id, and a missing member is left empty.
std::string telegraf_env_text(const EnrollmentResponse& answer) {
  if (std::optional<std::string> env = answer_text(answer, "env")) return std::move(*env);
  return fmt::format("TELEGRAF_CONTROLLER_TOKEN={}\nQUILLMESH_INSTANCE_ID={}\n",
                     answer_text(answer, "token").value_or(""), answer_text(answer, "instance_id").value_or(""));
}

// Always three lines; a missing token or instance_id is left empty.
std::string agent_env_text(const EnrollmentResponse& answer, std::string_view agent_url) {
  return fmt::format("QUILLMESH_SERVER_URL={}\nQUILLMESH_AGENT_TOKEN={}\nQUILLMESH_INSTANCE_ID={}\n", agent_url,
                     answer_text(answer, "token").value_or(""), answer_text(answer, "instance_id").value_or(""));
}

// Only a line that starts exactly with key= counts, with no leading blanks or "export". The first
// such line decides, so a blank value gives none even if a later line sets the key.
std::optional<std::string> env_file_value(std::string_view text, std::string_view key) {
  for (std::string_view line : split_text_lines(text)) {
    if (!line.starts_with(key) || line.substr(key.size(), 1) != "=") continue;
    std::string_view value = trim_ascii_blanks(line.substr(key.size() + 1));
    if (value.empty()) return std::nullopt;
    return std::string(value);
  }
  return std::nullopt;
}

// Escapes all five characters that xml_unescape decodes, so unescaping the output gives the input
// back.
std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

// Each value prefers a non-empty answer member, then the matching line of the env block, then
// empty. The watch interval defaults to "1m". Trailing slashes are stripped from agent_url so the
// config URL has no doubled slash.
std::string telegraf_plist_text(const EnrollmentResponse& answer, std::string_view agent_url,
                                std::string_view telegraf_bin) {
  std::string env = answer_text(answer, "env").value_or("");
  std::string token = non_empty_text(answer, "token")
                          .value_or(env_file_value(env, "TELEGRAF_CONTROLLER_TOKEN").value_or(""));
  std::string instance = non_empty_text(answer, "instance_id")
                             .value_or(env_file_value(env, "QUILLMESH_INSTANCE_ID").value_or(""));
  std::string interval = non_empty_text(answer, "watch_interval").value_or("1m");
  std::string url = fmt::format("{}/agent/v1/telegraf/config", without_trailing_slashes(agent_url));

  std::string entries;
  auto entry = [&entries](std::string_view key, std::string_view value) {
    entries += fmt::format("    <key>{}</key>\n    <string>{}</string>\n", xml_escape(key), xml_escape(value));
  };
  entry("TELEGRAF_CONTROLLER_TOKEN", token);
  entry("QUILLMESH_INSTANCE_ID", instance);
  // The TLS entries appear only when the env block sets them to a non-blank value.
  for (std::string_view key : {"QUILLMESH_TLS_CERT", "QUILLMESH_TLS_KEY"})
    if (std::optional<std::string> value = env_file_value(env, key)) entry(key, *value);

  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n"
      "<dict>\n"
      "  <key>Label</key>\n"
      "  <string>com.quillmesh.telegraf</string>\n"
      "  <key>ProgramArguments</key>\n"
      "  <array>\n"
      "    <string>{}</string>\n"
      "    <string>--config</string>\n"
      "    <string>{}</string>\n"
      "    <string>--config-url-watch-interval</string>\n"
      "    <string>{}</string>\n"
      "    <string>--config-url-retry-attempts</string>\n"
      "    <string>-1</string>\n"
      "  </array>\n"
      "  <key>EnvironmentVariables</key>\n"
      "  <dict>\n"
      "{}"
      "  </dict>\n"
      "  <key>RunAtLoad</key>\n"
      "  <true/>\n"
      "  <key>KeepAlive</key>\n"
      "  <true/>\n"
      "  <key>ThrottleInterval</key>\n"
      "  <integer>10</integer>\n"
      "  <key>StandardOutPath</key>\n"
      "  <string>/Library/Logs/quillmesh-telegraf.log</string>\n"
      "  <key>StandardErrorPath</key>\n"
      "  <string>/Library/Logs/quillmesh-telegraf.log</string>\n"
      "</dict>\n"
      "</plist>\n",
      xml_escape(telegraf_bin), xml_escape(url), xml_escape(interval), entries);
}

// Reads the env form first: the first TELEGRAF_CONTROLLER_TOKEN= line decides, and a blank value
// ends that search. Then it reads the plist form, where the <string> after the key (blanks allowed
// between them) is trimmed and unescaped, undoing telegraf_plist_text's escaping.
std::optional<std::string> read_telegraf_token(std::string_view text) {
  constexpr std::string_view kLinePrefix = "TELEGRAF_CONTROLLER_TOKEN=";
  for (std::string_view line : split_text_lines(text)) {
    if (!line.starts_with(kLinePrefix)) continue;
    std::string_view value = trim_ascii_blanks(line.substr(kLinePrefix.size()));
    if (!value.empty()) return std::string(value);
    break;
  }

  constexpr std::string_view kKey = "<key>TELEGRAF_CONTROLLER_TOKEN</key>";
  size_t at = text.find(kKey);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(at + kKey.size());
  rest = rest.substr(std::min(rest.size(), rest.find_first_not_of(kBlanks)));
  constexpr std::string_view kOpen = "<string>";
  if (!rest.starts_with(kOpen)) return std::nullopt;
  rest.remove_prefix(kOpen.size());
  size_t close = rest.find("</string>");
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view value = trim_ascii_blanks(rest.substr(0, close));
  if (value.empty()) return std::nullopt;
  return xml_unescape(value);
}

// Without --out the text goes to standard output and nothing is recorded. The plist form applies
// only to Telegraf, so --format plist does not change the Quillmesh agent's env text.
Status deliver_env_text(CommandContext& ctx, const EnrollArgs& args, const EnrollmentResponse& answer,
                        const std::string& hostname, const std::string& agent_url, EnrollFiles& files) {
  bool plist = args.agent == EnrollKind::Telegraf && is_plist_format(args);
  std::string bin = args.telegraf_bin.value_or(std::string(kDefaultTelegrafBin));
  std::string text = args.agent == EnrollKind::QuillmeshAgent ? agent_env_text(answer, agent_url)
                     : plist                                   ? telegraf_plist_text(answer, agent_url, bin)
                                                               : telegraf_env_text(answer);
  if (!args.out) return write_stdout(ctx, text);

  std::filesystem::path path = files.user_path(*args.out);
  // The property list and the Quillmesh agent's file are read by a process
  // of the owner; Telegraf's environment file by its service's group.
  if (plist || args.agent == EnrollKind::QuillmeshAgent)
    TRY(files.write_owner_file(path, text));
  else
    TRY(files.write_service_file(path, text));
  return report_written(ctx, answer, hostname, files);
}

}  // namespace qm
