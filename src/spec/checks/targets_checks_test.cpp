// Target set rules through the loader, and the query's text forms.
#include "spec/checks/targets_checks.h"

#include <gtest/gtest.h>

#include "spec/checks/rule_test_util.h"

namespace qm::spec {
namespace {

using rule_test::expect_cases;

// The expected line format is code|path|message, with the same text as the rule's kNotBoth.
const std::string kNotBoth =
    "targets.source|spec.source|source names a connection (with an Infoblox query or for "
    "pushes) or hosts, not both";
const std::string kNeedsObject =
    "targets.source|spec.source|query fields (networkView, networks, networkAttrs, name, "
    "dnsView) need an object";
// Appending this gives the source hosts with an empty selector.
const std::string kHosts = "[spec.source.hosts]\nselector = {}\n";

TEST(TargetsRules, SourceKindSteersTheOtherRules) {
  // The cases show the kind deciding the rules. Hosts with networkView needs an object. Hosts
  // accepts labels.env but refuses a label key with a space. Connection plus hosts judges the
  // connection name but no expressions. An empty source and an object with hosts are both "not
  // both". Push refuses extattrs and dnsView.
  expect_cases("Targets", {
      {"targets/a.toml",
       "[spec.attrs]\nenv = \"labels.env\"\n[spec.source]\nnetworkView = \"default\"\n" + kHosts,
       kNeedsObject},
      {"targets/a.toml",
       "[spec.attrs]\nenv = \"labels.Env Name\"\n" + kHosts,
       "targets.attr|spec.attrs.env|attribute env: \"labels.Env Name\" is not labels.<label key>"},
      // Not both: the connection name is still judged, the expressions not.
      {"targets/a.toml",
       "[spec.attrs]\nenv = \"anything at all\"\n[spec.source]\nconnection = \"Bad_Name\"\n" +
           kHosts,
       "spec.invalid_name|spec.source.connection|invalid connection name \"Bad_Name\"\n" +
           kNotBoth},
      {"targets/a.toml", "[spec.source]\n", kNotBoth},
      {"targets/a.toml", "[spec.source]\nobject = \"ipv4address\"\n" + kHosts, kNotBoth},
      // Push: columns; query fields need an object. A connection name may
      // end in "-", as the common name rule allows.
      {"targets/a.toml",
       "[spec.attrs]\nip = \"ip_addr\"\nsite = \"extattrs.Site\"\n"
       "[spec.source]\nconnection = \"ib-1-\"\ndnsView = \"x\"\n",
       "targets.attr|spec.attrs.site|attribute site: \"extattrs.Site\" is not a column name "
       "([a-z][a-z0-9_]*)\n" +
           kNeedsObject},
  });
}

// Base sources with a connection and an object, so each case is of the Query kind.
TEST(TargetsRules, QueryRules) {
  const std::string ipv4 = "[spec.source]\nconnection = \"ib\"\nobject = \"ipv4address\"\n";
  const std::string host = "[spec.source]\nconnection = \"ib\"\nobject = \"record:host\"\n";
  // Exactly the 256-byte view limit. One more byte is refused below.
  const std::string view_256(256, 'v');
  // Cases cover: record:host refusing ipv4address fields and needing a name; view length at and
  // past the bound; ipv4address needing exactly one of networks and networkAttrs; CIDR forms;
  // extattr names and value lengths; a bad glob; and a "+" prefix length that passes while "&" in
  // an extattr name fails.
  expect_cases("Targets", {
      {"targets/a.toml", host + "networkView = \"v\"\nnetworks = [\"10.0.0.0/8\"]\n",
       "targets.query|spec.source|networkView, networks and networkAttrs are for ipv4address\n"
       "targets.query|spec.source|record:host takes a name pattern"},
      {"targets/a.toml", host + "name = \"*.example.org\"\ndnsView = \"" + view_256 + "\"\n", ""},
      {"targets/a.toml", host + "name = \"a\"\ndnsView = \"" + view_256 + "v\"\n",
       "targets.query|spec.source|invalid view \"" + view_256 + "v\""},
      {"targets/a.toml", ipv4, "targets.query|spec.source|ipv4address takes networks or networkAttrs"},
      {"targets/a.toml",
       ipv4 + "name = \"x\"\nnetworks = [\"10.0.0.0/8\", \"10.0.0.0/33\", \"10.0.0.0\"]\n"
              "networkAttrs = { site = \"x\" }\n",
       "targets.query|spec.source.networks|\"10.0.0.0\" is not an IPv4 network in CIDR notation\n"
       "targets.query|spec.source.networks|\"10.0.0.0/33\" is not an IPv4 network in CIDR "
       "notation\n"
       "targets.query|spec.source|ipv4address takes networks or networkAttrs\n"
       "targets.query|spec.source|name and dnsView are for record:host"},
      {"targets/a.toml",
       ipv4 + "[spec.source.networkAttrs]\n\"site=x\" = \"a\"\n\"" + std::string(129, 'k') +
           "\" = \"a\"\nok = \"" + std::string(256, 'v') + "\"\nlong = \"" +
           std::string(257, 'v') + "\"\nempty = \"\"\n",
       "targets.query|spec.source.networkAttrs|invalid extensible attribute \"" +
           std::string(129, 'k') + "\"\n"
           "targets.query|spec.source.networkAttrs|invalid extensible attribute \"long\"\n"
           "targets.query|spec.source.networkAttrs|invalid extensible attribute \"site=x\""},
      {"targets/a.toml",
       host + "name = \"[\"\n[spec.attrs]\nsite = \"network.extattrs.Site\"\n",
       "targets.attr|spec.attrs.site|attribute site: \"network.extattrs.Site\" is not "
       "extattrs.<attribute>\n"
       "targets.query|spec.source.name|name \"[\": unterminated ["},
      {"targets/a.toml",
       ipv4 + "networks = [\"10.0.0.0/+8\"]\n[spec.attrs]\na = \"network.extattrs.Site\"\n"
              "b = \"extattrs.x&y\"\n",
       "targets.attr|spec.attrs.b|attribute b: \"extattrs.x&y\" is not extattrs.<attribute> or "
       "network.extattrs.<attribute>"},
  });
}

// max is checked at both edges, 1 and 20000, and removedPercent at 100 and 101. Site is reported
// twice: once for its name and once for "Bad", which is not a column name.
TEST(TargetsRules, BoundsAndAttributeNames) {
  const std::string push = "[spec.source]\nconnection = \"ib\"\n";
  expect_cases("Targets", {
      {"targets/a.toml", "max = 1\nlimits = { removedPercent = 100 }\n" + push, ""},
      {"targets/a.toml", "max = 20000\n" + push, ""},
      {"targets/a.toml", "max = 0\nlimits = { removedPercent = 101 }\n" + push,
       "targets.max|spec.max|max is 1 to 20000\n"
       "targets.limits|spec.limits|removedPercent is at most 100"},
      {"targets/a.toml", "max = 20001\n" + push, "targets.max|spec.max|max is 1 to 20000"},
      {"targets/a.toml", "[spec.attrs]\naddress = \"ip\"\nSite = \"Bad\"\n" + push,
       "targets.attr|spec.attrs.Site|attribute \"Site\" must match [a-z][a-z0-9_]* and not be "
       "key, address or name\n"
       "targets.attr|spec.attrs.address|attribute \"address\" must match [a-z][a-z0-9_]* and not "
       "be key, address or name\n"
       "targets.attr|spec.attrs.Site|attribute Site: \"Bad\" is not a column name "
       "([a-z][a-z0-9_]*)"},
  });
}

TEST(TargetsForms, Ipv4NetworksAndExtattrNames) {
  for (const char* good : {"10.0.0.0/8", "10.0.0.0/+8", "255.255.255.255/32", "0.0.0.0/0",
                           "1.2.3.4/08"})
    EXPECT_TRUE(is_ipv4_network(good)) << good;
  // Each bad form breaks one rule: a missing or empty prefix, a prefix over 32 or over two digits,
  // a leading-zero octet, an octet over 255, the wrong part count, a space, an empty part, a sign,
  // or a second slash.
  for (const char* bad : {"10.0.0.0", "10.0.0.0/33", "10.0.0.0/", "10.0.0.0/+", "10.0.0.0/-1",
                          "010.0.0.0/8", "256.0.0.0/8", "1.2.3/8", "1.2.3.4.5/8", "1.2.3.4 /8",
                          "1..2.3/8", "10.0.0.0/8/8", "10.0.0.0/++8", "+1.2.3.4/8", "10.0.0.0/100"})
    EXPECT_FALSE(is_ipv4_network(bad)) << bad;
  // 128 bytes is exactly the bound, and 129 fails below.
  EXPECT_TRUE(is_extattr_name(std::string(128, 'a')));
  for (const std::string& bad : {std::string(), std::string(129, 'a'), std::string("a~b"),
                                 std::string("a,b"), std::string("a\x01")})
    EXPECT_FALSE(is_extattr_name(bad)) << bad;
}

}  // namespace
}  // namespace qm::spec
