#ifdef _WIN32

#include "base/os/wide.h"

#include <gtest/gtest.h>

namespace qm::os {
namespace {

// What the wide calls are given for a path: its extended-length form,
// normalised first as the system normalises a path it is given, for the
// form turns that normalisation off.
TEST(SystemPath, ExtendedLengthFormOfTheNormalisedPath) {
  const struct {
    const wchar_t* path;
    const wchar_t* system;
  } cases[] = {
      {L"C:\\wc\\a.toml", L"\\\\?\\C:\\wc\\a.toml"},
      {L"C:/wc/layers/./a/../b.toml", L"\\\\?\\C:\\wc\\layers\\b.toml"},
      {L"C:\\wc\\\\layers\\", L"\\\\?\\C:\\wc\\layers"},
      // A folder's name loses one final dot, the last name every final dot
      // and space.
      {L"C:\\wc.\\x.. .", L"\\\\?\\C:\\wc\\x"},
      {L"C:\\wc..\\x", L"\\\\?\\C:\\wc.\\x"},
      {L"C:\\wc\\..\\..", L"\\\\?\\C:\\"},
      {L"c:\\", L"\\\\?\\c:\\"},
      // A device name is a name like any other there.
      {L"C:\\wc\\CON.toml", L"\\\\?\\C:\\wc\\CON.toml"},
      {L"C:\\wc\\layers\\Com1.tar.toml", L"\\\\?\\C:\\wc\\layers\\Com1.tar.toml"},
      {L"\\\\server\\share\\wc\\a.toml", L"\\\\?\\UNC\\server\\share\\wc\\a.toml"},
      {L"//server/share", L"\\\\?\\UNC\\server\\share\\"},
      // Given as they are.
      {L"\\\\?\\C:\\wc\\x.", L"\\\\?\\C:\\wc\\x."},
      {L"\\\\.\\pipe\\p", L"\\\\.\\pipe\\p"},
  };
  for (const auto& c : cases) EXPECT_EQ(system_path(c.path), c.system) << utf8_from_wide(c.path);

  // Relative paths from the current folder, of any length.
  const std::wstring current = system_path(L".");
  ASSERT_TRUE(current.starts_with(L"\\\\?\\")) << utf8_from_wide(current);
  const std::wstring deep = std::wstring(200, L'd') + L"\\" + std::wstring(200, L'e');
  EXPECT_EQ(system_path(L"a\\..\\" + deep), system_path(ordinary_path(current) + L"\\" + deep));
  EXPECT_TRUE(system_path(deep).ends_with(L"\\" + deep));
}

TEST(SystemPath, OrdinaryFormOfWhatTheSystemGivesBack) {
  const struct {
    const wchar_t* path;
    const wchar_t* ordinary;
  } cases[] = {
      {L"\\\\?\\C:\\wc\\a.toml", L"C:\\wc\\a.toml"},
      {L"\\\\?\\UNC\\server\\share\\wc", L"\\\\server\\share\\wc"},
      {L"C:\\wc", L"C:\\wc"},
      {L"\\\\?\\Volume{1}\\wc", L"\\\\?\\Volume{1}\\wc"},
  };
  for (const auto& c : cases) EXPECT_EQ(ordinary_path(c.path), c.ordinary) << utf8_from_wide(c.path);
}

}  // namespace
}  // namespace qm::os

#endif
