// The settings file through the real profile functions, in a prefix whose legacy code page is 936: a
// platform folder outside that code page survives a save and the next start's reading.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "common/text.hpp"
#include "state/app_state.hpp"
#include "state/settings.hpp"
#include "support/temp_dir.hpp"

namespace qelt {
namespace {

std::string fileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// What the next start reads: the file, not what this process keeps of it.
std::wstring readFresh(const wchar_t* section, const wchar_t* key) {
  WritePrivateProfileStringW(nullptr, nullptr, nullptr, app().settingsPath.c_str());
  wchar_t value[1024] = {};
  GetPrivateProfileStringW(section, key, L"", value, 1024, app().settingsPath.c_str());
  return value;
}

struct SettingsIn {
  AppState state;
  AppState* previous;
  explicit SettingsIn(const std::filesystem::path& file) : previous(setCurrentApp(&state)) {
    state.settingsPath = file.wstring();
  }
  ~SettingsIn() { setCurrentApp(previous); }
};

const std::wstring kFolders[] = {L"C:\\Spiele\\Ünïcödé\\bins\\log", L"D:\\게임\\11 平台\\bins\\log",
                                 L"D:\\Program Files (x86)\\5211game\\bins\\log"};

TEST(SettingsWin32, ANewFileIsUnicodeAndHoldsAnyFolder) {
  ASSERT_EQ(GetACP(), 936u) << "the test prefix's code page";
  for (const std::wstring& folder : kFolders) {
    test::TempDir tmp;
    SettingsIn settings(tmp.path() / "prototype.ini");
    ASSERT_TRUE(writeSetting(L"platform", L"logRoot", folder));
    writeBoolSetting(L"display", L"showSkin", false);
    const std::string bytes = fileBytes(tmp.path() / "prototype.ini");
    EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
    EXPECT_NE(bytes.find(encodeUtf16Le(folder)), std::string::npos);
    EXPECT_EQ(readFresh(L"platform", L"logRoot"), folder);
    EXPECT_EQ(readLogRootSetting(), folder);
    EXPECT_EQ(readFresh(L"display", L"showSkin"), L"0");
  }
}

// A file an older version wrote in the code page: its settings stay, and it can hold any folder from now on.
TEST(SettingsWin32, AnExistingLegacyFileKeepsItsSettings) {
  test::TempDir tmp;
  const auto file = tmp.path() / "prototype.ini";
  test::writeBytes(file, "[platform]\r\nlogRoot=D:\\\xD3\xCE\xCF\xB7\r\n[display]\r\nshowReroll=0\r\n");
  SettingsIn settings(file);
  EXPECT_EQ(readLogRootSetting(), L"D:\\游戏");
  EXPECT_EQ(readFresh(L"display", L"showReroll"), L"0");
  ASSERT_TRUE(writeSetting(L"platform", L"logRoot", kFolders[1]));
  EXPECT_EQ(fileBytes(file).substr(0, 2), "\xFF\xFE");
  EXPECT_EQ(readFresh(L"platform", L"logRoot"), kFolders[1]);
  EXPECT_EQ(readFresh(L"display", L"showReroll"), L"0");
  LoadDisplaySettings();
  EXPECT_FALSE(app().showReroll);
}

TEST(SettingsWin32, AWriteThatDoesNotReachTheFileIsAFailure) {
  test::TempDir tmp;
  {
    SettingsIn settings(tmp.path() / "missing folder" / "prototype.ini");
    EXPECT_FALSE(writeSetting(L"platform", L"logRoot", kFolders[0]));
  }
  {
    SettingsIn settings(std::filesystem::path{});
    EXPECT_FALSE(writeSetting(L"platform", L"logRoot", kFolders[0]));
  }
}

}  // namespace
}  // namespace qelt
