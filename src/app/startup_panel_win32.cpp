// Start-up after the catalog: settings, log folder, windows, tray icon, hot
// keys, log worker, timers, the scripted start forms, then the message loop.
// Each numbered step is one small function; startPanel runs them in order.
#include <windows.h>
#include <commctrl.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "app/cue_win32.hpp"
#include "app/diagnostics_win32.hpp"
#include "app/dialogs/dialogs.hpp"
#include "app/main_window_win32.hpp"
#include "app/panel_window_win32.hpp"
#include "app/screenshot_mode_win32.hpp"
#include "app/startup.hpp"
#include "app/update_win32.hpp"
#include "diag/app_log.hpp"
#include "logs/log_files.hpp"
#include "room/service_url.hpp"
#include "state/app_state.hpp"
#include "state/settings.hpp"
#include "ui/panel/geometry.hpp"

namespace qelt {
namespace {

// Step 7: a failing folder query leaves the folder part empty, so the file
// then lies at the root of the current drive.
void locateSettings() {
  const std::wstring dir = dataFolder();
  CreateDirectoryW(dir.c_str(), nullptr);
  app().settingsPath = dir + L"\\prototype.ini";
}

// Step 10.
double systemDpiScale() {
  using GetDpi = UINT(WINAPI*)();
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  auto getDpi = user32 ? reinterpret_cast<GetDpi>(reinterpret_cast<void*>(GetProcAddress(user32, "GetDpiForSystem")))
                       : nullptr;
  return getDpi ? getDpi() / 96.0 : 1.0;
}

// Step 12. A folder that does not resolve asks the user before any window
// exists; false means the user gave up.
bool resolveLogFolder() {
  AppState& a = app();
  ResolvedDir resolved = resolveLogDir(a.logRoot);
  if (resolved.ok) {
    a.logRoot = resolved.dir;
  } else if (!ShowPlatformPathDialog(true)) {
    noteShutdownReason("no platform folder was chosen");
    return false;
  }
  a.logWatcher.setLogRoot(a.logRoot);
  logInfo("logs", L"platform log root: " + a.logRoot);
  return true;
}

// Step 13. Only the cue class is checked: the others fail only when they exist already.
void registerWindowClasses() {
  AppState& a = app();
  WNDCLASSW wc{};
  wc.hInstance = a.instance;
  wc.hIcon = a.bigIcon;
  wc.lpfnWndProc = MainWindowProc;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = L"QeltHeroSwapLocal";
  RegisterClassW(&wc);
  wc.lpfnWndProc = CalibrationWindowProc;
  wc.hCursor = LoadCursorW(nullptr, IDC_CROSS);
  wc.lpszClassName = L"QeltHeroCalibration";
  RegisterClassW(&wc);
  wc.lpfnWndProc = CueWindowProc;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = L"QeltHeroCue";
  if (!RegisterClassW(&wc)) {
    const DWORD error = GetLastError();
    if (error != ERROR_CLASS_ALREADY_EXISTS) throw std::runtime_error("cue class registration failed: " + std::to_string(error));
  }
}

// Step 14.
void createPanel() {
  AppState& a = app();
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  const double s = a.dpiScale;
  a.mainWindow = CreateWindowExW(WS_EX_TOPMOST | WS_EX_APPWINDOW, L"QeltHeroSwapLocal", L"QELT-SWAP",
                                 WS_POPUP | WS_THICKFRAME | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN,
                                 work.left + roundPixel(30 * s), work.top + roundPixel(60 * s),
                                 roundPixel(kCanvasWidth * a.zoomX * s), roundPixel(PanelDesignHeight() * a.zoomY * s),
                                 nullptr, nullptr, a.instance, nullptr);
  if (!a.mainWindow) throw std::runtime_error("window creation");
  // Creation computes the client area with the default frame; recomputing it
  // now makes the whole window client area from the first paint on.
  SetWindowPos(a.mainWindow, nullptr, 0, 0, 0, 0,
               SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  SendMessageW(a.mainWindow, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(a.bigIcon));
  SendMessageW(a.mainWindow, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(a.smallIcon));
}

// Step 17.
void createCheckboxes() {
  AppState& a = app();
  const auto box = [&](const wchar_t* text, int id) {
    return CreateWindowExW(0, L"BUTTON", text, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 0, 0, 0, 0,
                           a.mainWindow, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), a.instance, nullptr);
  };
  a.rerollCheckbox = box(L"重选英雄", kRerollCheckboxId);
  a.skinCheckbox = box(L"皮肤英雄", kSkinCheckboxId);
  LayoutCheckboxes();
}

// Step 19.
void createCueWindow() {
  AppState& a = app();
  a.cueWindow = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TRANSPARENT | WS_EX_TOOLWINDOW | WS_EX_LAYERED | WS_EX_NOACTIVATE,
                                L"QeltHeroCue", L"游戏内操作提示", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, a.instance,
                                nullptr);
  if (!a.cueWindow) throw std::runtime_error("cue window creation failed: " + std::to_string(GetLastError()));
  if (!SetLayeredWindowAttributes(a.cueWindow, RGB(1, 2, 3), 0, LWA_COLORKEY)) {
    throw std::runtime_error("cue transparency setup failed: " + std::to_string(GetLastError()));
  }
  excludeCueFromCapture(a.cueWindow);
}

// Step 21.
void createTooltip() {
  AppState& a = app();
  INITCOMMONCONTROLSEX icc{sizeof icc, 0xFF};
  InitCommonControlsEx(&icc);
  a.tooltipWindow = CreateWindowExW(WS_EX_TOPMOST | WS_EX_NOACTIVATE, TOOLTIPS_CLASSW, nullptr,
                                    WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, 0, 0, 0, 0, a.mainWindow, nullptr,
                                    a.instance, nullptr);
  SendMessageW(a.tooltipWindow, TTM_SETMAXTIPWIDTH, 0, roundPixel(400 * a.dpiScale));
  SendMessageW(a.tooltipWindow, TTM_SETDELAYTIME, TTDT_AUTOPOP, 12000);
}

// Step 24: "--image IMAGE" and "--preview IMAGE [BITMAP [LOG_ROOT]]".
void runScriptedStart(const std::vector<std::wstring>& args) {
  AppState& a = app();
  const bool preview = args[1] == L"--preview";
  if (preview && args.size() >= 5) {
    a.logRoot = args[4];
    // A bad log line is a status text in the picture, as in the live panel,
    // not a failure box that would block an unattended run.
    a.session = buildSessionOrStatus(a.logRoot);
  }
  runScreenshotTest(args[2]);
  if (preview && args.size() >= 4) writePanelPicture(args[3]);
}

}  // namespace

