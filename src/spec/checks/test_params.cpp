/*
 * Judges a value given for one test run: a secret's name is turned away, an undeclared name is
 * reported as such, and a declared parameter's value is converted from text when needed, then
 * checked with the same check as defaults.
 */
#include "spec/checks/test_params.h"

#include <fmt/format.h>

namespace qm::spec {
namespace {

Result<Json> checked_value(const Param& param, const Json& given) {
  Json value = given.is_string() ? TRY(param_value_from_text(param, given.get<std::string>()))
                                 : given;
  if (auto fault = check_param_default(param, value)) return Error(std::move(*fault));
  return value;
}

}  // namespace

ParamOutcome resolve_test_param(const std::map<std::string, SecretValue>& secrets,
                                const std::map<std::string, Param>& params,
                                std::string_view name, const Json& given) {
  using Kind = ParamOutcome::Kind;
  const std::string key(name);
  // Secrets are looked up first, so a name that is both a secret and a parameter resolves as
  // IsSecret.
  if (secrets.contains(key)) return {Kind::IsSecret, {}, {}};
  auto it = params.find(key);
  if (it == params.end()) return {Kind::NotDeclared, {}, {}};
  Result<Json> value = checked_value(it->second, given);
  if (!value.ok())
    return {Kind::Refused, {}, fmt::format("parameter {}: {}", name, value.error().message())};
  return {Kind::Accepted, std::move(value).value(), {}};
}

}  // namespace qm::spec
