/*
 * Picks the game among the top-level windows by rank, tests whether windows cover an area, and
 * chooses a drawing scale. gameNameRank judges the title and class, gameWindowRank turns that to 0
 * for a window that is too small, and both chooseGameWindow and endsGameSearch build on the
 * result. No state is kept: the previous choice comes in as an argument, and its index must refer
 * to the list passed with it.
 */
#include "recognition/game_window.hpp"

#include <algorithm>
#include <cmath>
#include <cwctype>

namespace qelt {
namespace {

constexpr int kGameClassRank = 4;  // the highest

std::wstring lowerCase(const std::wstring& text) {
  std::wstring lower = text;
  for (wchar_t& c : lower) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return lower;
}

// Searching backwards from position 0 can match only at the start, so the rest of the text is not
// scanned.
bool startsWith(const std::wstring& text, const wchar_t* prefix) { return text.rfind(prefix, 0) == 0; }

// Explorer's folder windows: one showing the game's install folder is titled "Warcraft III".
bool isFolderWindow(const std::wstring& className) {
  return className == L"CabinetWClass" || className == L"ExploreWClass";
}

// Browsers (Chromium-based ones and Electron programs share one class), and
// the chat programs players keep beside the game, whose windows are often
// titled after a page, group or conversation about it.
bool isBrowserOrChat(const std::wstring& className) {
  return startsWith(className, L"Chrome_WidgetWin_") || className == L"MozillaWindowClass" ||
         className == L"IEFrame" || className == L"ApplicationFrameWindow" || className == L"TXGuiFoundation" ||
         className == L"WeChatMainWndForPC" || className == L"ChatWnd";
}

bool isExactGameTitle(const std::wstring& title) {
  const std::wstring lower = lowerCase(title);
  return lower == L"warcraft iii" || lower == L"魔兽争霸 iii" || lower == L"warcraft";
}

// The limits allow scales from 0.5 to 10 and also reject the 0 of an unreported DPI.
bool plausibleDpi(uint32_t dpi) { return dpi >= 48 && dpi <= 960; }

}  // namespace

bool isGameTitle(const std::wstring& title) {
  const std::wstring lower = lowerCase(title);
  return lower.find(L"warcraft iii") != std::wstring::npos || lower.find(L"魔兽争霸 iii") != std::wstring::npos ||
         lower == L"warcraft";
}

bool isGameWindowSize(bool minimised, int32_t clientWidth, int32_t clientHeight) {
  return minimised || (clientWidth >= 400 && clientHeight >= 300);
}

// The order matters: the class test precedes the title test so that the game's window counts under
// any title, and the browser test comes before the exact title so that a page named after the game
// stays at 1.
int gameNameRank(const std::wstring& title, const std::wstring& className) {
  if (isFolderWindow(className)) return 0;
  if (className == L"Warcraft III") return kGameClassRank;
  if (!isGameTitle(title)) return 0;
  if (isBrowserOrChat(className)) return 1;
  return isExactGameTitle(title) ? 3 : 2;
}

int gameWindowRank(const WindowFacts& w) {
  return isGameWindowSize(w.minimised, w.clientWidth, w.clientHeight) ? gameNameRank(w.title, w.className) : 0;
}

int chooseGameWindow(const std::vector<WindowFacts>& topFirst, int current) {
  int best = -1, bestRank = 0;
  for (int i = 0; i < static_cast<int>(topFirst.size()); ++i) {
    const int rank = gameWindowRank(topFirst[i]);
    // With ranks 2, 4, 4 and current 2, index 1 leads first, then index 2 ties and replaces it.
    // Without a current window index 1 stays, as the topmost of the equals.
    if (rank > bestRank || (rank == bestRank && rank > 0 && i == current)) {
      best = i;
      bestRank = rank;
    }
  }
  return best;
}

bool endsGameSearch(const WindowFacts& window, bool current) {
  // A lower rank cannot end the search, since a window further down may still beat it.
  return current && gameWindowRank(window) == kGameClassRank;
}

bool intersects(const PixelRect& a, const PixelRect& b) {
  // The strict comparison makes spans 0-10 and 10-20 disjoint, and an empty rectangle intersects
  // nothing.
  return std::max(a.left, b.left) < std::min(a.right, b.right) && std::max(a.top, b.top) < std::min(a.bottom, b.bottom);
}

bool areaCovered(const std::vector<WindowAbove>& above, const PixelRect& area) {
  return std::any_of(above.begin(), above.end(),
                     [&](const WindowAbove& w) { return !w.seeThrough && !w.cloaked && intersects(w.rect, area); });
}

double overlayScale(uint32_t monitorDpi, uint32_t windowDpi, double systemScale) {
  if (plausibleDpi(monitorDpi)) return monitorDpi / 96.0;
  if (plausibleDpi(windowDpi)) return windowDpi / 96.0;
  return std::isfinite(systemScale) && systemScale > 0 ? systemScale : 1.0;
}

}  // namespace qelt
