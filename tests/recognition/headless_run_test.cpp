/*
 * Checks the run that turns a screenshot file into a JSON report, first in parts and then as a
 * whole. Trimming the title band and writing the report are tested on values in memory. The later
 * tests write image files to a temporary folder, call runHeadlessTest and read the report back.
 * The elapsed time differs from run to run, so it is checked for its form and replaced before
 * reports are compared.
 */
#include "recognition/headless_run.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/text.hpp"
#include "pictures.hpp"
#include "support/temp_dir.hpp"

namespace qelt {
namespace {

using test::gameScreenshot;
using test::TempDir;

// A band is cut only if it is at least 16 rows high and its end is found within the scanned rows.
// At a height of 600, rows 0 to 59 are scanned: a 59-row band ends at row 59 and is cut, while a
// 60-row band shows no end and stays.
TEST(TrimTopBand, RemovesOnlyABandOfSixteenOrMoreScannedRows) {
  // 800 wide: samples at x = 160 + 13k, k = 0..36 (37 samples); 85 % needs 32 of them.
  auto withTitle = [](int differing) {
    // Paints white over every second sample, starting at x = 173, in all 30 rows. With 5 painted,
    // 32 of 37 still agree and the band is cut; with 6 only 31 do, one short of the limit.
    PixelBuffer p = gameScreenshot(800, 570, {}, 30);
    for (int y = 0; y < 30; ++y)
      for (int k = 0; k < differing; ++k) p.pixels[y * 800 + 160 + 13 * (2 * k + 1)] = 0xFFFFFFFFu;
    return p;
  };
  PixelBuffer noisyBand = gameScreenshot(800, 570, {}, 30);
  // The largest step is 2 * (3, 3, 2) = (6, 6, 4), which adds up to the 16 named here.
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 800; ++x) noisyBand.pixels[y * 800 + x] += ((x + y) % 3) * 0x00030302u;  // |d| sum <= 16
  const struct {
    const char* name;
    PixelBuffer picture;
    int32_t height;  // after trimming
  } cases[] = {
      {"800x600, 30-row title bar", gameScreenshot(800, 570, {0, 5}, 30), 570},
      {"800x600, 12-row band", gameScreenshot(800, 588, {0, 5}, 12), 600},
      {"800x600, 15-row band", gameScreenshot(800, 585, {}, 15), 600},
      {"800x600, 16-row band", gameScreenshot(800, 584, {}, 16), 584},
      {"800x600, 59-row band: row 59 is the last scanned", gameScreenshot(800, 541, {}, 59), 541},
      {"800x600, 60-row band: every scanned row uniform", gameScreenshot(800, 540, {}, 60), 600},
      {"800x600, 120-row band", gameScreenshot(800, 480, {}, 120), 600},
      {"1920x1080, 69-row band", gameScreenshot(1920, 1011, {}, 69), 1011},
      {"1920x1080, 70-row band: at most 70 rows are scanned", gameScreenshot(1920, 1010, {}, 70), 1080},
      {"299 wide is never trimmed", gameScreenshot(299, 570, {}, 30), 600},
      {"300 wide", gameScreenshot(300, 570, {}, 30), 570},
      {"9 rows high", gameScreenshot(800, 9, {}, 0), 9},
      {"band with noise below the tolerance", noisyBand, 570},
      {"title text in 5 of 37 samples", withTitle(5), 570},
      {"title text in 6 of 37 samples", withTitle(6), 600},
      {"no picture", PixelBuffer{}, 0},
  };
  for (const auto& c : cases) {
    const PixelBuffer out = trimTopBand(c.picture);
    EXPECT_EQ(out.height, c.height) << c.name;
    EXPECT_EQ(out.width, c.picture.width) << c.name;
    EXPECT_EQ(isValid(out), isValid(c.picture)) << c.name;
    // The case without a picture ends here, as it has no pixels to compare.
    if (!isValid(out)) continue;
    // Rows may only be dropped from the top, so what is left must equal the tail of the original
    // pixels.
    const size_t cut = c.picture.pixels.size() - out.pixels.size();
    EXPECT_TRUE(std::equal(out.pixels.begin(), out.pixels.end(), c.picture.pixels.begin() + cut)) << c.name;
  }
}

// The report says only that a slot has an image, so a single pixel will do for each picture.
CandidateSet setWith(std::vector<int32_t> slots, double elapsedMs) {
  CandidateSet set;
  for (int32_t s : slots) set.cells.push_back({s, test::flatPicture(1, 1, 0)});
  set.elapsedMs = elapsedMs;
  return set;
}

// Pins the layout byte for byte: a comma between slots but none after the last, and an empty list
// that still takes two lines. The time has the stream's default six significant digits, so 1234567
// becomes 1.23457e+06.
TEST(HeadlessReport, ExactText) {
  const struct {
    int32_t width, height;
    CandidateSet set;
    std::string text;
  } cases[] = {
      {800, 570, setWith({0, 5}, 0.8125),
       "{\n  \"width\": 800, \"height\": 570, \"elapsedMs\": 0.8125,\n  \"slots\": [\n"
       "    {\"slot\": 0, \"hasImage\": true},\n    {\"slot\": 5, \"hasImage\": true}\n  ]\n}\n"},
      {299, 600, setWith({}, 1.5e-05),
       "{\n  \"width\": 299, \"height\": 600, \"elapsedMs\": 1.5e-05,\n  \"slots\": [\n  ]\n}\n"},
      {1, 1, setWith({7}, 1234567.0),
       "{\n  \"width\": 1, \"height\": 1, \"elapsedMs\": 1.23457e+06,\n  \"slots\": [\n"
       "    {\"slot\": 7, \"hasImage\": true}\n  ]\n}\n"},
      {16384, 3000, setWith({0, 1, 2, 3, 4, 5, 6, 7}, 0),
       "{\n  \"width\": 16384, \"height\": 3000, \"elapsedMs\": 0,\n  \"slots\": [\n"
       "    {\"slot\": 0, \"hasImage\": true},\n    {\"slot\": 1, \"hasImage\": true},\n"
       "    {\"slot\": 2, \"hasImage\": true},\n    {\"slot\": 3, \"hasImage\": true},\n"
       "    {\"slot\": 4, \"hasImage\": true},\n    {\"slot\": 5, \"hasImage\": true},\n"
       "    {\"slot\": 6, \"hasImage\": true},\n    {\"slot\": 7, \"hasImage\": true}\n  ]\n}\n"},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    writeHeadlessReport(out, c.width, c.height, c.set);
    EXPECT_EQ(out.str(), c.text);
  }
}

// Binary mode keeps line ends as they were written. A file that cannot be opened gives nullopt,
// while an empty one gives an empty string.
std::optional<std::string> readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The report with its time replaced by T, after checking that the time has the stream's default form.
std::string withoutTime(const std::string& report) {
  // Accepts the three default forms: a whole or decimal number such as 12.5, one below ten such as
  // 0.8125, and an exponent form such as 1.5e-05.
  static const std::regex time("\"elapsedMs\": (0|[1-9][0-9]*(\\.[0-9]+)?|[0-9]\\.[0-9]+|[0-9](\\.[0-9]+)?e[-+][0-9]+),");
  std::smatch m;
  // This text can equal no expected report, so a badly formed time makes the comparison fail and
  // shows the report.
  if (!std::regex_search(report, m, time)) return "no elapsedMs in " + report;
  return m.prefix().str() + "\"elapsedMs\": T," + m.suffix().str();
}

// Uses the same writer as the code under test, so it checks the size and slots passed on; the
// layout itself is pinned by the exact texts above.
std::string expectedReport(int32_t width, int32_t height, const std::vector<int32_t>& slots) {
  std::ostringstream out;
  writeHeadlessReport(out, width, height, setWith(slots, 0));
  return withoutTime(out.str());
}

TEST(RunHeadlessTest, ScreenshotsToReports) {
  TempDir tmp;
  const struct {
    const char* name;
    PixelBuffer screenshot;
    int32_t width, height;
    std::optional<std::vector<int32_t>> slots;  // none where the cells do not line up with the grid
  } cases[] = {
      {"30-row title bar is cut", gameScreenshot(800, 570, {0, 5}, 30), 800, 570, std::vector<int32_t>{0, 5}},
      {"12-row band stays", gameScreenshot(800, 588, {1, 6}, 12), 800, 600, std::nullopt},
      {"120-row band stays", gameScreenshot(800, 480, {1, 6}, 120), 800, 600, std::nullopt},
      {"299 wide", gameScreenshot(299, 570, {3}, 30), 299, 600, std::nullopt},
      {"no occupied cell", gameScreenshot(1024, 768, {}), 1024, 768, std::vector<int32_t>{}},
      {"every cell occupied", gameScreenshot(1920, 1080, {0, 1, 2, 3, 4, 5, 6, 7}), 1920, 1080,
       std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7}},
      {"tiny picture", test::flatPicture(2, 1, 0xFFFFFFFFu), 2, 1, std::vector<int32_t>{}},
  };
  // Numbers the files so that no case reads another's. It goes up while the report's name is
  // built, so the first image is written with 24 bits, the second with 32, and so on in turn.
  int n = 0;
  for (const auto& c : cases) {
    const auto image = tmp.sub(L"shot" + std::to_wstring(n) + L".bmp");
    const auto report = tmp.sub(L"报告 " + std::to_wstring(n++) + L".json");
    test::writeBytes(image, test::bmpFile(c.screenshot, n % 2 ? 24 : 32));
    test::writeBytes(report, std::string(5000, 'x'));  // an older, longer report is replaced
    // Stops the whole test on a failure, because the report would still hold the old filler.
    ASSERT_EQ(runHeadlessTest(platform::fromPath(image), platform::fromPath(report)), kHeadlessOk) << c.name;
    const auto text = readFile(report);
    ASSERT_TRUE(text.has_value()) << c.name;
    if (c.slots) {
      EXPECT_EQ(withoutTime(*text), expectedReport(c.width, c.height, *c.slots)) << c.name;
    } else {
      // A search from the end limited to position 0 is a test for a prefix: only the size is
      // compared here, as the slots found are not fixed for these pictures.
      EXPECT_EQ(text->rfind("{\n  \"width\": " + std::to_string(c.width) + ", \"height\": " +
                                std::to_string(c.height) + ", \"elapsedMs\": ", 0),
                0u)
          << c.name << "\n" << *text;
      EXPECT_NE(withoutTime(*text).find("\"elapsedMs\": T,"), std::string::npos) << c.name;
    }
  }
}

