#include "cli/config.h"

#include <cerrno>
#include <chrono>

#include "base/files.h"
#include "base/os/path.h"
#include "base/text.h"
#include "base/url.h"
#include "cli/helpers.h"
#include "toml/toml.h"

namespace qm::cli {
namespace {

std::string type_description(const toml::Value& v) {
  switch (v.type()) {
    case toml::Type::string: return "string " + qm::quoted(v.as_string());
    case toml::Type::integer: return "integer `" + std::to_string(v.as_integer()) + "`";
    case toml::Type::floating: return "floating point `" + toml::write_value(v) + "`";
    case toml::Type::boolean: return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case toml::Type::date_time: return "datetime";
    case toml::Type::array: return "sequence";
    case toml::Type::table: return "map";
  }
  return "value";
}

Result<std::optional<std::string>> string_field(const toml::Table& table, std::string_view key) {
  const toml::Value* v = table.find(key);
  if (!v) return std::optional<std::string>();
  if (!v->is_string())
    return Error("invalid type: " + type_description(*v) + ", expected a string for key `" +
                 std::string(key) + "`");
  return std::optional<std::string>(v->as_string());
}

Result<Ctx> read_ctx(const toml::Value& value) {
  if (!value.is_table())
    return Error("invalid type: " + type_description(value) + ", expected struct Ctx");
  const toml::Table& t = value.as_table();
  Ctx ctx;
  auto server = TRY(string_field(t, "server"));
  if (!server) return Error("missing field `server`");
  auto token = TRY(string_field(t, "token"));
  if (!token) return Error("missing field `token`");
  auto ca = TRY(string_field(t, "ca_cert"));
  ctx.server = std::move(*server);
  ctx.token = std::move(*token);
  if (ca) ctx.ca_cert = path_from_utf8(*ca);
  return ctx;
}

Result<Config> read_config(std::string_view text) {
  auto doc = toml::parse(text);
  if (!doc) {
    const toml::ParseError* pe = doc.error().find<toml::ParseError>();
    if (!pe) return std::move(doc).error();
    toml::Location at = toml::locate(text, pe->offset);
    return Error("TOML parse error at line " + std::to_string(at.line) + ", column " +
                 std::to_string(at.column) + ": " + pe->message);
  }
  const toml::Table& root = doc->root;
  Config config;
  config.current = TRY(string_field(root, "current"));
  if (const toml::Value* contexts = root.find("contexts")) {
    if (!contexts->is_table())
      return Error("invalid type: " + type_description(*contexts) +
                   ", expected a map for key `contexts`");
    for (const auto& entry : contexts->as_table().entries()) {
      Ctx ctx = TRY(read_ctx(entry.value).context("contexts." + toml::key_text(entry.key)));
      config.contexts[entry.key] = std::move(ctx);
    }
  }
  return config;
}

}  // namespace

Result<Config> load_config(const std::filesystem::path& path) {
  auto text = read_file(path);
  if (!text) {
    const OsError* os = text.error().find<OsError>();
    if (os && os->code == ENOENT) return Config{};
    // read_file adds "reading {path}" itself.
    return std::move(text).error();
  }
  if (!is_valid_utf8(*text))
    return Error("stream did not contain valid UTF-8").context("reading " + path_to_native_utf8(path));
  return read_config(*text).context("reading " + path_to_native_utf8(path));
}

Result<std::string> config_text(const Config& config) {
  std::string out;
  if (config.current) out += "current = " + toml::write_value(toml::Value(*config.current)) + "\n";
  for (const auto& [name, ctx] : config.contexts) {
    if (!out.empty()) out += "\n";
    out += "[contexts." + toml::key_text(name) + "]\n";
    out += "server = " + toml::write_value(toml::Value(ctx.server)) + "\n";
    out += "token = " + toml::write_value(toml::Value(ctx.token)) + "\n";
    if (ctx.ca_cert) {
      std::string ca = ctx.ca_cert->string();
      if (!is_valid_utf8(ca)) return Error("path contains invalid UTF-8 characters");
      out += "ca_cert = " + toml::write_value(toml::Value(ca)) + "\n";
    }
  }
  if (config.contexts.empty()) {
    if (!out.empty()) out += "\n";
    out += "[contexts]\n";
  }
  return out;
}

namespace {

// How long a change waits for another program's change of the file: far
// longer than a read and a write take, short enough that a lock left behind
// is reported while the user still waits.
constexpr std::chrono::seconds kConfigLockWait(10);

// The folder holds tokens: owner-only when we create it, under any umask.
Status make_config_folder(const std::filesystem::path& path) {
  if (path.has_parent_path())
    if (std::error_code ec = create_private_directories(path.parent_path()))
      return with_writing_context(Status(Error::from_errno(ec.value())), path);
  return {};
}

// Into a folder that is there.
Status write_config(const Config& config, const std::filesystem::path& path) {
  std::string text = TRY(config_text(config));
  return with_writing_context(write_private_file(path, text, 0600), path);
}

}  // namespace

Status save_config(const Config& config, const std::filesystem::path& path) {
  TRY(make_config_folder(path));
  return write_config(config, path);
}

Status update_config(const std::filesystem::path& path, const std::function<Status(Config&)>& change) {
  TRY(make_config_folder(path));
  FileLock lock = TRY(FileLock::acquire(path, kConfigLockWait));
  Config config = TRY(load_config(path));
  TRY(change(config));
  return write_config(config, path);
}

void set_current_context(Config& config, const std::string& name, Ctx ctx) {
  config.contexts[name] = std::move(ctx);
  config.current = name;
}

namespace {

const Ctx* chosen_context(const Config& config, const std::optional<std::string>& name) {
  const std::optional<std::string>& chosen = name ? name : config.current;
  if (!chosen) return nullptr;
  auto it = config.contexts.find(*chosen);
  return it == config.contexts.end() ? nullptr : &it->second;
}

}  // namespace

Result<ServerAndToken> resolve_server_and_token(const Config& config,
                                                const std::optional<std::string>& name,
                                                const EnvSettings& env) {
  if (name && !config.contexts.count(*name)) return Error("no context " + *name);
  const Ctx* ctx = chosen_context(config, name);
  ServerAndToken out;
  out.server = env.server ? env.server : ctx ? std::optional(ctx->server) : std::nullopt;
  out.token = env.token ? env.token : ctx ? std::optional(ctx->token) : std::nullopt;
  return out;
}

std::optional<std::filesystem::path> resolve_ca_cert(const Config& config,
                                                     const std::optional<std::string>& name,
                                                     const EnvSettings& env) {
  if (env.ca_cert) return env.ca_cert;
  const Ctx* ctx = chosen_context(config, name);
  return ctx ? ctx->ca_cert : std::nullopt;
}

std::string context_name_from_server(std::string_view server) {
  auto url = parse_url(server);
  if (url && url->host && !url->host->empty()) return *url->host;
  return url_for_display(server);
}

}  // namespace qm::cli
