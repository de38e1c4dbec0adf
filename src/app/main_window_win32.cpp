// Sections: tray icon; painting; the tick; menu and click actions; message
// handlers; the window procedure.
#include "app/main_window_win32.hpp"

#include <commctrl.h>
#include <shellapi.h>
#include <windowsx.h>

#include <string>
#include <vector>

#include "app/capture_win32.hpp"
#include "app/cue_win32.hpp"
#include "app/diagnostics_win32.hpp"
#include "app/dialogs/dialogs.hpp"
#include "app/panel_clicks.hpp"
#include "app/panel_window_win32.hpp"
#include "app/room_tick_win32.hpp"
#include "app/screenshot_mode.hpp"
#include "app/screenshot_mode_win32.hpp"
#include "app/update_win32.hpp"
#include "app/voice_win32.hpp"
#include "diag/app_log.hpp"
#include "logs/game_changes.hpp"
#include "platform/platform.hpp"
#include "state/app_state.hpp"
#include "state/settings.hpp"
#include "ui/panel/draw_win32.hpp"
#include "ui/panel/geometry.hpp"
#include "ui/panel/hero_cards_win32.hpp"
#include "ui/panel/paint_win32.hpp"

namespace qelt {
namespace {

constexpr UINT kTrayShow = 1;
constexpr UINT kTrayExit = 2;
constexpr UINT kTrayExport = 3;

NOTIFYICONDATAW trayData() {
  NOTIFYICONDATAW nid{};
  nid.cbSize = sizeof nid;
  nid.hWnd = app().mainWindow;
  nid.uID = 1;
  return nid;
}

// ---- Painting ----------------------------------------------------------------

// The panel is painted into a bitmap kept between paints in a memory DC of
// its own: a panel-sized bitmap made, cleared and selected for every paint
// cost more than the thin strips a paint often has to draw. Once the panel
// has not been painted for a while the tick lets it go (a panel-sized copy of
// what the window holds anyway), and the next paint makes it again.
constexpr uint64_t kBackBufferKeptMs = 5000;
uint64_t lastPaintAt = 0;

struct BackBuffer {
  HDC dc = nullptr;
  HBITMAP bitmap = nullptr;
  HGDIOBJ original = nullptr;
  int width = 0;
  int height = 0;
};
BackBuffer backBuffer;

void releaseBackBuffer() {
  BackBuffer& b = backBuffer;
  if (b.dc && b.original) SelectObject(b.dc, b.original);
  if (b.bitmap) DeleteObject(b.bitmap);
  if (b.dc) DeleteDC(b.dc);
  b = BackBuffer{};
}

// The memory DC holding a back buffer of the client's size, or null.
HDC panelBackBuffer(HDC windowDc, int width, int height) {
  BackBuffer& b = backBuffer;
  if (b.dc && b.width == width && b.height == height) return b.dc;
  releaseBackBuffer();
  b.dc = CreateCompatibleDC(windowDc);
  b.bitmap = b.dc ? CreateCompatibleBitmap(windowDc, width, height) : nullptr;
  if (!b.bitmap) {
    releaseBackBuffer();
    return nullptr;
  }
  b.original = SelectObject(b.dc, b.bitmap);
  b.width = width;
  b.height = height;
  return b.dc;
}

// The strip animation draws the growing colour bars straight onto the window,
// 30 times a second; a WM_PAINT would walk the whole panel for them and cost
// Wine several server requests more per frame. The back buffer keeps older
// bars, which never reach the screen: a paint draws its whole update region
// into the buffer before copying it. Returns false while the open menu may lie
// over the strips; they are then painted the ordinary way.
bool drawProgressStrips() {
  AppState& a = app();
  if (a.menuOpen) return false;
  HDC dc = GetDC(a.mainWindow);
  if (!dc) return false;
  paintProgressBars(dc);
  ReleaseDC(a.mainWindow, dc);
  return true;
}

// ---- The tick -------------------------------------------------------------

// The 33 ms timer runs only while a colour bar grows: with none to draw, its
// wake-ups were most of what an idle panel cost. The tick and a click on the
// panel, which are what can start a pre-selection, switch it on and off.
bool animationTimerOn = false;

void syncAnimationTimer() {
  AppState& a = app();
  const bool wanted = a.animationsEnabled && !a.panelHidden && !IsIconic(a.mainWindow) && !progressStrips().empty();
  if (wanted == animationTimerOn) return;
  if (wanted) SetTimer(a.mainWindow, kAnimationTimer, 33, nullptr);
  else KillTimer(a.mainWindow, kAnimationTimer);
  animationTimerOn = wanted;
}

void onSessionReplaced(const GameIdentity& before) {
  AppState& a = app();
  onSessionSnapshot();
  const SnapshotEffects effects = snapshotEffects(before, a.session);
  if (effects.clearSelection) {
    a.selectedTarget = kTargetNone;
    hideCue();
  }
  if (effects.clearCandidates) a.candidates = CandidateSet{};
  if (a.sizingActive) invalidatePanel();
  else FitPanel();
  if (!a.screenshotTestMode && allPicksConfirmed(a.session, a.allPicksKey)) minimisePanel();
}

void onTick() {
  AppState& a = app();
  GameSession next;
  if (a.logWatcher.takeSnapshot(a.sessionGeneration, next)) {
    // The log worker publishes every build, every 2 s; an unchanged game
    // changes nothing the panel shows, nor its size (a fit asks Wine's server
    // some 70 questions), only its place on top is claimed again. What else
    // sets the size refits when it happens: the end of a move or resize, a
    // display or work-area change.
    if (next != a.session) {
      logSessionChange(a.session, next);
      const GameIdentity before = gameIdentityOf(a.session);
      a.session = std::move(next);
      onSessionReplaced(before);
    } else {
      KeepPanelOnTop(true);
    }
  }
  KeepPanelOnTop(false);
  pumpVoices();
  RoomTick();
  updateTick();
  if (a.calibrationWindow) return;
  const std::optional<GameView> game = captureStep(false);
  a.animationPhase = (a.animationPhase + 1) % 8;
  if (a.cueVisible) InvalidateRect(a.cueWindow, nullptr, FALSE);
  updateCue(game ? &*game : nullptr);
  syncAnimationTimer();
  if (backBuffer.dc && platform::tickCount64() - lastPaintAt > kBackBufferKeptMs) releaseBackBuffer();
}

void onAnimationTimer() {
  AppState& a = app();
  if (!a.animationsEnabled || a.panelHidden || IsIconic(a.mainWindow)) return;
  const std::vector<PixelRect> strips = progressStrips();
  if (strips.empty() || drawProgressStrips()) return;
  for (const PixelRect& strip : strips) {
    RECT r = toRect(strip);
    InvalidateRect(a.mainWindow, &r, FALSE);
  }
}

// ---- Menu and click actions -------------------------------------------------

void showPanel() {
  AppState& a = app();
  a.panelHidden = false;
  ShowWindow(a.mainWindow, SW_RESTORE);
  SetForegroundWindow(a.mainWindow);
  FitPanel();
}

void toggleLiveMode() {
  AppState& a = app();
  if (a.screenshotTestMode) {
    leaveScreenshotTest();
    hideCue();
    // Only the grid was the test's; the check boxes and audio keep the user's
    // choice even when writing it to the file failed.
    loadGridSetting();
    FitPanel();
    captureStep(true);
  } else if (a.paused) {
    a.paused = false;
    captureStep(true);
  } else {
    a.paused = true;
    hideCue();
    setCaptureOk(false, L"监听已暂停 · 保留上次结果", L"点击菜单中的“恢复实时”继续。");
  }
  invalidatePanel();
}

void changePlatformPath() {
  AppState& a = app();
  if (!ShowPlatformPathDialog(false)) return;
  resetVoiceTracking();
  a.logWatcher.setLogRoot(a.logRoot);
  logInfo("logs", L"platform log root changed: " + a.logRoot);
  a.session = sessionWithStatus(status::kReading);
  a.selectedTarget = kTargetNone;
  hideCue();
  FitPanel();
}

void runMenuItem(int i) {
  switch (i) {
    case 0: chooseScreenshot(); break;
    case 1: startCalibration(); break;
    case 2: toggleLiveMode(); break;
    case 3: minimisePanel(); break;
    case 4: changePlatformPath(); break;
    case 5: setAudioEnabled(!app().audioEnabled); invalidatePanel(); break;
    case 6: showRoomDialog(); break;
    case 7: exportDiagnosticsFromMenu(); break;
    case kUpdateMenuItem: runUpdateMenuItem(); break;
  }
}

void onCheckbox(int which) {
  AppState& a = app();
  HWND box = which == 0 ? a.rerollCheckbox : a.skinCheckbox;
  const bool checked = SendMessageW(box, BM_GETCHECK, 0, 0) == BST_CHECKED;
  (which == 0 ? a.showReroll : a.showSkin) = checked;
  if (!checked && a.selectedTarget == (which == 0 ? kTargetReroll : kTargetSkin)) {
    a.selectedTarget = kTargetNone;
    hideCue();
  }
  writeBoolSetting(L"display", which == 0 ? L"showReroll" : L"showSkin", checked);
  LayoutCheckboxes();
  invalidatePanel();
}

void onTrayMenu() {
  AppState& a = app();
  POINT at;
  GetCursorPos(&at);
  HMENU menu = CreatePopupMenu();
  AppendMenuW(menu, MF_STRING, kTrayShow, L"显示窗口");
  AppendMenuW(menu, MF_STRING, kTrayExport, L"导出诊断信息…");
  AppendMenuW(menu, MF_STRING, kTrayExit, L"退出");
  SetForegroundWindow(a.mainWindow);
  const UINT command = TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, at.x, at.y, 0, a.mainWindow, nullptr);
  DestroyMenu(menu);
  PostMessageW(a.mainWindow, WM_NULL, 0, 0);
  if (command == kTrayExit) noteShutdownReason("tray menu: exit");
  if (command == kTrayExit) DestroyWindow(a.mainWindow);
  else if (command == kTrayShow) showPanel();
  else if (command == kTrayExport) exportDiagnosticsFromMenu();
}

void onHotKey(WPARAM id) {
  AppState& a = app();
  if (id == 1) {
    const bool wasHidden = a.panelHidden;
    a.panelHidden = !wasHidden;
    ShowWindow(a.mainWindow, wasHidden ? SW_SHOWNOACTIVATE : SW_HIDE);
    if (a.panelHidden) hideCue();
    else updateCue();
  } else if (id == 2) {
    // Capture waits while the calibration window covers the game, as in the tick.
    if (a.calibrationWindow) return;
    if (a.screenshotTestMode) {
      handOverCandidates(extractCandidates(a.testImage, a.captureGrid), L"截图重扫");
    } else {
      a.paused = false;
      captureStep(true);
    }
  } else if (id == 3) {
    startCalibration();
  }
}

// ---- Message handlers ---------------------------------------------------------

void onLeftButtonUp(LPARAM lParam) {
  // A click on the panel: the start notice has been seen.
  if (!app().startNotice.empty()) {
    app().startNotice.clear();
    invalidatePanel();
  }
  const ClickOutcome out = handleClick(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
  if (out.menuClosed || out.kind == ClickOutcome::MenuToggled) FitPanel();
  switch (out.kind) {
    case ClickOutcome::Close: noteShutdownReason("close box"); DestroyWindow(app().mainWindow); break;
    case ClickOutcome::Minimise: minimisePanel(); break;
    case ClickOutcome::MenuItem: runMenuItem(out.menuItem); break;
    case ClickOutcome::Selection: invalidatePanel(); updateCue(); break;
    default: break;
  }
  syncAnimationTimer();
}

LRESULT onHitTest(HWND window, LPARAM lParam) {
  POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  ScreenToClient(window, &p);
  RECT client;
  GetClientRect(window, &client);
  switch (hitTest(p.x, p.y, client.right, client.bottom)) {
    case HitZone::TopLeft: return HTTOPLEFT;
    case HitZone::TopRight: return HTTOPRIGHT;
    case HitZone::BottomLeft: return HTBOTTOMLEFT;
    case HitZone::BottomRight: return HTBOTTOMRIGHT;
    case HitZone::Left: return HTLEFT;
    case HitZone::Right: return HTRIGHT;
    case HitZone::Top: return HTTOP;
    case HitZone::Bottom: return HTBOTTOM;
    case HitZone::Caption: return HTCAPTION;
    case HitZone::Client: break;
  }
  return HTCLIENT;
}

void onSize(WPARAM kind, LPARAM lParam) {
  AppState& a = app();
  if (kind == SIZE_MINIMIZED) {
    hideCue();
    return;
  }
  if (!a.sizingActive) return FitPanelIfStale();
  const Zoom zoom = zoomForClientSize(LOWORD(lParam), HIWORD(lParam));
  a.zoomX = zoom.x;
  a.zoomY = zoom.y;
  LayoutCheckboxes();
  ResetTooltipTools();
  invalidatePanel();
}

void onDpiChanged(WPARAM wParam, LPARAM lParam) {
  AppState& a = app();
  a.dpiScale = HIWORD(wParam) / 96.0;
  const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
  SetWindowPos(a.mainWindow, HWND_TOPMOST, suggested->left, suggested->top,
               roundPixel(kCanvasWidth * a.zoomX * a.dpiScale), roundPixel(PanelDesignHeight() * a.zoomY * a.dpiScale),
               SWP_NOACTIVATE);
  LayoutCheckboxes();
  ResetTooltipTools();
}

void onPaint(HWND window) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(window, &ps);
  RECT client;
  GetClientRect(window, &client);
  HDC mem = panelBackBuffer(dc, client.right, client.bottom);
  lastPaintAt = platform::tickCount64();
  if (!mem) {
    EndPaint(window, &ps);
    return;
  }
  // Only the update rectangle is drawn and copied; the drawing leaves the
  // kept DC as it found it.
  const RECT& update = ps.rcPaint;
  const int saved = SaveDC(mem);
  IntersectClipRect(mem, update.left, update.top, update.right, update.bottom);
  PaintPanel(mem, client.right, client.bottom);
  RestoreDC(mem, saved);
  for (HWND box : {app().rerollCheckbox, app().skinCheckbox}) {
    if (!box || !IsWindowVisible(box)) continue;
    RECT r;
    GetWindowRect(box, &r);
    MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&r), 2);
    ExcludeClipRect(dc, r.left, r.top, r.right, r.bottom);
  }
  BitBlt(dc, update.left, update.top, update.right - update.left, update.bottom - update.top, mem, update.left,
         update.top, SRCCOPY);
  EndPaint(window, &ps);
}

