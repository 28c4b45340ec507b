// Credentials found in imported option values. Most agent formats keep
// passwords and tokens in the clear; an imported layer must not, so each
// such value moves into a Secret without value, which the user then sets.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "spec/import/imported_layers.h"

namespace qm::spec {

// A key that, lower-cased, is or ends in "_" or "-" followed by one of the
// credential words (password, token, api_key, secret, ...).
bool is_credential_key(std::string_view key);
// A text that already points at a value kept elsewhere: "${...}", "$NAME",
// "@{...}", "%{...}", "ENC[...".
bool is_credential_reference(std::string_view value);

// Secret names handed out within one layer: a repeated name gets "_2",
// "_3", ...
class SecretNames {
 public:
  // `parts` joined by "_", lower-cased, every character other than a-z,
  // 0-9 and "_" written as "_", made unique.
  std::string take(const std::vector<std::string>& parts);

 private:
  std::set<std::string> used_;
};

struct MovedCredential {
  std::string path;    // the value's place in the walked value, "." between parts
  std::string secret;  // the Secret that now stands for it
};

// Replaces every credential in `value` (tables and arrays at any depth) by
// {secretRef = NAME}, NAME made from `name_parts` followed by the value's
// path (keys, and array positions in decimal). A credential is a non-empty
// string that is no reference, held by a credential key.
std::vector<MovedCredential> move_credentials(Json& value,
                                              const std::vector<std::string>& name_parts,
                                              SecretNames& names);

// The Secret document of a moved credential: no value, granted to the
// hosts of the options' selector (an empty table: every host).
Json imported_secret_document(std::string_view name, const ImportOptions& options,
                              std::string_view description);

}  // namespace qm::spec
