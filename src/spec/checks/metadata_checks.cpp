/*
 * Checks a spec object's metadata against four rules: the name must suit its kind, the owner must
 * be a DNS label, the file path must start with the kind's directory, and each label's key and
 * value must be well formed. Every rule runs whatever the earlier ones found, so one object can
 * produce several diagnostics, all appended to out. The directory finding carries no field path;
 * the others point at the metadata field they judge.
 */
#include <string>

#include "base/text.h"
#include "core/selector.h"
#include "core/types.h"
#include "spec/checks/rule_sets.h"

namespace qm::spec {

void check_metadata(std::string_view file, const SpecObject& object, Diagnostics& out) {
  const Metadata& meta = object.metadata;
  // Display form of the kind, used only to build the messages below.
  std::string kind(spec_kind_display(object.kind));

  if (!is_valid_name(object.kind, meta.name))
    push_diagnostic(out, with_path(make_diagnostic_fmt("spec.invalid_name",
                                                       "invalid " + kind + " name " +
                                                           quoted(meta.name),
                                                       file),
                                   "metadata.name"));

  if (!is_dns_label(meta.owner))
    push_diagnostic(out, with_path(make_diagnostic_fmt("spec.invalid_owner",
                                                       "owner " + quoted(meta.owner) +
                                                           " is not a team slug",
                                                       file),
                                   "metadata.owner"));

  std::string_view directory = spec_kind_directory(object.kind);
  // Plain prefix comparison on the file path exactly as passed in. The finding describes where the
  // file lives, not a field, so it gets no path.
  if (!file.starts_with(directory))
    push_diagnostic(out, make_diagnostic_fmt("spec.wrong_directory",
                                             "a " + kind + " must live under " +
                                                 std::string(directory),
                                             file));

  // One finding per failing label, named by its key only, whether the key or the value failed.
  // Every such finding shares the path metadata.labels.
  for (const auto& [key, value] : meta.labels)
    if (!check_label_key(key) || !is_printable_text(value))
      push_diagnostic(out, with_path(make_diagnostic_fmt("spec.invalid_label",
                                                         "invalid label " + quoted(key), file),
                                     "metadata.labels"));
}

}  // namespace qm::spec