// The tooltip asks for the text of a local candidate cell (tool id = slot + 1).
LRESULT onNotify(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* header = reinterpret_cast<NMHDR*>(lParam);
  if (header->hwndFrom != app().tooltipWindow || header->code != TTN_GETDISPINFOW) {
    return DefWindowProcW(window, message, wParam, lParam);
  }
  static std::wstring text;
  auto* info = reinterpret_cast<NMTTDISPINFOW*>(lParam);
  const int n = static_cast<int>(header->idFrom);
  text.clear();
  for (const CandidateCell& c : app().candidates.cells) {
    if (c.slot == n - 1) text = L"候选槽位 " + std::to_wstring(n) + L"\n使用游戏原始截图，不做图库匹配。点击只显示位置提示框。";
  }
  info->lpszText = text.data();
  return 0;
}

// The panel, the cue and the tray icon go first: stopping the room worker
// waits for a request still out, up to its time-out, and a window of a
// thread that waits stays on the screen frozen.
void onDestroy() {
  AppState& a = app();
  ShowWindow(a.mainWindow, SW_HIDE);
  hideCue();
  if (a.trayIconAdded) {
    NOTIFYICONDATAW nid = trayData();
    Shell_NotifyIconW(NIM_DELETE, &nid);
  }
  a.trayIconAdded = false;
  a.room.Stop();
  a.updates.stop();
  stopVoices();
  KillTimer(a.mainWindow, kTickTimer);
  KillTimer(a.mainWindow, kAnimationTimer);
  animationTimerOn = false;
  releaseBackBuffer();
  if (a.checkboxFont) DeleteObject(a.checkboxFont);
  a.checkboxFont = nullptr;
  a.rerollCheckbox = nullptr;
  a.skinCheckbox = nullptr;
  a.logWatcher.stop();
  for (int id = 1; id <= 3; ++id) UnregisterHotKey(a.mainWindow, id);
  PostQuitMessage(0);
}

}  // namespace

