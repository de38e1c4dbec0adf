// The recognised log line forms. Each form is defined by its regular
// expression (patternText); the matchers here are hand-written equivalents
// that search a line in one pass, because the log worker runs them over every
// line of a session folder every 2 seconds. A differential test holds them to
// the compiled patterns.
#pragma once
#include <array>
#include <regex>
#include <string_view>

namespace qelt::forms {

enum class Form {
  TimeBracket,      // T1  [YYYY-MM-DD hh:mm:ss anywhere
  TimeEquals,       // T2  time= hh:mm:ss
  TimeLineStart,    // T3  MM-DD hh:mm:ss at line start
  GameStart,        // C1
  SetPlayerInfo,    // C3
  AddPlayerInfo,    // C4
  RgpSaveData,      // C5
  PlayerHero,       // C6
  MainPlayerInfo,   // M1
  SlotDiagEntry,    // M2, one entry of a [LoadingSlotDiag] line
  WorkerTeamHero,   // W1
  WorkerHeroTeam,   // W2
  WorkerScoreHero,  // W3
  FileCorelogDate,  // corelogYY-MM-DD in a file name
  FileDate,         // YYYY-MM-DD in a file name
  Count
};

// Literal parts of forms that are matched by substring, not by pattern.
inline constexpr std::wstring_view kGameStartMarker = L"onGameStart [";
inline constexpr std::wstring_view kLeaveGameMarker = L"W3GS_LEAVEGAME";
inline constexpr std::wstring_view kSlotDiagMarker = L"[LoadingSlotDiag]";

using Groups = std::array<std::wstring_view, 6>;

struct Found {
  size_t begin = 0;  // where the whole match starts
  size_t end = 0;    // one past where it ends
  Groups groups{};
};

// The three classes of log file and the forms each of them is tested with.
enum class LineClass { Corelog, Main, Worker };

// False only when no form of the class can match the line, so the line
// cannot change an interpretation: it lacks every literal those forms need.
bool mayMatter(LineClass cls, std::wstring_view line);
// The same test on a line still in UTF-8 (every literal is ASCII).
bool mayMatter(LineClass cls, std::string_view utf8Line);

// True when the line can change an interpretation as a line of class `cls`:
// a form of the class matches it, or it holds a marker the class tests by
// substring.
bool matchesAnyForm(LineClass cls, std::wstring_view line);

// Position of the first literal of the class (as mayMatter tests them) that
// starts at or after `from` in text holding many lines; npos if none. Every
// line that may matter holds one, and no literal spans a line feed.
size_t findLiteral(LineClass cls, std::string_view text, size_t from);

// The same over wide text. Remembers where each literal was next found, so a
// walk over one text with growing `from` reads it once per literal; start a
// new finder for another text.
class WideLiteralFinder {
 public:
  explicit WideLiteralFinder(LineClass cls);
  size_t find(std::wstring_view text, size_t from);

 private:
  LineClass cls_;
  std::array<size_t, 8> next_;
  bool started_ = false;
};

// The regular expression that defines a form, exactly as it is compiled.
const wchar_t* patternText(Form form);
// The compiled pattern; built once per process, safe to reach from any thread.
const std::wregex& referencePattern(Form form);
// Number of capture groups of a form.
int groupCount(Form form);

// Searches text from position `from` for the leftmost match of the form, with
// the pattern's greedy semantics. The hot path of the log interpreter.
bool search(Form form, std::wstring_view text, Found& found, size_t from = 0);

// \s as the compiled patterns see it, and the line terminators `.` stops at.
bool isSpace(wchar_t c);
bool isLineTerminator(wchar_t c);

}  // namespace qelt::forms
