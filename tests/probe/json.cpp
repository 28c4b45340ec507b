/*
 * Reads a JSON file, parses it and prints it back as one line of compact JSON. A read or parse
 * error goes to standard error with exit 1.
 */
#include "base/files.h"
#include "base/json.h"
#include "probe/probe.h"

namespace {

qm::probe::Command json_cmd("json", "FILE", [](qm::probe::Args args) {
  if (args.size() != 1) return qm::probe::usage_error("json takes one FILE");
  auto text = qm::read_file(args[0]);
  if (!text) {
    qm::probe::err(text.error().chain() + "\n");
    return 1;
  }
  auto value = qm::json::parse(*text);
  if (!value) {
    qm::probe::err(value.error().chain() + "\n");
    return 1;
  }
  qm::probe::out(qm::json::dump(*value) + "\n");
  return 0;
});

}  // namespace
