#include "bot_options.hpp"

#include <cstdlib>
#include <stdexcept>

#include "common/text.hpp"

namespace qelt::bot {

const char kUsage[] =
    "usage: qelt-room-bot [--url URL | --settings INI] (--create | --join CODE)\n"
    "                     [--identity JSON] [--user-id N] [--slot-id N] [--team-id N] [--color-index N]\n"
    "                     [--name TEXT] [--game-key DIR|START] [--roster ID,ID,...]\n"
    "                     [--cells IMAGE_OR_DIR] [--pair-with USERID] [--hint-cell N] [--duration S]\n"
    "                     [--ca-file PEM]\n"
    "Prints one JSON line per room change; \"leave\" on standard input, a stop signal\n"
    "or the end of --duration leaves the room and ends the bot.\n";

namespace {

std::invalid_argument bad(const std::string& what) { return std::invalid_argument(what); }

int64_t parseInteger(const std::string& flag, const std::wstring& text, int64_t lo, int64_t hi) {
  std::string s = encodeUtf8(text);
  if (s.empty() || s.size() > 20) throw bad(flag + ": expected a number, got \"" + s + "\"");
  size_t i = s[0] == '-' ? 1 : 0;
  if (i == s.size()) throw bad(flag + ": expected a number, got \"" + s + "\"");
  for (size_t k = i; k < s.size(); ++k)
    if (s[k] < '0' || s[k] > '9') throw bad(flag + ": expected a number, got \"" + s + "\"");
  errno = 0;
  long long v = std::strtoll(s.c_str(), nullptr, 10);
  if (errno != 0 || v < lo || v > hi)
    throw bad(flag + ": " + s + " is outside " + std::to_string(lo) + ".." + std::to_string(hi));
  return v;
}

uint64_t parseUserId(const std::string& flag, const std::wstring& text) {
  std::string s = encodeUtf8(text);
  if (s.empty() || s.size() > 20) throw bad(flag + ": expected a user id, got \"" + s + "\"");
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') throw bad(flag + ": expected a user id, got \"" + s + "\"");
    uint64_t digit = static_cast<uint64_t>(c - '0');
    if (v > (UINT64_MAX - digit) / 10) throw bad(flag + ": " + s + " is too large");
    v = v * 10 + digit;
  }
  return v;
}

// A minimal reader for the flat identity object.
class JsonReader {
 public:
  explicit JsonReader(const std::string& text) : s_(text) {}

  void expect(char c) {
    blanks();
    if (pos_ >= s_.size() || s_[pos_] != c) fail(std::string("expected '") + c + "'");
    ++pos_;
  }
  bool peek(char c) {
    blanks();
    return pos_ < s_.size() && s_[pos_] == c;
  }
  bool atEnd() {
    blanks();
    return pos_ == s_.size();
  }
  std::string string() {
    expect('"');
    std::string out;
    while (true) {
      if (pos_ >= s_.size()) fail("unterminated string");
      char c = s_[pos_++];
      if (c == '"') return out;
      if (static_cast<unsigned char>(c) < 0x20) fail("control character in a string");
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos_ >= s_.size()) fail("unterminated string");
      char e = s_[pos_++];
      switch (e) {
        case '"': case '\\': case '/': out += e; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          uint32_t cp = hex4();
          if (cp >= 0xD800 && cp <= 0xDBFF && s_.compare(pos_, 2, "\\u") == 0) {
            pos_ += 2;
            uint32_t low = hex4();
            if (low < 0xDC00 || low > 0xDFFF) fail("bad surrogate pair");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            fail("lone surrogate");
          }
          std::wstring w;
          if (sizeof(wchar_t) == 2 && cp >= 0x10000) {
            w += static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10));
            w += static_cast<wchar_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
          } else {
            w += static_cast<wchar_t>(cp);
          }
          out += encodeUtf8(w);
          break;
        }
        default: fail("bad escape");
      }
    }
  }
  // A JSON integer as its text.
  std::wstring number() {
    blanks();
    size_t start = pos_;
    if (pos_ < s_.size() && s_[pos_] == '-') ++pos_;
    while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
    if (pos_ == start || (pos_ < s_.size() && (s_[pos_] == '.' || s_[pos_] == 'e' || s_[pos_] == 'E')))
      fail("expected an integer");
    return decodeUtf8(s_.substr(start, pos_ - start));
  }
  [[noreturn]] void fail(const std::string& what) {
    throw bad("--identity: " + what + " at offset " + std::to_string(pos_));
  }

 private:
  void blanks() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
  }
  uint32_t hex4() {
    if (pos_ + 4 > s_.size()) fail("short \\u escape");
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      char c = s_[pos_++];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') v |= static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v |= static_cast<uint32_t>(c - 'A' + 10);
      else fail("bad \\u escape");
    }
    return v;
  }

  const std::string& s_;
  size_t pos_ = 0;
};

}  // namespace

