// Hand-written matchers. Every form is a sequence of literals, digit runs,
// white-space runs and "anything but" runs, so a match attempt at one start
// position never needs to backtrack: a greedy \d+ or \s* is always followed by
// something it cannot consume. Each matcher therefore only walks the start
// positions that begin with the form's leading literal.
#include "logs/line_forms.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qelt::forms {
namespace {

// A form's regular expression and the number of groups it captures, which must agree with what its
// matcher in search() fills.
struct FormInfo {
  const wchar_t* pattern;
  int groups;
};

// Indexed by the Form value, so the rows must stand in the order of the enum; a row out of place
// would pair a form with another's pattern and group count.
constexpr std::array<FormInfo, static_cast<size_t>(Form::Count)> kForms{{
    {LR"(\[(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2}))", 6},
    {LR"(time=\s*(\d{2}):(\d{2}):(\d{2}))", 3},
    {LR"(^(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2}))", 5},
    {LR"(onGameStart .*UserId\[(\d+)\])", 1},
    {LR"(setPlayerInfo PLAYERID\[(\d+)\]SLOTID\[(\d+)\]TEAMID\[(\d+)\])", 3},
    {LR"(addPlayerInfo USERID\[(\d+)\]PLAYERID\[(\d+)\]NAME\[([^\]]*)\])", 3},
    {LR"(sendRGPSaveData HostId\[(\d+)\] SlotId\[(\d+)\])", 2},
    {LR"(sendPlayerHero HeroId\[(\d+)\]HeroName\[([^\]]*)\])", 2},
    {LR"(\[PlayerInfo\] pid:\s*(\d+), name:\s*(.*))", 2},
    {LR"(index=(\d+),pid=(\d+),status=(\d+),AI=(\d+),team=(\d+),color=(\d+))", 6},
    {LR"(user:\s*(\d+), GOT Team id:\s*\d+, heroId:\s*(\d+))", 2},
    {LR"(user:\s*(\d+), GOT Hero id:\s*(\d+), team:\s*\d+)", 2},
    {LR"(VPN_SCORE_HERO ulPlayerId:\s*(\d+) HeroID:\s*(\d+))", 2},
    {LR"(corelog(\d{2})-(\d{2})-(\d{2}))", 3},
    {LR"((\d{4})-(\d{2})-(\d{2}))", 3},
}};

// ASCII digits only, which parseDecimal relies on when it subtracts L'0'.
bool isDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// A cursor over one attempt. Every step either advances or fails the attempt.
struct Cursor {
  std::wstring_view text;
  size_t pos;
  bool ok = true;

