// Builds a session from a simulated multi-megabyte log folder, end to end.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <span>
#include <sstream>

#include "logs/line_forms.hpp"
#include "logs/log_files.hpp"
#include "logsim.hpp"
#include "platform/platform.hpp"

namespace {

namespace fs = std::filesystem;

// Times session building over generated log folders, and a line-by-line regex pass to set it
// against. A Folder writes its tree under the temp directory, adds up the sizes of its regular
// files and deletes the tree when destroyed. The benchmarks hold their folders in static
// variables, so writing them stays outside the timed loops, and both turn the byte total into
// throughput.
struct Folder {
  fs::path root;
  uint64_t bytes = 0;
  explicit Folder(int megabytes, bool plain = false) {
    // Size and filler kind form the name: 64 gives qelt-bench-logs-64 or qelt-bench-logs-64-plain.
    // Two live folders with equal arguments would share one tree, and the second would delete the
    // first's files.
    root = fs::temp_directory_path() / ("qelt-bench-logs-" + std::to_string(megabytes) + (plain ? "-plain" : ""));
    fs::remove_all(root);
    qelt::logsim::Options o;
    o.root = qelt::platform::fromPath(root);
    o.fillerBytes = static_cast<uint64_t>(megabytes) << 20;
    o.plainFiller = plain;
    o.chineseNames = true;
    o.repick = true;
    qelt::logsim::writeGame(o);
    for (const auto& e : fs::recursive_directory_iterator(root))
      if (e.is_regular_file()) bytes += e.file_size();
  }
  ~Folder() { fs::remove_all(root); }
};

// Platform-like filler (state.range(1) == 0) or the simulator's plain filler.
void BM_BuildSession(benchmark::State& state) {
  // Both folders are built on the first call, whichever one range(1) selects, and later calls
  // reuse them. The size of that first call therefore sticks, which fits the registration below:
  // both argument sets use 64.
  static Folder platformLike(static_cast<int>(state.range(0)));
  static Folder plain(static_cast<int>(state.range(0)), true);
  const Folder& folder = state.range(1) ? plain : platformLike;
  const std::wstring root = qelt::platform::fromPath(folder.root);
  for (auto _ : state) {
    qelt::GameSession s = qelt::buildSession(root);
    benchmark::DoNotOptimize(s);
    if (s.players.size() != 10) state.SkipWithError("unexpected session");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * folder.bytes));
}
BENCHMARK(BM_BuildSession)->Args({64, 0})->Args({64, 1})->Unit(benchmark::kMillisecond)->UseRealTime();

// The baseline the hand-written matchers replace: every line of every file
// searched with the compiled patterns of its class (time key forms included),
// as a direct reading of the grammar would do it.
void BM_RegexBaseline(benchmark::State& state) {
  using qelt::forms::Form;
  static Folder folder(static_cast<int>(state.range(0)));
  const Form timeForms[] = {Form::TimeBracket, Form::TimeEquals, Form::TimeLineStart};
  const Form corelogForms[] = {Form::GameStart, Form::SetPlayerInfo, Form::AddPlayerInfo, Form::RgpSaveData, Form::PlayerHero};
  const Form mainForms[] = {Form::MainPlayerInfo, Form::SlotDiagEntry};
  const Form workerForms[] = {Form::WorkerTeamHero, Form::WorkerHeroTeam, Form::WorkerScoreHero};
  size_t matches = 0;
  for (auto _ : state) {
    for (const auto& entry : fs::recursive_directory_iterator(folder.root)) {
      if (!entry.is_regular_file()) continue;
      const std::string name = entry.path().filename().string();
      // rfind(prefix, 0) == 0 tests for a prefix. A name with neither prefix gets the worker
      // patterns.
      std::span<const Form> forms = name.rfind("corelog", 0) == 0 ? std::span<const Form>(corelogForms)
                                    : name.rfind("Main_", 0) == 0 ? std::span<const Form>(mainForms)
                                                                  : std::span<const Form>(workerForms);
      const std::wstring text = qelt::readTextFile(qelt::platform::fromPath(entry.path())).text;
      std::wistringstream lines(text);
      std::wstring line;
      std::wsmatch m;
      while (std::getline(lines, line)) {
        // Each line costs three time searches plus those of its class: 3 + 5 = 8 for a corelog
        // file, 5 for Main_ and 6 for the rest.
        for (Form f : timeForms) matches += std::regex_search(line, m, qelt::forms::referencePattern(f));
        for (Form f : forms) matches += std::regex_search(line, m, qelt::forms::referencePattern(f));
      }
    }
  }
  benchmark::DoNotOptimize(matches);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * folder.bytes));
}
BENCHMARK(BM_RegexBaseline)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
