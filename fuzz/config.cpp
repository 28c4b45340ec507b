// The configuration file reader on any bytes: a clear error or a
// configuration, never a crash. What it reads must survive the way back:
// written as the program writes it and read again, the same contexts,
// servers, tokens and CA paths come back; every stored context resolves.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/files.h"
#include "cli/config.h"
#include "scratch_dir.h"

namespace {

bool same(const qm::cli::Config& a, const qm::cli::Config& b) {
  if (a.current != b.current || a.contexts.size() != b.contexts.size()) return false;
  for (auto ia = a.contexts.begin(), ib = b.contexts.begin(); ia != a.contexts.end(); ++ia, ++ib)
    if (ia->first != ib->first || ia->second.server != ib->second.server || ia->second.token != ib->second.token ||
        ia->second.ca_cert != ib->second.ca_cert)
      return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qm::cli;
  static qm::fuzz::ScratchDir scratch("fuzz_config");
  const std::filesystem::path path = scratch.path / "config.toml";
  if (!qm::write_file(path, std::string_view(reinterpret_cast<const char*>(data), size)).ok()) std::abort();
  auto config = load_config(path);
  if (!config.ok()) {
    if (config.error().chain().find(path.string()) == std::string::npos) std::abort();  // says which file
    return 0;
  }

  auto text = config_text(*config);
  if (!text.ok()) std::abort();
  if (!qm::write_file(path, *text).ok()) std::abort();
  auto again = load_config(path);
  if (!again.ok() || !same(*config, *again)) std::abort();

  EnvSettings env;
  (void)resolve_server_and_token(*config, std::nullopt, env);
  (void)resolve_ca_cert(*config, std::nullopt, env);
  for (const auto& [name, ctx] : config->contexts) {
    auto resolved = resolve_server_and_token(*config, name, env);
    if (!resolved.ok() || resolved->server != ctx.server || resolved->token != ctx.token) std::abort();
    (void)context_name_from_server(ctx.server);
  }
  return 0;
}
