// Text forms of a target set's Infoblox query, for its rules and their tests.
#pragma once

#include <string_view>

namespace qm::spec {

// An extensible attribute's name: 1 to 128 bytes, no control character and
// none of "=", "~", "," and "&" (the query syntax's own).
bool is_extattr_name(std::string_view text);

// a.b.c.d/len: a dotted quad without leading zeros and a prefix length of
// 0 to 32, which may be written with a "+". Host bits are not examined.
bool is_ipv4_network(std::string_view text);

}  // namespace qm::spec
