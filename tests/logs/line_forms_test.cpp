// Differential test: the hand-written matchers against the compiled patterns
// that define the line forms, on random lines that match, nearly match and
// don't.
#include "logs/line_forms.hpp"

#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "common/text.hpp"

namespace qelt::forms {
namespace {

// Templates: "#n" n digits, "#+" 1-12 digits, "~" a white-space run,
// "*" free text, "!" text without ']'; anything else is literal.
const std::vector<std::vector<std::wstring>> kTemplates[] = {
    /* TimeBracket */ {{L"[", L"#4", L"-", L"#2", L"-", L"#2", L" ", L"#2", L":", L"#2", L":", L"#2"}},
    /* TimeEquals */ {{L"time=", L"~", L"#2", L":", L"#2", L":", L"#2"}},
    /* TimeLineStart */ {{L"#2", L"-", L"#2", L" ", L"#2", L":", L"#2", L":", L"#2"}},
    /* GameStart */ {{L"onGameStart ", L"*", L"UserId[", L"#+", L"]"}, {L"onGameStart [", L"*", L"]", L"*", L"UserId[", L"#+", L"]", L"*", L"UserId[", L"#+", L"]"}},
    /* SetPlayerInfo */ {{L"setPlayerInfo PLAYERID[", L"#+", L"]SLOTID[", L"#+", L"]TEAMID[", L"#+", L"]"}},
    /* AddPlayerInfo */ {{L"addPlayerInfo USERID[", L"#+", L"]PLAYERID[", L"#+", L"]NAME[", L"!", L"]"}},
    /* RgpSaveData */ {{L"sendRGPSaveData HostId[", L"#+", L"] SlotId[", L"#+", L"]"}},
    /* PlayerHero */ {{L"sendPlayerHero HeroId[", L"#+", L"]HeroName[", L"!", L"]"}},
    /* MainPlayerInfo */ {{L"[PlayerInfo] pid:", L"~", L"#+", L", name:", L"~", L"*"}},
    /* SlotDiagEntry */ {{L"index=", L"#+", L",pid=", L"#+", L",status=", L"#+", L",AI=", L"#+", L",team=", L"#+", L",color=", L"#+"}},
    /* WorkerTeamHero */ {{L"user:", L"~", L"#+", L", GOT Team id:", L"~", L"#+", L", heroId:", L"~", L"#+"}},
    /* WorkerHeroTeam */ {{L"user:", L"~", L"#+", L", GOT Hero id:", L"~", L"#+", L", team:", L"~", L"#+"}},
    /* WorkerScoreHero */ {{L"VPN_SCORE_HERO ulPlayerId:", L"~", L"#+", L" HeroID:", L"~", L"#+"}},
    /* FileCorelogDate */ {{L"corelog", L"#2", L"-", L"#2", L"-", L"#2"}},
    /* FileDate */ {{L"#4", L"-", L"#2", L"-", L"#2"}},
};
// The table is indexed by the value of Form, so its rows have to stand in the order of the enum.
// This catches a missing or extra row, but not two rows that were swapped.
static_assert(std::size(kTemplates) == static_cast<size_t>(Form::Count));

// The matchers follow ECMAScript's \s, as the Windows build's engine does.
// The Linux build's engine classifies in the "C" locale, where only ASCII
// white space is \s, so non-ASCII spaces and line separators are drawn only
// where the reference agrees.
#ifdef _WIN32
const std::wstring kExtra = L"\x2028\x2029\x3000\xA0";
#else
const std::wstring kExtra;
#endif
// Holds the digits, brackets, separators and line breaks that the forms are made of, so that
// random text can complete, extend or break a match by chance.
const std::wstring kAlphabet = L"aZx09 57 \t[]:-,=_.?中文玩家\r\v\f\xFEFF [" + kExtra;
const std::wstring kSpaces = L" \t\v" + kExtra;

// Draws random lines from the templates with a seeded engine, so a failing line comes up again on
// the next run of the same build. The distributions may differ between standard libraries, so one
// seed need not give the same lines on every platform. Every draw advances the shared engine: an
// added or reordered call changes all the lines after it.
class Generator {
 public:
  explicit Generator(uint32_t seed) : rng_(seed) {}

