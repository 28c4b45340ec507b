// The browser a test runs in: start page, reachable hosts, viewport,
// language, time zone, colour scheme, permissions, position, cookies and
// HTTP credentials.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "spec/reading.h"
#include "spec/value_forms.h"

namespace qm::spec {

// A browser window size. Width and height are required and take no negative values, being
// unsigned.
struct Viewport {
  uint32_t width = 0;
  uint32_t height = 0;
  std::optional<double> device_scale_factor;
  bool mobile = false;
  bool operator==(const Viewport&) const = default;
};

template <>
struct RecordInfo<Viewport> {
  static constexpr std::string_view name = "Viewport";
  // Each entry links a member to its written camelCase key and to whether the key is required,
  // optional or defaulted. Optional entries sit on std::optional members and defaulted ones on
  // plain members.
  static constexpr Field<Viewport> fields[] = {
      required<&Viewport::width>("width"),
      required<&Viewport::height>("height"),
      optional<&Viewport::device_scale_factor>("deviceScaleFactor"),
      defaulted<&Viewport::mobile>("mobile", WriteRule::IfTrue),
  };
};

// Latitude and longitude are both required, with no default position.
struct Geolocation {
  double latitude = 0;
  double longitude = 0;
  std::optional<double> accuracy;  // metres
  bool operator==(const Geolocation&) const = default;
};

template <>
struct RecordInfo<Geolocation> {
  static constexpr std::string_view name = "Geolocation";
  static constexpr Field<Geolocation> fields[] = {
      required<&Geolocation::latitude>("latitude"),
      required<&Geolocation::longitude>("longitude"),
      optional<&Geolocation::accuracy>("accuracy"),
  };
};

// `secure` keeps "not given" apart from false; `httpOnly` does not.
struct TestCookie {
  std::string name;
  // The value is a ParamString while the name is plain text, so only the value takes a
  // ParamString.
  ParamString value;
  std::optional<std::string> domain;
  std::optional<std::string> path;
  std::optional<bool> secure;
  bool http_only = false;
  std::optional<std::string> same_site;
  bool operator==(const TestCookie&) const = default;
};

template <>
struct RecordInfo<TestCookie> {
  static constexpr std::string_view name = "TestCookie";
  static constexpr Field<TestCookie> fields[] = {
      required<&TestCookie::name>("name"),
      required<&TestCookie::value>("value"),
      optional<&TestCookie::domain>("domain"),
      optional<&TestCookie::path>("path"),
      optional<&TestCookie::secure>("secure"),
      defaulted<&TestCookie::http_only>("httpOnly", WriteRule::IfTrue),
      optional<&TestCookie::same_site>("sameSite"),
  };
};

// `password` names an entry of the test's `secrets` table.
struct TestHttpAuth {
  ParamString user;
  // A plain string because it is a secrets key, not the credential text itself.
  std::string password;
  // Defaulted, so an absent hosts key leaves the list empty.
  std::vector<std::string> hosts;
  bool operator==(const TestHttpAuth&) const = default;
};

template <>
struct RecordInfo<TestHttpAuth> {
  static constexpr std::string_view name = "TestHttpAuth";
  static constexpr Field<TestHttpAuth> fields[] = {
      required<&TestHttpAuth::user>("user"),
      required<&TestHttpAuth::password>("password"),
      defaulted<&TestHttpAuth::hosts>("hosts"),
  };
};

// Only startUrl is required. Every other part is optional or defaulted, so a browser can be given
// by its start page alone.
struct TestBrowser {
  ParamString start_url;
  std::vector<ParamString> allow_hosts;
  std::optional<Viewport> viewport;
  std::optional<ParamString> locale;
  std::optional<ParamString> timezone;
  std::optional<std::string> color_scheme;
  std::vector<std::string> permissions;
  std::optional<Geolocation> geolocation;
  std::vector<TestCookie> cookies;
  std::optional<TestHttpAuth> http_auth;
  bool operator==(const TestBrowser&) const = default;
};

template <>
struct RecordInfo<TestBrowser> {
  static constexpr std::string_view name = "TestBrowser";
  // allowHosts is the one field here with WriteRule::Always, while permissions and cookies use the
  // plain defaulted form.
  static constexpr Field<TestBrowser> fields[] = {
      required<&TestBrowser::start_url>("startUrl"),
      defaulted<&TestBrowser::allow_hosts>("allowHosts", WriteRule::Always),
      optional<&TestBrowser::viewport>("viewport"),
      optional<&TestBrowser::locale>("locale"),
      optional<&TestBrowser::timezone>("timezone"),
      optional<&TestBrowser::color_scheme>("colorScheme"),
      defaulted<&TestBrowser::permissions>("permissions"),
      optional<&TestBrowser::geolocation>("geolocation"),
      defaulted<&TestBrowser::cookies>("cookies"),
      optional<&TestBrowser::http_auth>("httpAuth"),
  };
};

}  // namespace qm::spec
