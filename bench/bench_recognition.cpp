// Cell extraction on a full-HD frame and the picture fingerprint, the two per-tick costs of recognition.
#include <benchmark/benchmark.h>

#include <vector>

#include "recognition/extraction.hpp"
#include "recognition/pixel_buffer.hpp"

namespace {

using qelt::PixelBuffer;

PixelBuffer scene(int32_t width, int32_t height, const std::vector<int>& occupied) {
  PixelBuffer p;
  p.width = width;
  p.height = height;
  p.pixels.resize(static_cast<size_t>(width) * height);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      p.pixels[static_cast<size_t>(y) * width + x] = 0xFF000000u | ((static_cast<uint32_t>(x * 37 + y * 11) * 2654435761u) >> 8);
  for (int cell = 0; cell < 8; ++cell) {
    bool on = false;
    for (int o : occupied) on = on || o == cell;
    const qelt::PixelRect r = qelt::cellRect(qelt::CaptureGrid{}, width, height, cell);
    for (int32_t y = r.top; y < r.bottom; ++y)
      for (int32_t x = r.left; x < r.right; ++x)
        p.pixels[static_cast<size_t>(y) * width + x] = on ? 0xFF9070A0u + (x % 40) : 0xFF000000u;
  }
  return p;
}

void BM_ExtractCandidates(benchmark::State& state) {
  const PixelBuffer frame = scene(1920, 1080, {0, 1, 2, 3, 4, 5});
  size_t cells = 0;
  for (auto _ : state) {
    qelt::CandidateSet set = qelt::extractCandidates(frame, qelt::CaptureGrid{});
    cells += set.cells.size();
    benchmark::DoNotOptimize(set);
  }
  state.counters["cells"] = benchmark::Counter(static_cast<double>(cells), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ExtractCandidates)->Unit(benchmark::kMicrosecond);

// The capture step fingerprints the candidate area (about a quarter of the client area per side);
// a whole frame is shown for scale.
void BM_PixelFingerprint(benchmark::State& state) {
  const PixelBuffer picture = scene(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)), {1});
  for (auto _ : state) benchmark::DoNotOptimize(qelt::pixelFingerprint(picture));
}
BENCHMARK(BM_PixelFingerprint)->Args({436, 243})->Args({1920, 1080})->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();
