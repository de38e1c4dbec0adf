// The headless test run ("--test IMAGE REPORT"): decode a screenshot, drop a uniform band at its top,
// cut the candidate cells with the built-in grid and write a small JSON report.
#pragma once
#include <ostream>
#include <string>

#include "recognition/extraction.hpp"

namespace qelt {

inline constexpr int kHeadlessOk = 0;
inline constexpr int kHeadlessNoPicture = 2;
inline constexpr int kHeadlessReportFailed = 3;

// The picture without a uniform band of 16 or more rows at its top (a window frame captured with it),
// or the picture unchanged.
PixelBuffer trimTopBand(PixelBuffer picture);

// The report for a picture of width x height and its candidate set.
void writeHeadlessReport(std::ostream& out, int32_t width, int32_t height, const CandidateSet& set);

// Exit code: 0 report written, 2 no usable picture (nothing written), 3 the report could not be opened,
// written or flushed to the disk.
int runHeadlessTest(const std::wstring& imagePath, const std::wstring& reportPath);

}  // namespace qelt