std::vector<uint64_t> parseRoster(const std::wstring& text) {
  std::vector<uint64_t> ids;
  size_t start = 0;
  while (start < text.size()) {
    size_t comma = text.find(L',', start);
    std::wstring item = text.substr(start, comma == std::wstring::npos ? std::wstring::npos : comma - start);
    uint64_t id = parseUserId("--roster", item);
    if (id == 0) throw bad("--roster: user ids are not 0");
    ids.push_back(id);
    if (comma == std::wstring::npos) break;
    start = comma + 1;
  }
  return ids;
}

void applyIdentityJson(const std::string& json, Identity& identity) {
  JsonReader r(json);
  r.expect('{');
  bool first = true;
  while (!r.peek('}')) {
    if (!first) r.expect(',');
    first = false;
    std::string key = r.string();
    r.expect(':');
    if (key == "userId") identity.userId = parseUserId("--identity userId", r.number());
    else if (key == "slotId") identity.slotId = static_cast<int32_t>(parseInteger("--identity slotId", r.number(), -1, 255));
    else if (key == "teamId") identity.teamId = static_cast<int32_t>(parseInteger("--identity teamId", r.number(), -1, 255));
    else if (key == "colorIndex")
      identity.colorIndex = static_cast<int32_t>(parseInteger("--identity colorIndex", r.number(), -1, 255));
    else if (key == "name") identity.name = decodeUtf8(r.string());
    else if (key == "gameKey") identity.gameKey = decodeUtf8(r.string());
    else if (key == "roster") {
      if (r.peek('"')) {
        identity.roster = parseRoster(decodeUtf8(r.string()));
      } else {
        identity.roster.clear();
        r.expect('[');
        for (bool firstId = true; !r.peek(']'); firstId = false) {
          if (!firstId) r.expect(',');
          uint64_t id = parseUserId("--identity roster", r.number());
          if (id == 0) r.fail("user ids in the roster are not 0");
          identity.roster.push_back(id);
        }
        r.expect(']');
      }
    } else {
      r.fail("unknown key \"" + key + "\"");
    }
  }
  r.expect('}');
  if (!r.atEnd()) r.fail("text after the object");
}

Options parseOptions(const std::vector<std::wstring>& args) {
  Options o;
  bool roomChosen = false;
  for (size_t i = 1; i < args.size(); ++i) {
    std::string flag = encodeUtf8(args[i]);
    auto value = [&]() -> const std::wstring& {
      if (i + 1 >= args.size()) throw bad(flag + ": missing value");
      return args[++i];
    };
    if (flag == "--url") o.url = value();
    else if (flag == "--settings") o.settings = value();
    else if (flag == "--ca-file") o.caFile = encodeUtf8(value());
    else if (flag == "--create" || flag == "--join") {
      if (roomChosen) throw bad("give one of --create and --join");
      roomChosen = true;
      o.join = flag == "--join";
      if (o.join) o.code = encodeUtf8(value());
    } else if (flag == "--identity") applyIdentityJson(encodeUtf8(value()), o.identity);
    else if (flag == "--user-id") o.identity.userId = parseUserId(flag, value());
    else if (flag == "--slot-id") o.identity.slotId = static_cast<int32_t>(parseInteger(flag, value(), -1, 255));
    else if (flag == "--team-id") o.identity.teamId = static_cast<int32_t>(parseInteger(flag, value(), -1, 255));
    else if (flag == "--color-index") o.identity.colorIndex = static_cast<int32_t>(parseInteger(flag, value(), -1, 255));
    else if (flag == "--name") o.identity.name = value();
    else if (flag == "--game-key") o.identity.gameKey = value();
    else if (flag == "--roster") o.identity.roster = parseRoster(value());
    else if (flag == "--cells") o.cells = value();
    else if (flag == "--pair-with") o.pairWith = parseUserId(flag, value());
    else if (flag == "--hint-cell") {
      int32_t v = static_cast<int32_t>(parseInteger(flag, value(), -3, 7));
      if (v == -1) throw bad("--hint-cell: 0..7, -2 (reroll) or -3 (skin)");
      o.hintCell = v;
    } else if (flag == "--duration") o.durationS = static_cast<double>(parseInteger(flag, value(), 0, 86400));
    else throw bad("unknown option " + flag);
  }
  if (!roomChosen) throw bad("give --create or --join CODE");
  return o;
}

}  // namespace qelt::bot
