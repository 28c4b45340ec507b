/*
 * Serves the login command. It trims the server URL, asks for the API token, checks its prefix and
 * characters, then builds an HTTP client and asks the server who the token belongs to. Only when
 * that request succeeds are the server, token and CA path written as the current context in the
 * config file, and a confirmation line printed.
 */
#include "cli/login.h"

#include <fmt/format.h>

#include "base/json_access.h"
#include "base/text.h"
#include "base/unicode.h"
#include "base/url.h"
#include "base/usage_error.h"
#include "cli/config.h"
#include "cli/terminal.h"
#include "http/api.h"
#include "http/transport.h"

namespace qm::cli {

namespace {

std::string_view trim_white_space(std::string_view text) {
  // begin starts past the end and end at zero, so text with no content gives begin >= end and an
  // empty view.
  size_t begin = text.size();
  size_t end = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t start = pos;
    std::optional<char32_t> c = decode_utf8(text, pos);
    // Only a decoded white-space code point is skipped; bytes that do not decode count as content
    // and stay.
    if (c && unicode::is_white_space(*c)) continue;
    begin = std::min(begin, start);
    // end moves past each content code point, so trailing white space is cut. Example: "  qmt_a
    // \n" trims to "qmt_a".
    end = pos;
  }
  return begin < end ? text.substr(begin, end - begin) : std::string_view();
}

std::string me_text(const Json& me) {
  const std::string* name = string_member(me, "display_name");
  std::string where;
  // A tenant slug wins over the platform flag; with neither, only the name shows, and a missing
  // name shows as "?". Example: display_name "ops" in tenant "acme" gives "ops in tenant acme".
  if (const std::string* tenant = string_member(member(me, "tenant"), "slug")) {
    where = " in tenant " + *tenant;
  } else if (is_true(me, "platform")) {
    where = " on the platform";
  }
  return (name ? *name : std::string("?")) + where;
}

}  // namespace

Result<std::string> prompt_line(OutputContext& out, std::string_view prompt) {
  std::string line = TRY(prompt_secret(*out.stdin, *out.stderr, out.stdin_is_terminal, prompt));
  return std::string(trim_white_space(line));
}

Status run_login(LoginArgs args, OutputContext& out, const EnvSettings& env) {
  std::string server = args.server;
  while (server.ends_with('/')) server.pop_back();
  if (server.empty() || !(server.starts_with("https://") || server.starts_with("http://")))
    return usage_error("--server must be an http(s) URL");

  std::string token =
      TRY(prompt_line(out, fmt::format("API token ({}\u2026): ", kApiTokenPrefix)));
  if (token.size() < kApiTokenPrefix.size() || !token.starts_with(kApiTokenPrefix))
    return usage_error(fmt::format("an API token starts with {}", kApiTokenPrefix));
  if (!check_api_token(token)) return usage_error("an API token holds no control characters");

  // Stored absolute, from the option or the environment alike: the context
  // is used from other folders later.
  std::optional<std::filesystem::path> ca_cert = args.ca_cert ? args.ca_cert : env.ca_cert;
  // The option wins over the environment; joining to cwd keeps an absolute path and makes a
  // relative one absolute.
  if (ca_cert) ca_cert = out.cwd / *ca_cert;

  std::shared_ptr<HttpTransport> transport = TRY(build_http_client(server, token, ca_cert));
  // A failure here ends login with nothing stored.
  TRY(transport->prepare());
  // What the answer lacks shows as "?"; text that is no JSON is no answer
  // to who the token belongs to.
  Result<Json> me = api_get_json(*transport, "/api/v1/me", Expect::Document);
  // The context keeps the server as typed; what is shown hides its password.
  const std::string shown = url_for_display(server);
  if (!me) {
    std::string cause = me.error().chain();
    // Checked in this order: an untrusted certificate, then no answer at all; only otherwise is
    // the token blamed.
    if (me.error().has<UntrustedServer>())
      return Error(fmt::format("cannot reach {} over TLS: {}", shown, cause))
          .attach(ErrorAdvice{"If the server uses a private CA, pass it with --ca-cert FILE (or QUILLCTL_CA_CERT)."});
    // With no answer at all, the token was never looked at.
    if (me.error().has<NoAnswer>()) return Error(fmt::format("cannot reach {}: {}", shown, cause));
    return Error(fmt::format("{} did not accept the token: {}", shown, cause));
  }

  // Nothing is stored until the server has answered, so a refused token leaves the config file
  // unchanged.
  std::string name = args.name ? *args.name : context_name_from_server(server);
  TRY(update_config(env.config_path, [&](Config& config) -> Status {
    set_current_context(config, name, Ctx{server, token, ca_cert});
    return {};
  }));
  return out.stdout->write_all(
      fmt::format("logged in to {} as {}; context {}\n", shown, me_text(*me), name));
}

const TopCommand& login_command() {
  static const TopCommand row{
      .name = "login",
      .help = "Store a context (server and API token) and make it current",
      .kind = TopCommand::Kind::Record,
      .define = &LoginArgs::define,
      .from_matches = &any_from_matches<LoginArgs>,
      .run_in_main = [](std::any& value, OutputContext& out, const EnvSettings& env, bool) {
        // The value holds the LoginArgs that any_from_matches put there; any_cast to another type
        // would throw std::bad_any_cast. The json flag is not used by login.
        return run_login(std::move(std::any_cast<LoginArgs&>(value)), out, env);
      },
  };
  return row;
}

}  // namespace qm::cli
