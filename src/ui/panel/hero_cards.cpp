/*
 * Finds the portrait and the display name for a hero id. The built-in catalog is asked first, then
 * the platform's JPEG, whose decoded picture is kept in AppState; a failed decode is remembered
 * with its time. Both records are keyed by the full file path, so a different log root is looked
 * up afresh.
 */
#include "ui/panel/hero_cards.hpp"

#include <filesystem>

#include "platform/platform.hpp"
#include "recognition/images.hpp"
#include "state/app_state.hpp"

namespace qelt {

std::wstring platformPortraitPath(const std::wstring& logRoot, const std::wstring& unitCode) {
  std::filesystem::path p = platform::toPath(logRoot).lexically_normal();
  // A root that skipped resolveLogDir may end in a separator, whose empty last
  // element would eat one of the two steps up.
  if (p.filename().empty() && !p.relative_path().empty()) p = p.parent_path();
  p = p.parent_path().parent_path();
  p /= "resource";
  p /= "HeroRes";
  p /= "10002";
  p /= platform::toPath(unitCode + L".jpg");
  return platform::fromPath(p);
}

const PixelBuffer* portraitFor(uint64_t heroId) {
  // heroIdText is given 32 bits, so wider ids are refused before the cast could cut them to
  // another hero's.
  if (heroId < 1 || heroId > 0xFFFFFFFFull) return nullptr;
  const auto text = heroIdText(static_cast<uint32_t>(heroId));
  if (!text) return nullptr;
  AppState& a = app();
  if (const PixelBuffer* p = catalogPortraitFor(a.catalog, *text)) return p;
  if (a.logRoot.empty()) return nullptr;
  const std::wstring path = platformPortraitPath(a.logRoot, *text);
  if (auto it = a.portraitCache.find(path); it != a.portraitCache.end()) return &it->second;
  const uint64_t now = platform::tickCount64();
  // Holds back another disk read for ten seconds after a failure.
  if (auto it = a.missingPortraits.find(path); it != a.missingPortraits.end() && now - it->second < kPortraitRetryMs)
    return nullptr;
  PixelBuffer picture = decodeImageFile(path);
  if (!isValid(picture)) {
    a.missingPortraits[path] = now;
    return nullptr;
  }
  a.missingPortraits.erase(path);
  return &a.portraitCache.emplace(path, std::move(picture)).first->second;
}

std::wstring heroCardName(uint64_t heroId, const std::wstring& loggedName) {
  if (!loggedName.empty() && loggedName != L"unknown") return loggedName;
  std::wstring code;
  // Reads the low four bytes, highest first: 0x48616D67 becomes "Hamg".
  for (int shift = 24; shift >= 0; shift -= 8) code.push_back(static_cast<wchar_t>((heroId >> shift) & 0xFF));
  if (auto name = heroNameFor(code)) return *name;
  return L"未知英雄";
}

}  // namespace qelt