void addTrayIcon() {
  AppState& a = app();
  NOTIFYICONDATAW nid = trayData();
  nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  nid.uCallbackMessage = kTrayCallback;
  nid.hIcon = a.smallIcon ? a.smallIcon : LoadIconW(nullptr, IDI_APPLICATION);
  wcsncpy(nid.szTip, L"QELT-SWAP", 127);
  a.trayIconAdded = Shell_NotifyIconW(NIM_ADD, &nid) != FALSE;
}

void setTrayTip(const std::wstring& text) {
  if (!app().trayIconAdded) return;
  NOTIFYICONDATAW nid = trayData();
  nid.uFlags = NIF_TIP;
  wcsncpy(nid.szTip, (text + updateTipLine()).c_str(), 127);
  Shell_NotifyIconW(NIM_MODIFY, &nid);
}

void showTrayBalloon(const std::wstring& title, const std::wstring& text) {
  if (!app().trayIconAdded) return;
  NOTIFYICONDATAW nid = trayData();
  nid.uFlags = NIF_INFO;
  nid.dwInfoFlags = NIIF_WARNING;
  wcsncpy(nid.szInfoTitle, title.c_str(), 63);
  wcsncpy(nid.szInfo, text.c_str(), 255);
  Shell_NotifyIconW(NIM_MODIFY, &nid);
}

