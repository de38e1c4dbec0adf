// The capture step: find the game window, dock the panel to it, copy the
// command card's candidate area from the screen and, once the picture has
// settled, cut the occupied cells and hand them over. Every way it can fail
// clears the capture flag with the two lines that tell the user why.
#include "app/capture_win32.hpp"

#include <windows.h>

#include "app/cue_win32.hpp"
#include "app/diagnostics_win32.hpp"
#include "app/main_window_win32.hpp"
#include "app/panel_window_win32.hpp"
#include "logs/game_changes.hpp"
#include "platform/platform.hpp"
#include "recognition/game_capture.hpp"
#include "recognition/hand_over.hpp"
#include "recognition/images.hpp"
#include "state/app_state.hpp"

namespace qelt {
namespace {

BOOL CALLBACK takeGameWindow(HWND window, LPARAM found) {
  if (!IsWindowVisible(window) || GetWindow(window, GW_OWNER)) return TRUE;
  wchar_t title[255] = {};
  const int n = GetWindowTextW(window, title, 255);
  if (!isGameTitle(std::wstring(title, static_cast<size_t>(std::max(n, 0))))) return TRUE;
  RECT client{};
  const bool minimised = IsIconic(window) != FALSE;
  if (!minimised && !GetClientRect(window, &client)) return TRUE;
  if (!isGameWindowSize(minimised, client.right - client.left, client.bottom - client.top)) return TRUE;
  *reinterpret_cast<HWND*>(found) = window;
  return FALSE;
}

void fail(const wchar_t* situation, const wchar_t* advice) { setCaptureOk(false, situation, advice); }

void onGameWindowChanged(HWND window) {
  AppState& a = app();
  hideCue();
  logGameWindow(window);
  a.gameWindow = window;
  a.captureSettle = SettleState{};
  a.cleanCapture = PixelBuffer{};
  a.panelMovedByUser = false;
  a.candidateSignature.clear();
  a.candidates = CandidateSet{};
  a.selectedTarget = kTargetNone;
  FitPanel();
}

void dockPanel(int cx, int cy) {
  AppState& a = app();
  if (a.panelMovedByUser || !a.mainWindow) return;
  const ScreenPoint at = dockPosition(cx, cy, a.dpiScale);
  RECT now{};
  GetWindowRect(a.mainWindow, &now);
  if (now.left == at.x && now.top == at.y) return;
  SetWindowPos(a.mainWindow, HWND_TOPMOST, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
}

bool panelCovers(const PixelRect& screenArea) {
  const AppState& a = app();
  if (!a.mainWindow || !IsWindowVisible(a.mainWindow) || IsIconic(a.mainWindow)) return false;
  RECT r{};
  GetWindowRect(a.mainWindow, &r);
  return intersects({r.left, r.top, r.right, r.bottom}, screenArea);
}

// The cue frame lies inside the area: the copy gets what the game showed there
// before the frame came, so the frame never changes the picture.
void takeOutCue(PixelBuffer& copy, const PixelRect& screenArea) {
  AppState& a = app();
  RECT r{};
  if (!a.cueVisible || !a.cueWindow || !GetWindowRect(a.cueWindow, &r)) {
    a.cleanCapture = copy;
    return;
  }
  restoreUnderCueFrame(copy, a.cleanCapture,
                       {r.left - screenArea.left, r.top - screenArea.top, r.right - screenArea.left, r.bottom - screenArea.top},
                       cuePad(a.dpiScale));
}

}  // namespace

HWND findGameWindow() {
  HWND found = nullptr;
  EnumWindows(takeGameWindow, reinterpret_cast<LPARAM>(&found));
  return found;
}

void resetCaptureProgress() { app().captureSettle = SettleState{}; }

void captureStep(bool forced) {
  AppState& a = app();
  if (a.screenshotTestMode || a.paused) return;
  if (localPickConfirmed(a.session)) return;
  if (a.mainWindow && IsIconic(a.mainWindow) && a.roomView.roomCode.empty()) return;
  HWND game = findGameWindow();
  if (game != a.gameWindow) onGameWindowChanged(game);
  if (!game) return fail(L"等待 Warcraft III 窗口", L"打开游戏，或使用“截图测试”查看识别效果。");
  if (IsIconic(game)) {
    hideCue();
    return fail(L"游戏已最小化 · 数据未更新", L"请恢复游戏，并让候选英雄保持可见。");
  }
  if (GetForegroundWindow() != game) {
    hideCue();
    return fail(L"游戏不在前台 · 暂停采集", L"保留上次结果；返回游戏后恢复。其他窗口遮挡会影响截图。");
  }
  RECT client{};
  POINT origin{0, 0};
  if (!GetClientRect(game, &client) || !ClientToScreen(game, &origin)) return;
  const int w = client.right, h = client.bottom;
  if (w <= 0 || h <= 0) return;
  dockPanel(origin.x, origin.y);
  const PixelRect area = candidateArea(a.captureGrid, w, h);
  if (!areaInsideClient(area, w, h)) return fail(L"采样范围超出游戏窗口", L"请点击“校准位置”，重新框选右下角前两行。");
  const PixelRect onScreen{origin.x + area.left, origin.y + area.top, origin.x + area.right, origin.y + area.bottom};
  if (panelCovers(onScreen)) return fail(L"浮窗挡住了采样区域", L"拖动浮窗标题，移开右下角命令栏。");
  static PixelBuffer copy;  // kept from tick to tick, so the copy needs no new memory
  captureScreenRect({onScreen.left, onScreen.top, onScreen.right, onScreen.bottom}, copy);
  if (!isValid(copy)) return fail(L"截图失败", L"请使用窗口或无边框模式，并检查 Windows 截图权限。");
  takeOutCue(copy, onScreen);
  if (!pictureSettled(a.captureSettle, pixelFingerprint(copy), forced)) return;
  CandidateSet set = extractCandidatesInFrame(copy, w, h, area.left, area.top, a.captureGrid);
  if (set.cells.empty()) {
    hideCue();
    a.candidates = CandidateSet{};
    a.selectedTarget = kTargetNone;
    FitPanel();
    return fail(L"没有检测到候选头像", L"确认选中能量环；空槽会保留原位置。");
  }
  handOverCandidates(std::move(set), L"实时截图");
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