  // substr cuts off at the end of the text, so a literal that runs past it compares unequal. pos
  // itself stays within the text, as substr requires.
  Cursor& lit(std::wstring_view s) {
    if (ok && text.substr(pos, s.size()) == s) pos += s.size();
    else ok = false;
    return *this;
  }
  // Exactly n digits.
  Cursor& digits(size_t n, std::wstring_view* group = nullptr) {
    // A failed cursor ignores further steps, so a chain needs a single look at ok at its end.
    if (!ok) return *this;
    // Checked before the loop, which would otherwise read past the end.
    if (pos + n > text.size()) { ok = false; return *this; }
    for (size_t i = 0; i < n; ++i)
      if (!isDigit(text[pos + i])) { ok = false; return *this; }
    // Groups are views into the searched text and must not outlive it.
    if (group) *group = text.substr(pos, n);
    pos += n;
    return *this;
  }
  // \d+, greedy.
  Cursor& digitRun(std::wstring_view* group = nullptr) {
    if (!ok) return *this;
    size_t start = pos;
    while (pos < text.size() && isDigit(text[pos])) ++pos;
    // At least one digit is required: "SLOTID[]" fails here.
    if (pos == start) ok = false;
    else if (group) *group = text.substr(start, pos - start);
    return *this;
  }
  // \s*, greedy.
  Cursor& spaces() {
    while (ok && pos < text.size() && isSpace(text[pos])) ++pos;
    return *this;
  }
  // [^\]]* followed by \]: everything up to the first ']'.
  Cursor& untilBracket(std::wstring_view* group) {
    if (!ok) return *this;
    // The group may be empty, as in "NAME[]", but a name that itself holds a ']' is cut at that
    // point.
    size_t close = text.find(L']', pos);
    if (close == std::wstring_view::npos) { ok = false; return *this; }
    *group = text.substr(pos, close - pos);
    pos = close + 1;
    return *this;
  }
  // .* to the end of the line (greedy, stops at a line terminator).
  Cursor& restOfLine(std::wstring_view* group) {
    if (!ok) return *this;
    // Nothing left on the line is still a match, with an empty group.
    size_t start = pos;
    while (pos < text.size() && !isLineTerminator(text[pos])) ++pos;
    *group = text.substr(start, pos - start);
    return *this;
  }
};

// Finds the leftmost match by trying the form right after each occurrence of its lead. Each
// attempt starts with fresh groups, and found is written only on success, so a half-matched
// attempt leaves no trace.
template <typename Attempt>
bool searchLiteral(std::wstring_view text, size_t from, std::wstring_view lead, Found& found, Attempt attempt) {
  for (size_t at = text.find(lead, from); at != std::wstring_view::npos; at = text.find(lead, at + 1)) {
    Cursor c{text, at + lead.size()};
    Groups g{};
    attempt(c, g);
    if (c.ok) {
      found = Found{at, c.pos, g};
      return true;
    }
  }
  return false;
}

// "onGameStart .*UserId\[(\d+)\]": `.*` is greedy and stops at line
// terminators, so the match is the last valid UserId[digits] before the first
// terminator after the lead. If a lead's stretch holds none, neither does any
// later lead inside the same stretch.
bool searchGameStart(std::wstring_view text, size_t from, Found& found) {
  constexpr std::wstring_view lead = L"onGameStart ";
  constexpr std::wstring_view tag = L"UserId[";
  size_t at = text.find(lead, from);
  while (at != std::wstring_view::npos) {
    size_t bodyStart = at + lead.size();
    size_t stretchEnd = bodyStart;
    while (stretchEnd < text.size() && !isLineTerminator(text[stretchEnd])) ++stretchEnd;
    // The tag must start inside [bodyStart, stretchEnd]; try from the right.
    size_t limit = stretchEnd;
    while (true) {
      // rfind returns the last tag starting at or before limit. In "onGameStart UserId[1]
      // UserId[2] UserId[x]" the last tag fails for want of digits, and the next try to its left
      // gives 2.
      size_t q = text.rfind(tag, limit);
      if (q == std::wstring_view::npos || q < bodyStart) break;
      Cursor c{text, q + tag.size()};
      Groups g{};
      c.digitRun(&g[0]).lit(L"]");
      if (c.ok) {
        // The match begins at the lead, not at the tag, as it would for the regular expression.
        found = Found{at, c.pos, g};
        return true;
      }
      if (q == 0) break;
      limit = q - 1;
    }
    at = text.find(lead, stretchEnd);
  }
  return false;
}

// This form has no leading literal, so each digit is a candidate start. 10 is the length of a date
// such as 2024-03-05. In "12024-03-05" the attempt at 0 fails on the missing dash and the one at 1
// succeeds.
bool searchFileDate(std::wstring_view text, size_t from, Found& found) {
  for (size_t at = from; at + 10 <= text.size(); ++at) {
    if (!isDigit(text[at])) continue;
    Cursor c{text, at};
    Groups g{};
    c.digits(4, &g[0]).lit(L"-").digits(2, &g[1]).lit(L"-").digits(2, &g[2]);
    if (c.ok) {
      found = Found{at, c.pos, g};
      return true;
    }
  }
  return false;
}

}  // namespace

