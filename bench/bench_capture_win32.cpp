// The capture step's cost per tick, stage by stage, on the game window found on
// the display (bench/capture_cost starts a 1920 x 1080 qelt-fakegame): the same
// calls captureStep makes, in its order, timed over many ticks.
//   bench_capture.exe [TICKS]   (default 300) prints median and p90 per stage in ms
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "app/capture_win32.hpp"
#include "recognition/capture_grid.hpp"
#include "recognition/extraction.hpp"
#include "recognition/game_capture.hpp"
#include "recognition/images.hpp"
#include "recognition/pixel_buffer.hpp"

using namespace qelt;
using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

void report(const char* stage, std::vector<double> v) {
  if (v.empty()) return;
  std::sort(v.begin(), v.end());
  auto at = [&](double q) { return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))]; };
  std::printf("  %-34s median %8.3f ms   p90 %8.3f ms   (%zu samples)\n", stage, at(0.5), at(0.9), v.size());
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const int ticks = argc > 1 ? std::max(10, _wtoi(argv[1])) : 300;
  const CaptureGrid grid{};
  std::vector<double> find, copy, cue, fingerprint, extract, whole;
  SettleState settle{};
  PixelBuffer clean;
  size_t cells = 0;
  int32_t gameW = 0, gameH = 0, areaW = 0, areaH = 0;
  for (int i = 0; i < ticks; ++i) {
    const auto t0 = Clock::now();
    const GameView view = gameView(findGameWindow());
    if (!view.found || view.minimised || !view.inFront || !view.clientKnown) {
      std::fprintf(stderr, "bench_capture: no game window in front\n");
      return 1;
    }
    const POINT origin{view.x, view.y};
    gameW = view.width;
    gameH = view.height;
    const PixelRect area = candidateArea(grid, gameW, gameH);
    if (!areaInsideClient(area, gameW, gameH)) return 1;
    const auto t1 = Clock::now();
    PixelBuffer shot = captureScreenRect({origin.x + area.left, origin.y + area.top, origin.x + area.right,
                                          origin.y + area.bottom});
    if (!isValid(shot)) {
      std::fprintf(stderr, "bench_capture: the screen copy failed\n");
      return 1;
    }
    areaW = shot.width;
    areaH = shot.height;
    const auto t2 = Clock::now();
    clean = shot;  // what the step keeps while the cue is hidden
    const auto t3 = Clock::now();
    // Forced every tick here so that every tick also measures the extraction of a settled picture.
    const bool settled = pictureSettled(settle, pixelFingerprint(shot), true);
    const auto t4 = Clock::now();
    if (settled) {
      CandidateSet set = extractCandidatesInFrame(shot, gameW, gameH, area.left, area.top, grid);
      cells = set.cells.size();
    }
    const auto t5 = Clock::now();
    find.push_back(ms(t0, t1));
    copy.push_back(ms(t1, t2));
    cue.push_back(ms(t2, t3));
    fingerprint.push_back(ms(t3, t4));
    extract.push_back(ms(t4, t5));
    whole.push_back(ms(t0, t5));
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
  std::printf("capture step on a %d x %d game, area %d x %d, %zu occupied cells, %d ticks:\n", gameW, gameH, areaW,
              areaH, cells, ticks);
  report("find (window, state, client, scale, area)", find);
  report("copy (screen to picture)", copy);
  report("keep clean copy (cue hidden)", cue);
  report("fingerprint + settling", fingerprint);
  report("extraction (frame + cells)", extract);
  report("whole settled tick", whole);
  std::vector<double> unsettled;
  for (size_t i = 0; i < whole.size(); ++i) unsettled.push_back(whole[i] - extract[i]);
  report("whole tick, picture not settled", unsettled);
  return 0;
}
