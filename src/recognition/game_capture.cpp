/*
 * Turns readings of the game window, the panel and copied pixels into capture decisions, without
 * touching a window itself. planCapture runs its checks in a fixed order and the first one that
 * fails ends the plan, so the later steps can rely on a valid client size and area. The settling
 * functions share a SettleState and the print functions a PrintRetry. The caller owns both and
 * must keep them from tick to tick, since nothing is remembered here.
 */
#include "recognition/game_capture.hpp"

#include <algorithm>
#include <cmath>

namespace qelt {

SituationLines situationLines(CaptureSituation s) {
  switch (s) {
    case CaptureSituation::NoGameWindow:
      return {L"等待 Warcraft III 窗口", L"打开游戏，或使用“截图测试”查看识别效果。"};
    case CaptureSituation::GameMinimised:
      return {L"游戏已最小化 · 数据未更新", L"请恢复游戏，并让候选英雄保持可见。"};
    case CaptureSituation::GameNotInFront:
      return {L"游戏不在前台 · 暂停采集", L"保留上次结果；返回游戏后恢复。其他窗口遮挡会影响截图。"};
    case CaptureSituation::AreaOutsideClient:
      return {L"采样范围超出游戏窗口", L"请点击“校准位置”，重新框选右下角前两行。"};
    case CaptureSituation::PanelOverArea:
      return {L"浮窗挡住了采样区域", L"拖动浮窗标题，移开右下角命令栏。"};
    case CaptureSituation::AreaCovered:
      return {L"其他窗口挡住了采样区域", L"保留上次结果；移开游戏右下角的窗口后恢复。"};
    case CaptureSituation::CopyFailed:
      return {L"截图失败", L"请使用窗口或无边框模式，并检查 Windows 截图权限。"};
    case CaptureSituation::CopyBlack:
      return {L"截图全黑 · 看不到游戏画面", L"请改用窗口模式，或在游戏程序属性里勾选“禁用全屏优化”。"};
    case CaptureSituation::NoOccupiedCell:
      return {L"没有检测到候选头像", L"确认选中能量环；空槽会保留原位置。"};
  }
  // Reached only for a value outside the enumeration, so the pointers are never null.
  return {L"", L""};
}

bool captureRuns(bool testMode, bool paused, bool localPickConfirmed, bool panelMinimised, bool inRoom) {
  return !testMode && !paused && !localPickConfirmed && (!panelMinimised || inRoom);
}

ScreenPoint dockPosition(int32_t clientX, int32_t clientY, double scale) {
  // At scale 1.5 the panel goes 30 pixels right of and 90 below the client origin.
  return {clientX + static_cast<int32_t>(std::lround(20 * scale)), clientY + static_cast<int32_t>(std::lround(60 * scale))};
}

PixelRect candidateArea(const CaptureGrid& grid, int32_t width, int32_t height) {
  const PixelRect first = cellRect(grid, width, height, 0);
  const PixelRect last = cellRect(grid, width, height, 11);
  // The margin is cut to whole pixels: 1920 x 1080 gives 15 across and 8 down.
  const int32_t mx = static_cast<int32_t>(0.008 * width);
  const int32_t my = static_cast<int32_t>(0.008 * height);
  PixelRect area;
  area.left = std::min(first.left, last.left) - mx;
  area.top = std::min(first.top, last.top) - my;
  area.right = std::min(std::max(first.right, last.right) + mx, width);
  area.bottom = std::min(std::max(first.bottom, last.bottom) + my, height);
  return area;
}

// An area starting beyond the right or bottom edge is inverted once candidateArea has cut it back,
// so the two order tests are needed to refuse it.
bool areaInsideClient(const PixelRect& a, int32_t width, int32_t height) {
  return a.left >= 0 && a.top >= 0 && a.right <= width && a.bottom <= height && a.left < a.right && a.top < a.bottom;
}

CapturePlan planCapture(const GameView& game, const PanelView& panel, const CaptureGrid& grid,
                        const std::function<std::vector<WindowAbove>(const PixelRect& screenArea)>& windowsAbove) {
  CapturePlan plan;
  if (!game.found) {
    plan.failure = CaptureSituation::NoGameWindow;
    return plan;
  }
  if (game.minimised || !game.inFront) {
    plan.hideCue = true;
    plan.failure = game.minimised ? CaptureSituation::GameMinimised : CaptureSituation::GameNotInFront;
    return plan;
  }
  // This plan has neither a failure nor a copy, so a missing failure must not be read as leave to
  // copy.
  if (!game.clientKnown || game.width <= 0 || game.height <= 0) return plan;
  // A minimised panel is parked by the system; moving it would restore it onto the game.
  const ScreenPoint dock = dockPosition(game.x, game.y, game.scale);
  if (panel.exists && !panel.movedByUser && !panel.minimised && (panel.rect.left != dock.x || panel.rect.top != dock.y))
    plan.dockAt = dock;
  plan.area = candidateArea(grid, game.width, game.height);
  if (!areaInsideClient(plan.area, game.width, game.height)) {
    plan.failure = CaptureSituation::AreaOutsideClient;
    return plan;
  }
  plan.screenArea = {game.x + plan.area.left, game.y + plan.area.top, game.x + plan.area.right,
                     game.y + plan.area.bottom};
  // The overlap test needs the place the panel will have after docking, because the plan only asks
  // for the move. The far edges shift first, while the old left and top are still there: left 100,
  // right 400 and dock 20 give right 320, keeping the width of 300.
  PixelRect panelRect = panel.rect;
  if (plan.dockAt) {
    panelRect.right += dock.x - panelRect.left;
    panelRect.bottom += dock.y - panelRect.top;
    panelRect.left = dock.x;
    panelRect.top = dock.y;
  }
  if (panel.shown && intersects(panelRect, plan.screenArea)) {
    plan.failure = CaptureSituation::PanelOverArea;
    return plan;
  }
  if (areaCovered(windowsAbove(plan.screenArea), plan.screenArea)) {
    plan.failure = CaptureSituation::AreaCovered;
    return plan;
  }
  plan.copy = true;
  return plan;
}

// A new picture sets the count to 0 and is refused unless forced. The first repeat finds n = 0 and
// is accepted, the next 18 are refused, and the 20th is accepted again. A forced call still
// updates the state.
bool pictureSettled(SettleState& s, uint64_t fingerprint, bool forced) {
  if (fingerprint == s.lastFingerprint) {
    const int32_t n = s.repeatCount;
    s.repeatCount = n + 1;
    return forced || n == 0 || (n + 1) % 20 == 0;
  }
  s.lastFingerprint = fingerprint;
  s.repeatCount = 0;
  return forced;
}

// The fingerprint is kept, so only an unchanged picture is accepted at once; a different one must
// still repeat.
void settleInterrupted(SettleState& s) { s.repeatCount = 0; }

// An invalid picture does not count as black, but one lying wholly inside the exception does.
bool uniformlyBlack(const PixelBuffer& p, const std::optional<PixelRect>& except) {
  if (!isValid(p)) return false;
  for (int32_t y = 0; y < p.height; ++y) {
    const bool rowExcepted = except && y >= except->top && y < except->bottom;
    for (int32_t x = 0; x < p.width; ++x) {
      if (rowExcepted && x >= except->left && x < except->right) continue;
      if ((p.pixels[static_cast<size_t>(y) * p.width + x] & 0xFFFFFFu) != 0) return false;
    }
  }
  return true;
}

bool printDue(PrintRetry& r, bool forced) {
  if (forced || r.wait <= 0) return true;
  --r.wait;
  return false;
}

// With 19 stored, printDue refuses 19 unforced calls and allows the 20th. The wait then stays at 0
// until another black print is reported here.
void printWasBlack(PrintRetry& r) { r.wait = 19; }

}  // namespace qelt
