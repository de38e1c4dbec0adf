#include "diag/bundle.hpp"

#include <gtest/gtest.h>

#include <unzip.h>

#include "common/text.hpp"
#include "diag/png_writer.hpp"
#include "diag/zip_writer.hpp"
#include "support/temp_dir.hpp"

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#include <stb/stb_image.h>

namespace qelt {
namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(Bundle, TakesSecretsOutOfUrls) {
  struct Case {
    const wchar_t* url;
    const wchar_t* expected;
  } cases[] = {
      {L"https://room.example/api", L"https://room.example/api"},
      {L"https://user:pass@room.example:8443/api", L"https://***@room.example:8443/api"},
      {L"https://room.example/api?key=abc#frag", L"https://room.example/api?***"},
      {L"http://a@b@127.0.0.1/x?t=1", L"http://***@127.0.0.1/x?***"},
      {L"https://room.example/p@th", L"https://room.example/p@th"},
      {L"room.example?x", L"room.example?***"},
      {L"", L""},
  };
  for (const Case& c : cases) EXPECT_EQ(redactUrl(c.url), c.expected) << c.url;
}

TEST(Bundle, HidesEveryOccurrenceOfASecret) {
  EXPECT_EQ(withoutSecret(L"房间 ABCD2345 · ABCD2345", L"ABCD2345"), L"房间 ******** · ********");
  EXPECT_EQ(withoutSecret(L"nothing", L""), L"nothing");
}

TEST(Bundle, CopiesTheSettingsWithoutTheirSecrets) {
  const std::wstring ini =
      L"[platform]\r\nlogRoot=D:\\11平台\r\n[room]\r\nserviceUrl = https://qelt:hunter2@r.example/api?token=zz\r\n"
      L"AccessToken=abc123\r\n[capture]\r\ngrid=0.1,0.2\r\n";
  std::string utf16 = "\xFF\xFE";
  for (wchar_t c : ini) {
    utf16.push_back(static_cast<char>(c & 0xFF));
    utf16.push_back(static_cast<char>((c >> 8) & 0xFF));
  }
  for (const std::string& bytes : {platform::encodeAnsi(ini), utf16, "\xEF\xBB\xBF" + encodeUtf8(ini)}) {
    const std::string out = redactedSettings(bytes);
    EXPECT_TRUE(has(out, "logRoot=D:\\11平台\r\n")) << out;
    EXPECT_TRUE(has(out, "serviceUrl = https://***@r.example/api?***\r\n")) << out;
    EXPECT_TRUE(has(out, "AccessToken=***\r\n")) << out;
    EXPECT_TRUE(has(out, "grid=0.1,0.2")) << out;
    EXPECT_FALSE(has(out, "hunter2") || has(out, "zz") || has(out, "abc123")) << out;
  }
}

TEST(Bundle, ReadsSettingsInTheSystemCodePage) {
  // "11平台" in GBK, as WritePrivateProfileStringW stores it in a file without a byte-order mark; the
  // bytes happen to be valid UTF-8 too.
  EXPECT_EQ(redactedSettings("[platform]\r\nlogRoot=D:\\11\xC6\xBD\xCC\xA8\r\n"), "[platform]\r\nlogRoot=D:\\11平台\r\n");
}

DiagnosticFacts someFacts() {
  DiagnosticFacts f;
  f.version = "0.4.1";
  f.written = {2024, 5, 1, 9, 3, 7, 0};
  f.system.windowsVersion = L"10.0.19045";
  f.system.codePage = 936;
  f.system.oemCodePage = 936;
  f.system.dpiAwareness = L"per-monitor v2";
  f.system.monitors = {{L"\\\\.\\DISPLAY1", 0, 0, 1920, 1080, 144, true}};
  f.gameWindows = {{L"Warcraft III", L"Warcraft III", 1600, 900, 96, true, false, false, true}};
  f.otherWindows = 12;
  f.serviceUrl = L"https://u:p@r.example/api";
  f.panelRunning = true;
  f.captureText = L"实时截图 · 截到 4 个英雄槽";
  f.inRoom = true;
  f.roomConnected = true;
  f.roomMembers = 2;
  f.roomCode = "ABCD2345";
  f.roomStatus = L"房间 ABCD2345 已满";
  return f;
}

TEST(Bundle, SystemReportSaysWhatSupportNeedsAndNoRoomCode) {
  const std::string r = systemReport(someFacts());
  for (const char* part : {"version: 0.4.1", "windows: 10.0.19045", "code page: 936", "dpi awareness: per-monitor v2",
                           "1920x1080 at 0,0, 144 dpi (150%), primary",
                           "\"Warcraft III\" class \"Warcraft III\", client 1600x900, 96 dpi, visible, unowned -> the game window",
                           "other top-level windows: 12", "situation: 实时截图 · 截到 4 个英雄槽",
                           "connected, 2/5 members", "status: 房间 ******** 已满", "room service: https://***@r.example/api"}) {
    EXPECT_TRUE(has(r, part)) << part << "\n" << r;
  }
  EXPECT_FALSE(has(r, "ABCD2345"));
  EXPECT_FALSE(has(r, "u:p@"));
  EXPECT_TRUE(has(r, "\r\n"));
  EXPECT_FALSE(has(r, "\n\n")) << "every line end is CRLF";
}

// The entries of a zip as (name, content), read back with minizip's reader.
std::vector<std::pair<std::string, std::string>> unzipAll(const std::string& zipBytes, const test::TempDir& dir) {
  const std::filesystem::path file = dir.path() / "read.zip";
  test::writeBytes(file, zipBytes);
  std::vector<std::pair<std::string, std::string>> out;
  unzFile z = unzOpen64(file.string().c_str());
  EXPECT_NE(z, nullptr);
  if (!z) return out;
  for (int r = unzGoToFirstFile(z); r == UNZ_OK; r = unzGoToNextFile(z)) {
    char name[512];
    unz_file_info64 info{};
    unzGetCurrentFileInfo64(z, &info, name, sizeof name, nullptr, 0, nullptr, 0);
    EXPECT_EQ(info.compression_method, 8u) << name;
    EXPECT_EQ(info.tmu_date.tm_year, 2024u);
    std::string content(info.uncompressed_size, '\0');
    EXPECT_EQ(unzOpenCurrentFile(z), UNZ_OK);
    EXPECT_EQ(unzReadCurrentFile(z, content.data(), static_cast<unsigned>(content.size())), static_cast<int>(content.size()));
    EXPECT_EQ(unzCloseCurrentFile(z), UNZ_OK) << "CRC of " << name;
    out.emplace_back(name, content);
  }
  unzClose(z);
  return out;
}

TEST(Bundle, GathersTheFilesIntoAZipInItsOrder) {
  test::TempDir dir;
  test::writeBytes(dir.sub(L"logs/qelt-swap.log"), "current\r\n");
  test::writeBytes(dir.sub(L"logs/qelt-swap.2.log"), "older\r\n");
  test::writeBytes(dir.sub(L"logs/other.log"), "not ours\r\n");
  for (int day = 1; day <= 4; ++day) {
    test::writeBytes(dir.sub(L"crashes/qelt-swap-0.4.1-2024010" + std::to_wstring(day) + L"-000000.dmp"),
                     "MDMP" + std::to_string(day));
  }
  test::writeBytes(dir.sub(L"prototype.ini"), "[room]\r\nserviceUrl=http://me:secret@127.0.0.1:1/api\r\n");
  BundleSources s;
  s.logFolder = platform::fromPath(dir.sub(L"logs"));
  s.crashFolder = platform::fromPath(dir.sub(L"crashes"));
  s.settingsPath = platform::fromPath(dir.sub(L"prototype.ini"));
  s.systemText = "system\r\n";
  s.candidatePng = std::string("\x89PNG", 4);
  const std::string zip = makeZip(bundleEntries(s), {2024, 5, 1, 9, 3, 7, 0});
  ASSERT_EQ(zip.substr(0, 4), "PK\x03\x04");
  const auto entries = unzipAll(zip, dir);
  const std::vector<std::pair<std::string, std::string>> expected{
      {"logs/qelt-swap.log", "current\r\n"},
      {"logs/qelt-swap.2.log", "older\r\n"},
      {"crashes/qelt-swap-0.4.1-20240104-000000.dmp", "MDMP4"},
      {"crashes/qelt-swap-0.4.1-20240103-000000.dmp", "MDMP3"},
      {"crashes/qelt-swap-0.4.1-20240102-000000.dmp", "MDMP2"},
      {"prototype.ini", "[room]\r\nserviceUrl=http://***@127.0.0.1:1/api\r\n"},
      {"system.txt", "system\r\n"},
      {"candidate-area.png", std::string("\x89PNG", 4)},
  };
  EXPECT_EQ(entries, expected);
}

TEST(Bundle, LeavesOutWhatIsMissing) {
  BundleSources s;
  s.logFolder = L"/nonexistent/qelt/logs";
  s.crashFolder = L"/nonexistent/qelt/crashes";
  s.settingsPath = L"/nonexistent/qelt/prototype.ini";
  s.systemText = "only this";
  const std::vector<ZipEntry> entries = bundleEntries(s);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "system.txt");
}

