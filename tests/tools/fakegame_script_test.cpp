/*
 * Feeds single script lines to parseFakeCommand and argument lists to parseFakeGameOptions and
 * checks what comes back. A line has three possible results: no value for a blank or comment line,
 * an Invalid command carrying its word and an error text, or a filled command. The option parser
 * instead returns the error text, empty on success, and writes the settings into the object passed
 * to it.
 */
#include "fakegame_script.hpp"

#include <gtest/gtest.h>

namespace qelt {
namespace {

using K = FakeCommandKind;

TEST(FakeGameScript, CommandLines) {
  struct Case {
    const char* line;
    K kind;
    int32_t a;
    int32_t b;
    std::wstring text;
  };
  // Numbers a command does not use stay 0 and unused text stays empty. The resize and move rows
  // sit on accepted limits, such as 16384 and -32767. In the byte order mark row the hex escape
  // ends at the m of minimize; a word starting with a to f would be swallowed into the escape and
  // needs a split literal.
  const Case cases[] = {
      {"move 120 -40", K::Move, 120, -40, L""},
      {"  move\t+5   6 \r", K::Move, 5, 6, L""},
      {"move -32767 32767", K::Move, -32767, 32767, L""},
      {"resize 1024 768", K::Resize, 1024, 768, L""},
      {"resize 16384 1", K::Resize, 16384, 1, L""},
      {"show Z:\\pictures\\hero select.png\r", K::Show, 0, 0, L"Z:\\pictures\\hero select.png"},
      {"title \xE9\xAD\x94\xE5\x85\xBD\xE4\xBA\x89\xE9\x9C\xB8 III", K::Title, 0, 0, L"\u9B54\u517D\u4E89\u9738 III"},
      {"title", K::Title, 0, 0, L""},
      {"\xEF\xBB\xBFminimize", K::Minimize, 0, 0, L""},
      {"restore", K::Restore, 0, 0, L""},
      {"front", K::Front, 0, 0, L""},
      {"back", K::Back, 0, 0, L""},
      {"where", K::Where, 0, 0, L""},
      {"sleep 250", K::Sleep, 250, 0, L""},
      {"print-only on", K::PrintOnly, 1, 0, L""},
      {"print-only  off ", K::PrintOnly, 0, 0, L""},
      {"close\r\n", K::Close, 0, 0, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::optional<FakeCommand> got = parseFakeCommand(c.line);
    // Stops here on an empty result, since the checks below read through the optional.
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->kind, c.kind) << got->error;
    EXPECT_EQ(got->a, c.a);
    EXPECT_EQ(got->b, c.b);
    EXPECT_EQ(got->text, c.text);
  }
}

// Skipped lines give no value at all, which keeps them distinct from refused ones. A comment may
// be indented, and a valid command behind the # is not run.
TEST(FakeGameScript, BlankLinesAndCommentsAreSkipped) {
  for (const char* line : {"", "   \t", "\r", "# show x.png", "  # note"}) EXPECT_FALSE(parseFakeCommand(line)) << line;
}

// Every malformed line is refused with its command word, so the answer line can name it.
TEST(FakeGameScript, MalformedLinesAreRefused) {
  struct Case {
    const char* line;
    const char* name;
  };
  // Several rows lie just past a limit: resize takes 1 to 16384, so 0 and 16385 fail. 99999999999
  // does not fit in 32 bits and must be refused, not wrapped. Command words are case sensitive,
  // title text must be valid UTF-8, and a word without operands refuses extra ones.
  const Case cases[] = {
      {"move 1", "move"},        {"move 1 2 3", "move"},        {"move a b", "move"},
      {"move 1.5 2", "move"},    {"move 40000 0", "move"},      {"move 99999999999 0", "move"},
      {"resize 0 10", "resize"}, {"resize 16385 10", "resize"}, {"resize -5 10", "resize"},
      {"show", "show"},          {"show   ", "show"},           {"title \xFF\xFE", "title"},
      {"sleep", "sleep"},        {"sleep -1", "sleep"},         {"sleep 600001", "sleep"},
      {"close now", "close"},    {"Move 1 2", "Move"},          {"frobnicate", "frobnicate"},
      {"print-only", "print-only"}, {"print-only yes", "print-only"}, {"print-only on off", "print-only"},
  };
  for (const Case& c : cases) {
    std::optional<FakeCommand> got = parseFakeCommand(c.line);
    ASSERT_TRUE(got.has_value()) << c.line;
    EXPECT_EQ(got->kind, K::Invalid) << c.line;
    // The name keeps the spelling of the line, so Move is reported with its capital.
    EXPECT_EQ(got->name, c.name);
    EXPECT_FALSE(got->error.empty()) << c.line;
  }
}

TEST(FakeGameScript, OverlongLinesAreRefused) {
  // The word title and its space take 6 bytes, so this line is exactly kFakeMaxLineBytes long and
  // still accepted; the x added below makes it one too long.
  std::string line = "title " + std::string(kFakeMaxLineBytes - 6, 'x');
  ASSERT_TRUE(parseFakeCommand(line));
  EXPECT_EQ(parseFakeCommand(line)->kind, K::Title);
  line.push_back('x');
  EXPECT_EQ(parseFakeCommand(line)->kind, K::Invalid);
  EXPECT_EQ(parseFakeCommand(line)->name, "title");
  // With no space in the line the whole of it is the command word, and the reported name is cut to
  // 32 characters.
  EXPECT_EQ(parseFakeCommand(std::string(kFakeMaxLineBytes + 1, 'y'))->name.size(), 32u);
}

TEST(FakeGameScript, Options) {
  FakeGameOptions o;
  // The first argument is the program's own name and is passed over; a bare word after it is an
  // error, as the last bad list below shows.
  EXPECT_EQ(parseFakeGameOptions({L"fg"}, o), "");
  EXPECT_EQ(o.title, L"Warcraft III");
  EXPECT_EQ(o.clientWidth, 1600);
  EXPECT_EQ(o.clientHeight, 900);
  EXPECT_EQ(o.className, L"QeltFakeGame");
  EXPECT_FALSE(o.noActivate || o.topmost);

  FakeGameOptions p;
  // A value may start with a minus sign: -8,30 is read as a position, not as another option.
  EXPECT_EQ(parseFakeGameOptions({L"fg", L"--title", L"\u9B54\u517D\u4E89\u9738 III", L"--size", L"1024x768", L"--pos",
                                  L"-8,30", L"--image", L"a.png", L"--commands", L"c.txt"},
                                 p),
            "");
  EXPECT_EQ(p.title, L"\u9B54\u517D\u4E89\u9738 III");
  EXPECT_EQ(p.clientWidth, 1024);
  EXPECT_EQ(p.clientHeight, 768);
  EXPECT_EQ(p.clientX, -8);
  EXPECT_EQ(p.clientY, 30);
  EXPECT_EQ(p.image, L"a.png");
  EXPECT_EQ(p.commands, L"c.txt");
  EXPECT_FALSE(p.help);

  FakeGameOptions decoy;
  EXPECT_EQ(parseFakeGameOptions({L"fg", L"--class", L"CabinetWClass", L"--no-activate", L"--topmost"}, decoy), "");
  EXPECT_EQ(decoy.className, L"CabinetWClass");
  EXPECT_TRUE(decoy.noActivate && decoy.topmost);

  // Covers missing and empty values, one or three numbers for a size, a zero width, a wrong
  // separator, an unknown option, a class name of 256 characters and a stray word.
  for (const std::vector<std::wstring>& bad : std::vector<std::vector<std::wstring>>{{L"fg", L"--size"},
                                                                                     {L"fg", L"--size", L"1024"},
                                                                                     {L"fg", L"--size", L"0x768"},
                                                                                     {L"fg", L"--size", L"1024x768x2"},
                                                                                     {L"fg", L"--pos", L"1;2"},
                                                                                     {L"fg", L"--image", L""},
                                                                                     {L"fg", L"--fullscreen"},
                                                                                     {L"fg", L"--class"},
                                                                                     {L"fg", L"--class", L""},
                                                                                     {L"fg", L"--class", std::wstring(256, L'c')},
                                                                                     {L"fg", L"extra"}}) {
    FakeGameOptions q;
    EXPECT_NE(parseFakeGameOptions(bad, q), "") << bad.back().size();
  }
}

}  // namespace
}  // namespace qelt
