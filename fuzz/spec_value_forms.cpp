// The text readers of spec value forms on any text: version requirements,
// versions, merge paths, base64 file bodies and parameter values from text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/semver.h"
#include "spec/records/instances.h"
#include "spec/records/template_parts.h"
#include "spec/value_forms.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the parameter type; the rest is the text.
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  (void)qm::parse_version_req(text);
  (void)qm::parse_semver(text);
  (void)qm::spec::parse_merge_path(text);
  (void)qm::spec::file_content_bytes({qm::spec::FileContent::Kind::Base64, std::string(text)});
  qm::spec::Param param;
  param.type = static_cast<qm::spec::ParamType>(data[0] % 8);
  if (data[0] & 8) param.values = {"a", "b"};
  (void)qm::spec::param_value_from_text(param, text);
  return 0;
}
