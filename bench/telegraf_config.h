// A Telegraf configuration of about `bytes` (1 MiB for telegraf_config()):
// many plugin blocks of one name with comments, nested tables and arrays,
// as large sites write them.
#pragma once

#include <cstddef>
#include <string>

// The result is never shorter than `bytes`: whole blocks are appended until it reaches that size,
// so it overshoots by less than one block, and a `bytes` at or below the header's length gives the
// header alone.
inline std::string telegraf_config_of(size_t bytes) {
  std::string s = "[global_tags]\n  dc = \"us-east-1\"\n  rack = \"1a\"\n\n[agent]\n  interval = \"10s\"\n"
                  "  round_interval = true\n  metric_batch_size = 1000\n  flush_interval = \"10s\"\n";
  for (int i = 0; s.size() < bytes; ++i) {
    // Each [[...]] header opens a new array element, and the subtable after it attaches to that
    // newest element; index 3 gives name_suffix "_3", bucket "b3" and instance "3".
    std::string n = std::to_string(i);
    s += "\n###############################################################################\n";
    s += "# Read metrics about cpu usage\n[[inputs.cpu]]\n  ## Whether to report per-cpu stats or not\n";
    s += "  percpu = true\n  totalcpu = true\n  collect_cpu_time = false\n  name_suffix = \"_" + n + "\"\n";
    s += "  fieldpass = [\"usage_idle\", \"usage_user\", \"usage_system\"]\n";
    s += "  [inputs.cpu.tags]\n    instance = \"" + n + "\"\n";
    s += "\n[[outputs.influxdb_v2]]\n  urls = [\"http://127.0.0.1:8086\"]\n  token = \"$INFLUX_TOKEN\"\n";
    s += "  organization = \"org\"\n  bucket = \"b" + n + "\"\n  timeout = \"5s\"\n";
    s += "  content_encoding = '''gzip'''\n  [outputs.influxdb_v2.tagpass]\n    instance = [\"" + n + "\"]\n";
  }
  return s;
}

inline const std::string& telegraf_config() {
  // Built once on first use, at least 1u << 20 = 1048576 bytes, and shared by every later caller.
  static const std::string text = telegraf_config_of(1u << 20);
  return text;
}
