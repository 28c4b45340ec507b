/*
 * Runs the qm-probe test tool. Probe files register named Commands into a static map during static
 * initialisation, and main calls the handler named by the first argument with the remaining
 * arguments. Handlers write through out and err, which write bytes unformatted to stdout and
 * stderr. Each handler returns the process exit code, with usage errors giving 2.
 */
#include <cstdio>
#include <iostream>
#include <iterator>
#include <map>
#include <vector>

#include "base/os/console.h"
#include "base/os/environment.h"
#include "probe/probe.h"

namespace qm::probe {
namespace {

struct Entry {
  std::string usage;
  Handler handler;
};

// A function-local static, so Commands built by other files' static objects find the map ready
// whatever their initialisation order.
std::map<std::string, Entry>& registry() {
  static std::map<std::string, Entry> r;
  return r;
}

}  // namespace

// emplace keeps the first registration when two Commands share a name.
Command::Command(std::string name, std::string usage, Handler handler) {
  registry().emplace(std::move(name), Entry{std::move(usage), std::move(handler)});
}

void out(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }
void err(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); }

std::string read_stdin() {
  std::string s;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0) s.append(buf, n);
  return s;
}

int usage_error(std::string_view message) {
  err("qm-probe: ");
  err(message);
  err("\n");
  return 2;
}

}  // namespace qm::probe

int main(int argc, char** argv) {
  using namespace qm::probe;
  // Line feeds stay one byte on Windows; arguments come as UTF-8.
  qm::os::prepare_standard_streams();
  std::vector<std::string> args = qm::os::command_line_arguments(argc, argv);
  auto& r = registry();
  // With no command or an unknown one, every registered command is listed with its usage in name
  // order, and the exit code is 2.
  if (args.empty() || !r.count(args.front())) {
    err("usage: qm-probe COMMAND ARGS...\ncommands:\n");
    for (const auto& [name, e] : r) err("  " + name + " " + e.usage + "\n");
    return 2;
  }
  std::string command = args.front();
  args.erase(args.begin());
  int code = r.at(command).handler(args);
  std::fflush(stdout);
  return code;
}
