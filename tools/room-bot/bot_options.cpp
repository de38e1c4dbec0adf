/*
 * Turns the command line into Options, throwing std::invalid_argument with a printable message at
 * the first thing it cannot accept. parseOptions walks the arguments once, left to right, and
 * writes straight into the result, so a later flag overrides an earlier one for the same field.
 * --identity sends a JSON object through applyIdentityJson into the same Identity that the single
 * flags fill. JSON integers are turned back into text so that both routes share the same number
 * checks and limits.
 */
#include "bot_options.hpp"

#include <cstdlib>
#include <stdexcept>

#include "common/json.hpp"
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

// Checks the characters itself because strtoll would accept leading spaces, a plus sign and
// trailing text. Twenty characters fit the longest 64-bit value, -9223372036854775808; a longer
// text is refused even if it has just zeros in front.
int64_t parseInteger(const std::string& flag, const std::wstring& text, int64_t lo, int64_t hi) {
  std::string s = encodeUtf8(text);
  if (s.empty() || s.size() > 20) throw bad(flag + ": expected a number, got \"" + s + "\"");
  size_t i = s[0] == '-' ? 1 : 0;
  if (i == s.size()) throw bad(flag + ": expected a number, got \"" + s + "\"");
  for (size_t k = i; k < s.size(); ++k)
    if (s[k] < '0' || s[k] > '9') throw bad(flag + ": expected a number, got \"" + s + "\"");
  // strtoll reports overflow through errno but does not clear it, so an old value would look like
  // a failure. "9999999999999999999" passes the digit check and is caught this way.
  errno = 0;
  long long v = std::strtoll(s.c_str(), nullptr, 10);
  if (errno != 0 || v < lo || v > hi)
    throw bad(flag + ": " + s + " is outside " + std::to_string(lo) + ".." + std::to_string(hi));
  return v;
}

// A minus sign is refused as a non-digit. 0 passes here; the roster parsers reject it themselves.
uint64_t parseUserId(const std::string& flag, const std::wstring& text) {
  std::string s = encodeUtf8(text);
  if (s.empty() || s.size() > 20) throw bad(flag + ": expected a user id, got \"" + s + "\"");
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') throw bad(flag + ": expected a user id, got \"" + s + "\"");
    uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, since unsigned arithmetic would wrap silently. With v =
    // 1844674407370955161 a digit of 5 gives exactly UINT64_MAX and passes; with 6 the quotient
    // drops to 1844674407370955160 and the id is refused.
    if (v > (UINT64_MAX - digit) / 10) throw bad(flag + ": " + s + " is too large");
    v = v * 10 + digit;
  }
  return v;
}

// A JSON integer as its text, for the same checks as the command line's.
std::wstring integerText(const std::string& key, const Json& value) {
  // A number with a fraction or beyond 64 bits is parsed as floating point and fails here.
  if (!value.is_number_integer()) throw bad("--identity " + key + ": expected an integer of at most 64 bits");
  return decodeUtf8(value.dump());
}

std::wstring text(const std::string& key, const Json& value) {
  if (!value.is_string()) throw bad("--identity " + key + ": expected a text");
  return decodeUtf8(value.get<std::string>());
}

}  // namespace

// For "7,12," start goes 0, 2, 5 and the loop ends at the text's length, so a trailing comma adds
// nothing. "7,,12" has an empty item, which parseUserId refuses. Empty text gives an empty roster,
// and duplicates are kept.
std::vector<uint64_t> parseRoster(const std::wstring& text) {
  std::vector<uint64_t> ids;
  size_t start = 0;
  while (start < text.size()) {
    size_t comma = text.find(L',', start);
    std::wstring item = text.substr(start, comma == std::wstring::npos ? std::wstring::npos : comma - start);
    uint64_t id = parseUserId("--roster", item);
    if (id == 0) throw bad("--roster: user ids are not 0");
    ids.push_back(id);
    // npos + 1 wraps to 0, so without this break the scan would start over.
    if (comma == std::wstring::npos) break;
    start = comma + 1;
  }
  return ids;
}

// Keys absent from the object leave their fields as they were. Values are stored one by one, so a
// bad key or value can throw with identity already partly changed.
void applyIdentityJson(const std::string& json, Identity& identity) {
  Json object;
  try {
    object = Json::parse(json);
  } catch (const Json::parse_error& e) {
    throw bad(std::string("--identity: ") + e.what());
  }
  if (!object.is_object()) throw bad("--identity: expected an object");
  for (const auto& [key, value] : object.items()) {
    if (key == "userId") identity.userId = parseUserId("--identity userId", integerText(key, value));
    else if (key == "slotId") identity.slotId = static_cast<int32_t>(parseInteger("--identity slotId", integerText(key, value), -1, 255));
    else if (key == "teamId") identity.teamId = static_cast<int32_t>(parseInteger("--identity teamId", integerText(key, value), -1, 255));
    else if (key == "colorIndex")
      identity.colorIndex = static_cast<int32_t>(parseInteger("--identity colorIndex", integerText(key, value), -1, 255));
    else if (key == "name") identity.name = text(key, value);
    else if (key == "gameKey") identity.gameKey = text(key, value);
    else if (key == "roster") {
      if (value.is_string()) {
        identity.roster = parseRoster(text(key, value));
      } else if (value.is_array()) {
        // The array replaces an earlier roster, as the text form does.
        identity.roster.clear();
        for (const Json& item : value) {
          uint64_t id = parseUserId("--identity roster", integerText(key, item));
          if (id == 0) throw bad("--identity roster: user ids in the roster are not 0");
          identity.roster.push_back(id);
        }
      } else {
        throw bad("--identity roster: expected an array of user ids or a \"7,12,\" text");
      }
    } else {
      throw bad("--identity: unknown key \"" + key + "\"");
    }
  }
}

Options parseOptions(const std::vector<std::wstring>& args) {
  Options o;
  bool roomChosen = false;
  for (size_t i = 1; i < args.size(); ++i) {
    std::string flag = encodeUtf8(args[i]);
    // Moves i onto the value, so the loop's ++i then reaches the next flag. The argument is taken
    // as it is, even when it starts with "--".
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
      // The range lets -1 through, between the two button codes and the cells, hence the separate
      // test.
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