TEST(Bundle, ZipsLargeAndEmptyEntries) {
  test::TempDir dir;
  std::string big;
  for (unsigned i = 0; i < 300000; ++i) big += static_cast<char>('a' + (i * 7919u) % 26u);
  const std::string zip = makeZip({{"big.bin", big}, {"empty.txt", ""}, {"诊断/说明.txt", "中文"}}, {2024, 1, 1, 0, 0, 0, 0});
  const auto entries = unzipAll(zip, dir);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].second, big);
  EXPECT_EQ(entries[1].second, "");
  EXPECT_EQ(entries[2].first, "诊断/说明.txt");
  EXPECT_LT(zip.size(), big.size()) << "entries are deflated";
}

TEST(Bundle, EncodesPicturesAsPng) {
  const uint32_t pixels[] = {0xFFFF0000, 0xFF00FF00, 0x000000FF, 0xFF123456, 0xFFFFFFFF, 0xFF000000};
  const std::string png = encodePng(pixels, 3, 2);
  ASSERT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  int w = 0, h = 0, channels = 0;
  unsigned char* rgb = stbi_load_from_memory(reinterpret_cast<const unsigned char*>(png.data()), static_cast<int>(png.size()),
                                             &w, &h, &channels, 3);
  ASSERT_NE(rgb, nullptr);
  EXPECT_EQ(w, 3);
  EXPECT_EQ(h, 2);
  const unsigned char expected[] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 0x12, 0x34, 0x56, 255, 255, 255, 0, 0, 0};
  EXPECT_EQ(std::vector<unsigned char>(rgb, rgb + 18), std::vector<unsigned char>(expected, expected + 18));
  stbi_image_free(rgb);
  EXPECT_TRUE(encodePng(pixels, 0, 2).empty());
  EXPECT_TRUE(encodePng(nullptr, 3, 2).empty());
}

TEST(Bundle, NamesTheBundleByLocalTime) {
  EXPECT_EQ(bundleFileName({2024, 5, 1, 9, 3, 7, 0}), L"QELT-SWAP-诊断-20240501-090307.zip");
}

}  // namespace
}  // namespace qelt
