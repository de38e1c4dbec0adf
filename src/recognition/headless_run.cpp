/*
 * Decodes one picture file, trims its top, cuts the cells and reports them as JSON, with the
 * outcome as an exit code. trimTopBand hands an invalid picture back as it is, so the single
 * validity check after it also catches a failed decode. The reported size is that of the trimmed
 * picture.
 */
#include "recognition/headless_run.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "platform/platform.hpp"
#include "recognition/images.hpp"

namespace qelt {

namespace {

int channelDistance(uint32_t a, uint32_t b) {
  return std::abs(static_cast<int>((a >> 16) & 0xFF) - static_cast<int>((b >> 16) & 0xFF)) +
         std::abs(static_cast<int>((a >> 8) & 0xFF) - static_cast<int>((b >> 8) & 0xFF)) +
         std::abs(static_cast<int>(a & 0xFF) - static_cast<int>(b & 0xFF));
}

}  // namespace

PixelBuffer trimTopBand(PixelBuffer picture) {
  // The minimum size also guarantees at least one sample and one scanned row below.
  if (!isValid(picture) || picture.width < 300 || picture.height < 10) return picture;
  const int32_t w = picture.width;
  const int32_t h = picture.height;
  const int32_t x0 = w / 5;
  const int32_t x1 = 4 * w / 5;
  // Counts steps of 13 pixels across the middle three fifths: width 1920 gives 384 to 1536 and 89
  // samples.
  const int32_t samples = (x1 - x0 - 1) / 13 + 1;
  const int32_t scanned = std::min(h / 10, 70);
  for (int32_t y = 0; y < scanned; ++y) {
    const uint32_t* row = picture.pixels.data() + static_cast<size_t>(y) * w;
    // Each row is compared with its own middle pixel, so a band whose colour changes from row to
    // row still counts as uniform.
    const uint32_t reference = row[w / 2];
    int32_t matches = 0;
    for (int32_t k = 0; k < samples; ++k)
      if (channelDistance(row[std::min(x0 + 13 * k, w - 1)], reference) < 18) ++matches;
    if (static_cast<double>(matches) / samples >= 0.85) continue;
    if (y <= 15) return picture;
    // The first uneven row becomes row 0. Whole rows are erased so that the pixel count still
    // matches the lowered height.
    picture.pixels.erase(picture.pixels.begin(), picture.pixels.begin() + static_cast<ptrdiff_t>(y) * w);
    picture.height = h - y;
    return picture;
  }
  // Every scanned row was uniform, so the end of the band is unknown and nothing is cut.
  return picture;
}

void writeHeadlessReport(std::ostream& out, int32_t width, int32_t height, const CandidateSet& set) {
  out << "{\n  \"width\": " << width << ", \"height\": " << height << ", \"elapsedMs\": " << set.elapsedMs
      << ",\n  \"slots\": [";
  bool first = true;
  for (const CandidateCell& cell : set.cells) {
    if (!first) out << ",";
    first = false;
    out << "\n    {\"slot\": " << cell.slot << ", \"hasImage\": true}";
  }
  out << "\n  ]\n}\n";
}

int runHeadlessTest(const std::wstring& imagePath, const std::wstring& reportPath) {
  const PixelBuffer picture = trimTopBand(decodeImageFile(imagePath));
  if (!isValid(picture)) return kHeadlessNoPicture;
  const CandidateSet set = extractCandidates(picture, CaptureGrid{});
  std::ofstream report(platform::toPath(reportPath), std::ios::binary | std::ios::trunc);
  if (report) writeHeadlessReport(report, picture.width, picture.height, set);
  // Closing flushes the buffer; a disk that refuses the bytes only says so here, and a report that never
  // reached the disk must not count as written.
  if (report.is_open()) report.close();
  // A failed open or write also leaves the stream in the failed state, so one test covers them
  // all.
  return report.fail() ? kHeadlessReportFailed : kHeadlessOk;
}

}  // namespace qelt
