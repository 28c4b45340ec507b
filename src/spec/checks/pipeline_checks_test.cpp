// Pipelines and attachments through the loader: each input's four rules,
// the attachment rules by agent kind, and what passes.
#include <string>

#include <gtest/gtest.h>

#include "spec/checks/rule_test_util.h"

namespace qm::spec {
namespace {

// Pairs a document fragment with the expected finding lines, joined by newlines.
struct Case {
  std::string spec;
  std::string expected;
};

constexpr const char* kSource = "sources.prometheus_remote_write";

// One published input under the table key `name` (written quoted).
std::string input(std::string_view name, std::string_view source = kSource,
                  std::string_view url = "https://ingest.example/write",
                  std::string_view username = "agents") {
  // Quotes the key so that empty names and names with dots or spaces form a single table key. The
  // password is a secretRef table, which PasswordNeverShown later replaces by text substitution.
  return "[spec.inputs.\"" + std::string(name) + "\"]\nsource = \"" + std::string(source) +
         "\"\nprofile = \"prometheus-remote-write\"\nurl = \"" + std::string(url) +
         "\"\nusername = \"" + std::string(username) +
         "\"\npassword = { secretRef = \"pw\" }\nsenders = {}\n";
}

std::string pipeline_findings(std::string_view spec) {
  // Runs the full loader on a pipelines/ path and prepends the required layer field.
  return load_findings("pipelines/p.toml",
                       spec_document("Pipeline", "p", "layer = \"ingest\"\n" + std::string(spec)));
}

std::string source_finding(std::string_view source) {
  // Hard-codes the input name "main", so only cases using that name match these helpers.
  return "pipeline.source|spec.inputs.main.source|source \"" + std::string(source) +
         "\" is not a sources.prometheus_remote_write[.<name>] instance key";
}

std::string url_finding(std::string_view url) {
  return "pipeline.url|spec.inputs.main.url|url \"" + std::string(url) +
         "\" is not an HTTP(S) URL";
}

TEST(PipelineRules, Findings) {
  // Each case gives a single input unless it concatenates two tables.
  const Case cases[] = {
      {"inputs = {}\n", "pipeline.inputs|spec.inputs|a pipeline publishes at least one input"},
      {input("rw-1_a"), ""},
      // Names go into the path as written.
      {input("Main"),
       "pipeline.input_name|spec.inputs.Main|input name \"Main\" must match [a-z0-9_-]+"},
      {input(""), "pipeline.input_name|spec.inputs.|input name \"\" must match [a-z0-9_-]+"},
      {input("a.b c"),
       "pipeline.input_name|spec.inputs.a.b c|input name \"a.b c\" must match [a-z0-9_-]+"},

      {input("main", "sources.prometheus_remote_write.main"), ""},
      {input("main", "sources.prometheus_remote_write."), ""},
      {input("main", "sources.remote"), source_finding("sources.remote")},
      {input("main", "sources.prometheus_remote_write.a.b"),
       source_finding("sources.prometheus_remote_write.a.b")},
      {input("main", "sources"), source_finding("sources")},
      {input("main", "source.prometheus_remote_write"),
       source_finding("source.prometheus_remote_write")},
      {input("main", "Sources.prometheus_remote_write"),
       source_finding("Sources.prometheus_remote_write")},
      {input("main", "sources.prometheus-remote-write"),
       source_finding("sources.prometheus-remote-write")},
      {input("main", "sources.prometheus_remote_writer"),
       source_finding("sources.prometheus_remote_writer")},

      // Plain HTTP is the server's call, and so is all after the scheme.
      {input("main", kSource, "http://ingest.svc:9090/api/v1/write"), ""},
      {input("main", kSource, "https://ingest.example"), ""},
      {input("main", kSource, "http://"), ""},
      {input("main", kSource, "https:///write"), ""},
      {input("main", kSource, "HTTPS://ingest.example"), url_finding("HTTPS://ingest.example")},
      {input("main", kSource, " https://ingest.example"), url_finding(" https://ingest.example")},
      {input("main", kSource, "ftp://ingest.example"), url_finding("ftp://ingest.example")},

      {input("main", kSource, "https://in", ""),
       "pipeline.username|spec.inputs.main.username|username is empty"},
      {input("main", kSource, "https://in", " "), ""},

      // Every rule runs for every input; equal messages keep input order.
      {input("B", "s", "u", "") + input("A", "s", "u", ""),
       "pipeline.input_name|spec.inputs.A|input name \"A\" must match [a-z0-9_-]+\n"
       "pipeline.input_name|spec.inputs.B|input name \"B\" must match [a-z0-9_-]+\n"
       "pipeline.source|spec.inputs.A.source|source \"s\" is not a "
       "sources.prometheus_remote_write[.<name>] instance key\n"
       "pipeline.source|spec.inputs.B.source|source \"s\" is not a "
       "sources.prometheus_remote_write[.<name>] instance key\n"
       "pipeline.url|spec.inputs.A.url|url \"u\" is not an HTTP(S) URL\n"
       "pipeline.url|spec.inputs.B.url|url \"u\" is not an HTTP(S) URL\n"
       "pipeline.username|spec.inputs.A.username|username is empty\n"
       "pipeline.username|spec.inputs.B.username|username is empty"},
  };
  // Streaming c.spec prints the failing document alongside the mismatch.
  for (const Case& c : cases) EXPECT_EQ(pipeline_findings(c.spec), c.expected) << c.spec;
}

TEST(PipelineRules, PasswordNeverShown) {
  std::string spec = input("main");
  // 20 is the length of `{ secretRef = "pw" }`: brace, space, the nine letters of secretRef,
  // space, equals sign, space, two quotes around "pw", space and brace.
  spec.replace(spec.find("{ secretRef = \"pw\" }"), 20, "\"hunter2\"");
  // The loader's schema error has an empty path and shows "(redacted)" in place of the string.
  EXPECT_EQ(pipeline_findings(spec),
            "spec.schema||spec: inputs.main.password: invalid type: string (redacted), expected "
            "struct SecretRef");
}

// Inspects unsorted diagnostics to see the order the rules run in. Inputs are declared b then a,
// yet a's findings come first. The names are valid, so each input yields source, url and username,
// in that order.
TEST(PipelineRules, RuleOrder) {
  SpecObject object = read_object(spec_document(
      "Pipeline", "p", "layer = \"l\"\n" + input("b", "s", "u", "") + input("a", "s", "u", "")));
  std::string paths;
  // Diagnostics without a path add only the separating space.
  for (const Diagnostic& d : validate_spec_object("pipelines/p.toml", object))
    paths += d.path.value_or("") + " ";
  EXPECT_EQ(paths,
            "spec.inputs.a.source spec.inputs.a.url spec.inputs.a.username "
            "spec.inputs.b.source spec.inputs.b.url spec.inputs.b.username ");
}

TEST(AttachmentRules, Findings) {
  // Valid pipeline and input names shared by most cases, so only the field under test fails.
  const std::string names = "pipeline = \"p\"\ninput = \"i\"\nselector = {}\n";
  const std::string empty_entry =
      "attachment.measurements|spec.measurements|measurements are non-empty names or patterns";
  const std::string alloy_measurements =
      "attachment.measurements|spec.measurements|measurements are for telegraf; alloy layers "
      "choose what they forward to the attachment";
  const std::string wrong_kind =
      "attachment.agent_kind|spec.agentKind|attachments are for telegraf and alloy agents";
  // Two empty measurements still give one finding, and enabled = false does not skip the checks.
  const Case cases[] = {
      {names + "measurements = [\"cpu\", \"mem*\"]\n", ""},
      {names + "agentKind = \"alloy\"\n", ""},
      {"pipeline = \"\"\ninput = \"\"\nselector = {}\n",
       "attachment.input|spec.input|an attachment names a pipeline and its input"},
      {"pipeline = \"p\"\ninput = \"\"\nselector = {}\n",
       "attachment.input|spec.input|an attachment names a pipeline and its input"},
      {names + "measurements = [\"cpu\", \"\", \"\"]\nenabled = false\n", empty_entry},
      {names + "agentKind = \"alloy\"\nmeasurements = [\"cpu\"]\n", alloy_measurements},
      {names + "agentKind = \"alloy\"\nmeasurements = [\"\"]\n",
       alloy_measurements + "\n" + empty_entry},
      {names + "agentKind = \"vector\"\nmeasurements = [\"cpu\"]\n", wrong_kind},
      {names + "agentKind = \"elastic-agent\"\n", wrong_kind},
      {names + "agentKind = \"quillmesh-agent\"\n", wrong_kind},
      {names + "agentKind = \"logstash\"\nmeasurements = [\"\"]\n",
       wrong_kind + "\n" + empty_entry},
  };
  for (const Case& c : cases)
    EXPECT_EQ(load_findings("attachments/a.toml", spec_document("Attachment", "a", c.spec)),
              c.expected)
        << c.spec;

  // Before sorting, the empty entry is reported ahead of the agent kind's rule.
  SpecObject alloy = read_object(spec_document(
      "Attachment", "a", names + "agentKind = \"alloy\"\nmeasurements = [\"\"]\n"));
  // Left unsorted to observe the order in which check_attachment pushes its findings.
  Diagnostics raw = validate_spec_object("attachments/a.toml", alloy);
  // ASSERT stops the test before raw[0] is read if the count differs.
  ASSERT_EQ(raw.size(), 2u);
  EXPECT_EQ(raw[0].message, "measurements are non-empty names or patterns");
}

}  // namespace
}  // namespace qm::spec
