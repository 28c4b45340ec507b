// The readers `agent enroll` runs over files already on the machine: the
// token and pipeline readers of the reuse check, the logstash.yml check,
// the environment-file merges and the managed-block scans, and the group
// file.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "commands/fleet/enroll/writers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  constexpr std::string_view kBlock = "# BEGIN quillmesh\nx: 1\n# END quillmesh\n";
  (void)qm::read_telegraf_token(text);
  (void)qm::env_file_value(text, "QUILLMESH_TLS_CERT");
  (void)qm::read_vector_bootstrap_token(text);
  (void)qm::read_logstash_pipeline_name(text);
  (void)qm::read_alloy_remotecfg_token(text);
  (void)qm::check_logstash_yml(text, kBlock);
  (void)qm::merge_env_file(text, kBlock);
  (void)qm::is_managed_block(text);
  (void)qm::unclosed_block_line(text);
  (void)qm::remove_managed_block(text);
  (void)qm::strip_vector_config_lines(text);
  (void)qm::group_id_for_name(text, "vector");
  return 0;
}