  // Puts a template instance between random text, in 15 of 100 lines followed by a second one,
  // which tests which match is found first. Half of the lines stay as built, the others get one to
  // three edits and so become near misses.
  std::wstring line(Form form) {
    std::wstring out = text(3);
    int copies = chance(15) ? 2 : 1;
    for (int c = 0; c < copies; ++c) {
      const auto& templates = kTemplates[static_cast<size_t>(form)];
      out += instance(templates[pick(templates.size())]);
      out += text(4);
    }
    int mutations = chance(50) ? 0 : 1 + static_cast<int>(pick(3));
    for (int i = 0; i < mutations && !out.empty(); ++i) mutate(out);
    return out;
  }

 private:
  bool chance(int percent) { return std::uniform_int_distribution<int>(0, 99)(rng_) < percent; }
  // Gives 0 to n - 1. n must not be 0, because n - 1 would wrap round to the largest size_t.
  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
  wchar_t digit() { return static_cast<wchar_t>(L'0' + pick(10)); }

  std::wstring text(size_t maxLen, bool noBracket = false) {
    std::wstring s;
    size_t len = pick(maxLen + 1);
    while (s.size() < len) {
      wchar_t c = kAlphabet[pick(kAlphabet.size())];
      // Draws again instead of leaving a gap, so the text still reaches the chosen length.
      if (noBracket && c == L']') continue;
      s.push_back(c);
    }
    return s;
  }

  std::wstring instance(const std::vector<std::wstring>& pieces) {
    std::wstring out;
    for (const std::wstring& p : pieces) {
      // Has to be tested before the "#n" branch, which would take "#+" as well: '+' lies below
      // '0', so the count would be negative and no digit would be written.
      if (p == L"#+") {
        // One number in ten gets 11 to 22 digits, enough to pass the 32-bit and at times the
        // 64-bit range. The others get 1 to 4.
        size_t n = chance(10) ? 11 + pick(12) : 1 + pick(4);
        for (size_t i = 0; i < n; ++i) out.push_back(digit());
      } else if (p.size() == 2 && p[0] == L'#') {
        for (int i = 0; i < p[1] - L'0'; ++i) out.push_back(digit());
      } else if (p == L"~") {
        for (size_t i = pick(3); i > 0; --i) out.push_back(kSpaces[pick(kSpaces.size())]);
      } else if (p == L"*") {
        out += text(8);
      } else if (p == L"!") {
        out += text(6, true);
      } else {
        out += p;
      }
    }
    return out;
  }

  // Needs a non-empty string, which the loop in line() checks before each edit since an erase may
  // have removed the last character. Insertions go in front of an existing character.
  void mutate(std::wstring& s) {
    size_t at = pick(s.size());
    switch (pick(4)) {
      case 0: s.erase(at, 1); break;
      case 1: s.insert(s.begin() + static_cast<ptrdiff_t>(at), kAlphabet[pick(kAlphabet.size())]); break;
      case 2: s[at] = kAlphabet[pick(kAlphabet.size())]; break;
      default: s.insert(s.begin() + static_cast<ptrdiff_t>(at), digit()); break;
    }
  }

