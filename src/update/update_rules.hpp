// The update path's decisions, as pure functions of what the glue reads: when to check, whether a
// manifest is an offer, whether this copy was installed or unpacked, the installer's command line, and
// the texts the panel shows.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "update/update_manifest.hpp"
#include "update/version_number.hpp"

namespace qelt {

// A check soon after the start (spread, so a room of players who start together does not check
// together), then every six hours give or take half an hour; a failed check is tried again after an
// hour or so, never at once.
inline constexpr uint64_t kFirstCheckMs = 20'000;
inline constexpr uint64_t kFirstCheckSpreadMs = 40'000;
inline constexpr uint64_t kCheckEveryMs = 6ull * 60 * 60 * 1000;
inline constexpr uint64_t kCheckJitterMs = 30ull * 60 * 1000;
inline constexpr uint64_t kRetryAfterMs = 60ull * 60 * 1000;
inline constexpr uint64_t kRetryJitterMs = 10ull * 60 * 1000;

// Milliseconds from the start to the first check; `random` is any 32-bit random value.
uint64_t firstCheckDelay(bool checkNow, uint32_t random);
// Milliseconds from the end of a check to the next.
uint64_t nextCheckDelay(bool failed, uint32_t random);
// A check starts only when it is due, none is under way, no download is, and no game window exists: a
// player in hero selection is never disturbed.
bool updateCheckDue(uint64_t now, uint64_t dueAt, bool gameWindowPresent, bool workerBusy);

enum class OfferDecision { Offer, NotNewer, WindowsTooOld };
OfferDecision decideOffer(const UpdateManifest& manifest, const VersionNumber& running, const VersionNumber& windows);

// The copy runs from the folder its installer registered (InstallLocation of the uninstall entry):
// the same folder without regard to ASCII case, slash direction or trailing separators. A copy
// anywhere else is a portable one, which the installer would not replace.
bool runsFromInstallFolder(std::wstring_view exeFolder, std::wstring_view installLocation);

// "QELT-SWAP-<version>-setup.exe": the downloaded installer's name comes from the verified version,
// never from the address it was fetched from.
std::wstring installerFileName(const VersionNumber& version);
// The installer silently into `installFolder`, told that the program runs it (/UPDATE: wait for it to
// end, start it again afterwards). /D= must come last and unquoted, as NSIS reads it.
std::wstring installerCommandLine(std::wstring_view installerPath, std::wstring_view installFolder);

// Texts.
std::wstring updateMenuText(const VersionNumber& version);        // "更新到 x.y.z…"
std::wstring updateNotice(const VersionNumber& version);          // the footer, once
std::wstring updateTrayLine(const VersionNumber& version);        // a line of the tray tip
std::wstring downloadNotice(const VersionNumber& version, uint64_t received, uint64_t total);
std::wstring sizeText(uint64_t bytes);                            // "1.7 MB"

}  // namespace qelt
