// The capture step: find the game window, dock the panel to it, copy the
// command card's candidate area from the screen (or print the game window
// when the screen shows it black) and, once the picture has settled, cut the
// occupied cells and hand them over. What to do at each point is decided by
// the pure rules in recognition/game_window and recognition/game_capture;
// this file reads the facts for them and acts on the answers.
#include "app/capture_win32.hpp"

#include <windows.h>
#include <dwmapi.h>

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "app/cue_win32.hpp"
#include "app/diagnostics_win32.hpp"
#include "app/main_window_win32.hpp"
#include "app/panel_window_win32.hpp"
#include "logs/game_changes.hpp"
#include "platform/platform.hpp"
#include "recognition/cue_rules.hpp"
#include "recognition/game_capture.hpp"
#include "recognition/hand_over.hpp"
#include "recognition/images.hpp"
#include "recognition/images_win32.hpp"
#include "state/app_state.hpp"

namespace qelt {
namespace {

std::wstring textOf(HWND window) {
  wchar_t text[255] = {};
  const int n = GetWindowTextW(window, text, 255);
  return std::wstring(text, static_cast<size_t>(std::max(n, 0)));
}

// The class of each window the search saw last time. A window's class never
// changes, and under Wine asking for another program's costs two server
// requests, each window every 150 ms.
class ClassNames {
 public:
  const std::wstring& of(HWND window) {
    auto it = seen_.find(window);
    if (it != seen_.end()) return it->second;
    auto before = last_.find(window);
    return seen_.emplace(window, before != last_.end() ? std::move(before->second) : read(window)).first->second;
  }
  // Forgets the windows the search that just ended did not reach.
  void searchDone() {
    last_.swap(seen_);
    seen_.clear();
  }

