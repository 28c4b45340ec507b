// The configuration file: named contexts (server, token, CA certificate)
// and the current one.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "base/error.h"
#include "cli/env.h"

namespace qm::cli {

struct Ctx {
  std::string server;
  std::string token;
  std::optional<std::filesystem::path> ca_cert;
};

struct Config {
  std::optional<std::string> current;
  std::map<std::string, Ctx> contexts;  // byte order of names
};

// A missing file is an empty configuration; any other failure reads
// "reading {path}: {cause}".
Result<Config> load_config(const std::filesystem::path& path);
// The file's text, produced from the record alone.
Result<std::string> config_text(const Config& config);
// Written owner-only through the private atomic write; failures carry the
// operating system's message alone.
Status save_config(const Config& config, const std::filesystem::path& path);
// Loads the file, lets `change` alter the record and saves it, holding the
// lock "{path}.lock" from before the load to after the save: programs
// changing the file at the same time each keep their change. A failure of
// `change` ends it with the file as it was. The temporary files of earlier
// writes of it that were cut short are removed under the lock.
Status update_config(const std::filesystem::path& path, const std::function<Status(Config&)>& change);

void set_current_context(Config& config, const std::string& name, Ctx ctx);

struct ServerAndToken {
  std::optional<std::string> server;
  std::optional<std::string> token;
};
// Fails with "no context {name}" when a named context is not stored.
Result<ServerAndToken> resolve_server_and_token(const Config& config,
                                                const std::optional<std::string>& name,
                                                const EnvSettings& env);
std::optional<std::filesystem::path> resolve_ca_cert(const Config& config,
                                                     const std::optional<std::string>& name,
                                                     const EnvSettings& env);
// The host of a server URL, or the whole text when it has none (a browser
// takes no zone in an IPv6 address, "[::1%25lo]", where libcurl does). A
// name is shown in lists and typed in commands, so the text's password, if
// any, is hidden there as everywhere ("http://alice:***@[::1%25lo]:8080").
std::string context_name_from_server(std::string_view server);

}  // namespace qm::cli
