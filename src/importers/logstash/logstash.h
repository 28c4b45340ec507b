// A Logstash pipeline (one file, or a directory whose files make one
// pipeline) as Logstash layers, one per file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "importers/common/listing.h"
#include "importers/logstash/lscl.h"
#include "spec/import/imported_layers.h"
#include "spec/import/imported_names.h"

namespace qm::importers {

// Ids and filter numbers run on across the files of one import.
struct LogstashIdRegistry {
  spec::SuffixedNames ids{"-"};
  uint64_t filter_count = 0;
};

struct WhenTerm {
  bool negated = false;
  std::string text;
};

// One term as written, or every term as "(text)" / "!(text)" joined by
// " and ".
std::string join_when_terms(const std::vector<WhenTerm>& terms);

// A file that parses or fails the checks gives a spec::ParseError error
// "{file name}: {message} at line L, column C".
Result<spec::ImportedFile> convert_logstash_plugins(LogstashIdRegistry& registry,
                                                    const std::string& file_name,
                                                    std::string_view text,
                                                    const spec::ImportOptions& options,
                                                    bool escapes);

// `escapes`: strings are read with config.support_escapes. Each layer is
// named after its file's name: a single file's the last component of its
// path, a directory's files their names there.
Result<std::vector<spec::ImportedFile>> import_logstash_pipeline(const InputPath& input,
                                                                 const spec::ImportOptions& options,
                                                                 bool escapes);

}  // namespace qm::importers
