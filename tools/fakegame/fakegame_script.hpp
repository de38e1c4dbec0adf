// The fake game's command line and the command lines it reads from standard input or a command file:
// parsing only, so every malformed line is an error message and never reaches the window.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qelt {

struct FakeGameOptions {
  std::wstring title = L"Warcraft III";
  std::wstring className = L"QeltFakeGame";
  int32_t clientWidth = 1600;
  int32_t clientHeight = 900;
  int32_t clientX = 40;  // screen position of the client area's top-left corner
  int32_t clientY = 40;
  std::wstring image;     // empty: a black client area
  std::wstring commands;  // command file read before standard input; empty: none
  bool noActivate = false;  // shown on top without taking the foreground
  bool topmost = false;     // stays above every window that is not topmost
  bool help = false;
};

// args[0] is the program. Returns the usage error, or the empty string when `out` is filled.
std::string parseFakeGameOptions(const std::vector<std::wstring>& args, FakeGameOptions& out);

enum class FakeCommandKind {
  Show, Move, Resize, Minimize, Restore, Front, Back, Title, Where, Sleep, PrintOnly, Close, Invalid
};

struct FakeCommand {
  FakeCommandKind kind = FakeCommandKind::Invalid;
  std::string name;   // the command word as given, for the answer line
  std::wstring text;  // Show: the path; Title: the caption
  int32_t a = 0;      // Move: x, Resize: width, Sleep: milliseconds, PrintOnly: 1 on, 0 off
  int32_t b = 0;      // Move: y, Resize: height
  std::string error;  // Invalid: why
};

// One line as read (UTF-8, a trailing CR allowed). Nothing for blank lines and lines starting with '#';
// a line longer than kFakeMaxLineBytes is refused.
std::optional<FakeCommand> parseFakeCommand(std::string_view line);

inline constexpr int32_t kFakeMaxClientSide = 16384;
inline constexpr int32_t kFakeMaxCoordinate = 32767;
inline constexpr int32_t kFakeMaxSleepMs = 600000;
inline constexpr size_t kFakeMaxLineBytes = 65536;

}  // namespace qelt
