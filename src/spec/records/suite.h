// The Suite kind: which tests run together, with what values, how often and
// whom to tell.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "core/selector.h"
#include "spec/records/enums.h"
#include "spec/reading.h"

namespace qm::spec {

// Parameter values of any kind; which kinds are allowed is judged later.
using ValueTable = std::map<std::string, Json>;

// One notification target of a suite; `kind` holds Webhook in a default-constructed record. `on`
// is a list of texts whose allowed values this record does not check.
struct SuiteNotify {
  SuiteNotifyKind kind = SuiteNotifyKind::Webhook;
  std::string url;
  std::vector<std::string> on;
  // The name of a Secret as plain text, not the reference table.
  std::optional<std::string> secret_ref;
  std::optional<std::string> repo;
  std::optional<std::string> context;
  bool operator==(const SuiteNotify&) const = default;
};

// A named row of parameter values. `params` uses the same ValueTable as Suite::params, so a row's
// values can be of any JSON kind.
struct SuiteCaseRow {
  std::string name;
  ValueTable params;
  bool operator==(const SuiteCaseRow&) const = default;
};

// The test list and the two selectors are separate members; nothing here decides how `tests` and
// `test_selector` combine or which one wins.
struct Suite {
  std::vector<std::string> tests;
  std::optional<Selector> test_selector;
  std::optional<std::string> setup;
  std::optional<std::string> teardown;
  std::optional<Selector> selector;
  std::optional<std::string> environment;
  ValueTable params;
  // Each key maps to a list of candidate values, while each matrix_exclude entry is a single
  // ValueTable with one value per key, so the two have different shapes.
  std::map<std::string, std::vector<Json>> matrix;
  std::vector<ValueTable> matrix_exclude;
  std::vector<SuiteCaseRow> cases;
  std::vector<std::string> quarantine;
  // Holds 0 in a default-constructed record; being unsigned, it cannot hold a negative count.
  uint32_t retries = 0;
  // Absent means no limit; 0 is a value (refused later).
  std::optional<uint32_t> max_parallel;
  bool fail_fast = false;
  std::optional<std::string> schedule;
  std::optional<std::string> timezone;
  std::vector<SuiteNotify> notify;
  bool operator==(const Suite&) const = default;
};

// Field keys are the camelCase spelling of the members, e.g. secret_ref is read and written as
// "secretRef"; each std::optional member is listed through optional<>.
template <>
struct RecordInfo<SuiteNotify> {
  static constexpr std::string_view name = "SuiteNotify";
  static constexpr Field<SuiteNotify> fields[] = {
      required<&SuiteNotify::kind>("kind"),
      required<&SuiteNotify::url>("url"),
      defaulted<&SuiteNotify::on>("on"),
      optional<&SuiteNotify::secret_ref>("secretRef"),
      optional<&SuiteNotify::repo>("repo"),
      optional<&SuiteNotify::context>("context"),
  };
};

template <>
struct RecordInfo<SuiteCaseRow> {
  static constexpr std::string_view name = "SuiteCaseRow";
  static constexpr Field<SuiteCaseRow> fields[] = {
      required<&SuiteCaseRow::name>("name"),
      defaulted<&SuiteCaseRow::params>("params"),
  };
};

template <>
struct RecordInfo<Suite> {
  static constexpr std::string_view name = "Suite";
  static constexpr Field<Suite> fields[] = {
      defaulted<&Suite::tests>("tests"),
      optional<&Suite::test_selector>("testSelector"),
      optional<&Suite::setup>("setup"),
      optional<&Suite::teardown>("teardown"),
      optional<&Suite::selector>("selector"),
      optional<&Suite::environment>("environment"),
      defaulted<&Suite::params>("params"),
      defaulted<&Suite::matrix>("matrix"),
      defaulted<&Suite::matrix_exclude>("matrixExclude"),
      defaulted<&Suite::cases>("cases"),
      defaulted<&Suite::quarantine>("quarantine"),
      defaulted<&Suite::retries>("retries", WriteRule::UnlessDefault),
      optional<&Suite::max_parallel>("maxParallel"),
      defaulted<&Suite::fail_fast>("failFast", WriteRule::IfTrue),
      optional<&Suite::schedule>("schedule"),
      optional<&Suite::timezone>("timezone"),
      defaulted<&Suite::notify>("notify"),
  };
};

}  // namespace qm::spec
