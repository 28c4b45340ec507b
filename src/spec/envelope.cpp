/*
 * Turns a parsed document tree into a SpecObject by checking the envelope in a fixed order:
 * unknown top-level keys first, then apiVersion, kind and metadata, and the body last. The body is
 * read through a table of reader functions indexed by the kind's numeric value, so that table, the
 * SpecKind values and the Spec variant alternatives must all list the kinds in the same order.
 * Record kinds go through the generic read_entry. Hand-read kinds also get the metadata name,
 * which the Settings reader uses to choose its body. Each failure comes back as an Error whose
 * message is prefixed with the section it came from.
 */
#include "spec/envelope.h"

#include <array>
#include <utility>

#include "base/text.h"

namespace qm::spec {
namespace {

// The only keys allowed at the top of a document. Any other key fails before apiVersion is looked
// at, so a misspelt "Kind" is reported as unknown rather than as a missing kind.
constexpr std::array<std::string_view, 4> kTopLevelKeys = {"apiVersion", "kind", "metadata",
                                                           "spec"};

using BodyReader = Result<Spec> (*)(const Json& body, std::string_view name);

// Kinds with a record of their own: the body is that record, read with a
// key path relative to the `spec` table.
template <class T>
Result<Spec> read_record_body(const Json& body, std::string_view) {
  // read_entry takes its own Json, so the body is copied here. The whole error message is kept, so
  // a nested key path stays in it, as in "constraints.maxLength: invalid value ...".
  Result<T> record = read_entry<T>(Json(body));
  if (!record.ok()) return Error(record.error().message());
  return Spec(std::move(record).value());
}

// Kinds read by hand, each with its own checks and messages.
template <SpecKind K>
Result<Spec> read_hand_body(const Json& body, std::string_view name) {
  // TRY returns early with the hand reader's error. On success the result is a variant of
  // hand-read body types, and each alternative is moved into the Spec alternative of the same
  // type.
  HandReadBody read = TRY(parse_spec_body(K, name, body));
  return std::visit([](auto&& value) { return Spec(std::move(value)); }, std::move(read));
}

// Indexed by static_cast<size_t>(kind), so entry k must read kind k. Adding or reordering a
// SpecKind means editing this list at the same position.
constexpr std::array<BodyReader, kSpecKindCount> kBodyReaders = {
    read_hand_body<SpecKind::Layer>,
    read_hand_body<SpecKind::Route>,
    read_record_body<Secret>,
    read_record_body<Test>,
    read_record_body<TestModule>,
    read_record_body<Monitor>,
    read_record_body<Suite>,
    read_record_body<Usage>,
    read_record_body<Workload>,
    read_record_body<RolloutPolicy>,
    read_record_body<ApprovalPolicy>,
    read_hand_body<SpecKind::Settings>,
    read_record_body<Placement>,
    read_hand_body<SpecKind::Template>,
    read_record_body<Targets>,
    read_record_body<Pipeline>,
    read_record_body<Attachment>,
    read_record_body<Environment>,
};

// Returns nullptr for an absent key. This lets callers report a missing member separately from the
// wrong-type checks that follow.
const Json* member(const Json::object_t& table, const char* key) {
  auto it = table.find(key);
  return it == table.end() ? nullptr : &it->second;
}

}  // namespace

Result<SpecObject> parse_object_envelope(const Json& document) {
  // A non-table document, such as a JSON array, fails here before any key is checked.
  if (!document.is_object()) return Error("document must be a table");
  const auto& table = document.get_ref<const Json::object_t&>();
  // Before anything else, so a stray key is named even without apiVersion.
  for (const auto& [key, value] : table)
    if (find_name(kTopLevelKeys, key) == kTopLevelKeys.size())
      return Error("unknown top-level key " + quoted(key));

  // A non-string apiVersion gets the same "missing apiVersion" message as an absent one, for
  // example apiVersion = 1.
  const Json* version = member(table, "apiVersion");
  if (version == nullptr || !version->is_string()) return Error("missing apiVersion");
  const auto& version_text = version->get_ref<const std::string&>();
  // The comparison is exact and case-sensitive, so "V1" is reported as unsupported.
  if (version_text != kApiVersion)
    return Error("unsupported apiVersion " + quoted(version_text) + ", expected " +
                 quoted(kApiVersion));

  const Json* kind_value = member(table, "kind");
  if (kind_value == nullptr || !kind_value->is_string()) return Error("missing kind");
  // parse_spec_kind's error is passed on without a prefix, for example: unknown SpecKind "layer".
  const SpecKind kind = TRY(parse_spec_kind(kind_value->get_ref<const std::string&>()));

  // Metadata comes before the body: the Settings body is chosen by name.
  const Json* metadata_value = member(table, "metadata");
  if (metadata_value == nullptr) return Error("missing [metadata]");
  // Metadata has to be read before the body because hand readers need metadata->name. A scalar
  // metadata value, such as metadata = "m", fails inside read_entry.
  Result<Metadata> metadata = read_entry<Metadata>(Json(*metadata_value));
  if (!metadata.ok()) {
    // Metadata errors carry no key path.
    const PathError* failure = metadata.error().find<PathError>();
    // Only the PathError's own message is used when there is one, so metadata errors read
    // "metadata: missing field `owner`" with no key path in front.
    return Error("metadata: " +
                 (failure != nullptr ? failure->message : metadata.error().message()));
  }

  // An absent spec table is read as an empty table. A kind whose record has no required field
  // (Suite) then loads, and every other kind reports its first missing field.
  static const Json kEmptyBody = Json::object();
  const Json* body = member(table, "spec");
  Result<Spec> spec =
      kBodyReaders[static_cast<size_t>(kind)](body != nullptr ? *body : kEmptyBody, metadata->name);
  if (!spec.ok()) return Error("spec: " + spec.error().message());
  return SpecObject{kind, std::move(metadata).value(), std::move(spec).value()};
}

}  // namespace qm::spec
