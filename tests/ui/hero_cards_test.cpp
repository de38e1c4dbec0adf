#include "ui/panel/hero_cards.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace qelt {
namespace {

TEST(HeroCards, PlatformPortraitPath) {
  const wchar_t sep = std::filesystem::path::preferred_separator;
  const std::wstring s(1, sep);
  EXPECT_EQ(platformPortraitPath(s + L"p" + s + L"bins" + s + L"log", L"Hpal"),
            s + L"p" + s + L"resource" + s + L"HeroRes" + s + L"10002" + s + L"Hpal.jpg");
  EXPECT_EQ(platformPortraitPath(s + L"p" + s + L"bins" + s + L"x" + s + L".." + s + L"log", L"Obla"),
            s + L"p" + s + L"resource" + s + L"HeroRes" + s + L"10002" + s + L"Obla.jpg");
  // A root given with a trailing separator (not resolved) finds the same folder.
  EXPECT_EQ(platformPortraitPath(s + L"p" + s + L"bins" + s + L"log" + s, L"Hpal"),
            s + L"p" + s + L"resource" + s + L"HeroRes" + s + L"10002" + s + L"Hpal.jpg");
}

TEST(HeroCards, CardNames) {
  EXPECT_EQ(heroCardName(0x4870616C, L"圣骑士X"), L"圣骑士X");  // the logged name first
  EXPECT_EQ(heroCardName(0x4870616C, L"unknown"), L"圣骑士");    // then the built-in table
  EXPECT_EQ(heroCardName(0x5A5A5A5A, L""), L"未知英雄");
}

}  // namespace
}  // namespace qelt
