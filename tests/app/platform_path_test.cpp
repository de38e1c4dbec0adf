/*
 * Checks the dialog for the platform folder: its texts for first use and for later changes, and
 * how typed text becomes a saved path. The second test builds real folders in a temporary
 * directory and passes confirmPlatformPath a save function that records its calls, so no settings
 * file is touched.
 */
#include "app/dialogs/platform_path.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <vector>

#include "common/text.hpp"
#include "support/temp_dir.hpp"

namespace qelt {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

TEST(PlatformPath, FormTexts) {
  EXPECT_STREQ(platformPathHeading(true), L"首次使用：请先配置 11 平台路径");
  EXPECT_STREQ(platformPathHeading(false), L"11 平台路径");
  EXPECT_STREQ(platformPathCancelText(true), L"退出");
  EXPECT_STREQ(platformPathCancelText(false), L"取消");
}

// Typed text as a user pastes it -> what the dialog does; the settings file
// sees only a folder that resolved, and only the resolved folder.
TEST(PlatformPath, Confirmation) {
  TempDir tmp;
  // The folder that counts is bins/log inside the install folder; typing either of the two must
  // resolve to it.
  fs::create_directories(tmp.sub(L"install/bins/log"));
  fs::create_directories(tmp.sub(L"empty"));
  // The native separator lets the expected paths match on any system the test runs on.
  const wchar_t sep = fs::path::preferred_separator;
  const std::wstring install = tmp.wide() + sep + L"install";
  const std::wstring installLog = install + sep + L"bins" + sep + L"log";
  const struct {
    std::wstring typed;
    bool saveWorks;
    // Kept apart from accepted because a save can be tried and fail: the third row expects the
    // folder to reach the save function and the dialog to refuse all the same.
    std::optional<std::wstring> saved;  // what reached the settings file
    bool accepted;
    std::wstring message;
  } cases[] = {
      {L"  \"" + install + sep + L"\" \t", true, installLog, true, L""},
      {installLog, true, installLog, true, L""},
      {L"  \"" + install + sep + L"\" ", false, installLog, false, kPlatformPathSaveFailed},
      {tmp.wide() + sep + L"empty", true, std::nullopt, false, kPlatformPathInvalid},
      {tmp.wide() + sep + L"missing", true, std::nullopt, false, kPlatformPathInvalid},
      {L"   ", true, std::nullopt, false, kPlatformPathInvalid},
      {L"", true, std::nullopt, false, kPlatformPathInvalid},
  };
  for (const auto& c : cases) {
    std::vector<std::wstring> writes;
    const PathConfirmation got = confirmPlatformPath(c.typed, [&](const std::wstring& dir) {
      writes.push_back(dir);
      return c.saveWorks;
    });
    // Names the typed text in a failure message, as all rows share the same checks.
    SCOPED_TRACE(encodeUtf8(c.typed));
    EXPECT_EQ(got.accepted, c.accepted);
    EXPECT_EQ(got.message, c.message);
    // A failed save leaves the path empty too, though the folder itself resolved.
    EXPECT_EQ(got.resolvedPath, c.accepted ? installLog : L"");
    // ASSERT, not EXPECT, because writes[0] below must not be read when nothing was written.
    ASSERT_EQ(writes.size(), c.saved ? 1u : 0u);
    if (c.saved) {
      EXPECT_EQ(writes[0], *c.saved);
    }
  }
}

}  // namespace
}  // namespace qelt
