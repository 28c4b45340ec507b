// A parameter value given for one run of a test (on the command line, say),
// judged against the test's declared parameters and secrets.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/json.h"
#include "spec/records/template_parts.h"
#include "spec/value_forms.h"

namespace qm::spec {

struct ParamOutcome {
  enum class Kind : uint8_t {
    Accepted,     // `value` holds the value to use
    Refused,      // the parameter exists; `message` says what is wrong
    IsSecret,     // the name is one of the test's secrets
    NotDeclared,  // the test has no parameter of that name
  };
  Kind kind = Kind::NotDeclared;
  Json value;
  std::string message;

  bool operator==(const ParamOutcome&) const = default;
};

// A text is converted to the parameter's type first; any other value is
// taken as it is. Either way the value must pass the parameter's checks.
ParamOutcome resolve_test_param(const std::map<std::string, SecretValue>& secrets,
                                const std::map<std::string, Param>& params,
                                std::string_view name, const Json& given);

}  // namespace qm::spec
