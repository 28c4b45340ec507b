// The functions of PromQL as Prometheus 2.42 ships them, experimental ones
// excepted, with the argument and result types the checker enforces.
#pragma once

#include <cstdint>
#include <string_view>

#include "promql/promql.h"

namespace qm::promql {

struct Function {
  std::string_view name;
  ValueType args[5];
  uint8_t arg_count;
  // 0: exactly arg_count arguments. n > 0: the last argument may be left out
  // or repeated up to n times in all. -1: the last argument is optional and
  // may repeat without limit.
  int8_t variadic;
  ValueType result;
};

const Function* find_function(std::string_view name);

}  // namespace qm::promql
