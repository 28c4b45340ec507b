/*
 * This table checks exact matches, directories with one or more trailing slashes, prefixes that
 * stop short of a "/", and root filters.
 */
#include "workcopy/working_copy.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

TEST(PathFilters, SelectedFilesAndFoldersBelow) {
  struct Case {
    std::string path;
    std::set<std::string> filters;
    bool expected;
  };
  // The filter "layers/" does not take in the path "layers" itself, because that path neither
  // equals the filter nor is longer than the stripped directory.
  const Case cases[] = {
      {"layers/web.toml", {}, true},
      {"layers/web.toml", {"layers/web.toml"}, true},
      {"layers/web.toml", {"layers"}, true},
      {"layers/web.toml", {"layers//"}, true},
      {"layers/web.toml", {"lay"}, false},
      {"layers-old/web.toml", {"layers"}, false},
      {"layers", {"layers/"}, false},
      {"layers/a/b.toml", {"routes", "layers/a"}, true},
      {"routes/r.toml", {"layers/web.toml"}, false},
      // The root (a "." at the top of the copy) takes in every file.
      {"routes/r.toml", {""}, true},
      {"routes/r.toml", {"/"}, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(path_matches_filters(c.path, c.filters), c.expected) << c.path;
}

}  // namespace
}  // namespace qm
