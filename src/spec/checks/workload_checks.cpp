// The rules of workloads: Kubernetes name syntax, ranges, names that must be
// unique, and what belongs to the agent or the connector (its ports, paths,
// environment variables and annotations).
#include "spec/checks/workload_checks.h"

#include <algorithm>
#include <array>
#include <set>
#include <string>

#include "base/text.h"
#include "base/unicode.h"
#include "core/selector.h"
#include "core/types.h"
#include "spec/checks/rule_helpers.h"
#include "spec/checks/rule_sets.h"
#include "spec/checks/value_checks.h"

namespace qm::spec {
namespace {

// The longest workload name check_header accepts; a generated route name is this name plus "-" and
// the port name.
constexpr size_t kMaxWorkloadName = 52;
// The upper bound on replicas; the finding's message states the same number, so the two change
// together.
constexpr uint32_t kMaxReplicas = 100;
// A port number check_port refuses and names in its message.
constexpr uint16_t kVectorApiPort = 8686;

constexpr std::array<std::string_view, 4> kReservedVolumes = {"tmp", "data", "identity",
                                                              "bootstrap"};
// Mount targets at or below these paths are refused after lexical_path; protected_mounts_text
// lists them in this order for the message.
constexpr std::array<std::string_view, 4> kProtectedMounts = {"/etc/vector", "/var/lib/vector",
                                                              "/var/run/secrets", "/tmp"};
constexpr std::array<std::string_view, 3> kReservedEnvPrefixes = {"VECTOR_", "QUILLMESH_", "LD_"};
constexpr std::array<std::string_view, 3> kResourceNames = {"cpu", "memory", "ephemeral-storage"};
// The accepted trailing letter runs of a quantity; the empty entry lets a bare number such as "2"
// pass.
constexpr std::array<std::string_view, 10> kQuantitySuffixes = {"",  "m", "k",  "M",  "G",
                                                                "T", "Ki", "Mi", "Gi", "Ti"};

template <size_t N>
bool is_one_of(const std::array<std::string_view, N>& list, std::string_view text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Lower-case letters, digits and inner "-", 1 to `max` bytes.
bool is_dns_label_of(std::string_view text, size_t max) {
  // Only lower-case letters pass, so "Web" fails; "web-1" passes, while "-web" and "web-" do not.
  if (text.empty() || text.size() > max || text.front() == '-' || text.back() == '-') return false;
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || is_digit(c) || c == '-'; });
}

bool is_dns_name(std::string_view text) {
  // 253 bytes bound the whole name, and each dot-separated label is then checked, so "a..b", ".a"
  // and "a." fail on their empty label.
  if (text.size() > 253) return false;
  while (true) {
    const size_t dot = text.find('.');
    if (!is_dns_label_of(text.substr(0, dot), 63)) return false;
    if (dot == std::string_view::npos) return true;
    text.remove_prefix(dot + 1);
  }
}

// A key inside a config map or secret.
bool is_object_key(std::string_view text) {
  // "." and ".." are refused by name because they consist only of allowed characters.
  if (text.empty() || text.size() > 253 || text == "." || text == "..") return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return is_letter(c) || is_digit(c) || c == '-' || c == '.' || c == '_';
  });
}

bool is_env_identifier(std::string_view text) {
  if (text.empty() || is_digit(text.front())) return false;
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return is_letter(c) || is_digit(c) || c == '_'; });
}

// Optional sign, digits with an optional point, optional exponent; the
// value is not negative (a negative zero is zero).
bool is_non_negative_decimal(std::string_view text) {
  size_t i = 0;
  // negative records a leading minus so that only a non-zero value is refused at the end: "-0.0"
  // passes and "-1" fails.
  const bool negative = i < text.size() && text[i] == '-';
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  bool digits = false, nonzero = false;
  auto read_digits = [&] {
    for (; i < text.size() && is_digit(text[i]); ++i) {
      digits = true;
      nonzero = nonzero || text[i] != '0';
    }
  };
  // Digits may sit on either side of the point, so "5.", ".5" and "5" pass, while a lone "." has
  // no digits and fails.
  read_digits();
  if (i < text.size() && text[i] == '.') {
    ++i;
    read_digits();
  }
  if (!digits) return false;
  // An exponent needs at least one digit, so "1e" and "1e+" fail, and the text must end right
  // after it.
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    const size_t start = i;
    while (i < text.size() && is_digit(text[i])) ++i;
    if (i == start) return false;
  }
  return i == text.size() && !(negative && nonzero);
}

