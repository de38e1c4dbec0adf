// The one process-wide record through which the parts of the program meet,
// reached everywhere through app(). Every field but the insides of logWatcher
// and room belongs to the UI thread.
#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "audio/pick_voice.hpp"
#include "logs/log_watcher.hpp"
#include "recognition/capture_grid.hpp"
#include "recognition/cue_rules.hpp"
#include "recognition/extraction.hpp"
#include "recognition/game_capture.hpp"
#include "recognition/hero_catalog.hpp"
#include "recognition/pixel_buffer.hpp"
#include "room/hints.hpp"
#include "room/room_client.hpp"
#include "room/room_log.hpp"
#include "update/update_worker.hpp"

// The Win32 handle types, declared as <windows.h> declares them, so that this
// header stays portable and the geometry code can be tested natively.
struct HWND__;
struct HICON__;
struct HFONT__;
struct HINSTANCE__;

namespace qelt {

struct AppState {
  // Scale and layout.
  double dpiScale = 1.0;
  double zoomX = 1.0;
  double zoomY = 1.0;
  bool animationsEnabled = true;
  int animationPhase = 0;

  // Settings mirror.
  std::wstring settingsPath;
  std::wstring logRoot;
  bool audioEnabled = true;
  CaptureGrid captureGrid;
  bool showReroll = true;
  bool showSkin = true;

  // Windows and system handles.
  HINSTANCE__* instance = nullptr;
  HICON__* bigIcon = nullptr;
  HICON__* smallIcon = nullptr;
  HWND__* mainWindow = nullptr;
  HWND__* rerollCheckbox = nullptr;
  HWND__* skinCheckbox = nullptr;
  HFONT__* checkboxFont = nullptr;
  int checkboxFontHeight = 0;
  HWND__* cueWindow = nullptr;
  HWND__* tooltipWindow = nullptr;
  std::vector<PixelRect> tooltipRects;  // the registered tools' rectangles, by slot
  HWND__* calibrationWindow = nullptr;
  HWND__* gameWindow = nullptr;
  unsigned taskbarCreatedMessage = 0;
  bool trayIconAdded = false;

  // Panel interaction state.
  bool panelHidden = false;
  bool menuOpen = false;
  bool paused = false;
  bool screenshotTestMode = false;
  bool sizingActive = false;
  bool panelMovedByUser = false;
  int selectedTarget = kTargetNone;
  bool selectionFromHint = false;
  uint64_t selectionTime = 0;
  bool cueVisible = false;
  double cueScale = 1.0;                   // the game's scale when the cue frame was placed
  CueInCopy cueInCopy = CueInCopy::Drawn;  // what screen copies show of the frame on this system

  // Capture flag and the two lines that say what it means.
  bool captureOk = false;
  std::wstring captureText = L"等待 Warcraft III 窗口";
  std::wstring captureHint = L"也可以点击“截图测试”验证已有截图。";
  // What start-up could not do (F8 or F9 taken by another program): shown in place of the advice line
  // until the user clicks the panel, whatever the capture says meanwhile.
  std::wstring startNotice;

  // Hand-over bookkeeping and the settling of the copied candidate area.
  std::wstring candidateSignature;
  uint64_t candidatesTime = 0;
  SettleState captureSettle;
  PixelBuffer liveCapture;   // the area as last copied from the screen
  PixelBuffer cleanCapture;  // the last copied area without the cue frame in it
  PrintRetry printRetry;     // when a black screen copy is next replaced by a print

  // Room display fields and the room tick's bookkeeping.
  std::map<std::string, std::vector<CandidateCell>> teammateCells;
  std::wstring roomMessage;
  uint64_t roomMessageUntil = 0;
  uint64_t lastPublishAt = 0;
  HintMemory hintMemory;

  // Pick voices: the picks seen in the current game, the clips waiting, and until when the last one plays.
  VoiceTracking voiceTracking;
  std::deque<int32_t> voiceQueue;
  uint64_t voiceBusyUntil = 0;

  // Updates: when the next check is due, the standing offer (a verified manifest of a newer release)
  // and the release whose installer is being downloaded.
  uint64_t updateCheckDueAt = UINT64_MAX;
  uint32_t updateChanges = 0;
  std::optional<UpdateManifest> updateOffer;
  std::optional<UpdateManifest> updateDownload;

  // Shared data objects.
  HeroCatalog catalog;
  CandidateSet candidates;
  LogWatcher logWatcher;
  GameSession session;
  uint32_t sessionGeneration = 0;
  RoomClient room;
  RoomView roomView;
  UpdateWorker updates;
  PixelBuffer testImage;
  PixelBuffer panelLogo;

  // Game key of the last game whose ten picks minimised the panel.
  std::wstring allPicksKey;
  // What the program's own log said last about the room, and why the program is ending.
  RoomLogState roomLog;
  std::string shutdownReason = "the message loop ended";

  // Platform portrait files decoded so far, by full path.
  std::map<std::wstring, PixelBuffer> portraitCache;
  // Portrait files found missing or unreadable, by full path -> tick of the
  // last try; tried again only after a while, not on every paint.
  std::map<std::wstring, uint64_t> missingPortraits;
};

// The current state: a static instance unless a test installed its own.
AppState& app();
// Makes `state` the current one (null: the static instance again); returns the previous one.
AppState* setCurrentApp(AppState* state);

}  // namespace qelt
