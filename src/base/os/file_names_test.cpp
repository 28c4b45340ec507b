#include "base/os/file_names.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

// The names Windows cannot store as spelt, and why; the same answer on
// every system.
TEST(PathText, NamesWindowsCannotStore) {
  const struct {
    const char* name;
    const char* problem;  // empty when there is none
  } cases[] = {
      {"layers.", "\"layers.\" ends in a dot"},
      {"layers ", "\"layers \" ends in a space"},
      {"nul.toml", "\"nul.toml\" names the device NUL"},
      {"Aux", "\"Aux\" names the device AUX"},
      {"CON", "\"CON\" names the device CON"},
      {"com1.tar.toml", "\"com1.tar.toml\" names the device COM1"},
      {"lpt9 .toml", "\"lpt9 .toml\" names the device LPT9"},
      {"prn", "\"prn\" names the device PRN"},
      {"CONIN$", "\"CONIN$\" names the device CONIN$"},
      {"conin$.toml", "\"conin$.toml\" names the device CONIN$"},
      {"ConOut$.tar.toml", "\"ConOut$.tar.toml\" names the device CONOUT$"},
      {"com\xc2\xb9.toml", "\"com\xc2\xb9.toml\" names the device COM\xc2\xb9"},
      {"COM\xc2\xb2", "\"COM\xc2\xb2\" names the device COM\xc2\xb2"},
      {"Lpt\xc2\xb3.toml", "\"Lpt\xc2\xb3.toml\" names the device LPT\xc2\xb3"},
      {"a:b.toml", "\"a:b.toml\" holds ':'"},
      {"a*b.toml", "\"a*b.toml\" holds '*'"},
      {"why?.toml", "\"why?.toml\" holds '?'"},
      {"a|b", "\"a|b\" holds '|'"},
      {"<a>", "\"<a>\" holds '<'"},
      {"say\"hi\"", "\"say\\\"hi\\\"\" holds '\"'"},
      {"tab\there", "\"tab\\there\" holds a control character"},
      {"com0.toml", ""},
      {"com10.toml", ""},
      {"com\xe2\x81\xb4.toml", ""},  // a superscript four is no port
      {"lpt\xc2\xb9\xc2\xb9", ""},
      {"conin.toml", ""},
      {"conout$x.toml", ""},
      {"console.toml", ""},
      {"nul-a.toml", ""},
      {"a.toml", ""},
      {"layers", ""},
      {".hidden", ""},
      {"caf\xc3\xa9.toml", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(windows_name_problem(c.name).value_or(""), c.problem) << c.name;
}

// A short name reaches the entry it was made for; which names one may
// stand for, whatever the number or hash the system put after the "~".
TEST(PathText, ShortNamesAndTheNamesTheyMayStandFor) {
  const struct {
    const char* short_name;
    const char* name;
    bool may;
  } cases[] = {
      {"LAYE~DNC", "layers-long-name", true},
      {"layers~1", "Layers-Long-Name", true},
      {"LAYERS~1.D", "layers-long.d", true},
      {"LAYERS~1.D", "layers.d", false},
      {"A~1.TOM", "a.toml", true},
      {"A~1.TOM", "b.toml", false},
      {"A~1", "a.toml", false},
      {"A~1.TOM", "a-folder", false},
      {"LAYE~DNC", "layers", false},         // an 8.3 name has no other
      {"LAYE~DNC", "other-long-name", false},
      {"LAYERS", "layers-long-name", false},  // no "~"
      {"~1", "layers-long-name", false},
      {"LAYERS~", "layers-long-name", false},
      {"LAYERS-LONG~1", "layers-long-name", false},  // not an 8.3 name
      {"CAFE~1", "caf\xc3\xa9 au lait", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(may_be_short_name_of(c.short_name, c.name), c.may) << c.short_name << " " << c.name;
}

}  // namespace
}  // namespace qm
