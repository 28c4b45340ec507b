// The Pipeline and Attachment kinds: inputs a pipeline publishes, and the
// agents attached to one of them.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/selector.h"
#include "core/types.h"
#include "spec/records/enums.h"
#include "spec/reading.h"
#include "spec/records/secret.h"
#include "spec/records/targets.h"

namespace qm::spec {

// One input a pipeline offers. A default-built value has profile PrometheusRemoteWrite, but the
// field table marks profile as required. A document that omits it therefore fails to read rather
// than taking that value.
struct PublishedInput {
  std::string source;
  InputProfile profile = InputProfile::PrometheusRemoteWrite;
  std::string url;
  std::string username;
  // Only the reference form: a password is never written in a document.
  SecretRef password;
  UsableBy usable_by;
  Selector senders;
  bool operator==(const PublishedInput&) const = default;
};

struct Pipeline {
  std::string layer;
  // Keyed by input name. Attachment::pipeline and Attachment::input are plain strings, and nothing
  // in this file checks that they match a Pipeline or a key of this map.
  std::map<std::string, PublishedInput> inputs;
  bool operator==(const Pipeline&) const = default;
};

// An agent bound to one published input. enabled starts false and is defaulted, so an attachment
// read without an enabled key stays off. agent_kind falls back to Telegraf when absent.
struct Attachment {
  AgentKind agent_kind = AgentKind::Telegraf;
  std::string pipeline;
  std::string input;
  Selector selector;
  std::vector<std::string> measurements;
  bool enabled = false;
  bool operator==(const Attachment&) const = default;
};

template <>
struct RecordInfo<PublishedInput> {
  static constexpr std::string_view name = "PublishedInput";
  // Entry order is the positional order used when the record is read from an array. It is also the
  // order in which keys are listed in unknown-field messages.
  static constexpr Field<PublishedInput> fields[] = {
      required<&PublishedInput::source>("source"),
      required<&PublishedInput::profile>("profile"),
      required<&PublishedInput::url>("url"),
      required<&PublishedInput::username>("username"),
      required<&PublishedInput::password>("password"),
      defaulted<&PublishedInput::usable_by>("usableBy", WriteRule::IfNonEmpty),
      required<&PublishedInput::senders>("senders"),
  };
};

template <>
struct RecordInfo<Pipeline> {
  static constexpr std::string_view name = "Pipeline";
  static constexpr Field<Pipeline> fields[] = {
      required<&Pipeline::layer>("layer"),
      required<&Pipeline::inputs>("inputs"),
  };
};

template <>
struct RecordInfo<Attachment> {
  static constexpr std::string_view name = "Attachment";
  static constexpr Field<Attachment> fields[] = {
      defaulted<&Attachment::agent_kind>("agentKind", WriteRule::UnlessDefault),
      required<&Attachment::pipeline>("pipeline"),
      required<&Attachment::input>("input"),
      required<&Attachment::selector>("selector"),
      defaulted<&Attachment::measurements>("measurements"),
      defaulted<&Attachment::enabled>("enabled"),
  };
};

}  // namespace qm::spec
