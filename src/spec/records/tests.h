// The records of test automation kept in the spec: tests with their
// desktop-app target, test modules, the environments tests run in, and
// monitors that run a test on an interval.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "core/selector.h"
#include "spec/records/browser.h"
#include "spec/reading.h"
#include "spec/records/template_parts.h"
#include "spec/value_forms.h"

namespace qm::spec {

struct TestDesktop {
  ParamString app;
  std::vector<ParamString> args;
  std::vector<ParamString> allow_hosts;
  bool operator==(const TestDesktop&) const = default;
};

// Whether a test has exactly one target (browser or desktop) is judged
// after reading.
struct Test {
  std::string timeout;
  std::optional<Selector> selector;
  std::vector<std::string> environments;
  std::optional<TestBrowser> browser;
  std::optional<TestDesktop> desktop;
  EvidenceMode evidence = EvidenceMode::Failure;
  std::map<std::string, SecretValue> secrets;
  std::map<std::string, Param> params;
  std::vector<std::string> imports;
  std::string script;
  std::map<std::string, FileContent> files;
  bool operator==(const Test&) const = default;
};

struct TestModule {
  std::string script;
  bool operator==(const TestModule&) const = default;
};

struct Environment {
  std::optional<Selector> selector;
  // Parameter values and secret references; their forms are judged later.
  std::map<std::string, Json> values;
  bool operator==(const Environment&) const = default;
};

// Unlike a test's or an environment's, a monitor's selector is required:
// it says which runners run the test.
struct Monitor {
  std::string test;
  std::string interval;
  Selector selector;
  std::optional<std::string> timeout;
  std::optional<std::string> environment;
  std::map<std::string, Json> params;
  bool operator==(const Monitor&) const = default;
};

template <>
struct RecordInfo<TestDesktop> {
  static constexpr std::string_view name = "TestDesktop";
  static constexpr Field<TestDesktop> fields[] = {
      required<&TestDesktop::app>("app"),
      defaulted<&TestDesktop::args>("args"),
      defaulted<&TestDesktop::allow_hosts>("allowHosts"),
  };
};

template <>
struct RecordInfo<Test> {
  static constexpr std::string_view name = "Test";
  static constexpr Field<Test> fields[] = {
      required<&Test::timeout>("timeout"),
      optional<&Test::selector>("selector"),
      defaulted<&Test::environments>("environments"),
      optional<&Test::browser>("browser"),
      optional<&Test::desktop>("desktop"),
      defaulted<&Test::evidence>("evidence"),
      defaulted<&Test::secrets>("secrets"),
      defaulted<&Test::params>("params"),
      defaulted<&Test::imports>("imports"),
      required<&Test::script>("script"),
      defaulted<&Test::files>("files"),
  };
};

template <>
struct RecordInfo<TestModule> {
  static constexpr std::string_view name = "TestModule";
  static constexpr Field<TestModule> fields[] = {
      required<&TestModule::script>("script"),
  };
};

template <>
struct RecordInfo<Environment> {
  static constexpr std::string_view name = "Environment";
  static constexpr Field<Environment> fields[] = {
      optional<&Environment::selector>("selector"),
      defaulted<&Environment::values>("values"),
  };
};

template <>
struct RecordInfo<Monitor> {
  static constexpr std::string_view name = "Monitor";
  static constexpr Field<Monitor> fields[] = {
      required<&Monitor::test>("test"),
      required<&Monitor::interval>("interval"),
      required<&Monitor::selector>("selector"),
      optional<&Monitor::timeout>("timeout"),
      optional<&Monitor::environment>("environment"),
      defaulted<&Monitor::params>("params"),
  };
};

}  // namespace qm::spec
