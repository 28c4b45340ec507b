#include "spec/canonical/object_value.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "spec/canonical/canonical.h"
#include "spec/loader.h"

namespace qm::spec {
namespace {

Result<SpecObject> read_object(std::string_view text) {
  Json tree = TRY(load_spec_toml(text));
  return parse_object_envelope(tree);
}

std::string canonical_text(std::string_view text) {
  auto object = read_object(text);
  EXPECT_TRUE(object.ok()) << object.error().message();
  if (!object.ok()) return {};
  return write_canonical_object(object_to_toml_value(*object), object->kind,
                                collect_source_comments(text));
}

// Over one object of every kind, with comments added: the canonical text
// reads back as the same object, keeps the comments, and is its own
// canonical text.
TEST(ObjectValue, CanonicalTextIsStableAndReadsBack) {
  const char* source_dir = std::getenv("QM_SOURCE_DIR");
  ASSERT_NE(source_dir, nullptr);
  const std::filesystem::path root = std::filesystem::path(source_dir) / "tests/spec_objects";
  size_t seen = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.path().extension() != ".toml") continue;
    std::ifstream in(entry.path());
    std::stringstream buffer;
    buffer << in.rdbuf();
    std::string source = "# above\n" + buffer.str() + "\n# at the end\n";
    source.replace(source.find("\nkind"), 0, "  # the version");
    const std::string canonical = canonical_text(source);
    EXPECT_EQ(canonical_text(canonical), canonical) << entry.path();
    EXPECT_NE(canonical.find("apiVersion = \"v1\"  # the version\n"), std::string::npos)
        << canonical;
    EXPECT_EQ(canonical.substr(0, 8), "# above\n");
    EXPECT_EQ(canonical.substr(canonical.size() - 14), "\n# at the end\n") << canonical;
    auto again = read_object(canonical);
    ASSERT_TRUE(again.ok()) << entry.path() << ": " << again.error().message() << "\n" << canonical;
    EXPECT_EQ(*again, *read_object(source)) << entry.path();
    ++seen;
  }
  EXPECT_EQ(seen, kSpecKindCount);
}

}  // namespace
}  // namespace qm::spec

namespace qm::spec {
namespace {

// The keys a record writes when its values are left as read from an almost
// empty table: defaults some records spell out, others leave out.
TEST(ObjectValue, LeaveOutRules) {
  EXPECT_EQ(write_record(Targets{}), (Json{{"max", 1000}, {"source", Json::object()}}));
  Targets named;
  named.key = TargetKey::Name;
  named.limits.removed_min = 2;
  EXPECT_EQ(write_record(named)["key"], "name");
  EXPECT_EQ(write_record(named)["limits"], (Json{{"removedMin", 2}}));
  EXPECT_FALSE(write_record(Attachment{}).contains("agentKind"));
  Attachment vector;
  vector.agent_kind = AgentKind::Vector;
  EXPECT_EQ(write_record(vector)["agentKind"], "vector");
  qm::spec::Test test;
  test.evidence = EvidenceMode::Off;
  EXPECT_EQ(write_record(test)["evidence"], "off");
  EXPECT_EQ(write_record(Usage{})["apps"], Json::object());
  EXPECT_FALSE(write_record(Suite{}).contains("retries"));
  EXPECT_EQ(write_record(RolloutPolicy{})["guardrails"], Json::object());
}

}  // namespace
}  // namespace qm::spec
