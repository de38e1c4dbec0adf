// The TLS ticket key file: what a line holds, what is skipped, and what is
// refused (with the line named and no key material in the message).
#include "tls_context.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qelt::test {
namespace {

using qelt::server::parseTicketKeys;
using qelt::server::TicketKey;

// Runs ticket key text through parseTicketKeys and checks the parsed keys, or the exception's
// message, against tables of cases. Key lines are built by repeating hex pairs, so a misplaced
// byte or a leaked secret is easy to spot. One test covers accepted text, the other expects
// std::invalid_argument and searches its message. The input is a string in memory throughout, and
// the tests share no state.
std::string repeat(const std::string& pair, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += pair;
  return s;
}

// 16 name bytes, 32 HMAC bytes, 32 AES bytes, each part one repeated byte.
std::string keyLine(const std::string& name, const std::string& hmac, const std::string& aes) {
  // Two digits a byte make 32 + 64 + 64 = 160 digits, the length named in the refusals below.
  return repeat(name, 16) + repeat(hmac, 32) + repeat(aes, 32);
}

TEST(TicketKeys, LinesBecomeKeysInOrder) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<unsigned char> names;  // first byte of each key's name, in order
  };
  const std::string a = keyLine("0a", "11", "22"), b = keyLine("0B", "33", "44");
  const std::vector<Case> cases = {
      {"one key, no newline", a, {0x0a}},
      {"one key, newline", a + "\n", {0x0a}},
      {"CRLF, spaces and tabs around", " \t" + a + " \r\n", {0x0a}},
      {"comments and blank lines skipped", "# rotated daily\n\n" + b + "\n# previous\n" + a + "\n\n", {0x0b, 0x0a}},
      {"upper-case hex", b, {0x0b}},
  };
  for (const Case& c : cases) {
    std::vector<TicketKey> keys = parseTicketKeys(c.text);
    // A wrong count ends the test here, because the loop indexes both lists with the same i.
    ASSERT_EQ(keys.size(), c.names.size()) << c.what;
    for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(keys[i].name[0], c.names[i]) << c.what;
  }
  // Each part has its own byte value, so a field cut at the wrong offset shows as a mismatch.
  TicketKey k = parseTicketKeys(keyLine("01", "02", "03")).front();
  for (unsigned char byte : k.name) EXPECT_EQ(byte, 0x01);
  for (unsigned char byte : k.hmacSecret) EXPECT_EQ(byte, 0x02);
  for (unsigned char byte : k.aesKey) EXPECT_EQ(byte, 0x03);
}

TEST(TicketKeys, BadFilesAreRefusedNamingTheLineButNotTheKey) {
  struct Case {
    const char* what;
    std::string text;
    const char* message;  // part of the refusal
  };
  const std::string a = keyLine("0a", "11", "22"), b = keyLine("0b", "33", "44");
  const std::vector<Case> cases = {
      {"empty file", "", "no keys"},
      {"only comments", "# none yet\n\n", "no keys"},
      {"a digit short", a.substr(1), "line 1: expected 160 hex digits"},
      {"a digit over", a + "0", "line 1: expected 160 hex digits"},
      {"not hex", a.substr(0, 159) + "g", "line 1: expected 160 hex digits"},
      {"binary key (openssl rand 80)", std::string(80, '\x01'), "line 1: expected 160 hex digits"},
      {"two keys on one line", a + " " + b, "line 1: expected 160 hex digits"},
      {"bad second key", a + "\n\n" + b.substr(2), "line 3: expected 160 hex digits"},
      {"same name twice", a + "\n" + keyLine("0a", "55", "66"), "line 2: the same key name (first 32 hex digits) as line 1"},
  };
  for (const Case& c : cases) {
    try {
      parseTicketKeys(c.text);
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const std::invalid_argument& e) {
      std::string message = e.what();
      EXPECT_NE(message.find(c.message), std::string::npos) << c.what << ": " << message;
      // Sixteen digits of the HMAC part are searched for, so quoting just a piece of the key fails
      // too.
      EXPECT_EQ(message.find(repeat("11", 8)), std::string::npos) << c.what << ": " << message;
      EXPECT_EQ(message.find(repeat("33", 8)), std::string::npos) << c.what << ": " << message;
    }
  }
}

}  // namespace
}  // namespace qelt::test