TEST(RunHeadlessTest, FailuresAndTheirExitCodes) {
  TempDir tmp;
  const auto good = tmp.sub(L"good.bmp");
  test::writeBytes(good, test::bmpFile(gameScreenshot(800, 600, {2})));
  const std::string goodBytes = *readFile(good);
  test::writeBytes(tmp.sub(L"garbage.png"), "\x89PNG\r\n\x1a\n but nothing after the signature");
  test::writeBytes(tmp.sub(L"empty.bmp"), "");
  test::writeBytes(tmp.sub(L"truncated.bmp"), goodBytes.substr(0, goodBytes.size() / 2));
  std::filesystem::create_directories(tmp.sub(L"a folder"));
  const struct {
    const char* name;
    std::wstring image;
    // Each image failure has a report name of its own, so the check for a missing file cannot be
    // upset by another case.
    std::wstring report;
    int code;
  } cases[] = {
      {"missing image", L"missing.bmp", L"r1.json", kHeadlessNoPicture},
      {"undecodable image", L"garbage.png", L"r2.json", kHeadlessNoPicture},
      {"empty file", L"empty.bmp", L"r3.json", kHeadlessNoPicture},
      {"half a file", L"truncated.bmp", L"r4.json", kHeadlessNoPicture},
      {"the image is a folder", L"a folder", L"r5.json", kHeadlessNoPicture},
      {"report in a missing folder", L"good.bmp", L"no such folder/r.json", kHeadlessReportFailed},
      {"report path is a folder", L"good.bmp", L"a folder", kHeadlessReportFailed},
  };
  for (const auto& c : cases) {
    const auto report = tmp.sub(c.report);
    EXPECT_EQ(runHeadlessTest(platform::fromPath(tmp.sub(c.image)), platform::fromPath(report)), c.code) << c.name;
    // The picture has to be read before the report is opened, so a failed read leaves no file
    // behind. The other code is left out because there the report path may be an existing folder.
    if (c.code == kHeadlessNoPicture) {
      EXPECT_FALSE(std::filesystem::exists(report)) << c.name;
    }
  }
#ifndef _WIN32
  // A device that takes the file but refuses every byte once the buffer is flushed at closing.
  if (std::filesystem::exists("/dev/full")) {
    EXPECT_EQ(runHeadlessTest(platform::fromPath(good), L"/dev/full"), kHeadlessReportFailed);
  }
#endif
}

}  // namespace
}  // namespace qelt
