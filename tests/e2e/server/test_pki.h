// A throw-away certificate authority made when a test starts: a CA, a
// server certificate for 127.0.0.1 and localhost (and one for another host),
// and a client certificate, all as PEM text. Nothing of it is ever committed.
#pragma once

#include <string>

namespace qm::test {

struct PemPair {
  std::string cert;
  std::string key;
};

struct TestPki {
  PemPair ca;
  PemPair server;
  // Signed by `ca` for another host (elsewhere.test and 192.0.2.1).
  PemPair server_elsewhere;
  PemPair client;
  // A second, unrelated CA with a client certificate it signed.
  PemPair other_ca;
  PemPair other_client;
};

// Built once per process and shared; the keys are EC P-256 so this is quick.
const TestPki& test_pki();

}  // namespace qm::test
