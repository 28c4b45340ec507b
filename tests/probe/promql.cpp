/*
 * Registers promql: exits 0 when check_promql returns nothing, else prints that message on
 * standard error and exits 1.
 */
#include "probe/probe.h"
#include "promql/promql.h"

namespace {

qm::probe::Command promql_cmd("promql", "EXPR", [](qm::probe::Args args) {
  if (args.size() != 1) return qm::probe::usage_error("promql takes one EXPR");
  if (auto message = qm::check_promql(args[0])) {
    qm::probe::err(*message + "\n");
    return 1;
  }
  return 0;
});

}  // namespace