  std::mt19937 rng_;
};

std::string show(const std::wstring& s) { return encodeUtf8(s); }

// Compares the result, the span and each group of a matcher with the reference pattern. The ASSERT
// only leaves this function, so callers that loop have to look at HasFatalFailure() to stop.
void expectSame(Form form, const std::wstring& line) {
  std::wsmatch m;
  bool expected = std::regex_search(line, m, referencePattern(form));
  Found f;
  bool got = search(form, line, f);
  ASSERT_EQ(got, expected) << "form " << static_cast<int>(form) << " line: " << show(line);
  if (!got) return;
  EXPECT_EQ(f.begin, static_cast<size_t>(m.position(0))) << show(line);
  EXPECT_EQ(f.end - f.begin, static_cast<size_t>(m.length(0))) << show(line);
  for (int g = 0; g < groupCount(form); ++g) {
    // Group 0 of the regex is the whole match, so groups[0] corresponds to m[1].
    EXPECT_EQ(std::wstring(f.groups[g]), m[g + 1].str()) << "group " << g + 1 << " of " << show(line);
  }
}

TEST(LineForms, MatchersAgreeWithPatterns) {
  Generator gen(20261215);
  for (int f = 0; f < static_cast<int>(Form::Count); ++f) {
    Form form = static_cast<Form>(f);
    int hits = 0;
    for (int i = 0; i < 6000; ++i) {
      std::wstring line = gen.line(form);
      expectSame(form, line);
      Found found;
      hits += search(form, line, found);
      if (HasFatalFailure()) return;
    }
    // The generator must exercise both outcomes for every form.
    EXPECT_GT(hits, 600) << "form " << f;
    // The two bounds are 10 and 90 percent of the 6000 lines. Outside them the comparison would
    // say little about one of the two outcomes.
    EXPECT_LT(hits, 5400) << "form " << f;
  }
}

TEST(LineForms, MatchersAgreeAcrossForms) {
  // Lines built for one form, searched with every other.
  Generator gen(7);
  // The remainder walks through the forms in turn, so each one supplies about the same number of
  // lines.
  for (int i = 0; i < 4000; ++i) {
    std::wstring line = gen.line(static_cast<Form>(i % static_cast<int>(Form::Count)));
    for (int f = 0; f < static_cast<int>(Form::Count); ++f) expectSame(static_cast<Form>(f), line);
    if (HasFatalFailure()) return;
  }
}

// Entries are found by searching again from the end of the last match, and this must give the same
// sequence as the regex iterator. Two generated lines are joined so that several entries are
// common.
TEST(LineForms, SlotDiagEntriesIterateLikeTheRegexIterator) {
  Generator gen(99);
  const std::wregex& re = referencePattern(Form::SlotDiagEntry);
  for (int i = 0; i < 3000; ++i) {
    std::wstring line = gen.line(Form::SlotDiagEntry) + gen.line(Form::SlotDiagEntry);
    std::vector<std::wstring> expected, got;
    for (std::wsregex_iterator it(line.begin(), line.end(), re), end; it != end; ++it) expected.push_back((*it)[6].str());
    Found f;
    // Every match holds literal text, so f.end moves forward and the loop ends. groups[5] is the
    // sixth capture, the colour.
    for (size_t from = 0; search(Form::SlotDiagEntry, line, f, from); from = f.end) got.emplace_back(f.groups[5]);
    ASSERT_EQ(got, expected) << show(line);
  }
}

// The free text before UserId is greedy, so the last complete UserId[digits] wins, but it cannot
// cross a line terminator. After "\r" only a new onGameStart can begin a match, which is why the
// fifth case gives 3 and the fourth gives nothing.
TEST(LineForms, GameStartTakesTheLastUserIdBeforeALineTerminator) {
  const struct {
    const wchar_t* line;
    bool match;
    const wchar_t* user;
  } cases[] = {
      {L"onGameStart [a] UserId[1] UserId[2]", true, L"2"},
      {L"onGameStart [a] UserId[1] UserId[x]", true, L"1"},
      {L"onGameStart [a] UserId[1]\r UserId[2]", true, L"1"},
      {L"onGameStart [a]\r UserId[2]", false, L""},
      {L"onGameStart [a]\ronGameStart UserId[3]", true, L"3"},
      {L"onGameStart[a] UserId[1]", false, L""},
  };
  for (const auto& c : cases) {
    Found f;
    ASSERT_EQ(search(Form::GameStart, c.line, f), c.match) << show(c.line);
    if (c.match) {
      EXPECT_EQ(std::wstring(f.groups[0]), c.user);
    }
    expectSame(Form::GameStart, c.line);
  }
}

TEST(LineForms, LongHostileLinesDoNotHurtTheMatchers) {
  // Far beyond what a backtracking engine's recursion could take.
  std::wstring line = L"onGameStart ";
  // Gives about 3.8 million characters with 200001 possible starts and no digit after any UserId[.
  // Scanning the rest again from each start would take quadratic time. The reference pattern is
  // left out here, as its recursion could exhaust the stack.
  for (int i = 0; i < 200000; ++i) line += L"onGameStart UserId[";
  Found f;
  EXPECT_FALSE(search(Form::GameStart, line, f));
  line += L"7]";
  ASSERT_TRUE(search(Form::GameStart, line, f));
  EXPECT_EQ(std::wstring(f.groups[0]), L"7");
  std::wstring name = L"[PlayerInfo] pid: 1, name: " + std::wstring(1 << 20, L'x');
  ASSERT_TRUE(search(Form::MainPlayerInfo, name, f));
  EXPECT_EQ(f.groups[1].size(), size_t{1} << 20);
}

TEST(LineForms, PatternsAreBuiltOnceFromAnyThread) {
  std::vector<std::thread> threads;
  std::vector<const std::wregex*> seen(8);
  for (size_t i = 0; i < seen.size(); ++i) {
    // The vector has its full size beforehand and each thread writes only its own element, so no
    // lock is needed. i is captured by value because the loop goes on changing it.
    threads.emplace_back([&, i] { seen[i] = &referencePattern(Form::GameStart); });
  }
  for (auto& t : threads) t.join();
  // Equal addresses show that all threads got the same pattern object.
  for (const std::wregex* p : seen) EXPECT_EQ(p, seen[0]);
  EXPECT_TRUE(std::regex_search(std::wstring(L"onGameStart [x] UserId[5]"), *seen[0]));
}

}  // namespace
}  // namespace qelt::forms

