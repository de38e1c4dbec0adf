/*
 * Turns the versions, paths, times and random values it is handed into delays, decisions, file
 * names and texts. Nothing here reads a clock, a disk or a random source, or keeps state between
 * calls, so the same arguments give the same answer. Version texts go through one helper, which
 * keeps the spelling alike in the menu, the notices and the installer's name.
 */
#include "update/update_rules.hpp"

#include <cwchar>

#include "common/text.hpp"

namespace qelt {

namespace {

// A value in [-jitter, +jitter].
int64_t spread(uint64_t jitter, uint32_t random) {
  // The + 1 makes both ends reachable: with a jitter of 600,000 the remainder runs from 0 to
  // 1,200,000, so the result runs from -600,000 to 600,000.
  return static_cast<int64_t>(random % (2 * jitter + 1)) - static_cast<int64_t>(jitter);
}

wchar_t foldAscii(wchar_t c) {
  if (c == L'/') return L'\\';
  return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

std::wstring_view withoutTrailingSeparators(std::wstring_view path) {
  while (!path.empty() && (path.back() == L'\\' || path.back() == L'/')) path.remove_suffix(1);
  return path;
}

std::wstring wide(const VersionNumber& v) { return decodeUtf8(formatVersion(v)); }

}  // namespace

uint64_t firstCheckDelay(bool checkNow, uint32_t random) {
  return checkNow ? 0 : kFirstCheckMs + random % (kFirstCheckSpreadMs + 1);
}

// A negative spread becomes a huge uint64_t, and the sum wraps round to the intended value: a
// retry with random 0 gives 3,600,000 - 600,000 = 3,000,000 ms.
uint64_t nextCheckDelay(bool failed, uint32_t random) {
  return failed ? kRetryAfterMs + spread(kRetryJitterMs, random) : kCheckEveryMs + spread(kCheckJitterMs, random);
}

bool updateCheckDue(uint64_t now, uint64_t dueAt, bool gameWindowPresent, bool workerBusy) {
  return now >= dueAt && !gameWindowPresent && !workerBusy;
}

// A minimum of "10.0" is held as 10.0.0, so build 10.0.19045 meets it.
OfferDecision decideOffer(const UpdateManifest& manifest, const VersionNumber& running, const VersionNumber& windows) {
  if (manifest.version <= running) return OfferDecision::NotNewer;
  if (windows < manifest.minWindows) return OfferDecision::WindowsTooOld;
  return OfferDecision::Offer;
}

bool runsFromInstallFolder(std::wstring_view exeFolder, std::wstring_view installLocation) {
  const std::wstring_view a = withoutTrailingSeparators(exeFolder);
  const std::wstring_view b = withoutTrailingSeparators(installLocation);
  // Without the empty test, two empty paths would match and pass for an installed copy.
  if (a.empty() || a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (foldAscii(a[i]) != foldAscii(b[i])) return false;
  return true;
}

std::wstring installerFileName(const VersionNumber& version) { return L"QELT-SWAP-" + wide(version) + L"-setup.exe"; }

std::wstring installerCommandLine(std::wstring_view installerPath, std::wstring_view installFolder) {
  return L"\"" + std::wstring(installerPath) + L"\" /S /UPDATE /D=" + std::wstring(withoutTrailingSeparators(installFolder));
}

std::wstring updateMenuText(const VersionNumber& version) { return L"更新到 " + wide(version) + L"…"; }

std::wstring updateNotice(const VersionNumber& version) {
  return L"发现新版本 " + wide(version) + L" · 菜单 → “" + updateMenuText(version) + L"”";
}

std::wstring updateTrayLine(const VersionNumber& version) { return L"有新版本 " + wide(version); }

std::wstring downloadNotice(const VersionNumber& version, uint64_t received, uint64_t total) {
  // A total of 0 shows 0% instead of dividing by zero.
  const uint64_t percent = total ? received * 100 / total : 0;
  return L"正在下载新版本 " + wide(version) + L"… " + std::to_wstring(percent > 100 ? 100 : percent) + L"%";
}

std::wstring sizeText(uint64_t bytes) {
  wchar_t text[32];
  // Kilobytes round up, so 1 byte shows as 1 KB and 1025 bytes as 2 KB.
  if (bytes < 1024 * 1024) std::swprintf(text, 32, L"%llu KB", static_cast<unsigned long long>((bytes + 1023) / 1024));
  else std::swprintf(text, 32, L"%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  return text;
}

}  // namespace qelt
