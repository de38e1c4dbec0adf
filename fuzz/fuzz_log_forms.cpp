// The line forms over arbitrary lines: every hand-written matcher agrees with
// its compiled pattern (on lines short enough for the reference engine and
// free of the non-ASCII white space it classifies differently), the literal
// pre-filters never drop a line a form matches, and the interpreter takes
// the line in every class without failing other than on a number too large.
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "common/text.hpp"
#include "logs/interpreter.hpp"
#include "logs/line_forms.hpp"

namespace {

using namespace qelt;
using forms::Form;
using forms::LineClass;

bool referenceAgrees(std::wstring_view line) {
  if (line.size() > 300) return true;
  for (wchar_t c : line) {
    if (c >= 0x80 && (forms::isSpace(c) || forms::isLineTerminator(c))) return true;
  }
  const std::wstring text(line);
  for (int f = 0; f < static_cast<int>(Form::Count); ++f) {
    const Form form = static_cast<Form>(f);
    std::wsmatch m;
    const bool expected = std::regex_search(text, m, forms::referencePattern(form));
    forms::Found found;
    if (forms::search(form, line, found) != expected) return false;
    if (!expected) continue;
    if (found.begin != static_cast<size_t>(m.position(0)) ||
        found.end - found.begin != static_cast<size_t>(m.length(0))) {
      return false;
    }
    for (int g = 0; g < forms::groupCount(form); ++g) {
      if (std::wstring(found.groups[g]) != m[g + 1].str()) return false;
    }
  }
  return true;
}

void checkFilters(std::wstring_view line) {
  const std::string utf8 = encodeUtf8(line);
  for (LineClass cls : {LineClass::Corelog, LineClass::Main, LineClass::Worker}) {
    const bool wide = forms::mayMatter(cls, line);
    if (lineMatters(cls, line) && !forms::matchesAnyForm(cls, line)) std::abort();
    if (forms::matchesAnyForm(cls, line) && !wide) std::abort();
    forms::WideLiteralFinder finder(cls);
    if ((finder.find(line, 0) != std::wstring_view::npos) != wide) std::abort();
    // The UTF-8 forms see the same literals when the line survives encoding.
    if (decodeUtf8(utf8) == line) {
      if (forms::mayMatter(cls, std::string_view(utf8)) != wide) std::abort();
      if ((forms::findLiteral(cls, utf8, 0) != std::string_view::npos) != wide) std::abort();
    }
  }
}

void interpretAsEveryClass(const std::wstring& line) {
  const std::wstring start = L"onGameStart [x] UserId[1]";
  const std::vector<LogLine> lines{{L"1", start}, {L"2", line}};
  const std::vector<LogLine> none;
  try {
    GameSession s;
    interpretLogs(s, lines, lines, lines, false);
    if (s.statusText.empty()) std::abort();
  } catch (const LogNumberError&) {
  }
  (void)timeKeyOf(line, L"20261215");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  // Lines as the decoders give them: lenient UTF-8, or UTF-16 code units.
  const std::wstring line = data[0] & 1 ? decodeUtf16Le(bytes) : decodeUtf8(bytes);
  for (int f = 0; f < static_cast<int>(Form::Count); ++f) {
    forms::Found found;
    for (size_t from = 0; forms::search(static_cast<Form>(f), line, found, from); from = found.end) {
      if (found.begin < from || found.end > line.size() || found.end <= found.begin) std::abort();
    }
  }
  if (!referenceAgrees(line)) std::abort();
  checkFilters(line);
  interpretAsEveryClass(line);
  return 0;
}
