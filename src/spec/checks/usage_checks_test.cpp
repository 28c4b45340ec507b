// Usage rules through the loader.
#include <gtest/gtest.h>

#include "spec/checks/rule_test_util.h"

namespace qm::spec {
namespace {

using rule_test::expect_cases;

// Builds a usage spec from an interval and a port, with `more` appended as extra TOML lines.
std::string usage(std::string_view interval, int port, std::string_view more = "") {
  return "selector = {}\ninterval = \"" + std::string(interval) + "\"\nport = " +
         std::to_string(port) + "\n" + std::string(more);
}

// A valid baseline, 1h on port 9100, that the product and web cases extend.
const std::string kBase = usage("1h", 9100);

// Boundaries: 90m, 3600.5s and port 1024 pass, while 59m, 3599.5s, 1023 and 0 fail. The unmapped
// value is matched exactly, so case and a leading blank both count.
TEST(UsageRules, IntervalPortAndUnmapped) {
  const std::string too_short =
      "usage.interval|spec.interval|interval is at least 1h: the source reports whole hours";
  expect_cases("Usage", {
      {"usage/a.toml", usage("90m", 1024, "apps = { unmapped = \"bucket\" }\n"), ""},
      {"usage/a.toml", usage("3600.5s", 9100, "apps = { unmapped = \"drop\" }\n"), ""},
      {"usage/a.toml", usage("59m", 9100), too_short},
      {"usage/a.toml", usage("3599.5s", 9100), too_short},
      {"usage/a.toml", usage("1 hour", 9100),
       "spec.invalid_duration|spec.interval|invalid duration \"1 hour\""},
      {"usage/a.toml", usage("1h", 1023), "usage.port|spec.port|port is above 1023"},
      {"usage/a.toml", usage("1h", 0), "usage.port|spec.port|port is above 1023"},
      {"usage/a.toml", usage("1h", 9100, "apps = { unmapped = \"Drop\" }\n"),
       "usage.unmapped|spec.apps.unmapped|unmapped is drop or bucket, not \"Drop\""},
      {"usage/a.toml", usage("1h", 9100, "apps = { unmapped = \" drop\" }\n"),
       "usage.unmapped|spec.apps.unmapped|unmapped is drop or bucket, not \" drop\""},
  });
}

// With three "office" products the first is kept and the second and third are each reported as
// repeats. The "other" case shows a name reported both as reserved and as a repeat, next to an
// empty match list and a bad glob at match.1.
TEST(UsageRules, Products) {
  expect_cases("Usage", {
      {"usage/a.toml",
       kBase + "products = [{ name = \"office\", match = [\"winword*\"] }, { name = \"office\", "
               "match = [\"x\"] }, { name = \"office\", match = [\"y\"] }]\n",
       "usage.product_name|spec.products.1.name|product \"office\" is named twice\n"
       "usage.product_name|spec.products.2.name|product \"office\" is named twice"},
      // A malformed name is never entered, so it is never a repeat.
      {"usage/a.toml",
       kBase + "products = [{ name = \"Office\", match = [\"x\"] }, { name = \"Office\", "
               "match = [\"x\"] }, { name = \"\", match = [\"x\"] }]\n",
       "usage.product_name|spec.products.2.name|product name \"\" must match [a-z0-9_-]+\n"
       "usage.product_name|spec.products.0.name|product name \"Office\" must match [a-z0-9_-]+\n"
       "usage.product_name|spec.products.1.name|product name \"Office\" must match [a-z0-9_-]+"},
      {"usage/a.toml",
       kBase + "products = [{ name = \"other\", match = [] }, { name = \"other\", "
               "match = [\"ok*\", \"[a\"] }]\n",
       "usage.product_name|spec.products.0.name|\"other\" is the name unmatched apps are "
       "reported under\n"
       "usage.product_name|spec.products.1.name|\"other\" is the name unmatched apps are "
       "reported under\n"
       "usage.product_match|spec.products.0.match|a product needs at least one match pattern\n"
       "usage.product_match|spec.products.1.match.1|pattern \"[a\": unterminated [\n"
       "usage.product_name|spec.products.1.name|product \"other\" is named twice"},
  });
}

TEST(UsageRules, WebDomains) {
  // A finding template whose "{}" is replaced by a domain index.
  const std::string everything = "usage.web_domains|spec.web.domains.{}|a domain allowlist "
                                 "cannot be \"*\"";
  // Returns the everything-finding for index j, by putting j in place of "{}".
  auto at = [&](int j) {
    std::string line = everything;
    line.replace(line.find("{}"), 2, std::to_string(j));
    return line;
  };
  // The eight-entry case shows that stars, dots, blanks and a tab all count as every domain,
  // including the repeated "*.". The last case shows a bad glob and a bad idle threshold reported
  // together, while "a.com" passes.
  expect_cases("Usage", {
      {"usage/a.toml", kBase + "web = { domains = [\"example.com\", \"*.shop.example\"], "
                               "idleThreshold = \"5m\" }\n",
       ""},
      {"usage/a.toml", kBase + "web = { domains = [] }\n",
       "usage.web_domains|spec.web.domains|web.domains lists the domains to count; without one, "
       "remove web"},
      // Each repeat is reported against the domain before it.
      {"usage/a.toml",
       kBase + "web = { domains = [\"Example.com\", \"*.example.COM\", \" *.*.EXAMPLE.com\"] }\n",
       "usage.web_domains|spec.web.domains.2|\" *.*.EXAMPLE.com\" and \"*.example.COM\" would "
       "both be reported as \"example.com\"\n"
       "usage.web_domains|spec.web.domains.1|\"*.example.COM\" and \"Example.com\" would both be "
       "reported as \"example.com\""},
      // Whatever reads as "every domain" is refused, and stays out of the map.
      {"usage/a.toml",
       kBase + "web = { domains = [\"*\", \"\", \"**\", \" *\", \"*.*\", \"*.\", \"*.\", "
               "\"\\t*.\"] }\n",
       at(0) + "\n" + at(1) + "\n" + at(2) + "\n" + at(3) + "\n" + at(4) + "\n" + at(5) + "\n" +
           at(6) + "\n" + at(7)},
      {"usage/a.toml",
       kBase + "web = { domains = [\"[a\", \"a.com\"], idleThreshold = \"5 min\" }\n",
       "usage.web_domains|spec.web.domains.0|domain \"[a\": unterminated [\n"
       "spec.invalid_duration|spec.web.idleThreshold|invalid idleThreshold \"5 min\""},
  });
}

}  // namespace
}  // namespace qm::spec
