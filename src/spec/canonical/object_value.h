// A loaded spec object turned back into a value tree for the canonical
// writer: the four top-level keys, the metadata, and the body by kind.
// Record bodies go through the same descriptors that read them; the
// hand-read Layer, Route and Template bodies are assembled key by key.
#pragma once

#include "base/json.h"
#include "spec/envelope.h"

namespace qm::spec {

Json object_to_toml_value(const SpecObject& object);
// The body alone, always a table.
Json spec_to_toml_value(const SpecObject& object);

}  // namespace qm::spec
