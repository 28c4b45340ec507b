/*
 * Checks which keys count as credential keys and which strings count as references. Then it moves
 * the credentials out of one option tree and checks both the returned list and the rewritten tree.
 */
#include "spec/import/imported_credentials.h"

#include <gtest/gtest.h>

namespace qm::spec {
namespace {

// A credential word must end the key, either alone or after "_" or "-", and matching ignores case.
// A word followed by more text, such as "token_url", does not count.
TEST(ImportedCredentials, KeysAndReferences) {
  const struct {
    const char* key;
    bool credential;
  } keys[] = {
      {"password", true},        {"Password", true},       {"db_password", true},
      {"db-PASSWD", true},       {"token", true},          {"auth_token", true},
      {"bearer_token", true},    {"api_key", true},        {"apikey", true},
      {"x-apikey", true},        {"secret", true},         {"client_secret", true},
      {"secret_key", true},      {"access_key", true},     {"ssl_key_passphrase", true},
      {"password_file", false},  {"tokens", false},        {"mypassword", false},
      {"secret_name", false},    {"_password", true},      {"token_url", false},
      {"key", false},            {"passphrase", false},    {"", false},
  };
  for (const auto& k : keys) EXPECT_EQ(is_credential_key(k.key), k.credential) << k.key;

  // Only the listed prefixes count, at the very start and case-sensitive, so " ${x}" and "enc[x]"
  // are not references.
  const struct {
    const char* value;
    bool reference;
  } values[] = {
      {"${ES_PWD}", true}, {"${", true},     {"$INFLUX_TOKEN", true}, {"$_x", true},
      {"@{pw}", true},     {"%{lookup}", true}, {"ENC[PKCS7,abc]", true}, {"$", false},
      {"$1abc", false},    {" ${x}", false}, {"hunter2", false},     {"enc[x]", false},
  };
  for (const auto& v : values) EXPECT_EQ(is_credential_reference(v.value), v.reference) << v.value;
}

// Four values move: token, auth.Basic-Password and the two servers passwords. Kept as they are:
// the non-credential key password_file, the empty string, a reference, a number, and a table
// already holding secretRef.
TEST(ImportedCredentials, MovedValuesBecomeNamedReferences) {
  Json options = Json::parse(R"({
    "token": "abc", "password_file": "/etc/pw", "empty_password": "",
    "env_password": "${PW}", "api_key": 42, "password": {"secretRef": "kept"},
    "auth": {"Basic-Password": "p1"}, "servers": [{"password": "p2"}, {"password": "p3"}]
  })");
  SecretNames names;
  // Taking the token's name first makes the later token Secret get the "_2" suffix.
  names.take({"imported-web", "outputs.http", "token"});  // already used in the layer
  auto moved = move_credentials(options, {"imported-web", "outputs.http"}, names);
  // The expected order is the walk's key order, auth then servers then token, not the order
  // written in the document.
  ASSERT_EQ(moved.size(), 4u);
  EXPECT_EQ(moved[0].path, "auth.Basic-Password");
  EXPECT_EQ(moved[0].secret, "imported_web_outputs_http_auth_basic_password");
  EXPECT_EQ(moved[1].path, "servers.0.password");
  EXPECT_EQ(moved[1].secret, "imported_web_outputs_http_servers_0_password");
  EXPECT_EQ(moved[2].secret, "imported_web_outputs_http_servers_1_password");
  EXPECT_EQ(moved[3].path, "token");
  EXPECT_EQ(moved[3].secret, "imported_web_outputs_http_token_2");
  EXPECT_EQ(options, Json::parse(R"({
    "token": {"secretRef": "imported_web_outputs_http_token_2"}, "password_file": "/etc/pw",
    "empty_password": "", "env_password": "${PW}", "api_key": 42, "password": {"secretRef": "kept"},
    "auth": {"Basic-Password": {"secretRef": "imported_web_outputs_http_auth_basic_password"}},
    "servers": [{"password": {"secretRef": "imported_web_outputs_http_servers_0_password"}},
                {"password": {"secretRef": "imported_web_outputs_http_servers_1_password"}}]
  })"));
  // The non-ASCII character and "." each become one "_", the "_" joining the parts adds another,
  // and case is lowered.
  EXPECT_EQ(names.take({"a\xc3\xa9", "B.c"}), "a__b_c");
}

}  // namespace
}  // namespace qm::spec
