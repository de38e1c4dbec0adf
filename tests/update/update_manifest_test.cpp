/*
 * Tests the two text stages a downloaded manifest goes through: splitting the file into a
 * signature and a body, then parsing the body as JSON into typed fields. Both stages return an
 * optional and put the reason for a refusal into a string, so the refusal tests loop over tables
 * of inputs and look for a fragment of that reason. The JSON cases start from one valid manifest
 * and replace a single piece of it, which ties each refusal to that piece. The digest text
 * conversion is tested in both directions at the end.
 */
#include "update/update_manifest.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qelt {
namespace {

// 128 hex digits spell the 64 bytes of a signature, two digits per byte. Splitting checks only the
// shape of the line, so the value is free here.
const std::string kSig(128, 'a');
const std::string kTag = kManifestTag;
// Kept in lower case because formatSha256 writes lower case and the tests compare its result with
// this text directly.
const std::string kDigest = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

TEST(SplitSignedManifest, TakesTheSignatureLineAndTheBytesAfterIt) {
  std::string why;
  // The digits are chosen to tell bytes apart: "00", "ff" and then 62 times "77", 128 digits in
  // all. A swapped digit pair or a sign problem with 0xFF would show in the first three bytes.
  const auto m = splitSignedManifest(kTag + "00ff" + std::string(124, '7') + "\n{\"x\":1}\n", why);
  ASSERT_TRUE(m) << why;
  EXPECT_EQ(m->signature.size(), 64u);
  EXPECT_EQ(static_cast<unsigned char>(m->signature[0]), 0x00);
  EXPECT_EQ(static_cast<unsigned char>(m->signature[1]), 0xFF);
  EXPECT_EQ(static_cast<unsigned char>(m->signature[2]), 0x77);
  // The line end after the signature belongs to neither part, while the body keeps its own final
  // one. The body must come through byte for byte, as it is what the signature covers.
  EXPECT_EQ(m->body, "{\"x\":1}\n");
}

TEST(SplitSignedManifest, RefusesWhatIsNotOne) {
  // Most rows are one step away from a valid file: 126 or 130 digits instead of 128, a "g" among
  // the digits, a carriage return before the line end. The first row has a valid signature line,
  // so its size alone can refuse it. The "empty after" row shows that a good signature over no
  // body is refused with a reason of its own.
  struct Case {
    std::string file;
    const char* why;
  } cases[] = {
      {kTag + kSig + "\n{}" + std::string(kMaxManifestBytes, ' '), "larger than 65536 bytes"},
      {"", "signature line"},
      {"{\"version\":\"9.9.9\"}", "signature line"},
      {kTag + kSig + "{}", "signature line"},                              // no line end
      {kTag + kSig.substr(2) + "\n{}", "signature line"},                  // 126 digits
      {kTag + kSig + "aa\n{}", "signature line"},                          // 130 digits
      {kTag + std::string(127, 'a') + "g\n{}", "signature line"},          // not hex
      {"qelt-swap-update/2 ecdsa-p256-sha256 " + kSig + "\n{}", "signature line"},
      {kTag + kSig + "\r\n{}", "signature line"},
      {kTag + kSig + "\n", "empty after"},
      {std::string("\x89PNG\r\n\x1a\n", 8) + std::string(300, '\0'), "signature line"},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_FALSE(splitSignedManifest(c.file, why)) << c.why;
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
  }
}

// Returns the valid manifest, with the first occurrence of one piece replaced when a piece is
// given. Both files carry the same digest, so replacing it alone changes the installer's, which
// comes first.
std::string manifestJson(const std::string& replace = "", const std::string& with = "") {
  // In a raw string the \n inside the notes stays a backslash and an n, which JSON then decodes to
  // a line break. The "future" object is there to show that unknown keys are accepted.
  std::string json = R"({
  "product": "QELT-SWAP",
  "version": "0.5.0",
  "minWindows": "6.1",
  "notes": "新增英雄：风暴之灵\n修正托盘菜单",
  "page": "https://example.net/qelt/",
  "installer": {"url": "https://example.net/qelt/QELT-SWAP-0.5.0-setup.exe", "size": 1744826, "sha256": ")" +
                     kDigest + R"("},
  "zip": {"url": "https://example.net/qelt/QELT-SWAP-0.5.0-portable.zip", "size": 1855996, "sha256": ")" +
                     kDigest + R"("},
  "future": {"anything": [1, 2, 3]}
})";
  if (!replace.empty()) {
    const size_t at = json.find(replace);
    // A piece that does not occur is reported by its text, so a misspelled table row cannot pass
    // for a tested one.
    EXPECT_NE(at, std::string::npos) << replace;
    json.replace(at, replace.size(), with);
  }
  return json;
}

