// Value forms with rules of their own: file bodies, secret values,
// parameter strings, the evidence mode and agent-version requirements,
// with their readers (Codec specialisations: a failure is one message, the
// key path is put in front by the reading machinery), their written forms,
// and the checks and conversions of test and template parameter values.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.h"
#include "base/json.h"
#include "core/semver.h"
#include "spec/reading.h"

namespace qm::spec {

struct Param;

// A file of a test: its text, or its bytes as base64 kept undecoded.
struct FileContent {
  enum class Kind : uint8_t { Text, Base64 };
  Kind kind = Kind::Text;
  std::string value;
  bool operator==(const FileContent&) const = default;
};

// A secret of a test: a Secret object's name, or a value the run supplies.
struct SecretValue {
  enum class Kind : uint8_t { Ref, Required };
  Kind kind = Kind::Ref;
  std::string ref;  // Ref only
  bool operator==(const SecretValue&) const = default;
};

// A text, or a test parameter's value put into `format` at its first "{}".
struct ParamString {
  struct FromParam {
    std::string param;
    std::optional<std::string> format;
    bool operator==(const FromParam&) const = default;
  };
  std::variant<std::string, FromParam> value;
  bool operator==(const ParamString&) const = default;
};

enum class EvidenceMode : uint8_t { Off, Failure, Trace, Always };
std::string_view evidence_mode_name(EvidenceMode mode);

// An agent-version requirement as written, with its parsed form.
struct AgentVersionReq {
  std::string text;
  VersionReq req;
  bool operator==(const AgentVersionReq&) const = default;
};

Result<FileContent> deserialize_file_content(Json value);
Result<SecretValue> deserialize_secret_value(Json value);
Result<ParamString> deserialize_param_string(Json value);
Result<EvidenceMode> parse_evidence_mode(const Json& value);
Result<AgentVersionReq> parse_agent_version_req(std::string_view text);
// Table form only; the selector parser's message is the failure.
Result<Selector> deserialize_selector_field(const Json& value);

Json file_content_to_value(const FileContent& file);
Json secret_value_to_value(const SecretValue& secret);
Json param_string_to_value(const ParamString& text);

template <>
struct Codec<FileContent> {
  static Result<FileContent> read(Json&& node, const PathFrame&, PathTracker&) {
    return deserialize_file_content(std::move(node));
  }
  static Json write(const FileContent& value) { return file_content_to_value(value); }
};

template <>
struct Codec<SecretValue> {
  static Result<SecretValue> read(Json&& node, const PathFrame&, PathTracker&) {
    return deserialize_secret_value(std::move(node));
  }
  static Json write(const SecretValue& value) { return secret_value_to_value(value); }
};

template <>
struct Codec<ParamString> {
  static Result<ParamString> read(Json&& node, const PathFrame&, PathTracker&) {
    return deserialize_param_string(std::move(node));
  }
  static Json write(const ParamString& value) { return param_string_to_value(value); }
};

template <>
struct Codec<EvidenceMode> {
  static Result<EvidenceMode> read(Json&& node, const PathFrame&, PathTracker&) {
    return parse_evidence_mode(node);
  }
  static Json write(EvidenceMode value) { return std::string(evidence_mode_name(value)); }
};

// The file's bytes; base64 is read strictly (standard alphabet, padding
// required, unused bits zero) once white space is taken out.
Result<std::string> file_content_bytes(const FileContent& file);

// The text, or none when the parameter is missing or not a string.
std::optional<std::string> resolve_param_string(const ParamString& text,
                                                const std::map<std::string, Json>& params);

// None when `value` fits the parameter, else the first fault.
std::optional<std::string> check_param_value(const Param& param, const Json& value);
// As check_param_value, and list elements must be scalars.
std::optional<std::string> check_param_default(const Param& param, const Json& value);
// A parameter value from text (a label, the command line), then checked.
Result<Json> param_value_from_text(const Param& param, std::string_view text);

}  // namespace qm::spec
