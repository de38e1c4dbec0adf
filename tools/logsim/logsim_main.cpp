// qelt-logsim: writes a platform log folder for a simulated 10-player game,
// either at once or step by step in real time.
#include <chrono>
#include <cstdio>
#include <thread>

#include "common/text.hpp"
#include "logsim.hpp"
#include "platform/tool_main.hpp"

using namespace qelt;

namespace {

constexpr char kUsage[] =
    "usage: qelt-logsim LOG_ROOT [--live MS] [--players N] [--local-slot S] [--ai N] [--picks N]\n"
    "                  [--repick] [--end] [--chinese] [--second-game] [--encoding utf8|utf8bom|utf16|utf16bom|gbk]\n"
    "                  [--filler-mb N] [--plain-filler] [--seed N] [--start \"YYYY-MM-DD hh:mm:ss\"] [--group NAME]\n";

// stoll stops at the first character it cannot use and throws on empty or overflowing text.
// Comparing the used count with the length makes "12x" yield false instead of 12.
bool toInt(const std::wstring& text, long long& out) {
  try {
    size_t used = 0;
    out = std::stoll(text, &used);
    return used == text.size();
  } catch (...) {
    return false;
  }
}

}  // namespace

int toolMain(std::vector<std::wstring> args) {
  logsim::Options o;
  long long liveMs = -1;
  // args[0] is the program name, so the log root has to come first; an option in its place prints
  // the usage.
  if (args.size() < 2 || args[1].rfind(L"--", 0) == 0) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  o.root = args[1];
  for (size_t i = 2; i < args.size(); ++i) {
    const std::wstring& a = args[i];
    const bool hasValue = i + 1 < args.size();
    long long n = 0;
    // Steps i onto the value as a side effect, so it must run after the flag name has matched.
    // When the value is out of range no later branch matches a, which still refers to the flag,
    // and the final else reports it.
    auto number = [&](long long lo, long long hi) {
      return hasValue && toInt(args[++i], n) && n >= lo && n <= hi;
    };
    if (a == L"--repick") o.repick = true;
    else if (a == L"--end") o.ended = true;
    else if (a == L"--chinese") o.chineseNames = true;
    else if (a == L"--second-game") o.secondGame = true;
    else if (a == L"--plain-filler") o.plainFiller = true;
    else if (a == L"--live" && number(0, 600000)) liveMs = n;
    else if (a == L"--players" && number(1, 10)) o.players = static_cast<int>(n);
    else if (a == L"--local-slot" && number(1, 11)) o.localSlot = static_cast<int>(n);
    else if (a == L"--ai" && number(0, 10)) o.aiSlots = static_cast<int>(n);
    else if (a == L"--picks" && number(0, 10)) o.picks = static_cast<int>(n);
    else if (a == L"--filler-mb" && number(0, 4096)) o.fillerBytes = static_cast<uint64_t>(n) << 20;
    else if (a == L"--seed" && number(0, 0xFFFFFFFFll)) o.seed = static_cast<uint32_t>(n);
    else if (a == L"--start" && hasValue) o.start = encodeUtf8(args[++i]);
    else if (a == L"--group" && hasValue) o.groupFolder = args[++i];
    else if (a == L"--encoding" && hasValue && logsim::parseEncoding(args[++i], o.encoding)) continue;
    else {
      std::fprintf(stderr, "qelt-logsim: bad argument: %s\n%s", encodeUtf8(a).c_str(), kUsage);
      return 2;
    }
  }

  // liveMs keeps -1 without --live; 0 is a valid live run, step by step without a pause.
  if (liveMs < 0) {
    logsim::Paths paths = logsim::writeGame(o);
    std::printf("%s\n", encodeUtf8(paths.sessionDir).c_str());
    return 0;
  }
  logsim::Paths paths;
  // planGame runs once, before the first pass, and has paths ready for writeStep.
  for (const logsim::Step& step : logsim::planGame(o, paths)) {
    logsim::writeStep(o, paths, step);
    std::printf("%s\n", step.label.c_str());
    // Output to a pipe is buffered in blocks; the flush shows each label once its lines are
    // written, before the pause.
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(liveMs));
  }
  return 0;
}
