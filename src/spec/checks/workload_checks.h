// Text forms a Workload's rules judge, for the rules and their tests.
#pragma once

#include <string_view>

namespace qm::spec {

// "limits." or "requests." and cpu, memory or ephemeral-storage.
bool is_allowed_resource_key(std::string_view key);

// Annotations the connector keeps for itself, or that would change the
// pods' security profile.
bool is_reserved_annotation_key(std::string_view key);

// Relative, with no empty part and no ".." part ("." parts are harmless).
bool is_safe_relative_path(std::string_view text);

// The pod fields an environment variable may take from the downward API.
bool is_downward_api_field(std::string_view text);
// The fields a projected downwardAPI item may name: the metadata ones, and
// all labels or annotations at once.
bool is_downward_api_metadata_field(std::string_view text);

// A Kubernetes quantity: a non-negative decimal number (sign, point and
// exponent allowed; no blanks, hex, inf or nan) and an optional suffix of
// m, k, M, G, T, Ki, Mi, Gi or Ti.
bool is_quantity(std::string_view text);

// Groups of digits and a unit of ms, h, m or s, as in 1m30s.
bool is_scrape_duration(std::string_view text);

}  // namespace qm::spec
