/*
 * Checks where a hero's portrait file is looked for, how a missing file is remembered, and which
 * name a card shows. The path goes two folders up from the log root and then down into resource.
 * Only the portrait test needs the fixture's application state, where the log root and the list of
 * missing files live.
 */
#include "ui/panel/hero_cards.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "pictures.hpp"
#include "support/app_fixture.hpp"
#include "support/temp_dir.hpp"

namespace qelt {
namespace {

TEST(HeroCards, PlatformPortraitPath) {
  const wchar_t sep = std::filesystem::path::preferred_separator;
  const std::wstring s(1, sep);
  EXPECT_EQ(platformPortraitPath(s + L"p" + s + L"bins" + s + L"log", L"Hpal"),
            s + L"p" + s + L"resource" + s + L"HeroRes" + s + L"10002" + s + L"Hpal.jpg");
  // The dots must be resolved first: two plain steps up from /p/bins/x/../log would end in
  // /p/bins/x.
  EXPECT_EQ(platformPortraitPath(s + L"p" + s + L"bins" + s + L"x" + s + L".." + s + L"log", L"Obla"),
            s + L"p" + s + L"resource" + s + L"HeroRes" + s + L"10002" + s + L"Obla.jpg");
  // A root given with a trailing separator (not resolved) finds the same folder.
  EXPECT_EQ(platformPortraitPath(s + L"p" + s + L"bins" + s + L"log" + s, L"Hpal"),
            s + L"p" + s + L"resource" + s + L"HeroRes" + s + L"10002" + s + L"Hpal.jpg");
}

using Portraits = test::FreshApp;

TEST_F(Portraits, AMissingFileIsRememberedAndTriedAgainLater) {
  test::TempDir tmp;
  namespace fs = std::filesystem;
  const fs::path log = fs::path(tmp.wide()) / "p" / "bins" / "log";
  fs::create_directories(log);
  app().logRoot = log.wstring();
  const uint64_t hpal = 0x4870616C;
  EXPECT_EQ(portraitFor(hpal), nullptr);
  const std::wstring path = platformPortraitPath(app().logRoot, L"Hpal");
  ASSERT_EQ(app().missingPortraits.count(path), 1u);
  // The file appears: not looked at again until the retry time has passed.
  fs::create_directories(fs::path(path).parent_path());
  PixelBuffer picture;
  picture.width = picture.height = 2;
  picture.pixels.assign(4, 0xFF336699u);
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // next lookup. It holds a bitmap under a .jpg name, so decoding must go by content.
  std::ofstream(fs::path(path), std::ios::binary) << test::bmpFile(picture);
  EXPECT_EQ(portraitFor(hpal), nullptr);
  // Moves the remembered time back instead of waiting.
  app().missingPortraits[path] -= kPortraitRetryMs;
  ASSERT_NE(portraitFor(hpal), nullptr);
  EXPECT_EQ(portraitFor(hpal)->pixels[0], 0xFF336699u);
  EXPECT_EQ(app().missingPortraits.count(path), 0u);
}

// A logged name of unknown counts as no name.
TEST(HeroCards, CardNames) {
  EXPECT_EQ(heroCardName(0x4870616C, L"圣骑士X"), L"圣骑士X");  // the logged name first
  EXPECT_EQ(heroCardName(0x4870616C, L"unknown"), L"圣骑士");    // then the built-in table
  EXPECT_EQ(heroCardName(0x5A5A5A5A, L""), L"未知英雄");
}

}  // namespace
}  // namespace qelt
