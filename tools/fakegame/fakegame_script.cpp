/*
 * Turns the program's arguments and single command lines into plain structs without touching a
 * window. Both parsers lean on the same small helpers, which check number syntax and range in one
 * place. Failure comes back as a value: an option error as the returned text, a command error as a
 * FakeCommand of kind Invalid holding the word and the reason. The parsers keep no state between
 * calls, so each command line stands by itself.
 */
#include "fakegame_script.hpp"

#include <algorithm>
#include <charconv>

#include "common/text.hpp"

namespace qelt {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

// The returned views point into s, so its characters must outlive them.
std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && isBlank(s[i])) ++i;
    size_t start = i;
    while (i < s.size() && !isBlank(s[i])) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

// Writes out only on full success. from_chars takes a minus but no plus, hence the strip, and the
// end check refuses trailing text such as "12x".
bool parseInt(std::string_view s, int32_t low, int32_t high, int32_t& out) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  int32_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size() || value < low || value > high) return false;
  out = value;
  return true;
}

// "A<sep>B" with both parts in range.
bool parsePair(std::string_view s, char sep, int32_t low, int32_t high, int32_t& a, int32_t& b) {
  // Splits at the first separator: "800x600x2" leaves "600x2" for b, which fails. a may already be
  // written when b is refused.
  size_t at = s.find(sep);
  return at != std::string_view::npos && parseInt(s.substr(0, at), low, high, a) &&
         parseInt(s.substr(at + 1), low, high, b);
}

// kind keeps its default, Invalid.
FakeCommand invalid(std::string name, std::string why) {
  FakeCommand c;
  c.name = std::move(name);
  c.error = std::move(why);
  return c;
}

}  // namespace

std::string parseFakeGameOptions(const std::vector<std::wstring>& args, FakeGameOptions& out) {
  for (size_t i = 1; i < args.size(); ++i) {
    const std::wstring& flag = args[i];
    if (flag == L"--help" || flag == L"-h" || flag == L"--no-activate" || flag == L"--topmost") {
      if (flag == L"--no-activate") out.noActivate = true;
      else if (flag == L"--topmost") out.topmost = true;
      else out.help = true;
      continue;
    }
    // Names are checked before the value is fetched, so an unknown option at the end is reported
    // as unknown, not as lacking a value.
    if (flag != L"--title" && flag != L"--class" && flag != L"--size" && flag != L"--pos" && flag != L"--image" &&
        flag != L"--commands")
      return "unknown option " + encodeUtf8(flag);
    if (i + 1 >= args.size()) return encodeUtf8(flag) + " needs a value";
    // The next argument is taken whatever it looks like, even if it starts with "--".
    const std::wstring& value = args[++i];
    const std::string narrow = encodeUtf8(value);
    if (flag == L"--title") {
      out.title = value;
    } else if (flag == L"--class") {
      if (value.empty() || value.size() > 255) return "--class wants a name of 1 to 255 characters";
      out.className = value;
    } else if (flag == L"--size") {
      if (!parsePair(narrow, 'x', 1, kFakeMaxClientSide, out.clientWidth, out.clientHeight))
        return "--size wants WIDTHxHEIGHT (1 to 16384 each), not " + narrow;
    } else if (flag == L"--pos") {
      if (!parsePair(narrow, ',', -kFakeMaxCoordinate, kFakeMaxCoordinate, out.clientX, out.clientY))
        return "--pos wants X,Y, not " + narrow;
    } else if (value.empty()) {
      return encodeUtf8(flag) + " needs a file";
    } else if (flag == L"--image") {
      out.image = value;
    } else {
      // Only --commands can get here, because the name check above returned for everything else.
      out.commands = value;
    }
  }
  return {};
}

std::optional<FakeCommand> parseFakeCommand(std::string_view line) {
  // A command file may begin with a byte order mark, which would otherwise become part of the
  // first word.
  if (line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  line = trimBlanks(line);
  if (line.empty() || line.front() == '#') return std::nullopt;

  size_t end = 0;
  while (end < line.size() && !isBlank(line[end])) ++end;
  // Cut to 32 bytes to keep answers short. A cut word matches no command, as all of them are
  // shorter.
  const std::string name(line.substr(0, std::min<size_t>(end, 32)));
  if (line.size() > kFakeMaxLineBytes) return invalid(name, "line longer than 65536 bytes");
  const std::string_view rest = trimBlanks(line.substr(end));
  const std::vector<std::string_view> args = words(rest);

  struct Plain {
    const char* word;
    FakeCommandKind kind;
  };
  static const Plain kPlain[] = {{"minimize", FakeCommandKind::Minimize}, {"restore", FakeCommandKind::Restore},
                                 {"front", FakeCommandKind::Front},       {"back", FakeCommandKind::Back},
                                 {"where", FakeCommandKind::Where},       {"close", FakeCommandKind::Close}};
  FakeCommand c;
  c.name = name;
  for (const Plain& p : kPlain) {
    if (name != p.word) continue;
    if (!args.empty()) return invalid(name, "takes no arguments");
    c.kind = p.kind;
    return c;
  }
  // Uses rest, not args, so blanks inside a path or caption survive. An empty title is accepted,
  // an empty path is not.
  if (name == "show" || name == "title") {
    if (name == "show" && rest.empty()) return invalid(name, "needs a picture path");
    if (!isValidUtf8(rest)) return invalid(name, "is not UTF-8");
    c.kind = name == "show" ? FakeCommandKind::Show : FakeCommandKind::Title;
    c.text = decodeUtf8(rest);
    return c;
  }
  if (name == "move" || name == "resize") {
    const bool move = name == "move";
    const int32_t low = move ? -kFakeMaxCoordinate : 1;
    const int32_t high = move ? kFakeMaxCoordinate : kFakeMaxClientSide;
    // c.a may be set before the second number fails, but c is then dropped for a new Invalid
    // command.
    if (args.size() != 2 || !parseInt(args[0], low, high, c.a) || !parseInt(args[1], low, high, c.b))
      return invalid(name, move ? "wants X Y" : "wants WIDTH HEIGHT (1 to 16384 each)");
    c.kind = move ? FakeCommandKind::Move : FakeCommandKind::Resize;
    return c;
  }
  if (name == "print-only") {
    if (args.size() != 1 || (args[0] != "on" && args[0] != "off")) return invalid(name, "wants on or off");
    c.kind = FakeCommandKind::PrintOnly;
    c.a = args[0] == "on" ? 1 : 0;
    return c;
  }
  if (name == "sleep") {
    if (args.size() != 1 || !parseInt(args[0], 0, kFakeMaxSleepMs, c.a))
      return invalid(name, "wants milliseconds (0 to 600000)");
    c.kind = FakeCommandKind::Sleep;
    return c;
  }
  return invalid(name, "unknown command");
}

}  // namespace qelt
