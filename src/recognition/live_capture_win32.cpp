#include "recognition/live_capture.hpp"

#include <windows.h>

#include "app/app_state.hpp"
#include "platform/platform.hpp"
#include "ui/panel/layout_win32.hpp"

namespace qelt {

// Finding the game window and framing cells over it are not built yet.
void captureStep(bool) {}
void resetCaptureProgress() {}
void updateCue() {}

LRESULT CALLBACK CueWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(window, message, wParam, lParam);
}

void hideCue() {
  AppState& a = app();
  if (a.cueWindow) ShowWindow(a.cueWindow, SW_HIDE);
  a.cueVisible = false;
}

void setCaptureOk(bool ok, const std::wstring& situation, const std::wstring& advice) {
  AppState& a = app();
  const bool changed = a.captureOk != ok || a.captureText != situation || a.captureHint != advice;
  a.captureOk = ok;
  a.captureText = situation;
  a.captureHint = advice;
  if (changed) invalidatePanel();
}

namespace {

std::wstring signatureOf(const CandidateSet& set) {
  std::wstring s;
  for (const CandidateCell& c : set.cells) {
    s += std::to_wstring(c.slot) + L":" + std::to_wstring(pixelFingerprint(c.picture)) + L";";
  }
  return s;
}

}  // namespace

void handOverCandidates(CandidateSet set, const std::wstring& source) {
  AppState& a = app();
  std::wstring signature = signatureOf(set);
  if (signature != a.candidateSignature) {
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
  FitPanel();
  updateCue();
}

}  // namespace qelt
