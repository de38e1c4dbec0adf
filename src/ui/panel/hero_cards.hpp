// Hero cards: the two line-ups, the square tiles of the panel and the
// portrait lookup (built-in catalog first, then the platform's own files).
#pragma once
#include <cstdint>
#include <string>

#include "recognition/pixel_buffer.hpp"

namespace qelt {

// The platform's portrait file of a unit code for a log folder: two levels up,
// then resource/HeroRes/10002/CODE.jpg.
std::wstring platformPortraitPath(const std::wstring& logRoot, const std::wstring& unitCode);

// A missing platform portrait file is looked for again after this long.
inline constexpr uint64_t kPortraitRetryMs = 10000;

// The picture for a player's hero id, or null.
const PixelBuffer* portraitFor(uint64_t heroId);

// The name a card shows for a confirmed pick: the logged name, else the
// built-in one, else "未知英雄".
std::wstring heroCardName(uint64_t heroId, const std::wstring& loggedName);

}  // namespace qelt