// ECMAScript's white space and line terminators, as the Windows build's
// engine classifies them (U+FEFF is not among them there).
bool isSpace(wchar_t c) {
  // The range from tab to carriage return also takes in line feed, vertical tab and form feed.
  if (c == L' ' || (c >= L'\t' && c <= L'\r')) return true;
  // Settles most characters early, and leaves U+0085 out of the white space.
  if (c < 0xA0) return false;
  return c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

bool isLineTerminator(wchar_t c) { return c == L'\n' || c == L'\r' || c == 0x2028 || c == 0x2029; }

namespace {

// A literal with a Horspool skip table for its narrow form: most lines are
// rejected after a handful of probes instead of a scan per first character.
struct Literal {
  // Both views hold the same ASCII text, so that a line can be tested as UTF-8 or as wide
  // characters without converting it.
  std::string_view narrow;
  std::wstring_view wide;
  std::array<unsigned char, 256> skip{};

  constexpr Literal(std::string_view n, std::wstring_view w) : narrow(n), wide(w) {
    // A byte that does not occur in the literal lets the search jump its whole length. Lengths
    // must fit an unsigned char; the longest literal here has 26 characters.
    skip.fill(static_cast<unsigned char>(n.size()));
    // The shift is the distance from a character's last occurrence to the literal's end: for
    // "user:", u gives 4, s 3, e 2 and r 1. The final character is left out, since its shift would
    // be 0 and the search would stand still.
    for (size_t i = 0; i + 1 < n.size(); ++i) skip[static_cast<unsigned char>(n[i])] = static_cast<unsigned char>(n.size() - 1 - i);
  }

  bool foundIn(std::wstring_view line) const { return line.find(wide) != std::wstring_view::npos; }
  bool foundIn(std::string_view line) const {
    const size_t m = narrow.size();
    for (size_t at = 0; at + m <= line.size();) {
      // Looking for "user:" in "a user:1", the first window ends on e and moves by 2; the next
      // ends on the colon, and the four characters before it are compared and agree.
      const unsigned char last = static_cast<unsigned char>(line[at + m - 1]);
      if (last == static_cast<unsigned char>(narrow[m - 1]) && line.compare(at, m - 1, narrow.substr(0, m - 1)) == 0) {
        return true;
      }
      at += skip[last];
    }
    return false;
  }
};
// A wide empty string next to a narrow literal makes the joined literal wide, so the text is
// written once for both views.
#define QELT_LITERAL(text) Literal(text, L"" text)

// For each class, literals of which every match of one of its forms (or a
// marker it tests by substring) contains at least one.
constexpr Literal kCorelogLiterals[] = {
    QELT_LITERAL("onGameStart "),          QELT_LITERAL("W3GS_LEAVEGAME"),
    QELT_LITERAL("setPlayerInfo PLAYERID["), QELT_LITERAL("addPlayerInfo USERID["),
    QELT_LITERAL("sendRGPSaveData HostId["), QELT_LITERAL("sendPlayerHero HeroId["),
};
constexpr Literal kMainLiterals[] = {QELT_LITERAL("[PlayerInfo] pid:"), QELT_LITERAL("[LoadingSlotDiag]")};
constexpr Literal kWorkerLiterals[] = {QELT_LITERAL("user:"), QELT_LITERAL("VPN_SCORE_HERO ulPlayerId:")};
#undef QELT_LITERAL

// These lists must keep up with the forms and markers: a form whose literal is absent here would
// have its lines rejected before any matcher sees them.
std::span<const Literal> literalsOf(LineClass cls) {
  switch (cls) {
    case LineClass::Corelog: return kCorelogLiterals;
    case LineClass::Main: return kMainLiterals;
    case LineClass::Worker: return kWorkerLiterals;
  }
  return {};
}

// The same literals for a search across many lines at once: two bytes (at
// offsets p and q), chosen to be rare in the platform's other lines and
// shared by the one or two literals of a probe, are compared 16 positions at
// a time; only positions where both agree are compared in full.
struct Probe {
  // The second text is empty where a probe has one literal. p must not exceed q, because
  // findProbes works out how far it reads from q alone.
  std::string_view texts[2];
  size_t p, q;
};
constexpr Probe kCorelogProbes[] = {
    {{"onGameStart ", ""}, 2, 6},
    {{"W3GS_LEAVEGAME", ""}, 1, 4},
    {{"setPlayerInfo PLAYERID[", "addPlayerInfo USERID["}, 3, 9},
    {{"sendRGPSaveData HostId[", "sendPlayerHero HeroId["}, 0, 3},
};
constexpr Probe kMainProbes[] = {{{"[PlayerInfo] pid:", ""}, 7, 11}, {{"[LoadingSlotDiag]", ""}, 8, 12}};
constexpr Probe kWorkerProbes[] = {{{"user:", ""}, 0, 4}, {{"VPN_SCORE_HERO ulPlayerId:", ""}, 0, 3}};

// Checks that a probe's literals are longer than q and agree at both offsets. The vector loop
// compares against the first literal's bytes only, so a second one that differed there would be
// missed.
template <size_t N>
constexpr bool probesShared(const Probe (&probes)[N]) {
  for (size_t k = 0; k < N; ++k) {
    const Probe& pr = probes[k];
    for (size_t t = 0; t < 2; ++t) {
      const std::string_view lit = pr.texts[t];
      if (!lit.empty() && (lit.size() <= pr.q || lit[pr.p] != pr.texts[0][pr.p] || lit[pr.q] != pr.texts[0][pr.q])) {
        return false;
      }
    }
  }
  return true;
}
static_assert(probesShared(kCorelogProbes) && probesShared(kMainProbes) && probesShared(kWorkerProbes));

// The full comparison behind a candidate. at must not lie beyond the end, or the subtraction would
// wrap.
template <size_t N>
bool literalAt(std::string_view text, size_t at, const Probe (&probes)[N]) {
  for (const Probe& pr : probes) {
    for (std::string_view lit : pr.texts) {
      if (!lit.empty() && text.size() - at >= lit.size() && std::memcmp(text.data() + at, lit.data(), lit.size()) == 0) {
        return true;
      }
    }
  }
  return false;
}

// Returns the lowest position at or after from where one of the literals begins, or npos.
template <size_t N>
size_t findProbes(std::string_view text, size_t from, const Probe (&probes)[N]) {
  const char* d = text.data();
  const size_t n = text.size();
  size_t i = from;
#if defined(__SSE2__)
  // The furthest offset any probe reads from a position, which limits how close to the end the
  // loop may go.
  size_t reach = 0;
  __m128i first[N], second[N];
  for (size_t k = 0; k < N; ++k) {
    reach = std::max(reach, probes[k].q);
    first[k] = _mm_set1_epi8(probes[k].texts[0][probes[k].p]);
    second[k] = _mm_set1_epi8(probes[k].texts[0][probes[k].q]);
  }
  // Each load covers 16 bytes from i + p or i + q, so the bound keeps the last one inside the
  // text. With reach 12, 100 bytes and a start at 0, the final block is at 64, and the plain loop
  // below goes on from 80.
  for (; i + 16 + reach <= n; i += 16) {
    __m128i any = _mm_setzero_si128();
    for (size_t k = 0; k < N; ++k) {
      __m128i a = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i + probes[k].p)), first[k]);
      __m128i b = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i + probes[k].q)), second[k]);
      any = _mm_or_si128(any, _mm_and_si128(a, b));
    }
    // One bit per position, lowest first, so the first confirmed hit is the leftmost. Clearing the
    // lowest set bit moves on: 1010 gives offset 1, then 1000 gives 3.
    for (unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(any)); mask != 0; mask &= mask - 1) {
      size_t at = i + static_cast<size_t>(__builtin_ctz(mask));
      if (literalAt(text, at, probes)) return at;
    }
  }
