// The serialised form of a translated module: a header (magic, format
// version, the engine's compatibility bytes, the source module's SHA-256,
// payload length and payload SHA-256) and the module in internal form.
// Loading checks every count, index, slot and branch target in one pass;
// a file that fails any check is refused, never run.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/error.h"
#include "wasm/module.h"
#include "wasm/runtime.h"

namespace qm::wasm {

// `source_sha256` is the 32-byte digest of the module bytes it came from.
std::string serialize_module(const Engine& engine, const Module& module, std::string_view source_sha256);

// The header and `payload` (the module's serialised body) as one file.
std::string wrap_serialized_payload(const Engine& engine, std::string_view payload, std::string_view source_sha256);

// `source_sha256` is the 32-byte digest of the module bytes the caller
// holds: a file made from any other bytes is refused, so a file planted or
// left under another module's name is never run in its place.
Result<Module> deserialize_module(const Engine& engine, std::span<const uint8_t> bytes,
                                  std::string_view source_sha256);

}  // namespace qm::wasm