// Lexically: runs of "/" as one, "." parts dropped. A mount path written
// //etc/vector or /etc/./vector lands where /etc/vector does.
std::string lexical_path(std::string_view path) {
  // For "//etc/./vector" the empty and "." parts are skipped and "/etc/vector" is built. ".." is
  // kept as written, which is why is_mount_path_allowed refuses it first. Empty input, or input of
  // only slashes, gives "/".
  std::string out;
  while (!path.empty()) {
    const size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    if (!part.empty() && part != ".") out += "/" + std::string(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out.empty() ? "/" : out;
}

bool is_mount_path_allowed(std::string_view path) {
  if (path.empty() || path.front() != '/' || path.find("..") != std::string_view::npos)
    return false;
  const std::string lexical = lexical_path(path);
  return std::none_of(kProtectedMounts.begin(), kProtectedMounts.end(), [&](std::string_view dir) {
    // A mount counts as protected when it equals a directory or continues with "/" after it, so
    // "/tmp/x" is refused and "/tmpx" allowed. The index is in range because a text that starts
    // with dir and differs from it is longer.
    return lexical == dir || (lexical.starts_with(dir) && lexical[dir.size()] == '/');
  });
}

std::string protected_mounts_text() {
  std::string out;
  for (std::string_view dir : kProtectedMounts) out += (out.empty() ? "" : ", ") + std::string(dir);
  return out;
}

// The first fault of an env item's source (rule L3), or none.
std::optional<std::string> env_source_fault(const WorkloadEnv& env) {
  // The checks run in order and the first fault is the one returned; each fragment is read after
  // "env <name>: " in check_env.
  if (!env.value && !env.value_from) return "names value or valueFrom";
  if (env.value && env.value_from) return "names value or valueFrom, not both";
  if (!env.value_from) return std::nullopt;
  const WorkloadEnvSource& from = *env.value_from;
  // Summing has_value() counts the refs that are set, so setting none or two both fail here.
  if (from.config_map_key_ref.has_value() + from.secret_key_ref.has_value() +
          from.field_ref.has_value() + from.resource_field_ref.has_value() !=
      1)
    return "valueFrom names exactly one of configMapKeyRef, secretKeyRef, fieldRef, "
           "resourceFieldRef";
  // One loop serves both key refs, since at most one can be set by now.
  for (const auto* ref : {&from.config_map_key_ref, &from.secret_key_ref})
    if (*ref && (!is_dns_name((*ref)->name) || !is_object_key((*ref)->key)))
      return quoted((*ref)->name) + "/" + quoted((*ref)->key) + " is not an object name and key";
  if (from.field_ref && !is_downward_api_field(from.field_ref->field_path))
    return "fieldRef " + quoted(from.field_ref->field_path) +
           " is not a pod field of the downward API";
  // The resource must be limits.* or requests.* of a known resource; a divisor is optional but,
  // when given, must be a quantity.
  if (const auto& resource = from.resource_field_ref;
      resource && (!is_allowed_resource_key(resource->resource) ||
                   (resource->divisor && !is_quantity(*resource->divisor))))
    return "resourceFieldRef " + quoted(resource->resource) +
           ": limits or requests of cpu, memory, ephemeral-storage, a quantity as divisor";
  return std::nullopt;
}

bool is_projected_object_good(const WorkloadProjectedObject& object) {
  // An object with no items passes; each item's path must be relative and free of ".." parts.
  return is_dns_name(object.name) &&
         std::all_of(object.items.begin(), object.items.end(), [](const WorkloadKeyPath& item) {
           return is_object_key(item.key) && is_safe_relative_path(item.path);
         });
}

// The first fault of a volume's emptyDir or projected sources (rule P3).
std::optional<std::string> volume_content_fault(const WorkloadVolume& volume) {
  // emptyDir and projected are both checked even when the volume names several sources;
  // check_volume reports that count separately.
  if (const auto& dir = volume.empty_dir) {
    if (dir->size_limit && !is_quantity(*dir->size_limit))
      return "emptyDir sizeLimit is not a quantity";
    if (dir->medium && *dir->medium != "Memory") return "emptyDir medium is Memory or left out";
  }
  if (!volume.projected) return std::nullopt;
  // A projected volume needs at least one source, and each source names exactly one kind.
  if (volume.projected->sources.empty()) return "projected has no sources";
  for (const WorkloadProjection& source : volume.projected->sources) {
    if (source.config_map.has_value() + source.secret.has_value() +
            source.downward_api.has_value() !=
        1)
      return "a projected source names exactly one of configMap, secret, downwardAPI";
    for (const auto* object : {&source.config_map, &source.secret})
      if (*object && !is_projected_object_good(**object))
        return "projected " + quoted((*object)->name) +
               ": an object name, keys and relative paths without ..";
    if (const auto& api = source.downward_api;
        api && (api->items.empty() ||
                !std::all_of(api->items.begin(), api->items.end(), [](const WorkloadFieldPath& i) {
                  return is_safe_relative_path(i.path) &&
                         is_downward_api_metadata_field(i.field_path);
                })))
      return "projected downwardAPI: relative paths and metadata fields (name, namespace, uid, "
             "labels, annotations)";
  }
  return std::nullopt;
}

// The names one call collects; a name that fails its own rule is left out.
struct WorkingSets {
  // check_pod_monitor looks ports up here, so a monitor naming a malformed port is reported as not
  // one of the ports; std::less<> lets lookups take a string_view.
  std::set<std::string, std::less<>> ports, routes, env, volumes;
};

// Checks one workload and reports each fault to out_. It holds references to the workload and the
// output, so it must not outlive them. sets_ fills as run proceeds, so each instance is run once.
class WorkloadRules {
 public:
  WorkloadRules(std::string_view file, std::string_view name, const Workload& workload,
                Diagnostics& out)
      : file_(file), name_(name), w_(workload), out_(out) {}

  void run() {
    // Ports are checked before the pod monitor, which needs the full port set; findings come out
    // in the order of these calls.
    check_header();
    check_labels();
    for (const WorkloadPort& port : w_.ports) check_port(port);
    // A spread fails on a bad topology key, a maxSkew outside 1 to 10, or an unknown
    // whenUnsatisfiable; leaving that field out is allowed.
    for (const WorkloadSpread& spread : w_.topology_spread)
      if (!check_label_key(spread.topology_key).ok() || spread.max_skew < 1 ||
          spread.max_skew > 10 ||
          (spread.when_unsatisfiable && *spread.when_unsatisfiable != "ScheduleAnyway" &&
           *spread.when_unsatisfiable != "DoNotSchedule"))
        add("workload.topology_spread",
            "topologySpread " + quoted(spread.topology_key) +
                ": a label key, maxSkew 1 to 10, whenUnsatisfiable ScheduleAnyway or DoNotSchedule",
            "spec.topologySpread");
    for (const WorkloadEnv& env : w_.env) check_env(env);
    check_pod_monitor();
    check_storage();
    for (const WorkloadVolume& volume : w_.volumes) check_volume(volume);
    // operator and effect are each optional, and only values that are set are checked.
    for (const Toleration& t : w_.tolerations)
      if ((t.operator_ && *t.operator_ != "Equal" && *t.operator_ != "Exists") ||
          (t.effect && *t.effect != "NoSchedule" && *t.effect != "PreferNoSchedule" &&
           *t.effect != "NoExecute"))
        add("workload.toleration",
            "a toleration's operator is Equal or Exists, its effect NoSchedule, PreferNoSchedule "
            "or NoExecute",
            "spec.tolerations");
    if (w_.priority_class_name && !is_dns_name(*w_.priority_class_name))
      add("workload.priority_class", "priorityClassName is a DNS name", "spec.priorityClassName");
  }

 private:
  void add(std::string_view code, std::string message, std::string_view path) {
    // Every finding of this class carries the same file; path names the spec field at fault.
    report(out_, file_, code, std::move(message), path);
  }

  void check_header() {
    if (!is_dns_label_of(name_, kMaxWorkloadName))
      add("workload.name", "a Workload's name is a DNS label of at most 52 characters",
          "metadata.name");
    const size_t slash = w_.connector.find('/');
    // The connector is split at its first slash. For "prod.eu/agents", "prod.eu" must be a DNS
    // name and "agents" a label of up to 63 bytes, so a second slash fails the namespace part and
    // a missing slash fails outright.
    if (slash == std::string::npos || !is_dns_name(w_.connector.substr(0, slash)) ||
        !is_dns_label_of(std::string_view(w_.connector).substr(slash + 1), 63))
      add("workload.connector", "connector " + quoted(w_.connector) + " is not <cluster>/<namespace>",
          "spec.connector");
    if (w_.agent_kind != AgentKind::Vector)
      add("workload.agent_kind", "Workloads run Vector", "spec.agentKind");
    // parse_vector_version trims white space, so has_white_space is needed to refuse " 0.39" as
    // written.
    if (!parse_vector_version(w_.version) || has_white_space(w_.version))
      add("workload.version", "version " + quoted(w_.version) + " is not a Vector version",
          "spec.version");
    // An image, when given, must be non-empty and hold no space, ':' or '@', which leaves no room
    // for a tag or digest.
    if (w_.image && (w_.image->empty() || w_.image->find_first_of(" :@") != std::string::npos))
      add("workload.image", "image is a repository without tag or digest", "spec.image");
    if (w_.replicas > kMaxReplicas) add("workload.replicas", "replicas is at most 100", "spec.replicas");
  }

  void check_labels() {
    // k8s.* keys get their own finding in this first pass and can get an invalid-label finding in
    // the second.
    for (const auto& [key, value] : w_.labels)
      if (key.starts_with("k8s."))
        add("workload.labels", "label " + quoted(key) + ": k8s.* labels come from the connector",
            "spec.labels");
    for (const auto& [key, value] : w_.labels)
      if (!check_label_key(key).ok() || !is_printable_text(value))
        add("workload.labels", "invalid label " + quoted(key), "spec.labels");
    for (const auto& [key, value] : w_.pod_annotations) {
      // A key that fails the form gets one finding; only well-formed keys are then checked against
      // the reserved list.
      if (!check_label_key(key).ok())
        add("workload.pod_annotations",
            "annotation " + quoted(key) + " is not a key like example.com/name",
            "spec.podAnnotations");
      else if (is_reserved_annotation_key(key))
        add("workload.pod_annotations",
            "annotation " + quoted(key) +
                " is the connector's or changes the pods' security profile",
            "spec.podAnnotations");
    }
  }

  void check_port(const WorkloadPort& port) {
    // insert only runs for a valid name, so the second of two equal names is the one reported.
    if (!is_dns_label_of(port.name, 15) || !sets_.ports.insert(port.name).second)
      add("workload.port",
          "port name " + quoted(port.name) + " must be a unique DNS label of at most 15 characters",
          "spec.ports");
    if (port.port == 0 || port.port == kVectorApiPort)
      add("workload.port",
          "port " + std::to_string(port.port) + " is not available (8686 is the Vector API's)",
          "spec.ports");
    // A protocol is optional; UDP is allowed only on a port without routes, and any other value is
    // refused.
    if (port.protocol && *port.protocol != "TCP" &&
        !(*port.protocol == "UDP" && port.routes.empty()))
      add("workload.port", "protocol " + quoted(*port.protocol) + ": TCP, or UDP without routes",
          "spec.ports");
    for (const WorkloadRoute& route : port.routes) {
      const bool generated = !route.name;
      // A route without a name takes "<workload>-<port>", so workload "web" and port "http" give
      // "web-http".
      const std::string name = generated ? std::string(name_) + "-" + port.name : *route.name;
      // A generated name built on a workload name that rule A refused is
      // only checked for repeats: its form was reported once already.
      const bool form_ok = is_dns_label_of(name, 63) ||
                           (generated && !is_dns_label_of(name_, kMaxWorkloadName));
      // sets_.routes spans every port, so route names must be unique across the whole workload.
      if (!form_ok || !sets_.routes.insert(name).second)
        add("workload.route",
            "route name " + quoted(name) + " must be a unique DNS label of at most 63 characters",
            "spec.ports");
      if (route.host && !is_dns_name(*route.host))
        add("workload.route", "route host " + quoted(*route.host) + " is not a DNS name",
            "spec.ports");
    }
  }

  void check_env(const WorkloadEnv& env) {
    // Reserved prefixes are judged only for a valid first occurrence, while the source is checked
    // in every case.
    if (!is_env_identifier(env.name) || !sets_.env.insert(env.name).second)
      add("workload.env", "env name " + quoted(env.name) + " must be a unique identifier",
          "spec.env");
    else if (std::any_of(kReservedEnvPrefixes.begin(), kReservedEnvPrefixes.end(),
                         [&](std::string_view p) { return env.name.starts_with(p); }))
      add("workload.env",
          "env name " + quoted(env.name) + ": VECTOR_*, QUILLMESH_* and LD_* are reserved",
          "spec.env");
    if (auto fault = env_source_fault(env))
      add("workload.env", "env " + quoted(env.name) + ": " + *fault, "spec.env");
  }

  void check_pod_monitor() {
    if (!w_.pod_monitor) return;
    const WorkloadPodMonitor& monitor = *w_.pod_monitor;
    if (!sets_.ports.contains(monitor.port))
      add("workload.pod_monitor",
          "podMonitor port " + quoted(monitor.port) + " is not one of the Workload's ports",
          "spec.podMonitor.port");
    // When given, the path must be non-empty, start with '/' and hold no white space.
    if (monitor.path &&
        (monitor.path->empty() || monitor.path->front() != '/' || has_white_space(*monitor.path)))
      add("workload.pod_monitor", "podMonitor path is an absolute URL path",
          "spec.podMonitor.path");
    // Each duration key is paired with its field, so one loop can name it in both the message and
    // the path.
    const std::pair<std::string_view, const std::optional<std::string>*> durations[] = {
        {"interval", &monitor.interval}, {"scrapeTimeout", &monitor.scrape_timeout}};
    for (const auto& [key, value] : durations)
      if (*value && !is_scrape_duration(**value))
        add("workload.pod_monitor",
            "podMonitor " + std::string(key) + " " + quoted(**value) +
                " is not a duration like 30s or 1m",
            "spec.podMonitor." + std::string(key));
  }

  void check_storage() {
    // requests and limits are judged alike: every key must be a known resource name and every
    // value a quantity.
    if (w_.resources)
      for (const TextTable* table : {&w_.resources->requests, &w_.resources->limits})
        for (const auto& [key, value] : *table)
          if (!is_one_of(kResourceNames, key) || !is_quantity(value))
            add("workload.resources",
                key + " = " + quoted(value) + ": cpu, memory or ephemeral-storage with a quantity",
                "spec.resources");
    if (!w_.persistence) return;
    if (!is_quantity(w_.persistence->size))
      add("workload.persistence", "size " + quoted(w_.persistence->size) + " is not a quantity",
          "spec.persistence.size");
    if (w_.persistence->storage_class && !is_dns_name(*w_.persistence->storage_class))
      add("workload.persistence", "storageClass is a DNS name", "spec.persistence.storageClass");
  }

  void check_volume(const WorkloadVolume& volume) {
    const std::string shown = quoted(volume.name);
    // The checks are label form, then reserved name, then uniqueness; insert only runs when the
    // first two pass.
    if (!is_dns_label_of(volume.name, 63) || is_one_of(kReservedVolumes, volume.name) ||
        !sets_.volumes.insert(volume.name).second)
      add("workload.volume", "volume name " + shown + " is reserved, repeated or no DNS label",
          "spec.volumes");
    // Exactly one source kind must be set; volume_content_fault still runs, so a volume can get
    // both findings.
    if (volume.config_map.has_value() + volume.secret.has_value() +
            volume.persistent_volume_claim.has_value() + volume.empty_dir.has_value() +
            volume.projected.has_value() !=
        1)
      add("workload.volume",
          "volume " + shown +
              " names exactly one of configMap, secret, persistentVolumeClaim, emptyDir, projected",
          "spec.volumes");
    if (auto fault = volume_content_fault(volume))
      add("workload.volume", "volume " + shown + ": " + *fault, "spec.volumes");
    // The break keeps this to at most one object-name finding per volume.
    for (const auto* object : {&volume.config_map, &volume.secret, &volume.persistent_volume_claim})
      if (*object && !is_dns_name(**object)) {
        add("workload.volume", "volume " + shown + ": the object is a DNS name", "spec.volumes");
        break;
      }
    if (!is_mount_path_allowed(volume.mount_path))
      add("workload.volume",
          "mountPath " + quoted(volume.mount_path) + " must be absolute and outside " +
              protected_mounts_text(),
          "spec.volumes");
  }

  // file_ and name_ are views, so the caller's strings must outlive run.
  std::string_view file_;
  std::string_view name_;
  const Workload& w_;
  Diagnostics& out_;
  WorkingSets sets_;
};

}  // namespace

bool is_allowed_resource_key(std::string_view key) {
  // Only "limits." or "requests." followed by exactly a resource name passes: "limits.cpu" does,
  // "limits" and "limits.gpu" do not.
  for (std::string_view group : {"limits.", "requests."})
    if (key.starts_with(group)) return is_one_of(kResourceNames, key.substr(group.size()));
  return false;
}

bool is_reserved_annotation_key(std::string_view key) {
  // The prefixes cover whole annotation families; the last key is matched exactly.
  return key.starts_with("quillmesh.io/") ||
         key.starts_with("container.apparmor.security.beta.kubernetes.io/") ||
         key.starts_with("seccomp.security.alpha.kubernetes.io/") ||
         key.starts_with("container.seccomp.security.alpha.kubernetes.io/") ||
         key == "openshift.io/required-scc";
}

bool is_safe_relative_path(std::string_view text) {
  // Each slash-separated part must be non-empty and not "..", so "a/b" passes and "a//b", "a/" and
  // "../a" fail, while "." and "..a" pass.
  if (text.empty() || text.front() == '/') return false;
  while (true) {
    const size_t slash = text.find('/');
    const std::string_view part = text.substr(0, slash);
    if (part.empty() || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    text.remove_prefix(slash + 1);
  }
}

bool is_downward_api_field(std::string_view text) {
  static constexpr std::array<std::string_view, 9> kFields = {
      "metadata.name",  "metadata.namespace", "metadata.uid", "spec.nodeName",
      "spec.serviceAccountName", "status.hostIP", "status.hostIPs", "status.podIP",
      "status.podIPs"};
  // Besides the fixed list, metadata.labels['key'] and metadata.annotations['key'] pass when the
  // key is non-empty and has no quote; "metadata.labels['app']" gives the key "app".
  if (is_one_of(kFields, text)) return true;
  for (std::string_view open : {"metadata.labels['", "metadata.annotations['"}) {
    // The key sits between the opening and "']", which must not overlap.
    if (text.size() < open.size() + 2 || !text.starts_with(open) || !text.ends_with("']")) continue;
    const std::string_view key = text.substr(open.size(), text.size() - open.size() - 2);
    if (!key.empty() && key.find('\'') == std::string_view::npos) return true;
  }
  return false;
}

bool is_downward_api_metadata_field(std::string_view text) {
  // Bare metadata.labels and metadata.annotations pass here although is_downward_api_field refuses
  // them, while spec.* and status.* fields are left out.
  return text == "metadata.labels" || text == "metadata.annotations" ||
         (text.starts_with("metadata.") && is_downward_api_field(text));
}

bool is_quantity(std::string_view text) {
  size_t number_end = text.size();
  while (number_end > 0 && is_letter(text[number_end - 1])) --number_end;
  return is_one_of(kQuantitySuffixes, text.substr(number_end)) &&
         is_non_negative_decimal(text.substr(0, number_end));
}

bool is_scrape_duration(std::string_view text) {
  // The text is groups of digits, each followed by h, m, s or ms: "1m30s" passes, "30" fails for
  // lack of a unit, and "1.5s" fails at the point.
  if (text.empty()) return false;
  size_t i = 0;
  while (i < text.size()) {
    const size_t start = i;
    while (i < text.size() && is_digit(text[i])) ++i;
    if (i == start || i == text.size()) return false;
    // "ms" is tried before "m", so "500ms" is read as one unit.
    if (text.substr(i, 2) == "ms")
      i += 2;
    else if (text[i] == 'h' || text[i] == 'm' || text[i] == 's')
      ++i;
    else
      return false;
  }
  return true;
}

void validate_workload(std::string_view file, std::string_view name, const Workload& workload,
                       Diagnostics& out) {
  // A fresh WorkloadRules per call keeps the name sets of one workload out of the next.
  WorkloadRules(file, name, workload, out).run();
}

}  // namespace qm::spec