// F8 and F9 may belong to another program; the panel's buttons remain. The
// tray balloon waits until the user is at the machine; the panel keeps the
// line until clicked.
void registerHotKeys() {
  AppState& a = app();
  const bool f8 = RegisterHotKey(a.mainWindow, 1, MOD_NOREPEAT, VK_F8);
  const bool f9 = RegisterHotKey(a.mainWindow, 2, MOD_NOREPEAT, VK_F9);
  RegisterHotKey(a.mainWindow, 3, MOD_NOREPEAT | MOD_CONTROL | MOD_ALT, VK_F9);
  if (f8 && f9) return;
  logWarn("start", std::string("hot keys taken by another program:") + (f8 ? "" : " F8") + (f9 ? "" : " F9"));
  a.startNotice = kHotKeysTakenText;
  showTrayBalloon(L"QELT-SWAP", a.startNotice);
  invalidatePanel();
}

int startPanel(const std::vector<std::wstring>& args) {
  AppState& a = app();
  locateSettings();                                   // step 7
  LoadDisplaySettings();                              // step 8
  a.room.setServiceUrl(readServiceUrl(a.settingsPath));
  logProgramStart(args);
  a.logRoot = readLogRootSetting();                   // step 9
  a.logWatcher.setLogRoot(a.logRoot);
  a.dpiScale = systemDpiScale();                      // step 10
  const bool scriptedStart = args.size() >= 2 && (args[1] == L"--preview" || args[1] == L"--image");  // step 11
  if (!scriptedStart && !resolveLogFolder()) return 0;  // step 12: the user gave up
  a.bigIcon = static_cast<HICON>(LoadImageW(a.instance, MAKEINTRESOURCEW(101), IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                                            GetSystemMetrics(SM_CYICON), 0));
  a.smallIcon = static_cast<HICON>(LoadImageW(a.instance, MAKEINTRESOURCEW(101), IMAGE_ICON,
                                              GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
  registerWindowClasses();                            // step 13
  createPanel();                                      // step 14
  a.taskbarCreatedMessage = RegisterWindowMessageW(L"TaskbarCreated");  // step 15
  if (!scriptedStart) addTrayIcon();                  // step 16
  createCheckboxes();                                 // step 17
  BOOL animations = TRUE;                             // step 18
  SystemParametersInfoW(SPI_GETCLIENTAREAANIMATION, 0, &animations, 0);
  a.animationsEnabled = animations != FALSE;
  createCueWindow();                                  // step 19
  registerHotKeys();                                  // step 20
  createTooltip();                                    // step 21
  a.logWatcher.start();                               // step 22
  ShowWindow(a.mainWindow, SW_SHOWNOACTIVATE);        // step 23
  showCrashNoticeIfDue();
  armCrashForTest(args);
  if (!scriptedStart) startUpdates(args);
  SetTimer(a.mainWindow, kTickTimer, 150, nullptr);  // the tick starts the animation timer when it is needed
  if (args.size() >= 3 && scriptedStart) runScriptedStart(args);  // step 24
  MSG msg;                                            // step 26
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;                                           // step 27
}

}  // namespace qelt
