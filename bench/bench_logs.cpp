// Builds a session from a simulated multi-megabyte log folder, end to end.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "logs/log_files.hpp"
#include "logsim.hpp"
#include "platform/platform.hpp"

namespace {

namespace fs = std::filesystem;

struct Folder {
  fs::path root;
  uint64_t bytes = 0;
  explicit Folder(int megabytes) {
    root = fs::temp_directory_path() / ("qelt-bench-logs-" + std::to_string(megabytes));
    fs::remove_all(root);
    qelt::logsim::Options o;
    o.root = qelt::platform::fromPath(root);
    o.fillerBytes = static_cast<uint64_t>(megabytes) << 20;
    o.chineseNames = true;
    o.repick = true;
    qelt::logsim::writeGame(o);
    for (const auto& e : fs::recursive_directory_iterator(root))
      if (e.is_regular_file()) bytes += e.file_size();
  }
  ~Folder() { fs::remove_all(root); }
};

void BM_BuildSession(benchmark::State& state) {
  static Folder folder(static_cast<int>(state.range(0)));
  const std::wstring root = qelt::platform::fromPath(folder.root);
  for (auto _ : state) {
    qelt::GameSession s = qelt::buildSession(root);
    benchmark::DoNotOptimize(s);
    if (s.players.size() != 10) state.SkipWithError("unexpected session");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * folder.bytes));
}
BENCHMARK(BM_BuildSession)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
