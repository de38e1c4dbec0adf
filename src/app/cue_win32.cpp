// The cue overlay: a colour-keyed, click-through window whose only visible
// pixels are a pulsing frame round the selected command-card cell.
#include "app/cue_win32.hpp"

#include "app/capture_win32.hpp"
#include "diag/app_log.hpp"
#include "logs/game_changes.hpp"
#include "platform/windows_version.hpp"
#include "recognition/cue_rules.hpp"
#include "state/app_state.hpp"

namespace qelt {
namespace {

constexpr COLORREF kKeyColour = RGB(1, 2, 3);
PixelRect shownAt;  // where the frame was last placed while it shows

CueState cueState() {
  const AppState& a = app();
  CueState s;
  s.localPickConfirmed = localPickConfirmed(a.session);
  s.cueExists = a.cueWindow != nullptr;
  s.panelMinimised = a.mainWindow && IsIconic(a.mainWindow);
  s.selectionFromHint = a.selectionFromHint;
  s.target = a.selectedTarget;
  s.testMode = a.screenshotTestMode;
  s.paused = a.paused;
  s.panelHidden = a.panelHidden;
  s.captureOk = a.captureOk;
  s.grid = a.captureGrid;
  return s;
}

// Whether any window lies above the frame in z-order: a topmost window raised
// later (the panel refitting, a topmost game) would cover it.
bool windowAboveCue() { return GetWindow(app().cueWindow, GW_HWNDPREV) != nullptr; }

void onPaint(HWND window) {
  const AppState& a = app();
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(window, &ps);
  RECT client;
  GetClientRect(window, &client);
  // A wide pen is centred on the outline: inset by half its width, or the
  // window's edge clips the outer pixels (at 144 DPI a 5-pixel pen showed 4).
  const int width = cuePenWidth(a.cueScale);
  const int inset = width / 2;
  HPEN pen = CreatePen(PS_SOLID, width, cuePenColour(a.selectedTarget, a.animationPhase));
  HBRUSH brush = CreateSolidBrush(kKeyColour);
  HGDIOBJ oldPen = SelectObject(dc, pen);
  HGDIOBJ oldBrush = SelectObject(dc, brush);
  SetBkMode(dc, TRANSPARENT);
  Rectangle(dc, inset, inset, client.right - inset, client.bottom - inset);
  SelectObject(dc, oldBrush);
  SelectObject(dc, oldPen);
  DeleteObject(brush);
  DeleteObject(pen);
  EndPaint(window, &ps);
}

void onEraseBackground(HWND window, HDC dc) {
  RECT client;
  GetClientRect(window, &client);
  HBRUSH brush = CreateSolidBrush(kKeyColour);
  FillRect(dc, &client, brush);
  DeleteObject(brush);
}

}  // namespace

void updateCue(const GameView* known) {
  AppState& a = app();
  double scale = a.cueScale;
  const std::optional<PixelRect> wanted = cueRect(cueState(), [&] {
    const GameView game = known ? *known : gameView(a.gameWindow);
    scale = game.scale;
    return game;
  });
  // The tick asks every 150 ms; an unchanged frame costs one z-order query.
  switch (cueMove(wanted, a.cueVisible, shownAt, windowAboveCue)) {
    case CueMove::Hide: return hideCue();
    case CueMove::Keep: return;
    case CueMove::Raise:
      SetWindowPos(a.cueWindow, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
      return;
    case CueMove::Place: break;
  }
  const PixelRect& r = *wanted;
  SetWindowPos(a.cueWindow, HWND_TOPMOST, r.left, r.top, r.right - r.left, r.bottom - r.top,
               SWP_SHOWWINDOW | SWP_NOACTIVATE);
  shownAt = r;
  a.cueScale = scale;
  a.cueVisible = true;
  InvalidateRect(a.cueWindow, nullptr, TRUE);
}

void hideCue() {
  AppState& a = app();
  if (a.cueWindow) ShowWindow(a.cueWindow, SW_HIDE);
  a.cueVisible = false;
}

void excludeCueFromCapture(HWND cue) {
  // Before Windows 10 2004 the exclusion would act as WDA_MONITOR and copies
  // would show the whole frame window black, so it is asked for only from
  // that build on; otherwise (and under Wine) the copies show the frame and
  // the capture step takes it out.
  const uint32_t build = platform::windowsVersion().build;
  bool set = false;
  if (wantCaptureExclusion(build)) {
    DWORD now = 0;
    set = SetWindowDisplayAffinity(cue, WDA_EXCLUDEFROMCAPTURE) && GetWindowDisplayAffinity(cue, &now) &&
          now == WDA_EXCLUDEFROMCAPTURE;
  }
  app().cueInCopy = cueInScreenCopies(set, build);
  logInfo("capture", std::string("cue frame ") +
                         (set ? "excluded from screen copies" : "in screen copies, taken out of them by the capture step") +
                         " (build " + std::to_string(build) + ")");
}

LRESULT CALLBACK CueWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_ERASEBKGND: onEraseBackground(window, reinterpret_cast<HDC>(wParam)); return 1;
    case WM_PAINT: onPaint(window); return 0;
    case WM_NCHITTEST: return HTTRANSPARENT;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace qelt