TEST(ParseUpdateManifest, ReadsEveryField) {
  std::string why;
  const auto m = parseUpdateManifest(manifestJson(), why);
  ASSERT_TRUE(m) << why;
  EXPECT_EQ(m->version, (VersionNumber{0, 5, 0}));
  // Two parts are enough for a Windows version, and the absent third one reads as 0.
  EXPECT_EQ(m->minWindows, (VersionNumber{6, 1, 0}));
  EXPECT_EQ(m->notes, L"新增英雄：风暴之灵\n修正托盘菜单");
  EXPECT_EQ(m->page, L"https://example.net/qelt/");
  EXPECT_EQ(m->installer.url, L"https://example.net/qelt/QELT-SWAP-0.5.0-setup.exe");
  EXPECT_EQ(m->installer.size, 1744826u);
  EXPECT_EQ(formatSha256(m->installer.sha256), kDigest);
  EXPECT_EQ(m->zip.size, 1855996u);
  // The page is optional. Its trailing comma is removed with it so that the rest is still valid
  // JSON.
  const auto noPage = parseUpdateManifest(manifestJson(R"("page": "https://example.net/qelt/",)", ""), why);
  ASSERT_TRUE(noPage) << why;
  EXPECT_TRUE(noPage->page.empty());
}

TEST(ParseUpdateManifest, RefusesAnyFieldOutOfShape) {
  // Includes the JSON quotes, so a row replaces the whole string value.
  const std::string setup = R"("https://example.net/qelt/QELT-SWAP-0.5.0-setup.exe")";
  // Size 268435457 is 256 * 1024 * 1024 + 1, an integer that is refused for being too large. The
  // row that turns "installer" into an array hands the old object to a key "x", which keeps the
  // JSON well formed, so the refusal comes from the field's type and not from a syntax error.
  struct Case {
    std::string replace, with;
    const char* why;
  } cases[] = {
      {R"("product": "QELT-SWAP")", R"("product": "OTHER")", "another product"},
      {R"("product": "QELT-SWAP",)", "", "\"product\" is missing"},
      {R"("version": "0.5.0")", R"("version": 5)", "\"version\" is not a string"},
      {R"("version": "0.5.0")", R"("version": "0.5")", "\"version\" is not a version"},
      {R"("version": "0.5.0")", R"("version": "0.05.0")", "\"version\" is not a version"},
      {R"("minWindows": "6.1")", R"("minWindows": "Windows 7")", "\"minWindows\""},
      {R"("notes": "新增英雄：风暴之灵\n修正托盘菜单")", R"("notes": "a\u0007b")", "control character"},
      {R"("notes": "新增英雄：风暴之灵\n修正托盘菜单")", "\"notes\": \"" + std::string(1001, 'x') + "\"",
       "longer than 1000"},
      {R"("notes": "新增英雄：风暴之灵\n修正托盘菜单")", R"("notes": null)", "\"notes\" is not a string"},
      {R"("page": "https://example.net/qelt/")", R"("page": "http://example.net/qelt/")", "\"page\" is not an https"},
      {setup, R"("http://example.net/qelt/QELT-SWAP-0.5.0-setup.exe")", "installer.\"url\" is not an https"},
      {setup, R"("http://localhost/setup.exe")", "installer.\"url\" is not an https"},
      {setup, R"("ftp://example.net/setup.exe")", "installer.\"url\" is not an https"},
      {setup, R"("https://example.net/a b.exe")", "installer.\"url\" is not an https"},
      {setup, R"("https:///setup.exe")", "installer.\"url\" is not an https"},
      {setup, "\"https://example.net/" + std::string(2100, 'a') + "\"", "installer.\"url\" is not an https"},
      {R"("size": 1744826)", R"("size": 0)", "installer.\"size\""},
      {R"("size": 1744826)", R"("size": -5)", "installer.\"size\""},
      {R"("size": 1744826)", R"("size": 1.5)", "installer.\"size\""},
      {R"("size": 1744826)", R"("size": "1744826")", "installer.\"size\""},
      {R"("size": 1744826)", R"("size": 268435457)", "installer.\"size\""},
      {R"("size": 1855996)", R"("sized": 1855996)", "zip.\"size\" is missing"},
      {kDigest + R"("},
  "zip")", kDigest.substr(1) + R"("},
  "zip")", "installer.\"sha256\" is not 64 hex digits"},
      {R"("zip": {)", R"("zap": {)", "\"zip\" is missing"},
      {R"("installer": {)", R"("installer": [], "x": {)", "\"installer\" is not an object"},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_FALSE(parseUpdateManifest(manifestJson(c.replace, c.with), why)) << c.why;
    // The reason has to name the field, since a refusal for some other cause would otherwise
    // satisfy the row.
    EXPECT_NE(why.find(c.why), std::string::npos) << "wanted " << c.why << ", got " << why;
  }
}

TEST(ParseUpdateManifest, RefusesWhatIsNotAJsonObject) {
  // 30000 open brackets check that deep nesting ends in an ordinary refusal and does not exhaust
  // the stack.
  const std::string nested = std::string(30000, '[') + std::string(30000, ']');
  // Besides values of the wrong JSON type, the list has an object cut off after 200 bytes, one
  // with a stray character behind it, and a string that is not UTF-8, as 0x28 cannot follow 0xC3.
  for (const std::string& text : {std::string(""), std::string("[]"), std::string("\"0.5.0\""),
                                  manifestJson().substr(0, 200), std::string("{\"product\":\"QELT-SWAP\"}x"),
                                  std::string("{\"notes\":\"\xC3\x28\"}"), nested}) {
    std::string why;
    EXPECT_FALSE(parseUpdateManifest(text, why)) << text.substr(0, 40);
    EXPECT_FALSE(why.empty());
  }
}

TEST(Sha256Text, SixtyFourHexDigitsEitherCase) {
  std::string upper = kDigest;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_TRUE(parseSha256(upper));
  EXPECT_EQ(formatSha256(*parseSha256(upper)), kDigest);
  // One digit too many, then the right length with a non-hex last character.
  EXPECT_FALSE(parseSha256(kDigest + "0"));
  EXPECT_FALSE(parseSha256(kDigest.substr(0, 63) + "g"));
  EXPECT_FALSE(parseSha256(""));
}

}  // namespace
}  // namespace qelt
