// CNG under Wine: the build's update key verifies the test key's signature and nothing else, and
// SHA-256 gives the known answers.
#include "update/update_services_win32.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "update/update_manifest.hpp"

namespace qelt {
namespace {

// Reads in binary mode, as a translated line end would change the signed bytes. The path starts at
// the source folder, so the working directory does not matter. A file that cannot be opened gives
// an empty string, which split() then reports by name.
std::string fixture(const char* name) {
  std::ifstream in(std::string(QELT_SOURCE_DIR) + "/tests/update/fixtures/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// On a refusal the failure is recorded and an empty manifest returned, so the caller goes on
// without reading an empty optional.
SignedManifest split(const char* name) {
  std::string why;
  const std::optional<SignedManifest> m = splitSignedManifest(fixture(name), why);
  EXPECT_TRUE(m) << name << ": " << why;
  return m.value_or(SignedManifest{});
}

TEST(UpdateSignature, OnlyTheUpdateKeysSignatureOverTheseBytes) {
  // The fixtures are signed for the test key, so a build with another key would refuse even the
  // good one.
  if (!QELT_UPDATE_KEY_IS_TEST) GTEST_SKIP() << "this build carries another update key than the test key";
  const auto verify = windowsUpdateServices().verify;
  const SignedManifest good = split("signed-by-test-key.manifest");
  const SignedManifest other = split("signed-by-other-key.manifest");
  // Equal bodies leave the signature as the only difference between the two files, which makes the
  // refusal below a matter of the key.
  ASSERT_EQ(good.body, other.body);
  EXPECT_TRUE(verify(good.body, good.signature));
  EXPECT_FALSE(verify(other.body, other.signature)) << "another key";

  std::string tampered = good.body;
  // Turns 1744826 into 2744826: the length stays the same and the text is still valid JSON, so
  // only the signature can tell.
  tampered[tampered.find("1744826")] = '2';
  EXPECT_FALSE(verify(tampered, good.signature)) << "a digit of the size changed";
  EXPECT_FALSE(verify(good.body + "\n", good.signature)) << "a byte added";
  EXPECT_FALSE(verify(good.body.substr(0, good.body.size() - 1), good.signature)) << "a byte taken away";
  // A signature is r in bytes 0 to 31 followed by s in bytes 32 to 63, so byte 3 lies in r and
  // byte 40 in s. ECDSA requires both numbers to be from 1 to the group order minus 1, which rules
  // out the zeros and an r equal to the order. The last rows have the wrong length.
  struct Bad {
    const char* what;
    std::string signature;
  } bad[] = {
      {"a bit of r", std::string(good.signature).replace(3, 1, 1, static_cast<char>(good.signature[3] ^ 1))},
      {"a bit of s", std::string(good.signature).replace(40, 1, 1, static_cast<char>(good.signature[40] ^ 0x80))},
      {"r and s swapped", good.signature.substr(32) + good.signature.substr(0, 32)},
      {"zeros", std::string(64, '\0')},
      {"r = the group order", std::string("\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"
                                          "\xBC\xE6\xFA\xAD\xA7\x17\x9E\x84\xF3\xB9\xCA\xC2\xFC\x63\x25\x51",
                                          32) + good.signature.substr(32)},
      {"63 bytes", good.signature.substr(1)},
      {"65 bytes", good.signature + "x"},
      {"empty", ""},
  };
  for (const Bad& b : bad) EXPECT_FALSE(verify(good.body, b.signature)) << b.what;
}

// Passes its own key, 64 bytes holding X and then Y, and so runs whichever key the build carries.
// The second key is a byte short.
TEST(UpdateSignature, APointOffTheCurveVerifiesNothing) {
  const SignedManifest good = split("signed-by-test-key.manifest");
  EXPECT_FALSE(verifyP256(std::string(64, '\x01'), good.body, good.signature));
  EXPECT_FALSE(verifyP256(std::string(63, '\x01'), good.body, good.signature));
}

TEST(UpdateSignature, TheWholeCheckWithTheRealServices) {
  if (!QELT_UPDATE_KEY_IS_TEST) GTEST_SKIP() << "this build carries another update key than the test key";
  UpdateServices s = windowsUpdateServices();
  const std::string served = fixture("signed-by-test-key.manifest");
  // Only the transfer is replaced; the signature check and the version of Windows are the real
  // ones. The lambda refers to the local text, which outlives the call.
  s.fetch = [&](const std::wstring&, uint64_t, const RequestDeadline&, std::atomic<uint64_t>*) { return served; };
  const CheckOutcome out =
      checkForUpdate(s, L"https://updates.example/m", {0, 4, 1}, runningWindowsVersion(), RequestDeadline{});
  EXPECT_EQ(out.kind, CheckOutcome::Offer) << out.logLine;
  ASSERT_TRUE(out.manifest);
  EXPECT_EQ(out.manifest->notes, L"测试清单：只用于检查签名。");
}

TEST(UpdateDigest, KnownAnswers) {
  // The 56-byte text leaves no room for padding and length in its 64-byte block, so a second block
  // is needed. A million bytes cover input of many blocks.
  struct Case {
    std::string text;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatSha256(sha256Cng(c.text)), c.digest) << c.text.substr(0, 10);
}

TEST(UpdateFacts, WindowsVersionAndTheBuiltInAddress) {
  const VersionNumber v = runningWindowsVersion();
  // 6.1 is the lowest version the test accepts, and parts are compared as numbers, so 10.0 passes.
  EXPECT_GE(v, (VersionNumber{6, 1, 0}));
  // In the other branch rfind with position 0 can match at the start only, so it tests for the
  // prefix.
  if (QELT_UPDATE_KEY_IS_TEST) EXPECT_EQ(builtInManifestUrl(), L"") << "a test build has no release channel";
  else EXPECT_EQ(builtInManifestUrl().rfind(L"https://", 0), 0u);
}

}  // namespace
}  // namespace qelt