 private:
  static std::wstring read(HWND window) {
    wchar_t name[256] = {};
    const int n = GetClassNameW(window, name, 256);
    return std::wstring(name, static_cast<size_t>(std::max(n, 0)));
  }
  std::unordered_map<HWND, std::wstring> seen_, last_;
};

// The top-level windows from the topmost down to where the search ended, and
// among them the game's with what the search read of it.
struct Desktop {
  std::vector<HWND> topFirst;
  size_t gameAt = 0;  // index in `topFirst`; meaningful when game is set
  HWND game = nullptr;
  WindowFacts facts;  // the game's
};

struct Search {
  Desktop desktop;
  HWND current = nullptr;
  ClassNames* classes = nullptr;
  std::vector<WindowFacts> candidates;
  std::vector<size_t> at;
  int currentIndex = -1;
};

BOOL CALLBACK searchWindow(HWND w, LPARAM data) {
  Search& s = *reinterpret_cast<Search*>(data);
  s.desktop.topFirst.push_back(w);
  // The name first: it rules out nearly every window for one request,
  // where visibility and owner cost three or four.
  WindowFacts f;
  f.title = textOf(w);
  f.className = s.classes->of(w);
  if (gameNameRank(f.title, f.className) == 0 || !IsWindowVisible(w) || GetWindow(w, GW_OWNER)) return TRUE;
  f.minimised = IsIconic(w) != FALSE;
  RECT client{};
  if (!f.minimised && !GetClientRect(w, &client)) return TRUE;
  f.clientWidth = client.right;
  f.clientHeight = client.bottom;
  const bool current = w == s.current;
  if (current) s.currentIndex = static_cast<int>(s.candidates.size());
  const bool done = endsGameSearch(f, current);
  s.candidates.push_back(std::move(f));
  s.at.push_back(s.desktop.topFirst.size() - 1);
  return done ? FALSE : TRUE;
}

Desktop findGame(HWND current) {
  static ClassNames classes;
  Search s;
  s.current = current;
  s.classes = &classes;
  EnumWindows(searchWindow, reinterpret_cast<LPARAM>(&s));
  classes.searchDone();
  Desktop& d = s.desktop;
  const int chosen = chooseGameWindow(s.candidates, s.currentIndex);
  if (chosen >= 0) {
    d.gameAt = s.at[static_cast<size_t>(chosen)];
    d.game = d.topFirst[d.gameAt];
    d.facts = std::move(s.candidates[static_cast<size_t>(chosen)]);
  }
  return std::move(d);
}

// Visible windows above the game that reach into the copied area; the panel
// (checked on its own) and the cue frame (taken out of the copy) are not
// counted. The place comes first: most windows are elsewhere.
std::vector<WindowAbove> windowsAbove(const Desktop& d, const PixelRect& screenArea) {
  const AppState& a = app();
  std::vector<WindowAbove> above;
  for (size_t i = 0; i < d.gameAt; ++i) {
    HWND w = d.topFirst[i];
    RECT r{};
    if (w == a.mainWindow || w == a.cueWindow || !GetWindowRect(w, &r)) continue;
    WindowAbove facts;
    facts.rect = {r.left, r.top, r.right, r.bottom};
    if (!intersects(facts.rect, screenArea) || !IsWindowVisible(w) || IsIconic(w)) continue;
    const LONG_PTR ex = GetWindowLongPtrW(w, GWL_EXSTYLE);
    BYTE alpha = 255;
    DWORD flags = 0;
    const bool clear = (ex & WS_EX_LAYERED) && GetLayeredWindowAttributes(w, nullptr, &alpha, &flags) &&
                       (flags & LWA_ALPHA) && alpha == 0;
    facts.seeThrough = ((ex & WS_EX_LAYERED) && (ex & WS_EX_TRANSPARENT)) || clear;
    DWORD cloaked = 0;
    facts.cloaked = SUCCEEDED(DwmGetWindowAttribute(w, DWMWA_CLOAKED, &cloaked, sizeof cloaked)) && cloaked != 0;
    above.push_back(facts);
  }
  return above;
}

PanelView panelView() {
  const AppState& a = app();
  PanelView p;
  p.exists = a.mainWindow != nullptr;
  p.movedByUser = a.panelMovedByUser;
  if (!p.exists) return p;
  p.minimised = IsIconic(a.mainWindow) != FALSE;
  p.shown = IsWindowVisible(a.mainWindow) && !p.minimised;
  RECT r{};
  GetWindowRect(a.mainWindow, &r);
  p.rect = {r.left, r.top, r.right, r.bottom};
  return p;
}

void fail(CaptureSituation situation) {
  const SituationLines lines = situationLines(situation);
  setCaptureOk(false, lines.first, lines.second);
}

void onGameWindowChanged(HWND window) {
  AppState& a = app();
  hideCue();
  logGameWindow(window);
  a.gameWindow = window;
  a.captureSettle = SettleState{};
  a.cleanCapture = PixelBuffer{};
  a.liveCapture = PixelBuffer{};
  a.printRetry = PrintRetry{};
  a.panelMovedByUser = false;
  a.candidateSignature.clear();
  a.candidates = CandidateSet{};
  a.selectedTarget = kTargetNone;
  FitPanel();
}

// Where the cue frame's window lies in the copied area, while it shows.
std::optional<PixelRect> cueInArea(const PixelRect& screenArea) {
  const AppState& a = app();
  RECT r{};
  if (!a.cueVisible || !a.cueWindow || !GetWindowRect(a.cueWindow, &r)) return std::nullopt;
  return PixelRect{r.left - screenArea.left, r.top - screenArea.top, r.right - screenArea.left,
                   r.bottom - screenArea.top};
}

// The area as the screen shows it, the cue frame taken out; a uniformly black
// one (the frame aside) is replaced by a print of the game window, which holds
// no frame. Null when neither gives a picture, with the situation in
// `failure`. The copy is kept from tick to tick, so the same area copied
// again reuses its memory instead of mapping fresh pages every tick.
const PixelBuffer* copyArea(const CapturePlan& plan, bool forced, std::optional<CaptureSituation>& failure) {
  AppState& a = app();
  const PixelRect& s = plan.screenArea;
  if (!captureScreenRect({s.left, s.top, s.right, s.bottom}, a.liveCapture)) {
    failure = CaptureSituation::CopyFailed;
    return nullptr;
  }
  const std::optional<PixelRect> frame = cueInArea(s);
  if (!uniformlyBlack(a.liveCapture, frame)) {
    a.printRetry = PrintRetry{};
    // Where the system can put the frame in the copy, the copy gets what the
    // game showed there before the frame came.
    takeCueOut(a.liveCapture, a.cleanCapture, frame, cuePad(a.cueScale), a.cueInCopy);
    return &a.liveCapture;
  }
  if (!printDue(a.printRetry, forced)) {
    failure = CaptureSituation::CopyBlack;
    return nullptr;
  }
  PixelBuffer print = printWindowArea(a.gameWindow, plan.area);
  if (!isValid(print) || uniformlyBlack(print)) {
    printWasBlack(a.printRetry);
    failure = CaptureSituation::CopyBlack;
    return nullptr;
  }
  a.cleanCapture = std::move(print);
  return &a.cleanCapture;
}

// The scale of what is drawn over the game: its monitor's DPI where known.
double overlayScaleOf(HWND game) {
  using ForMonitor = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
  using ForWindow = UINT(WINAPI*)(HWND);
  // Windows 8.1 and later; loaded once, from the system folder only.
  static const ForMonitor forMonitor = [] {
    HMODULE shcore = LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return shcore ? reinterpret_cast<ForMonitor>(reinterpret_cast<void*>(GetProcAddress(shcore, "GetDpiForMonitor")))
                  : nullptr;
  }();
  // Windows 10 1607 and later.
  static const ForWindow forWindow = [] {
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    return user32 ? reinterpret_cast<ForWindow>(reinterpret_cast<void*>(GetProcAddress(user32, "GetDpiForWindow")))
                  : nullptr;
  }();
  UINT monitorDpi = 0, unused = 0;
  HMONITOR monitor = forMonitor ? MonitorFromWindow(game, MONITOR_DEFAULTTONEAREST) : nullptr;
  constexpr int kEffectiveDpi = 0;
  if (!monitor || FAILED(forMonitor(monitor, kEffectiveDpi, &monitorDpi, &unused))) monitorDpi = 0;
  const UINT windowDpi = monitorDpi == 0 && forWindow ? forWindow(game) : 0;
  return overlayScale(monitorDpi, windowDpi, app().dpiScale);
}

// The monitor's DPI costs more than the rest of the step's reading (under
// Wine a round of server requests): it is asked again only when the game
// window moves or changes size, and every 3 s for a scale changed in the
// display settings.
double gameScale(HWND game, const GameView& v) {
  static HWND lastGame = nullptr;
  static PixelRect lastClient;
  static uint64_t until = 0;
  static double scale = 1.0;
  const PixelRect client{v.x, v.y, v.x + v.width, v.y + v.height};
  const uint64_t now = platform::tickCount64();
  if (game != lastGame || client.left != lastClient.left || client.top != lastClient.top ||
      client.right != lastClient.right || client.bottom != lastClient.bottom || now >= until) {
    lastGame = game;
    lastClient = client;
    until = now + 3000;
    scale = overlayScaleOf(game);
  }
  return scale;
}

}  // namespace

GameView gameView(HWND game, const WindowFacts* known) {
  GameView v;
  if (!game) return v;
  v.found = true;
  v.minimised = known ? known->minimised : IsIconic(game) != FALSE;
  v.inFront = GetForegroundWindow() == game;
  if (v.minimised || !v.inFront) return v;
  RECT client{0, 0, known ? known->clientWidth : 0, known ? known->clientHeight : 0};
  POINT origin{0, 0};
  v.clientKnown = (known || GetClientRect(game, &client)) && ClientToScreen(game, &origin);
  v.x = origin.x;
  v.y = origin.y;
  v.width = client.right;
  v.height = client.bottom;
  v.scale = gameScale(game, v);
  return v;
}

HWND findGameWindow() { return findGame(app().gameWindow).game; }

void resetCaptureProgress() { app().captureSettle = SettleState{}; }

namespace {

// The step once the game window is known: dock, copy, settle, cut.
void stepOver(const Desktop& desktop, const GameView& game, bool forced) {
  AppState& a = app();
  const CapturePlan plan = planCapture(game, panelView(), a.captureGrid,
                                       [&](const PixelRect& area) { return windowsAbove(desktop, area); });
  if (plan.hideCue) hideCue();
  if (plan.dockAt)
    SetWindowPos(a.mainWindow, HWND_TOPMOST, plan.dockAt->x, plan.dockAt->y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
  std::optional<CaptureSituation> failure = plan.failure;
  const PixelBuffer* copy = plan.copy ? copyArea(plan, forced, failure) : nullptr;
  if (failure) {
    settleInterrupted(a.captureSettle);
    return fail(*failure);
  }
  if (!copy) return;
  if (!pictureSettled(a.captureSettle, pixelFingerprint(*copy), forced)) return;
  CandidateSet set = extractCandidatesInFrame(*copy, game.width, game.height, plan.area.left, plan.area.top, a.captureGrid);
  if (set.cells.empty()) {
    hideCue();
    a.candidates = CandidateSet{};
    a.selectedTarget = kTargetNone;
    FitPanel();
    return fail(CaptureSituation::NoOccupiedCell);
  }
  handOverCandidates(std::move(set), L"实时截图");
}

}  // namespace

std::optional<GameView> captureStep(bool forced) {
  AppState& a = app();
  const bool panelMinimised = a.mainWindow && IsIconic(a.mainWindow);
  if (!captureRuns(a.screenshotTestMode, a.paused, localPickConfirmed(a.session), panelMinimised,
                   !a.roomView.roomCode.empty()))
    return std::nullopt;
  const Desktop desktop = findGame(a.gameWindow);
  if (desktop.game != a.gameWindow) onGameWindowChanged(desktop.game);
  const GameView game = gameView(desktop.game, desktop.game ? &desktop.facts : nullptr);
  stepOver(desktop, game, forced);
  return game;
}

void setCaptureOk(bool ok, const std::wstring& situation, const std::wstring& advice) {
  AppState& a = app();
  const bool changed = a.captureOk != ok || a.captureText != situation || a.captureHint != advice;
  a.captureOk = ok;
  a.captureText = situation;
  a.captureHint = advice;
  if (!changed) return;
  logCaptureSituation(ok, situation, advice);
  // The tray tip names the capture situation, so it can be read with the panel hidden.
  setTrayTip(L"QELT-SWAP\n" + a.captureText);
  invalidatePanel();
}

void handOverCandidates(CandidateSet set, const std::wstring& source) {
  AppState& a = app();
  std::wstring signature = candidateSignature(set);
  // The step hands the same cells over again every 20 ticks (3 s).
  const bool sameCells = signature == a.candidateSignature;
  if (!selectionSurvives(a.candidateSignature, signature)) {
    a.selectedTarget = kTargetNone;
    a.selectionFromHint = false;
    hideCue();
  }
  a.candidateSignature = std::move(signature);
  const size_t count = set.cells.size();
  a.candidates = std::move(set);
  a.candidatesTime = platform::tickCount64();
  setCaptureOk(!a.screenshotTestMode, source + L" · 截到 " + std::to_wstring(count) + L" 个英雄槽",
               L"直接显示游戏截图 · 未进行英雄图片匹配");
  FitPanel(sameCells ? Repaint::IfResized : Repaint::Always);
  updateCue();
}

}  // namespace qelt
