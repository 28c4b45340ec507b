// An Alloy configuration of about `bytes`: a fleet's collection pipeline
// (scrapes, log processing, remote writes) repeated, with comments.
#pragma once

#include <cstddef>
#include <string>

// Appends whole blocks until the size is reached, so the result can overshoot `bytes` by up to one
// block; when `bytes` is no larger than the opening logging block, the loop never runs and that
// block alone is returned.
inline std::string alloy_config_of(size_t bytes) {
  std::string s = "// A fleet's collection pipeline, repeated.\nlogging {\n\tlevel = \"info\"\n}\n\n";
  for (int i = 0; s.size() < bytes; ++i) {
    std::string n = std::to_string(i);
    // Every label carries the counter, so each repeat adds new components (App_0, svc_0, w_0, then
    // App_1, and so on) rather than duplicates of earlier ones.
    s += "prometheus.scrape \"App_" + n + "\" {\n"
         "\ttargets = [{ \"__address__\" = \"app-" + n + ":9090\", job = \"app\" }]\n"
         "\tforward_to = [prometheus.remote_write.default.receiver]\n"
         "\tscrape_interval = \"15s\"\n\tscrape_timeout = 10\n}\n\n"
         "// Logs of service " + n + ".\n"
         "loki.process \"svc_" + n + "\" {\n"
         "\tstage.json {\n\t\texpressions = { level = \"lvl\", msg = \"message\" }\n\t}\n"
         "\tstage.labels {\n\t\tvalues = { level = \"\" }\n\t}\n"
         "\tforward_to = [loki.write.default.receiver]\n}\n\n"
         "prometheus.remote_write \"w_" + n + "\" {\n\tendpoint {\n"
         "\t\turl = env(\"PROM_URL\") + \"/api/v1/write\"\n"
         "\t\theaders = { \"X-Scope-OrgID\" = \"tenant-" + n + "\" }\n\t}\n}\n\n";
  }
  return s;
}
