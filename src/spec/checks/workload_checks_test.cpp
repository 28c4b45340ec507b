// Workload rules through the loader, and the text forms they rest on.
#include "spec/checks/workload_checks.h"

#include <gtest/gtest.h>

#include "spec/checks/rule_test_util.h"

namespace qm::spec {
namespace {

using rule_test::findings;
using rule_test::lines_of;

// The three spec fields every case starts from; on their own they raise no finding, so each case's
// expected text lists only the faults its extra lines add.
const std::string kBase =
    "connector = \"cluster-1/vector\"\nagentKind = \"vector\"\nversion = \"0.39.0\"\n";

// Builds a full Workload document: fixed apiVersion, kind and owner, the given name between
// quotes, then body after the [spec] header. Bare keys in body land in spec, and any [spec.x] or
// [[spec.x]] tables in body nest under it.
std::string workload(std::string_view name, std::string_view body) {
  return "apiVersion = \"v1\"\nkind = \"Workload\"\n[metadata]\nname = \"" + std::string(name) +
         "\"\nowner = \"o\"\n[spec]\n" + std::string(body);
}

// One document and the full text its findings must render to.
struct Case {
  std::string name;  // metadata.name
  std::string body;  // under [spec]
  // Each finding as lines_of renders it, "rule|field|message", with findings joined by newlines.
  // "" means the document passes. The comparison is one string equality, so the count and order of
  // lines both matter.
  std::string expected;
};

// Each case is loaded as "workloads/w.toml". On a mismatch the generated TOML is streamed into the
// failure message so the input can be read. Loops that test one input at a time pass a
// single-element list.
void expect_workloads(std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    const std::string text = workload(c.name, c.body);
    EXPECT_EQ(lines_of(findings("workloads/w.toml", text)), c.expected) << text;
  }
}

// Names show the two name rules apart: 53 lowercase letters break only the Workload's own length
// limit. A leading or trailing hyphen, or a capital, also breaks the common name rule, so those
// names give both lines.
TEST(WorkloadRules, HeaderFields) {
  // 52 characters is the longest name these cases accept; a52 + "a" is one past it.
  const std::string a52(52, 'a');
  const std::string name_rule =
      "workload.name|metadata.name|a Workload's name is a DNS label of at most 52 characters";
  expect_workloads({
      {a52, kBase + "replicas = 100\nimage = \"mirror/vector\"\n", ""},
      {a52 + "a", kBase, name_rule},
  });
  // The common name rule speaks too; rule A adds the Workload's own limit.
  for (const char* name : {"-web", "web-", "Web"})
    expect_workloads({{name, kBase,
                       name_rule + "\nspec.invalid_name|metadata.name|invalid Workload name \"" +
                           name + "\""}});
  // Each connector is reported with the same message: no slash, an empty namespace, an empty
  // cluster, a cluster with an empty dot part, and three parts.
  for (const char* connector : {"cluster-1", "cluster-1/", "/vector", "a..b/vector",
                                "cluster-1/vector/x"})
    expect_workloads({{"web",
                       "connector = \"" + std::string(connector) +
                           "\"\nagentKind = \"vector\"\nversion = \"0.39.0\"\n",
                       "workload.connector|spec.connector|connector \"" + std::string(connector) +
                           "\" is not <cluster>/<namespace>"}});
  // A tag, a digest, a registry with a port and the empty string all get one and the same finding.
  for (const char* image : {"mirror/vector:0.38", "mirror/vector@sha256", "registry:5000/vector", ""})
    expect_workloads({{"web", kBase + "image = \"" + std::string(image) + "\"\n",
                       "workload.image|spec.image|image is a repository without tag or digest"}});
  // Three faults in one document give three lines. A version with a leading blank is not taken as
  // a Vector version. 101 replicas is reported, while 100 passes in the first case above. "c/n"
  // passes as a connector.
  expect_workloads({
      {"web",
       "connector = \"c/n\"\nagentKind = \"telegraf\"\nversion = \" 0.39.0\"\nreplicas = 101\n",
       "workload.agent_kind|spec.agentKind|Workloads run Vector\n"
       "workload.replicas|spec.replicas|replicas is at most 100\n"
       "workload.version|spec.version|version \" 0.39.0\" is not a Vector version"},
  });
}

// Label keys and values are both judged. A capital in the prefix, a 257-character value and a
// control character make a label invalid, while an empty value passes. "k8s.app" has a valid form
// but is reserved; "K8S.app" is reported as invalid instead. Annotation keys are matched whole:
// "openshift.io/required-scc" is reserved but the same key with "-x" appended passes.
TEST(WorkloadRules, LabelsAndAnnotations) {
  const std::string v257(257, 'v');
  expect_workloads({
      {"web", kBase + "[spec.labels]\n\"k8s.app\" = \"x\"\n\"K8S.app\" = \"\"\nok = \"\"\n"
                      "long = \"" + v257 + "\"\nctl = \"a\\u0001\"\n",
       "workload.labels|spec.labels|invalid label \"K8S.app\"\n"
       "workload.labels|spec.labels|invalid label \"ctl\"\n"
       "workload.labels|spec.labels|invalid label \"long\"\n"
       "workload.labels|spec.labels|label \"k8s.app\": k8s.* labels come from the connector"},
      {"web", kBase + "[spec.podAnnotations]\n"
                      "\"container.apparmor.security.beta.kubernetes.io/vector\" = \"x\"\n"
                      "\"openshift.io/required-scc\" = \"x\"\n"
                      "\"openshift.io/required-scc-x\" = \"x\"\n"
                      "\"quillmesh.io/owner\" = \"x\"\n\"Bad Key\" = \"x\"\n",
       "workload.pod_annotations|spec.podAnnotations|annotation \"Bad Key\" is not a key like "
       "example.com/name\n"
       "workload.pod_annotations|spec.podAnnotations|annotation "
       "\"container.apparmor.security.beta.kubernetes.io/vector\" is the connector's or changes "
       "the pods' security profile\n"
       "workload.pod_annotations|spec.podAnnotations|annotation \"openshift.io/required-scc\" is "
       "the connector's or changes the pods' security profile\n"
       "workload.pod_annotations|spec.podAnnotations|annotation \"quillmesh.io/owner\" is the "
       "connector's or changes the pods' security profile"},
  });
}

// Duplicate port names give one line, not one per port, and the pod monitor still accepts the
// repeated name. An unnamed route is named "<workload>-<port>", so the unnamed routes on the two
// "metrics" ports clash as "web-metrics". The two routes named "x" clash too. Port 65535 and UDP
// without routes pass.
TEST(WorkloadRules, PortsAndRoutes) {
  const std::string port_name =
      "workload.port|spec.ports|port name \"metrics\" must be a unique DNS label of at most 15 "
      "characters";
  // The second case shows port 0 and 8686 refused. Protocol is case-sensitive, so "udp" fails even
  // without routes, while "UDP" fails only because it has routes.
  expect_workloads({
      // A repeated port name is still a port for the pod monitor; routes
      // without names on ports of one name repeat their generated name.
      {"web",
       kBase + "podMonitor = { port = \"metrics\" }\n"
               "[[spec.ports]]\nname = \"metrics\"\nport = 65535\nprotocol = \"TCP\"\n"
               "routes = [{}]\n"
               "[[spec.ports]]\nname = \"metrics\"\nport = 9000\nroutes = [{ name = \"x\" }, {}]\n"
               "[[spec.ports]]\nname = \"syslog\"\nport = 514\nprotocol = \"UDP\"\n"
               "[[spec.ports]]\nname = \"other\"\nport = 9001\n"
               "routes = [{ name = \"x\", host = \"a..b\" }]\n",
       port_name + "\n"
       "workload.route|spec.ports|route host \"a..b\" is not a DNS name\n"
       "workload.route|spec.ports|route name \"web-metrics\" must be a unique DNS label of at "
       "most 63 characters\n"
       "workload.route|spec.ports|route name \"x\" must be a unique DNS label of at most 63 "
       "characters"},
      {"web",
       kBase + "[[spec.ports]]\nname = \"a\"\nport = 0\nprotocol = \"udp\"\n"
               "[[spec.ports]]\nname = \"b\"\nport = 8686\nprotocol = \"UDP\"\nroutes = [{}]\n",
       "workload.port|spec.ports|port 0 is not available (8686 is the Vector API's)\n"
       "workload.port|spec.ports|port 8686 is not available (8686 is the Vector API's)\n"
       "workload.port|spec.ports|protocol \"UDP\": TCP, or UDP without routes\n"
       "workload.port|spec.ports|protocol \"udp\": TCP, or UDP without routes"},
      // Rule A has reported the name; its generated route name is let be.
      {"Web", kBase + "[[spec.ports]]\nname = \"metrics\"\nport = 9000\nroutes = [{}]\n",
       "workload.name|metadata.name|a Workload's name is a DNS label of at most 52 characters\n"
       "spec.invalid_name|metadata.name|invalid Workload name \"Web\""},
      {std::string(50, 'w'),
       kBase + "[[spec.ports]]\nname = \"" + std::string(15, 'p') + "\"\nport = 9\nroutes = [{}]\n",
       "workload.route|spec.ports|route name \"" + std::string(50, 'w') + "-" +
           std::string(15, 'p') + "\" must be a unique DNS label of at most 63 characters"},
      {"web", kBase + "podMonitor = { port = \"Metrics\" }\n"
                      "[[spec.ports]]\nname = \"Metrics\"\nport = 9\n",
       "workload.pod_monitor|spec.podMonitor.port|podMonitor port \"Metrics\" is not one of the "
       "Workload's ports\n"
       "workload.port|spec.ports|port name \"Metrics\" must be a unique DNS label of at most 15 "
       "characters"},
  });
}

// A topologySpread entry is reported by its key, with one message whatever part is wrong, and
// "zone" gets one line though two entries use it. For env, the reserved prefixes include the
// underscore and are case-sensitive: "LD" and "Vector_log" are not reserved. The repeated "LD"
// gives a single uniqueness line, "_x" passes, and "my-var" breaks two rules at once.
TEST(WorkloadRules, SpreadEnvAndPodMonitor) {
  // Suffix shared by the uniqueness findings for env names.
  const std::string unique = " must be a unique identifier";
  expect_workloads({
      {"web",
       kBase + "topologySpread = [{ topologyKey = \"zone\", maxSkew = 0 }, "
               "{ topologyKey = \"zone\", whenUnsatisfiable = \"DoNotSchedule\" }, "
               "{ topologyKey = \"Zone\" }, { topologyKey = \"z\", whenUnsatisfiable = \"x\" }]\n",
       "workload.topology_spread|spec.topologySpread|topologySpread \"Zone\": a label key, maxSkew "
       "1 to 10, whenUnsatisfiable ScheduleAnyway or DoNotSchedule\n"
       "workload.topology_spread|spec.topologySpread|topologySpread \"z\": a label key, maxSkew 1 "
       "to 10, whenUnsatisfiable ScheduleAnyway or DoNotSchedule\n"
       "workload.topology_spread|spec.topologySpread|topologySpread \"zone\": a label key, "
       "maxSkew 1 to 10, whenUnsatisfiable ScheduleAnyway or DoNotSchedule"},
      {"web",
       kBase + "env = [{ name = \"LD_PRELOAD\", value = \"x\" }, { name = \"VECTOR_LOG\", value = "
               "\"x\" }, { name = \"QUILLMESH_TOKEN\", value = \"x\" }, { name = \"LD\", value = "
               "\"x\" }, { name = \"_x\", value = \"x\" }, { name = \"Vector_log\", value = \"x\" "
               "}, { name = \"LD\", value = \"x\" }, { name = \"my-var\" }]\n",
       "workload.env|spec.env|env \"my-var\": names value or valueFrom\n"
       "workload.env|spec.env|env name \"LD\"" + unique + "\n"
       "workload.env|spec.env|env name \"LD_PRELOAD\": VECTOR_*, QUILLMESH_* and LD_* are "
       "reserved\n"
       "workload.env|spec.env|env name \"QUILLMESH_TOKEN\": VECTOR_*, QUILLMESH_* and LD_* are "
       "reserved\n"
       "workload.env|spec.env|env name \"VECTOR_LOG\": VECTOR_*, QUILLMESH_* and LD_* are "
       "reserved\n"
       "workload.env|spec.env|env name \"my-var\"" + unique},
      {"web",
       kBase + "podMonitor = { port = \"m\", path = \"metrics\", interval = \"1m30s\", "
               "scrapeTimeout = \"1.5s\" }\n[[spec.ports]]\nname = \"m\"\nport = 9\n",
       "workload.pod_monitor|spec.podMonitor.path|podMonitor path is an absolute URL path\n"
       "workload.pod_monitor|spec.podMonitor.scrapeTimeout|podMonitor scrapeTimeout \"1.5s\" is "
       "not a duration like 30s or 1m"},
  });
}

// Each env source yields at most one finding, the first fault found. Having both value and
// valueFrom reports only "not both". A key of ".." is refused while "k_1.x" passes. A quoted label
// selector is a downward field but bare "metadata.labels" is not. A divisor of "0" passes as a
// quantity.
TEST(WorkloadRules, EnvSourcesGiveTheFirstFault) {
  struct Source {
    const char* item;
    // The text after `env "X": ` in the finding.
    const char* detail;  // "" when the source is good
  };
  const Source sources[] = {
      {"value = \"x\", valueFrom = { fieldRef = { fieldPath = \"metadata.name\" } }",
       "names value or valueFrom, not both"},
      {"valueFrom = {}",
       "valueFrom names exactly one of configMapKeyRef, secretKeyRef, fieldRef, resourceFieldRef"},
      {"valueFrom = { secretKeyRef = { name = \"db\", key = \"..\" } }",
       "\"db\"/\"..\" is not an object name and key"},
      {"valueFrom = { configMapKeyRef = { name = \"a.b\", key = \"k_1.x\" } }", ""},
      {"valueFrom = { fieldRef = { fieldPath = \"metadata.labels['app']\" } }", ""},
      {"valueFrom = { fieldRef = { fieldPath = \"metadata.labels\" } }",
       "fieldRef \"metadata.labels\" is not a pod field of the downward API"},
      {"valueFrom = { resourceFieldRef = { resource = \"limits.memory\", divisor = \"1Mi\" } }", ""},
      {"valueFrom = { resourceFieldRef = { resource = \"limits.memory\", divisor = \"0\" } }", ""},
      {"valueFrom = { resourceFieldRef = { resource = \"limits.gpu\" } }",
       "resourceFieldRef \"limits.gpu\": limits or requests of cpu, memory, ephemeral-storage, a "
       "quantity as divisor"},
  };
  // Each source becomes the only env entry, named X. An empty detail makes the expected text "",
  // meaning no finding.
  for (const Source& s : sources)
    expect_workloads({{"web", kBase + "env = [{ name = \"X\", " + s.item + " }]\n",
                       *s.detail ? "workload.env|spec.env|env \"X\": " + std::string(s.detail)
                                 : ""}});
}

// The lowercase "exists" operator fails. Resource keys outside cpu, memory and ephemeral-storage
// fail, such as gpu. "1Pi" fails because Pi is not an allowed suffix, while "1e3" and "100m" pass.
// "High" and "a_b" are not DNS names, and a blank inside "1 Gi" makes it no quantity.
TEST(WorkloadRules, ResourcesPersistenceTolerationsPriority) {
  expect_workloads({
      {"web",
       kBase + "priorityClassName = \"High\"\n"
               "tolerations = [{ operator = \"exists\" }, {}, { effect = \"NoExecute\" }]\n"
               "[spec.resources]\nrequests = { cpu = \"100m\", gpu = \"1\" }\n"
               "limits = { memory = \"1Pi\", \"ephemeral-storage\" = \"1e3\" }\n"
               "[spec.persistence]\nsize = \"1 Gi\"\nstorageClass = \"a_b\"\n",
       "workload.toleration|spec.tolerations|a toleration's operator is Equal or Exists, its "
       "effect NoSchedule, PreferNoSchedule or NoExecute\n"
       "workload.resources|spec.resources|gpu = \"1\": cpu, memory or ephemeral-storage with a "
       "quantity\n"
       "workload.resources|spec.resources|memory = \"1Pi\": cpu, memory or ephemeral-storage with "
       "a quantity\n"
       "workload.priority_class|spec.priorityClassName|priorityClassName is a DNS name\n"
       "workload.persistence|spec.persistence.size|size \"1 Gi\" is not a quantity\n"
       "workload.persistence|spec.persistence.storageClass|storageClass is a DNS name"},
  });
}

// One volume can raise several findings: "two" names both configMap and secret, and its object "A"
// is not a DNS name. "tmp" gets a name line for each of its two entries, while the repeated "two"
// gets one. An empty emptyDir medium fails where {} passes. "/var/lib/vectordata" passes, so
// protection goes by whole path parts, not string prefix.
TEST(WorkloadRules, Volumes) {
  const std::string outside =
      " must be absolute and outside /etc/vector, /var/lib/vector, /var/run/secrets, /tmp";
  // Suffix shared by the volume-name findings.
  const std::string reserved = " is reserved, repeated or no DNS label";
  expect_workloads({
      {"web",
       kBase + "[[spec.volumes]]\nname = \"tmp\"\nmountPath = \"/x\"\nemptyDir = {}\n"
               "[[spec.volumes]]\nname = \"tmp\"\nmountPath = \"/y\"\nemptyDir = { medium = \"\" }\n"
               "[[spec.volumes]]\nname = \"two\"\nmountPath = \"/\"\nconfigMap = \"A\"\n"
               "secret = \"B\"\n"
               "[[spec.volumes]]\nname = \"two\"\nmountPath = \"/var/lib/vectordata\"\n"
               "persistentVolumeClaim = \"claim\"\n",
       "workload.volume|spec.volumes|volume \"tmp\": emptyDir medium is Memory or left out\n"
       "workload.volume|spec.volumes|volume \"two\" names exactly one of configMap, secret, "
       "persistentVolumeClaim, emptyDir, projected\n"
       "workload.volume|spec.volumes|volume \"two\": the object is a DNS name\n"
       "workload.volume|spec.volumes|volume name \"tmp\"" + reserved + "\n"
       "workload.volume|spec.volumes|volume name \"tmp\"" + reserved + "\n"
       "workload.volume|spec.volumes|volume name \"two\"" + reserved},
  });
  // Protected directories are compared in their lexical form.
  for (const char* path : {"/var/lib/vector", "/var/lib/vector/data", "/data/../etc", "data", "",
                           "//etc/vector", "/etc/./vector", "/var/lib//vector/x", "/tmp/"})
    expect_workloads({{"web",
                       kBase + "[[spec.volumes]]\nname = \"v\"\nmountPath = \"" + path +
                           "\"\nsecret = \"s\"\n",
                       "workload.volume|spec.volumes|mountPath \"" + std::string(path) + "\"" +
                           outside}});
  // The body of the projected table, and the text after `volume "v": ` ("" for a good one).
  struct Content {
    const char* projected;
    const char* detail;
  };
  // Rows cover an empty source list, two kinds in one source, an item path with an empty part, a
  // field that is not metadata, and an empty downwardAPI item list. The last row passes: "./l",
  // the whole labels map and a nested "a/b" path are allowed.
  const Content contents[] = {
      {"sources = []", "projected has no sources"},
      {"sources = [{ configMap = { name = \"a\" }, secret = { name = \"b\" } }]",
       "a projected source names exactly one of configMap, secret, downwardAPI"},
      {"sources = [{ secret = { name = \"s\", items = [{ key = \"k\", path = \"a//b\" }] } }]",
       "projected \"s\": an object name, keys and relative paths without .."},
      {"sources = [{ downwardAPI = { items = [{ path = \"l\", fieldPath = \"spec.nodeName\" }] } }]",
       "projected downwardAPI: relative paths and metadata fields (name, namespace, uid, labels, "
       "annotations)"},
      {"sources = [{ downwardAPI = { items = [] } }]",
       "projected downwardAPI: relative paths and metadata fields (name, namespace, uid, labels, "
       "annotations)"},
      {"sources = [{ downwardAPI = { items = [{ path = \"./l\", fieldPath = \"metadata.labels\" "
       "}] } }, { configMap = { name = \"c\", items = [{ key = \"k\", path = \"a/b\" }] } }]",
       ""},
  };
  // Each row becomes the only volume, "v", mounted at "/p", which passes the mountPath rule.
  for (const Content& c : contents)
    expect_workloads({{"web",
                       kBase + "[[spec.volumes]]\nname = \"v\"\nmountPath = \"/p\"\nprojected = { " +
                           c.projected + " }\n",
                       *c.detail ? "workload.volume|spec.volumes|volume \"v\": " +
                                       std::string(c.detail)
                                 : ""}});
  // Only sizeLimit is reported here, though "Disk" is not Memory either.
  expect_workloads({{"web",
                     kBase + "[[spec.volumes]]\nname = \"v\"\nmountPath = \"/p\"\n"
                             "emptyDir = { sizeLimit = \"x1\", medium = \"Disk\" }\n",
                     "workload.volume|spec.volumes|volume \"v\": emptyDir sizeLimit is not a "
                     "quantity"}});
}

// A sign is allowed but the value must be non-negative, so "-0" passes and "-1" fails. An exponent
// may be followed by a suffix, as in "1E-3Ki". A point needs a digit on at least one side: ".5"
// and "5." pass, "." fails. "1e3.5" fails because a point after the exponent is refused.
TEST(WorkloadForms, Quantities) {
  for (const char* good : {"500m", "1.5Gi", "1e3", "2", "100m", "0", "-0", "+1", ".5", "5.", "1E-3Ki"})
    EXPECT_TRUE(is_quantity(good)) << good;
  for (const char* bad : {"-1", "1Pi", "Gi", "1 Gi", "", " 1", "1 ", "inf", "nan", "0x10", "1e",
                          "1e+", ".", "-", "1..2", "1.2.3", "--1", "1e3.5"})
    EXPECT_FALSE(is_quantity(bad)) << bad;
}

// Every number needs a unit after it: "30" and "1ms5" fail, as does "m1", which starts with a
// unit. "1.5s" fails because only whole digits are allowed, and "1d" fails because d is not a
// unit.
TEST(WorkloadForms, ScrapeDurations) {
  for (const char* good : {"30s", "1m30s", "500ms", "1h", "1h2m3s4ms"})
    EXPECT_TRUE(is_scrape_duration(good)) << good;
  for (const char* bad : {"30", "1d", "1.5s", "", "s", "1ms5", "m1"})
    EXPECT_FALSE(is_scrape_duration(bad)) << bad;
}

// ".." is refused only as a whole part, so "a..b" passes. A trailing slash leaves an empty last
// part, so "a/" fails like "a//b".
TEST(WorkloadForms, PathsAndDownwardFields) {
  for (const char* good : {"a", "a/b", "./a", "a/./b", "a..b"})
    EXPECT_TRUE(is_safe_relative_path(good)) << good;
  for (const char* bad : {"", "/a", "a//b", "a/", "..", "a/../b"})
    EXPECT_FALSE(is_safe_relative_path(bad)) << bad;

  // The expected verdict of each of the two predicates for one text.
  struct Field {
    const char* text;
    bool env;       // is_downward_api_field
    bool metadata;  // is_downward_api_metadata_field
  };
  // A quoted bracket selector of labels or annotations is accepted by both predicates. The bare
  // maps pass only the projected check, and node or IP fields pass only the env check. An empty
  // key, an unclosed quote and a quote inside the key fail both.
  const Field fields[] = {
      {"metadata.name", true, true},
      {"metadata.uid", true, true},
      {"spec.nodeName", true, false},
      {"status.podIPs", true, false},
      {"metadata.labels['app']", true, true},
      {"metadata.annotations['a.b/c']", true, true},
      {"metadata.labels", false, true},
      {"metadata.annotations", false, true},
      {"metadata.labels['']", false, false},
      {"metadata.labels[']", false, false},
      {"metadata.labels['a'b']", false, false},
      {"metadata.labels['a'", false, false},
      {"metadata.generation", false, false},
  };
  for (const Field& f : fields) {
    EXPECT_EQ(is_downward_api_field(f.text), f.env) << f.text;
    EXPECT_EQ(is_downward_api_metadata_field(f.text), f.metadata) << f.text;
  }
  // The prefix is lowercase and needs a resource after it, so "Limits.cpu", bare "cpu" and
  // "limits." all fail.
  EXPECT_TRUE(is_allowed_resource_key("requests.ephemeral-storage"));
  for (const char* bad : {"limits.gpu", "cpu", "limits.", "Limits.cpu"})
    EXPECT_FALSE(is_allowed_resource_key(bad)) << bad;
}

}  // namespace
}  // namespace qm::spec
