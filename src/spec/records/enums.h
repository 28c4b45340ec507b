// The enums of the spec records with their variant names in value order.
// The names are the written form of each value and the list an unknown
// value's message shows.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "core/types.h"
#include "spec/reading.h"

namespace qm::spec {

// Each name's position is the value it stands for, so this order must follow the enumerators of
// AgentKind. A differing spelling such as "Vector" is unknown.
template <>
struct EnumInfo<AgentKind> {
  // quillmesh-agent stays readable here, while read_agent_kind refuses it for layers, routes and
  // templates.
  static constexpr std::array<std::string_view, 6> names = {
      "telegraf", "elastic-agent", "quillmesh-agent", "vector", "logstash", "alloy"};
};

enum class Assurance : uint8_t { Low, High };
template <>
struct EnumInfo<Assurance> {
  static constexpr std::array<std::string_view, 2> names = {"low", "high"};
};

enum class Charset : uint8_t { Any, Printable };
template <>
struct EnumInfo<Charset> {
  static constexpr std::array<std::string_view, 2> names = {"any", "printable"};
};

enum class HostTag : uint8_t { Lowercase, Inventory, Agent };
template <>
struct EnumInfo<HostTag> {
  static constexpr std::array<std::string_view, 3> names = {"lowercase", "inventory", "agent"};
};

// With a single name, this is the only text the field accepts.
enum class InputProfile : uint8_t { PrometheusRemoteWrite };
template <>
struct EnumInfo<InputProfile> {
  static constexpr std::array<std::string_view, 1> names = {"prometheus-remote-write"};
};

// The array size must equal the enumerator count. This order is also the order an unknown-variant
// message lists.
enum class ParamType : uint8_t { String, Integer, Number, Boolean, Duration, List, Table, Secret };
template <>
struct EnumInfo<ParamType> {
  static constexpr std::array<std::string_view, 8> names = {
      "string", "integer", "number", "boolean", "duration", "list", "table", "secret"};
};

enum class StabilityLevel : uint8_t { Experimental, PublicPreview, GenerallyAvailable };
template <>
struct EnumInfo<StabilityLevel> {
  static constexpr std::array<std::string_view, 3> names = {"experimental", "public-preview",
                                                            "generally-available"};
};

enum class SuiteNotifyKind : uint8_t { Webhook, Github, Gitlab };
template <>
struct EnumInfo<SuiteNotifyKind> {
  static constexpr std::array<std::string_view, 3> names = {"webhook", "github", "gitlab"};
};

enum class TargetKey : uint8_t { Address, Name };
template <>
struct EnumInfo<TargetKey> {
  static constexpr std::array<std::string_view, 2> names = {"address", "name"};
};

// The written forms do not spell the enumerators: RecordHost is written "record:host".
enum class WapiObject : uint8_t { Ipv4Address, RecordHost };
template <>
struct EnumInfo<WapiObject> {
  static constexpr std::array<std::string_view, 2> names = {"ipv4address", "record:host"};
};

}  // namespace qm::spec