#endif
  // Covers the tail that is too short for a full block, or the whole text where SSE2 is not
  // available.
  for (; i < n; ++i) {
    if (literalAt(text, i, probes)) return i;
  }
  return std::string_view::npos;
}

// A cheap first filter: false rules out every form of the class, while true only says that a
// literal occurs and the matchers still have to decide.
template <typename View>
bool mayMatterIn(LineClass cls, View line) {
  for (const Literal& l : literalsOf(cls))
    if (l.foundIn(line)) return true;
  return false;
}

}  // namespace

// Works on raw UTF-8. The literals are ASCII, whose bytes do not occur inside multi-byte
// characters, so a hit is the literal itself.
size_t findLiteral(LineClass cls, std::string_view text, size_t from) {
  switch (cls) {
    case LineClass::Corelog: return findProbes(text, from, kCorelogProbes);
    case LineClass::Main: return findProbes(text, from, kMainProbes);
    case LineClass::Worker: return findProbes(text, from, kWorkerProbes);
  }
  return std::string_view::npos;
}

// Stricter than mayMatter, as a whole form or marker must be present, but looser than lineMatters,
// since the captured values are not judged.
bool matchesAnyForm(LineClass cls, std::wstring_view line) {
  Found f;
  const auto any = [&](std::initializer_list<Form> forms) {
    for (Form form : forms)
      if (search(form, line, f)) return true;
    return false;
  };
  const auto holds = [&](std::wstring_view marker) { return line.find(marker) != std::wstring_view::npos; };
  switch (cls) {
    case LineClass::Corelog:
      return holds(kGameStartMarker) || holds(kLeaveGameMarker) ||
             any({Form::GameStart, Form::SetPlayerInfo, Form::AddPlayerInfo, Form::RgpSaveData, Form::PlayerHero});
    case LineClass::Main: return holds(kSlotDiagMarker) || any({Form::MainPlayerInfo});
    case LineClass::Worker: return any({Form::WorkerTeamHero, Form::WorkerHeroTeam, Form::WorkerScoreHero});
  }
  return true;
}

