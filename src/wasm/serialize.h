// The serialised form of a translated module: a header (magic, format
// version, the engine's compatibility bytes, the source module's SHA-256,
// payload length and payload SHA-256) and the module in internal form.
//
// A stored file is as hostile as a downloaded module: anyone who can write
// to the cache folder can plant one, and its payload digest is no seal
// (anyone can compute it). So loading takes only a file made from the
// module bytes in hand, checks the module's rules again as the translator
// does, and checks its code as the translator would have left it: every
// operand, slot, index and branch target, and every way back to be a loop
// header with its interruption and fuel check. A file that fails any check
// is refused, never run.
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
