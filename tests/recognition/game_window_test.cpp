/*
 * Checks how the game's window is picked out of the others and what is then asked about its
 * surroundings, using plain facts instead of real windows. Title, class and size give each window
 * a rank from 0 to 4, and the choice takes the highest rank above 0. On a tie the window taken
 * last time stays, so raising an equal window does not make the choice jump. Covering and scale
 * are judged separately, from rectangles and DPI values.
 */
#include "recognition/game_window.hpp"

#include <gtest/gtest.h>

namespace qelt {
namespace {

// Case does not matter. A title counts when it contains one of the full names, with the space
// before the numeral, or when it is exactly "warcraft"; one trailing space already breaks the
// exact match.
TEST(GameWindow, TitlesAndSizes) {
  const struct {
    const wchar_t* title;
    bool game;
  } titles[] = {
      {L"Warcraft III", true},         {L"WARCRAFT III: Reforged", true}, {L"魔兽争霸 III", true},
      {L"魔兽争霸 iii - 11", true},    {L"warcraft", true},               {L"WarCraft", true},
      {L"Warcraft Logs", false},       {L"Warcraft II", false},           {L"warcraft ", false},
      {L"", false},                    {L"魔兽争霸III", false},
  };
  for (const auto& t : titles) EXPECT_EQ(isGameTitle(t.title), t.game) << static_cast<int>(std::wstring(t.title).size());
  EXPECT_TRUE(isGameWindowSize(false, 1024, 768));
  // The least size is 400 x 300, with both limits included.
  EXPECT_TRUE(isGameWindowSize(false, 400, 300));
  EXPECT_FALSE(isGameWindowSize(false, 399, 768));
  EXPECT_FALSE(isGameWindowSize(false, 320, 240));
  EXPECT_TRUE(isGameWindowSize(true, 0, 0));  // a minimised game reports no client size
}

// The default size passes the size check, so a case that gives none is ranked by title and class
// alone.
WindowFacts window(const wchar_t* title, const wchar_t* className, int32_t w = 1280, int32_t h = 720) {
  WindowFacts f;
  f.title = title;
  f.className = className;
  f.clientWidth = w;
  f.clientHeight = h;
  return f;
}

// The game's own class gives 4 even under a title that isGameTitle refuses, but not below the
// least size. Otherwise an exact title gives 3 and a longer one containing it 2. Browser and chat
// classes are held to 1 even with an exact title, and Explorer folders to 0, since their titles
// merely repeat the name.
TEST(GameWindow, RankOfAWindow) {
  const struct {
    const char* what;
    WindowFacts facts;
    int rank;
  } cases[] = {
      {"the game's own class", window(L"Warcraft III", L"Warcraft III"), 4},
      {"the game's class whatever the title", window(L"魔兽争霸III", L"Warcraft III"), 4},
      {"the game's class, too small", window(L"Warcraft III", L"Warcraft III", 320, 240), 0},
      {"exactly the game's title", window(L"Warcraft III", L"QeltFakeGame"), 3},
      {"exactly \"warcraft\"", window(L"WARCRAFT", L"SomeWrapper"), 3},
      {"the game's title in a longer one", window(L"Warcraft III - 11 对战平台", L"SomeWrapper"), 2},
      {"the install folder in Explorer", window(L"Warcraft III", L"CabinetWClass"), 0},
      {"the folder in the old Explorer", window(L"Warcraft III", L"ExploreWClass"), 0},
      {"a Chromium browser tab", window(L"Warcraft III 攻略 - Google Chrome", L"Chrome_WidgetWin_1"), 1},
      {"a Chromium window titled exactly", window(L"Warcraft III", L"Chrome_WidgetWin_0"), 1},
      {"Firefox", window(L"Warcraft III - Mozilla Firefox", L"MozillaWindowClass"), 1},
      {"a QQ chat", window(L"Warcraft III 开黑群", L"TXGuiFoundation"), 1},
      {"a WeChat chat", window(L"Warcraft III", L"ChatWnd"), 1},
      {"a browser about another game", window(L"Warcraft Logs", L"Chrome_WidgetWin_1"), 0},
      {"an unrelated window", window(L"记事本", L"Notepad"), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(gameWindowRank(c.facts), c.rank) << c.what;
}

TEST(GameWindow, ChoiceAmongWindows) {
  const WindowFacts game = window(L"Warcraft III", L"Warcraft III");
  const WindowFacts titled = window(L"Warcraft III", L"QeltFakeGame");
  const WindowFacts folder = window(L"Warcraft III", L"CabinetWClass");
  const WindowFacts browser = window(L"Warcraft III - Google Chrome", L"Chrome_WidgetWin_1");
  const WindowFacts chat = window(L"Warcraft III 开黑群", L"TXGuiFoundation");
  const WindowFacts other = window(L"记事本", L"Notepad");
  const struct {
    const char* what;
    std::vector<WindowFacts> topFirst;
    // Index in topFirst of the window taken last time, or -1 for none; chosen uses the same
    // numbering.
    int current;
    int chosen;
  } cases[] = {
      {"nothing", {}, -1, -1},
      {"nothing like the game", {other}, -1, -1},
      {"the game alone", {other, game}, -1, 1},
      {"an Explorer folder above the game", {folder, game}, 1, 1},
      {"an Explorer folder alone is never the game", {folder}, -1, -1},
      {"a browser and a chat above the game", {browser, chat, game}, 2, 2},
      {"the game's class beats an exact title above it", {titled, game}, -1, 1},
      {"an exact title beats a browser above it", {browser, titled}, 1, 1},
      {"a browser when nothing better exists", {folder, browser}, -1, 1},
      {"of two equal windows the topmost", {chat, browser}, -1, 0},
      {"of two equal windows the one taken last time", {chat, browser}, 1, 1},
      {"a second game window raised above the first keeps the first", {game, game}, 1, 1},
      {"the current window gives way to a better one", {game, titled}, 1, 0},
      {"the game taken last time, with windows below it", {browser, game, titled, game}, 1, 1},
      {"a titled window taken last time, the game below it", {titled, chat, game}, 0, 2},
  };
  // For {titled, chat, game} with current 0 the ranks are 3, 1 and 4, so index 2 wins although
  // index 0 was taken last time. For {chat, browser} both ranks are 1, so the current one wins, or
  // the topmost when there is none.
  for (const auto& c : cases) {
    EXPECT_EQ(chooseGameWindow(c.topFirst, c.current), c.chosen) << c.what;
    // A search that stops where it may chooses as one that reads every window.
    for (int i = 0; i < static_cast<int>(c.topFirst.size()); ++i) {
      if (!endsGameSearch(c.topFirst[i], i == c.current)) continue;
      // Keeps the window at i itself, so the current index stays valid in the shortened list. Only
      // the row with four windows leaves any unread: it stops at index 1 with two below.
      const std::vector<WindowFacts> read(c.topFirst.begin(), c.topFirst.begin() + i + 1);
      EXPECT_EQ(chooseGameWindow(read, c.current), c.chosen) << c.what << ", stopped at " << i;
      break;
    }
  }
  // Only the current window with the top rank ends the search: nothing below can beat it, and it
  // wins ties. A game window that is not current may still lose to the current one further down,
  // and a merely titled one to a window of the game's class.
  EXPECT_TRUE(endsGameSearch(game, true));
  EXPECT_FALSE(endsGameSearch(game, false));
  EXPECT_FALSE(endsGameSearch(titled, true));
}

// Right and bottom edges are exclusive, so a window starting at x = 1900 only touches the area,
// while one starting at (1899, 1069) covers a single pixel and counts. Click-through and cloaked
// windows are passed over however large they are.
TEST(GameWindow, WindowsCoveringTheArea) {
  const PixelRect area{1400, 800, 1900, 1070};
  const auto above = [](PixelRect r, bool seeThrough = false, bool cloaked = false) {
    WindowAbove w;
    w.rect = r;
    w.seeThrough = seeThrough;
    w.cloaked = cloaked;
    return w;
  };
  const struct {
    const char* what;
    std::vector<WindowAbove> windows;
    bool covered;
  } cases[] = {
      {"no window above", {}, false},
      {"a chat pop-up over the command card", {above({1700, 900, 2000, 1100})}, true},
      {"a window elsewhere", {above({0, 0, 800, 600})}, false},
      {"touching edges only", {above({1900, 800, 2200, 1070}), above({1400, 1070, 1900, 1200})}, false},
      {"a click-through overlay over the whole screen", {above({0, 0, 1920, 1080}, true)}, false},
      {"a cloaked window over it", {above({0, 0, 1920, 1080}, false, true)}, false},
      {"one of several covers", {above({0, 0, 100, 100}), above({1899, 1069, 1950, 1100})}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(areaCovered(c.windows, area), c.covered) << c.what;
  // A right edge of 1420 reaches 20 columns into the area; 1400 only meets its left edge.
  EXPECT_TRUE(intersects({20, 60, 1420, 900}, area));
  EXPECT_FALSE(intersects({20, 60, 1400, 900}, area));
}

// The first plausible answer wins, in the order monitor DPI, window DPI, system scale, then 1. A
// DPI is divided by 96: 144 gives 1.5 and 120 gives 1.25. The monitor has to come before the
// window, because a window that is not DPI-aware reports 96 on a 150 % monitor.
TEST(GameWindow, ScaleOfWhatIsDrawnOverTheGame) {
  const struct {
    const char* what;
    uint32_t monitorDpi, windowDpi;
    double systemScale, scale;
  } cases[] = {
      {"the game on a 150 % monitor beside a 100 % panel", 144, 144, 1.0, 1.5},
      {"the game on a 100 % monitor beside a 150 % panel", 96, 96, 1.5, 1.0},
      {"a game that is not DPI-aware reports 96 for its window", 144, 96, 1.0, 1.5},
      {"Windows 10 without the monitor's DPI: the window's", 0, 120, 1.0, 1.25},
      {"Windows 7: one DPI for all, the system's", 0, 0, 1.25, 1.25},
      {"implausible answers are ignored", 5, 100000, 1.5, 1.5},
      {"and no usable system scale gives 1", 0, 0, 0.0, 1.0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(overlayScale(c.monitorDpi, c.windowDpi, c.systemScale), c.scale) << c.what;
}

}  // namespace
}  // namespace qelt