// The finder remembers the next position of each literal, so calls must pass the same text with a
// from that does not go back.
WideLiteralFinder::WideLiteralFinder(LineClass cls) : cls_(cls) { next_.fill(0); }

size_t WideLiteralFinder::find(std::wstring_view text, size_t from) {
  std::span<const Literal> literals = literalsOf(cls_);
  size_t best = std::wstring_view::npos;
  for (size_t k = 0; k < literals.size(); ++k) {
    // A literal is searched again only once from has passed its remembered position: with one at
    // 500, a call from 100 reuses it. npos is kept as well, so an absent literal costs one scan of
    // the text rather than one per call.
    if (!started_ || (next_[k] != std::wstring_view::npos && next_[k] < from)) next_[k] = text.find(literals[k].wide, from);
    best = std::min(best, next_[k]);
  }
  started_ = true;
  return best;
}

bool mayMatter(LineClass cls, std::wstring_view line) { return mayMatterIn(cls, line); }
bool mayMatter(LineClass cls, std::string_view utf8Line) { return mayMatterIn(cls, utf8Line); }

const wchar_t* patternText(Form form) { return kForms[static_cast<size_t>(form)].pattern; }
int groupCount(Form form) { return kForms[static_cast<size_t>(form)].groups; }

// The first call compiles all the patterns, and call_once makes other threads wait until they are
// ready. The array is static, so the reference stays valid.
const std::wregex& referencePattern(Form form) {
  static std::once_flag once;
  static std::array<std::wregex, static_cast<size_t>(Form::Count)> compiled;
  std::call_once(once, [] {
    for (size_t i = 0; i < compiled.size(); ++i) compiled[i].assign(kForms[i].pattern, std::regex::ECMAScript);
  });
  return compiled[static_cast<size_t>(form)];
}