namespace qelt::forms {
namespace {

// mayMatter is a cheap test made before the real matching. It may say yes to a line that matches
// nothing, but a no has to be certain, or a line that counts would be lost. The wide, UTF-8 and
// many-line searches must also agree on each line.
TEST(LineForms, LinesThatMayNotMatterMatchNoFormOfTheirClass) {
  const struct {
    LineClass cls;
    std::vector<Form> forms;
    std::vector<std::wstring_view> markers;
  } classes[] = {
      {LineClass::Corelog,
       {Form::GameStart, Form::SetPlayerInfo, Form::AddPlayerInfo, Form::RgpSaveData, Form::PlayerHero},
       {kGameStartMarker, kLeaveGameMarker}},
      {LineClass::Main, {Form::MainPlayerInfo}, {kSlotDiagMarker}},  // slot entries count only after the marker
      {LineClass::Worker, {Form::WorkerTeamHero, Form::WorkerHeroTeam, Form::WorkerScoreHero}, {}},
  };
  Generator gen(4242);
  int skipped = 0;
  for (int i = 0; i < 20000; ++i) {
    std::wstring line = gen.line(static_cast<Form>(i % static_cast<int>(Form::Count)));
    for (const auto& c : classes) {
      bool wide = mayMatter(c.cls, line);
      const std::string utf8 = encodeUtf8(line);
      ASSERT_EQ(mayMatter(c.cls, std::string_view(utf8)), wide) << show(line);
      // Searched across a text of many lines, with the line at any offset.
      const std::string many = "x\n" + utf8 + "\n" + std::string(i % 19, 'y');
      // The tail of 0 to 18 letters varies how much text follows the line, and with it where the
      // searched text ends.
      ASSERT_EQ(findLiteral(c.cls, many, 0) != std::string::npos, wide) << show(line);
      WideLiteralFinder finder(c.cls);
      ASSERT_EQ(finder.find(line, 0) != std::wstring::npos, wide) << show(line);
      // A yes promises nothing, so only rejected lines are checked against the forms and markers.
      if (wide) continue;
      ++skipped;
      Found f;
      for (Form form : c.forms) ASSERT_FALSE(search(form, line, f)) << show(line);
      for (std::wstring_view marker : c.markers) ASSERT_EQ(line.find(marker), std::wstring::npos) << show(line);
    }
  }
  // Out of 60000 pairs of line and class, enough must be rejected for the checks above to mean
  // something. A filter that always said yes would otherwise pass.
  EXPECT_GT(skipped, 10000);
}

}  // namespace
}  // namespace qelt::forms
