// The diagnostics bundle: system.txt from facts gathered elsewhere, the
// settings file with its secrets taken out, and the list of zip entries (the
// log files, the newest crash dumps, the settings, system.txt and the last
// candidate area as PNG). Room codes and tokens never reach any of it.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "diag/zip_writer.hpp"
#include "platform/platform.hpp"

namespace qelt {

struct MonitorFacts {
  std::wstring device;
  int32_t left = 0, top = 0, width = 0, height = 0;
  uint32_t dpi = 96;
  bool primary = false;
};

struct SystemFacts {
  std::wstring windowsVersion;  // "10.0.19045", and the Wine version under Wine
  uint32_t codePage = 0;
  uint32_t oemCodePage = 0;
  std::wstring dpiAwareness;
  std::vector<MonitorFacts> monitors;
};

// A top-level window whose title is the game's, as the game search sees it.
struct GameWindowFacts {
  std::wstring title;
  std::wstring className;
  int32_t clientWidth = 0, clientHeight = 0;
  uint32_t dpi = 96;
  bool visible = false, owned = false, minimised = false, chosen = false;
};

struct DiagnosticFacts {
  std::string version;
  platform::LocalTime written;
  SystemFacts system;
  std::wstring settingsPath, logFolder, crashFolder, logRoot, serviceUrl;
  std::vector<GameWindowFacts> gameWindows;
  size_t otherWindows = 0;  // top-level windows whose title is not the game's: counted, never named
  bool panelRunning = false;  // false: exported from the command line
  bool captureOk = false, paused = false, screenshotTestMode = false;
  std::wstring captureText, captureHint, grid;
  size_t candidateCells = 0;
  int selectedTarget = -1;
  bool candidatePicture = false;
  std::wstring sessionStatus, gameKey;
  size_t players = 0;
  int localSlot = -1;
  bool inRoom = false, roomConnected = false, roomConnecting = false, paired = false;
  size_t roomMembers = 0;
  std::wstring roomStatus;
  std::string roomCode;  // only to take it out of the texts above
};

// system.txt, UTF-8 with CRLF line ends.
std::string systemReport(const DiagnosticFacts& facts);

// The URL with any user name, password, query and fragment replaced by "***".
std::wstring redactUrl(std::wstring_view url);
// `text` with every occurrence of `secret` (when not empty) replaced by "********".
std::wstring withoutSecret(std::wstring text, std::wstring_view secret);
std::string withoutSecret(std::string text, std::string_view secret);
// A settings file's bytes (UTF-16LE or UTF-8 with its mark, else the system's
// code page) as UTF-8 text in which room/serviceUrl is redacted and any key
// naming a token, password or secret has its value replaced.
std::string redactedSettings(std::string_view fileBytes);

// The bundle's "yyyymmdd-hhmmss" default name: "QELT-SWAP-诊断-<stamp>.zip".
std::wstring bundleFileName(const platform::LocalTime& time);

struct BundleSources {
  std::wstring logFolder;    // <base>.log and <base>.1.log ... <base>.3.log are taken
  std::wstring crashFolder;  // the newest kDumpsExported dumps are taken
  std::wstring settingsPath;
  std::string systemText;
  std::string candidatePng;  // empty: no picture
};
// The entries in the bundle's order; files that are missing are left out.
std::vector<ZipEntry> bundleEntries(const BundleSources& sources);

// The file names in a folder, empty when it cannot be read.
std::vector<std::wstring> folderFileNames(const std::wstring& folder);

}  // namespace qelt