// Each case spells out its row of kForms as cursor steps, so a change to one needs the same change
// to the other. On false, found keeps its old content.
bool search(Form form, std::wstring_view text, Found& found, size_t from) {
  switch (form) {
    case Form::TimeBracket:
      return searchLiteral(text, from, L"[", found, [](Cursor& c, Groups& g) {
        c.digits(4, &g[0]).lit(L"-").digits(2, &g[1]).lit(L"-").digits(2, &g[2]).lit(L" ");
        c.digits(2, &g[3]).lit(L":").digits(2, &g[4]).lit(L":").digits(2, &g[5]);
      });
    case Form::TimeEquals:
      return searchLiteral(text, from, L"time=", found, [](Cursor& c, Groups& g) {
        c.spaces().digits(2, &g[0]).lit(L":").digits(2, &g[1]).lit(L":").digits(2, &g[2]);
      });
    case Form::TimeLineStart: {
      // The pattern is anchored to the start of the text, so a search from further on cannot
      // match.
      if (from != 0) return false;
      Cursor c{text, 0};
      Groups g{};
      c.digits(2, &g[0]).lit(L"-").digits(2, &g[1]).lit(L" ");
      c.digits(2, &g[2]).lit(L":").digits(2, &g[3]).lit(L":").digits(2, &g[4]);
      if (c.ok) found = Found{0, c.pos, g};
      return c.ok;
    }
    case Form::GameStart:
      return searchGameStart(text, from, found);
    case Form::SetPlayerInfo:
      return searchLiteral(text, from, L"setPlayerInfo PLAYERID[", found, [](Cursor& c, Groups& g) {
        c.digitRun(&g[0]).lit(L"]SLOTID[").digitRun(&g[1]).lit(L"]TEAMID[").digitRun(&g[2]).lit(L"]");
      });
    case Form::AddPlayerInfo:
      return searchLiteral(text, from, L"addPlayerInfo USERID[", found, [](Cursor& c, Groups& g) {
        c.digitRun(&g[0]).lit(L"]PLAYERID[").digitRun(&g[1]).lit(L"]NAME[").untilBracket(&g[2]);
      });
    case Form::RgpSaveData:
      return searchLiteral(text, from, L"sendRGPSaveData HostId[", found, [](Cursor& c, Groups& g) {
        c.digitRun(&g[0]).lit(L"] SlotId[").digitRun(&g[1]).lit(L"]");
      });
    case Form::PlayerHero:
      return searchLiteral(text, from, L"sendPlayerHero HeroId[", found, [](Cursor& c, Groups& g) {
        c.digitRun(&g[0]).lit(L"]HeroName[").untilBracket(&g[1]);
      });
    case Form::MainPlayerInfo:
      return searchLiteral(text, from, L"[PlayerInfo] pid:", found, [](Cursor& c, Groups& g) {
        // "[PlayerInfo] pid: 7, name: Bob Lee" gives 7 and "Bob Lee"; the name may hold spaces, as
        // it runs to the end of the line.
        c.spaces().digitRun(&g[0]).lit(L", name:").spaces().restOfLine(&g[1]);
      });
    case Form::SlotDiagEntry:
      // One line can hold several entries, which interpretMain walks by searching again from
      // found.end.
      return searchLiteral(text, from, L"index=", found, [](Cursor& c, Groups& g) {
        c.digitRun(&g[0]).lit(L",pid=").digitRun(&g[1]).lit(L",status=").digitRun(&g[2]);
        c.lit(L",AI=").digitRun(&g[3]).lit(L",team=").digitRun(&g[4]).lit(L",color=").digitRun(&g[5]);
      });
    case Form::WorkerTeamHero:
      return searchLiteral(text, from, L"user:", found, [](Cursor& c, Groups& g) {
        // The team number has to be there but is not captured, so the hero id lands in group 1 as
        // in the other worker forms.
        c.spaces().digitRun(&g[0]).lit(L", GOT Team id:").spaces().digitRun();
        c.lit(L", heroId:").spaces().digitRun(&g[1]);
      });
    case Form::WorkerHeroTeam:
      // Shares its lead with WorkerTeamHero; the words after the user id tell the two apart.
      return searchLiteral(text, from, L"user:", found, [](Cursor& c, Groups& g) {
        c.spaces().digitRun(&g[0]).lit(L", GOT Hero id:").spaces().digitRun(&g[1]);
        c.lit(L", team:").spaces().digitRun();
      });
    case Form::WorkerScoreHero:
      return searchLiteral(text, from, L"VPN_SCORE_HERO ulPlayerId:", found, [](Cursor& c, Groups& g) {
        c.spaces().digitRun(&g[0]).lit(L" HeroID:").spaces().digitRun(&g[1]);
      });
    case Form::FileCorelogDate:
      return searchLiteral(text, from, L"corelog", found, [](Cursor& c, Groups& g) {
        c.digits(2, &g[0]).lit(L"-").digits(2, &g[1]).lit(L"-").digits(2, &g[2]);
      });
    case Form::FileDate:
      return searchFileDate(text, from, found);
    case Form::Count:
      break;
  }
  return false;
}

}  // namespace qelt::forms