void minimisePanel() {
  AppState& a = app();
  a.menuOpen = false;
  hideCue();
  // SW_MINIMIZE would bring an F8-hidden panel back as a taskbar button.
  if (a.panelHidden) return;
  ShowWindow(a.mainWindow, SW_MINIMIZE);
}

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  AppState& a = app();
  if (a.taskbarCreatedMessage != 0 && message == a.taskbarCreatedMessage) {
    addTrayIcon();
    return 0;
  }
  if (message >= WM_MOUSEFIRST && message <= WM_MBUTTONUP)
    relayToTooltip(window, message, wParam, lParam);
  switch (message) {
    case WM_DESTROY: onDestroy(); return 0;
    case WM_SIZE: onSize(wParam, lParam); return 0;
    case WM_MOVE: FitPanelIfStale(); return 0;
    case WM_PAINT: onPaint(window); return 0;
    case WM_ERASEBKGND: return 1;
    case WM_SETTINGCHANGE: {
      BOOL enabled = TRUE;
      SystemParametersInfoW(SPI_GETCLIENTAREAANIMATION, 0, &enabled, 0);
      a.animationsEnabled = enabled != FALSE;
      if (!a.sizingActive) FitPanel(Repaint::IfResized);  // the work area may have changed
      invalidatePanel();
      return 0;
    }
    case WM_DISPLAYCHANGE:
      if (!a.sizingActive) FitPanel(Repaint::IfResized);
      return 0;
    case WM_MOUSEACTIVATE: return MA_NOACTIVATE;
    case WM_GETMINMAXINFO: {
      const PixelRect min = minimumTrackSize();
      auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
      info->ptMinTrackSize = {min.right, min.bottom};
      const PixelRect max = maximumTrackSize();
      info->ptMaxTrackSize = {max.right, max.bottom};
      return 0;
    }
    case WM_NCCALCSIZE:
      if (wParam) return 0;
      break;
    case WM_NCHITTEST: return onHitTest(window, lParam);
    case WM_COMMAND:
      if (HIWORD(wParam) == 0 && (LOWORD(wParam) == kRerollCheckboxId || LOWORD(wParam) == kSkinCheckboxId)) {
        onCheckbox(LOWORD(wParam) == kRerollCheckboxId ? 0 : 1);
        return 0;
      }
      break;
    case WM_TIMER:
      if (wParam == kAnimationTimer) onAnimationTimer();
      else if (wParam == kCrashTestTimer) crashForTest();
      else onTick();
      return 0;
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORSTATIC: {
      HDC dc = reinterpret_cast<HDC>(wParam);
      SetTextColor(dc, colour::kText);
      SetBkColor(dc, colour::kBackground);
      SetDCBrushColor(dc, colour::kBackground);
      return reinterpret_cast<LRESULT>(GetStockObject(DC_BRUSH));
    }
    case WM_LBUTTONUP: onLeftButtonUp(lParam); return 0;
    case WM_SIZING: a.sizingActive = true; return TRUE;
    case WM_ENTERSIZEMOVE: a.panelMovedByUser = true; return 0;
    case WM_EXITSIZEMOVE:
      a.sizingActive = false;
      FitPanel(Repaint::IfResized);  // onto another monitor's work area, or snapped to the zoom
      return 0;
    case WM_DPICHANGED: onDpiChanged(wParam, lParam); return 0;
    case WM_HOTKEY: onHotKey(wParam); return 0;
    case WM_NOTIFY: return onNotify(window, message, wParam, lParam);
    case WM_ENDSESSION: if (wParam) endDiagnosticsWithSession(); return 0;
    case kTrayCallback:
      if (lParam == WM_LBUTTONUP || lParam == WM_LBUTTONDBLCLK || lParam == NIN_BALLOONUSERCLICK) showPanel();
      else if (lParam == WM_RBUTTONUP || lParam == WM_CONTEXTMENU) onTrayMenu();
      return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace qelt
