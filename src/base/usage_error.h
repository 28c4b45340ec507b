// A wrong combination of arguments: exit code 2 wherever it sits in a chain.
#pragma once

#include <string>

#include "base/error.h"

namespace qm {

struct UsageError {
  std::string message;
};

inline Error usage_error(std::string message) {
  UsageError payload{message};
  return Error::with_payload(std::move(message), std::move(payload));
}

}  // namespace qm
