/*
 * Makes up the three log files of a game session. planGame works out the paths and a list of
 * labelled steps, each holding finished, stamped lines; writeStep encodes one step and appends it
 * to the files, so a caller can let a game grow step by step. writeGame instead merges the steps
 * in time order and writes them at once. File numbers 0, 1 and 2 mean corelog, main and worker
 * throughout. Random choices come from one generator seeded by the options, so an added or removed
 * draw changes what later draws give.
 */
#include "logsim.hpp"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include "common/text.hpp"
#include "platform/platform.hpp"

namespace qelt::logsim {
namespace fs = std::filesystem;
namespace {

// code must hold at least four characters, because packHeroCode reads exactly four. name goes into
// the HeroName field of the pick line.
struct Hero {
  const char* code;
  const wchar_t* name;
};

// The standard melee heroes as the platform names them.
constexpr Hero kHeroes[] = {
    {"Hpal", L"圣骑士"}, {"Hamg", L"大法师"}, {"Hmkg", L"山丘之王"}, {"Hblm", L"血魔法师"},
    {"Obla", L"剑圣"}, {"Ofar", L"先知"}, {"Otch", L"牛头人酋长"}, {"Oshd", L"暗影猎手"},
    {"Udea", L"死亡骑士"}, {"Ulic", L"巫妖"}, {"Udre", L"恐惧魔王"}, {"Ucrl", L"地穴领主"},
    {"Ekee", L"丛林守护者"}, {"Emoo", L"月之女祭司"}, {"Edem", L"恶魔猎手"}, {"Ewar", L"守望者"},
    {"Nngs", L"娜迦海巫"}, {"Nbrn", L"黑暗游侠"}, {"Npbm", L"熊猫酒仙"}, {"Nbst", L"兽王"},
    {"Nplh", L"深渊魔王"}, {"Ntin", L"地精修补匠"}, {"Nfir", L"火焰领主"}, {"Nalc", L"地精炼金术士"},
};

// nameOf indexes this table and the Latin one with a remainder of 10, so neither may get shorter
// than ten entries.
constexpr const wchar_t* kChineseNames[] = {
    L"风暴之子", L"夜色温柔", L"北境守望", L"霜之哀伤", L"月下独酌",
    L"烈焰战歌", L"沉默的羔羊", L"星辰大海", L"无名小卒", L"一念之间",
};

constexpr const wchar_t* kLatinNames[] = {
    L"StormChild", L"NightOwl", L"NorthWatch", L"Frostmourne", L"MoonDrinker",
    L"FlameSong", L"SilentLamb", L"StarSea", L"Nobody", L"OneThought",
};

// Seconds since 1970 for a "YYYY-MM-DD hh:mm:ss" text, and back.
int64_t parseTime(const std::string& text) {
  // These values stand in for fields the text does not reach: "2026-12-15" alone gives 20:00:00 on
  // that day.
  int y = 2026, mo = 12, d = 15, h = 20, mi = 0, s = 0;
  std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s);
  using namespace std::chrono;
  // Pure calendar arithmetic without a time zone, so the result is the same on every machine and
  // clockAt gives back the same fields.
  sys_days days{year{y} / month{static_cast<unsigned>(mo)} / day{static_cast<unsigned>(d)}};
  return days.time_since_epoch().count() * 86400LL + h * 3600 + mi * 60 + s;
}

struct Clock {
  int y, mo, d, h, mi, s;
};

Clock clockAt(int64_t t) {
  using namespace std::chrono;
  // Rounds down, where plain division would round toward zero. For t = -1 this gives day -1 and
  // second 86399, which is 23:59:59 on the last day of 1969.
  int64_t daysSince = t >= 0 ? t / 86400 : (t - 86399) / 86400;
  int64_t secs = t - daysSince * 86400;
  year_month_day ymd{sys_days{days{daysSince}}};
  return {static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
          static_cast<int>(static_cast<unsigned>(ymd.day())), static_cast<int>(secs / 3600),
          static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60)};
}

// One call has room for 1023 characters and the terminator; the long dump, histogram and slot
// lines are joined from several calls. Arguments must match the format exactly: wide strings for
// %ls, and 64-bit values cast to unsigned long long for %llu.
std::wstring format(const wchar_t* fmt, ...) {
  wchar_t buf[1024];
  va_list args;
  va_start(args, fmt);
  std::vswprintf(buf, 1024, fmt, args);
  va_end(args);
  return buf;
}

// Each file class has its own time stamp style, as the platform writes them.
std::wstring stamp(int file, int64_t t) {
  Clock c = clockAt(t);
  switch (file) {
    // The milliseconds are derived from the second, not drawn: a t ending in 002 gives 2 * 7919 %
    // 1000 = 838. Lines of the same second therefore carry the same stamp.
    case 0: return format(L"[%04d-%02d-%02d %02d:%02d:%02d.%03d]", c.y, c.mo, c.d, c.h, c.mi, c.s, static_cast<int>(t * 7919 % 1000));
    case 1: return format(L"%02d-%02d %02d:%02d:%02d", c.mo, c.d, c.h, c.mi, c.s);
    default: return format(L"time=%02d:%02d:%02d", c.h, c.mi, c.s);
  }
}

std::wstring fileLine(int file, int64_t t, const std::wstring& body) {
  return file == 0 ? stamp(0, t) + L" " + body : stamp(file, t) + L" " + body;
}

std::wstring fillerBody(int file, std::mt19937& rng) {
  std::uniform_int_distribution<int> pick(0, 5), num(1, 99999);
  int n = num(rng);
  // Each file owns six consecutive numbers: 0 to 5, 6 to 11 and 12 to 17. File 1 with a pick of 3
  // writes case 9; number 17 is the default.
  switch (file * 6 + pick(rng)) {
    case 0: return format(L"[INFO ][net] heartbeat seq=%d rtt=%dms loss=0.%02d%%", n, n % 180 + 8, n % 100);
    case 1: return format(L"[DEBUG][room] RoomState sync members=%d version=%d flags=0x%04x", n % 10 + 1, n, n & 0xffff);
    case 2: return format(L"[INFO ][p2p] relay 10.%d.%d.%d:%d latency=%dms", n % 255, n % 7, n % 13, 6112 + n % 8, n % 90);
    case 3: return format(L"[TRACE][ui] WindowManager::onPaint region={%d,%d,%d,%d} dirty=1", n % 800, n % 600, 120, 40);
    case 4: return format(L"[INFO ][vip] 签到状态 user_level=%d exp=%d/10000", n % 60, n);
    case 5: return format(L"[WARN ][net] packet reordered seq=%d expected=%d", n, n - 1);
    case 6: return format(L"[Render] frame=%d fps=%d drawcalls=%d", n, 55 + n % 6, 400 + n % 300);
    case 7: return format(L"[Audio] channel %d stopped buffer=%d", n % 32, n * 4);
    case 8: return format(L"[Input] hotkey dispatch vk=0x%02X handled=%d", n % 256, n % 2);
    case 9: return format(L"[Loader] preload MPQ chunk %d/%d ok", n % 512, 512);
    case 10: return format(L"[Map] trigger queue size=%d tick=%d", n % 40, n);
    case 11: return format(L"[Chat] channel message len=%d from pid=%d", n % 120, n % 12);
    case 12: return format(L"[DxWorker] present ok interval=%dus", 16000 + n % 900);
    case 13: return format(L"[DxWorker] hook vtable check passed id=%d", n);
    case 14: return format(L"[DxWorker] texture cache evict %d bytes", n * 64);
    case 15: return format(L"[DxWorker] overlay state=%d alpha=%d", n % 3, n % 256);
    case 16: return format(L"[DxWorker] vpn ping=%dms", n % 150);
    default: return format(L"[DxWorker] frame %d", n);
  }
}

// Chosen by remainder of the table size, so lines can be added freely, though that changes the
// text a given seed produces.
constexpr const wchar_t* kChatLines[] = {
    L"今晚再来一局吧，这把先选英雄再说", L"大家注意补给，别浪", L"中路小心，对面法师等级高",
    L"我网络有点卡，稍等一下", L"谁来辅助？我想玩剑圣", L"这图新版本的平衡性怎么样",
    L"加载好慢啊，等等我", L"别抢我的野怪，谢谢", L"好的，收到，马上回家",
};

// What the platform writes between the lines that matter: the same bracketed
// tags and key words, near-misses of every form (a form's key word without
// its brackets, a form with a value the interpreter rejects), Chinese chat and
// UI lines, and now and then a very long dump line.
std::wstring platformFillerBody(int file, std::mt19937& rng) {
  std::uniform_int_distribution<int> pick(0, 15), num(1, 99999);
  const int n = num(rng);
  // Same base as userIdOf, so a filler line can name a real player: with seed 0, n = 3167 gives
  // 1000022169, which is also the id of slot 7.
  const unsigned long long uid = 1000000000ull + static_cast<unsigned long long>(n) * 7;
  const wchar_t* chat = kChatLines[static_cast<size_t>(n) % std::size(kChatLines)];
  const wchar_t* name = kChineseNames[static_cast<size_t>(n) % std::size(kChineseNames)];
  // Sixteen numbers per file: 0 to 15, 16 to 31 and 32 to 47. The worker file has cases only for
  // 32 to 34, so its other thirteen picks go on to the second switch.
  switch (file * 16 + pick(rng)) {
    case 0:
      if (n % 4 == 0) return format(L"[DEBUG][cache] PlayerInfoCache::setPlayerInfo PLAYERID[%d] cached=1", n % 12);
      return format(L"[DEBUG][cache] PlayerInfoCache::setPlayerInfo pid=%d cached=1 size=%d", n % 12, n % 64);
    case 1: return format(L"[DEBUG][cache] addPlayerInfo skipped USERID[%llu] reason=duplicate", uid);
    case 2:
      // About one line in four has the full bracketed form with a user id of 0; the rest leave out
      // the USERID field.
      if (n % 4 == 0) return format(L"[INFO ][slot] addPlayerInfo USERID[0]PLAYERID[%d]NAME[观战者]", n % 12);
      return format(L"[INFO ][slot] PlayerInfo observer PLAYERID[%d]NAME[观战者]", n % 12);
    case 3: return format(L"[INFO ][rgp] sendRGPSaveData queued HostId[%llu] bytes=%d", uid, n);
    case 4:
      if (n % 4 == 0) return format(L"[INFO ][hero] sendPlayerHero HeroId[%d]HeroName[unknown]", 1213484355 + n % 9);
      return format(L"[INFO ][hero] sendPlayerHero deferred HeroId[%d]", 1213484355 + n % 9);
    // Begins with the same text as the real start line, GameCore::onGameStart, so a reader that
    // compares only that prefix would see a game starting here.
    case 5: return format(L"[INFO ][game] GameCore::onGameStartCheck UserId[%llu] ok=1", uid);
    case 6: return format(L"[INFO ][net] W3GS_PING_FROM_HOST seq=%d UserId[%llu] rtt=%dms", n, uid, n % 180);
    case 7: return format(L"[TRACE][ui] UserId[%llu] SlotId[%d] panel refresh cost=%dus", uid, n % 12, n % 900);
    case 8: return format(L"[INFO ][chat] 玩家 %ls 说：%ls", name, chat);
    case 9: return format(L"[INFO ][vip] %ls 签到状态 user_level=%d exp=%d/10000 会员剩余%d天", name, n % 60, n, n % 365);
    case 10: return format(L"[INFO ][net] heartbeat seq=%d rtt=%dms loss=0.%02d%%", n, n % 180 + 8, n % 100);
    case 11: return format(L"[DEBUG][room] RoomState sync members=%d version=%d flags=0x%04x", n % 10 + 1, n, n & 0xffff);
    case 12: {
      std::wstring dump = format(L"[DEBUG][room] RoomState dump version=%d members=[", n);
      // 20 to 79 members, for example 65 for n = 45. Each entry has its own SlotId and TEAMID
      // brackets, so one line repeats those tags many times.
      const int members = 20 + n % 60;
      for (int i = 0; i < members; ++i) {
        dump += format(L"{pid:%d,uid:%llu,name:\"%ls\",SlotId[%d],TEAMID[%d],ready:%d},", i, uid + static_cast<unsigned long long>(i),
                       kChineseNames[static_cast<size_t>(i) % std::size(kChineseNames)], i % 12, i % 2, n % 2);
      }
      return dump + L"]";
    }
    case 13: return format(L"[INFO ][p2p] relay 10.%d.%d.%d:%d latency=%dms", n % 255, n % 7, n % 13, 6112 + n % 8, n % 90);
    case 14: return format(L"[WARN ][hero] HeroName[%ls] portrait cache miss HeroId[%d]", L"圣骑士", 1213484355 + n % 9);
    case 15: return format(L"[INFO ][chat] 房间公告：欢迎来到 QELT 房间，请文明游戏，禁止恶意挂机 #%d", n);
    case 16: return format(L"[PlayerInfoCache] pid: %d, hit=%d", n % 12, n % 2);
    case 17:
      // The exact form of the real name line, but with question marks for the name.
      if (n % 4 == 0) return format(L"[PlayerInfo] pid: %d, name: ???", n % 12 + 1);
      return format(L"[PlayerInfo] pid %d refreshed", n % 12 + 1);
    case 18: return format(L"[PlayerInfo] pid=%d name=%ls state=loading", n % 12 + 1, name);
    case 19: return format(L"[UITiming] LoadingScreen frame=%d cost=%dms layout=%dms paint=%dms", n, n % 40, n % 9, n % 17);
    case 20: return format(L"[UITiming] PlayerInfoPanel::onPaint cost=%dms items=%d", n % 30, n % 12);
    case 21: return format(L"[LoadingSlot] index=%d,pid=%d,status=%d,AI=0,team=%d,color=%d progress=%d%%", n % 12, n % 12 + 1, n % 3, n % 2, n % 12, n % 101);
    // The tag continues past LoadingSlotDiag, the tag of the real slot line, and no slot entries
    // follow.
    case 22: return format(L"[LoadingSlotDiagnose] pending=%d elapsed=%dms", n % 12, n % 5000);
    case 23: return format(L"[Chat] %ls：%ls", name, chat);
    case 24: return format(L"[UI] 界面 %ls 已打开 耗时 %d 毫秒", L"英雄选择", n % 500);
    case 25: return format(L"[Render] frame=%d fps=%d drawcalls=%d", n, 55 + n % 6, 400 + n % 300);
    case 26: return format(L"[Map] trigger queue size=%d tick=%d", n % 40, n);
    case 27: {
      std::wstring line = format(L"[UITiming] frame histogram id=%d:", n);
      for (int i = 0; i < 150; ++i) line += format(L" %d", (n + i * 37) % 1000);
      return line;
    }
    case 28: return format(L"[Loader] preload MPQ chunk %d/%d ok", n % 512, 512);
    case 29: return format(L"[Input] hotkey dispatch vk=0x%02X handled=%d", n % 256, n % 2);
    case 30: return format(L"[PlayerInfo] 玩家 %ls 进入房间 pid %d", name, n % 12 + 1);
    case 31: return format(L"[Audio] channel %d stopped buffer=%d", n % 32, n * 4);
    case 32: return format(L"[VPN] user: %llu, ping=%dms route=%d", uid, n % 150, n % 4);
    case 33:
      // The form of a real worker pick line, except that the hero id is 0.
      if (n % 4 == 0) return format(L"[VPN] user: %llu, GOT Team id: %d, heroId: 0", uid, n % 2);
      return format(L"[VPN] team sync user=%llu, GOT Team id: %d", uid, n % 2);
    case 34: return format(L"[VPN] VPN_SCORE_HERO pending ulPlayerId=%llu", uid);
    default: break;
  }
  switch (n % 5) {
    case 0: return format(L"[DxWorker] present ok interval=%dus", 16000 + n % 900);
    case 1: return format(L"[DxWorker] texture cache evict %d bytes", n * 64);
    case 2: return format(L"[DxWorker] overlay state=%d alpha=%d 覆盖层", n % 3, n % 256);
    case 3: return format(L"[DxWorker] hook vtable check passed id=%d", n);
    default: return format(L"[DxWorker] vpn ping=%dms", n % 150);
  }
}

std::string encode(Encoding e, const std::wstring& text) {
  switch (e) {
    case Encoding::Utf8:
    // The mark is not added here, since this runs for each piece of text; appendBytes writes it
    // once per file.
    case Encoding::Utf8Bom:
      return encodeUtf8(text);
    case Encoding::Gbk:
      return platform::encodeAnsi(text);
    case Encoding::Utf16Le:
    case Encoding::Utf16LeBom: {
      std::string out;
      std::u16string units;
      for (wchar_t c : text) {
        char32_t cp = static_cast<char32_t>(c);
        // Where wchar_t has four bytes, characters above U+FFFF need a surrogate pair: U+1F600
        // becomes D83D DE00. Where it has two, the text already consists of UTF-16 units and is
        // copied.
        if (sizeof(wchar_t) == 4 && cp >= 0x10000) {
          cp -= 0x10000;
          units.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
          units.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
          units.push_back(static_cast<char16_t>(cp));
        }
      }
      for (char16_t u : units) {
        // Low byte first whatever the machine's own byte order, so "A" is written as 41 00.
        out.push_back(static_cast<char>(u & 0xFF));
        out.push_back(static_cast<char>(u >> 8));
      }
      return out;
    }
  }
  return {};
}

// Empty for the encodings without a mark, so the caller can write the result without a test.
std::string byteOrderMark(Encoding e) {
  if (e == Encoding::Utf8Bom) return "\xEF\xBB\xBF";
  if (e == Encoding::Utf16LeBom) return "\xFF\xFE";
  return {};
}

int slotOfPlayer(int index) { return index < 5 ? index + 1 : index + 2; }  // 1-5, 7-11

// Collects the steps of one plan. It holds the options by reference, so they must outlive it, and
// planGame initializes it by position, so the order of the members matters. t is the time inside
// the current game and only game moves it.
struct Planner {
  const Options& o;
  std::mt19937 rng;
  std::vector<Step> steps;
  int64_t t;

  // Needs an earlier call of step, because the line goes into the last one. The time is stored
  // beside the finished text so that writeGame can sort without parsing stamps.
  void add(int file, const std::wstring& body, int64_t at) {
    steps.back().lines.push_back({file, at, fileLine(file, at, body)});
  }
  void step(const std::string& label) { steps.push_back({label, {}}); }

  // Differs from slot to slot and shifts with the seed: slot 3 with seed 1 gives 1000000000 + 9501
  // + 17 = 1000009518.
  uint64_t userIdOf(int slot) const { return 1000000000ull + static_cast<uint64_t>(slot) * 3167ull + o.seed * 17ull; }
  std::wstring nameOf(int slot) const {
    // Undoes slotOfPlayer: slot 5 gives index 4 and slot 7 gives index 5, since slot 6 is skipped.
    int i = (slot <= 5 ? slot - 1 : slot - 2) % 10;
    return o.chineseNames ? kChineseNames[i] : kLatinNames[i];
  }

  void filler(uint64_t bytes, int64_t from, int64_t to) {
    if (bytes == 0) return;
    // The times are drawn at random, so these lines are not in time order within their step. The
    // max keeps the range valid if to lies before from.
    std::uniform_int_distribution<int64_t> when(from, std::max(from, to));
    if (o.plainFiller) {
      uint64_t written = 0;
      std::uniform_int_distribution<int> file(0, 2);
      while (written < bytes) {
        int f = file(rng);
        int64_t at = when(rng);
        std::wstring line = fileLine(f, at, fillerBody(f, rng));
        // Counts characters plus one for the line end, not encoded bytes, so the files come out
        // larger than asked, most of all with Chinese text.
        written += line.size() + 1;
        steps.back().lines.push_back({f, at, std::move(line)});
      }
      return;
    }
    // Most of it in the corelog and main files; the worker file gets an
    // eighth, at most 8 MiB. Sizes count encoded UTF-8 bytes.
    const uint64_t worker = std::min<uint64_t>(bytes / 8, 8ull << 20);
    // For 80 MiB the worker share is capped at 8, the corelog gets 72 * 11 / 20 = 39.6 and the
    // main file the remaining 32.4. Giving it the remainder makes the three quotas add up exactly.
    const uint64_t corelog = (bytes - worker) * 11 / 20;
    const uint64_t quota[3] = {corelog, bytes - worker - corelog, worker};
    uint64_t written[3] = {0, 0, 0};
    std::uniform_int_distribution<int> file(0, 2);
    while (written[0] < quota[0] || written[1] < quota[1] || written[2] < quota[2]) {
      int f = file(rng);
      // A full file is skipped and another drawn. The loop still ends, since it runs only while
      // some file is below its quota.
      if (written[f] >= quota[f]) continue;
      int64_t at = when(rng);
      std::wstring line = fileLine(f, at, platformFillerBody(f, rng));
      // The 2 is the line end that writeStep adds. The count is UTF-8 whatever encoding is chosen,
      // so UTF-16 files differ in size from their quota.
      written[f] += encodeUtf8(line).size() + 2;
      steps.back().lines.push_back({f, at, std::move(line)});
    }
  }

  void game(int64_t startAt, bool current) {
    // Counts computer players too. The limit of 10 matches the slots 1 to 5 and 7 to 11.
    const int humans = std::clamp(o.players, 1, 10);
    const uint64_t local = userIdOf(o.localSlot);
    step(current ? "game start" : "earlier game");
    t = startAt;
    add(0, format(L"[INFO ][game] GameCore::onGameStart [map=QELT-Swap v1.7 mode=ap] UserId[%llu] host=1",
                  static_cast<unsigned long long>(local)), t);

    step("players join");
    t += 2;
    std::vector<int> slots;
    for (int i = 0; i < humans; ++i) slots.push_back(slotOfPlayer(i));
    const int ai = std::clamp(o.aiSlots, 0, humans);
    for (size_t i = 0; i < slots.size(); ++i) {
      int s = slots[i];
      // Player ids run without a gap while slots skip 6: the sixth player has pid 6 in slot 7.
      int pid = static_cast<int>(i) + 1;
      int team = s <= 5 ? 0 : 1;
      // The computers take the end of the list: with 10 players and 2 computers, those are the
      // last two, in slots 10 and 11.
      bool isAi = static_cast<int>(i) >= humans - ai;
      add(0, format(L"[INFO ][slot] setPlayerInfo PLAYERID[%d]SLOTID[%d]TEAMID[%d]", pid, s, team), t);
      if (isAi) {
        // Computer slots carry the host's account, so only the diagnostics tell them apart.
        add(0, format(L"[INFO ][slot] addPlayerInfo USERID[%llu]PLAYERID[%d]NAME[电脑(中等)]",
                      static_cast<unsigned long long>(userIdOf(1)), pid), t);
        continue;
      }
      add(0, format(L"[INFO ][slot] addPlayerInfo USERID[%llu]PLAYERID[%d]NAME[%ls]",
                    static_cast<unsigned long long>(userIdOf(s)), pid, nameOf(s).c_str()), t);
      add(0, format(L"[INFO ][rgp] sendRGPSaveData HostId[%llu] SlotId[%d]", static_cast<unsigned long long>(userIdOf(s)), s), t + 1);
      add(1, format(L"[PlayerInfo] pid: %d, name: %ls", pid, nameOf(s).c_str()), t + 1);
    }

    step("loading screen");
    t += 5;
    std::wstring diag = L"[LoadingSlotDiag] slots=" + std::to_wstring(slots.size());
    for (size_t i = 0; i < slots.size(); ++i) {
      int s = slots[i];
      bool isAi = static_cast<int>(i) >= humans - ai;
      // One entry per slot, all on a single line. The sixth reads index=5,pid=6, with team 1 and
      // color 7; the color is the slot number.
      diag += format(L" index=%d,pid=%d,status=2,AI=%d,team=%d,color=%d;", static_cast<int>(i), static_cast<int>(i) + 1,
                     isAi ? 1 : 0, s <= 5 ? 0 : 1, s);
    }
    add(1, diag, t);

    // A negative count means that every human picks. Computers never do, so 10 players with 2
    // computers give at most 8 picks.
    const int picks = o.picks < 0 ? humans - ai : std::min(o.picks, humans - ai);
    std::vector<int> heroOrder(std::size(kHeroes));
    for (size_t i = 0; i < heroOrder.size(); ++i) heroOrder[i] = static_cast<int>(i);
    // Shuffling the indexes gives each pick a different hero. Filler has drawn from the same
    // generator before this, so changing its amount can change the heroes of a seed.
    std::shuffle(heroOrder.begin(), heroOrder.end(), rng);
    for (int i = 0; i < picks; ++i) {
      int s = slots[static_cast<size_t>(i)];
      const Hero& h = kHeroes[heroOrder[static_cast<size_t>(i)]];
      step("pick " + std::to_string(i + 1));
      t += 3;
      pick(s, h, i);
    }
    if (o.repick && picks > 0) {
      step("re-pick");
      t += 3;
      // The first player picks again, taking the first hero nobody has yet. The index stays in
      // range because picks is at most 10 and the table has 24 heroes.
      pick(slots[0], kHeroes[heroOrder[static_cast<size_t>(picks)]], picks);
    }
    // An earlier game gets its end line whatever the options say; the current one stays open
    // unless ended is set.
    if (o.ended || !current) {
      step("game end");
      t += 600;
      add(0, L"[INFO ][net] send W3GS_LEAVEGAME reason=0x0d", t);
    }
  }

  // The corelog line names the hero but not the player; only the worker line ties the two
  // together. n selects one of three worker forms in turn, so three picks in a row show all of
  // them.
  void pick(int slot, const Hero& h, int n) {
    uint64_t id = packHeroCode(h.code);
    unsigned long long user = userIdOf(slot);
    add(0, format(L"[INFO ][hero] sendPlayerHero HeroId[%llu]HeroName[%ls]", static_cast<unsigned long long>(id), h.name), t);
    switch (n % 3) {
      case 0: add(2, format(L"[VPN] user: %llu, GOT Team id: %d, heroId: %llu", user, slot <= 5 ? 0 : 1, static_cast<unsigned long long>(id)), t); break;
      case 1: add(2, format(L"[VPN] user: %llu, GOT Hero id: %llu, team: %d", user, static_cast<unsigned long long>(id), slot <= 5 ? 0 : 1), t); break;
      default: add(2, format(L"[VPN] VPN_SCORE_HERO ulPlayerId: %llu HeroID: %llu", user, static_cast<unsigned long long>(id)), t); break;
    }
  }
};

void appendBytes(const std::wstring& path, const std::string& bytes, Encoding e) {
  fs::path p = platform::toPath(path);
  std::error_code ec;
  // Must be asked before the stream is opened, because opening for append creates the file. A mark
  // written on a later call would land in the middle of the text.
  bool fresh = !fs::exists(p, ec);
  std::ofstream out(p, std::ios::binary | std::ios::app);
  if (fresh) out << byteOrderMark(e);
  out << bytes;
}

}  // namespace

// The first character becomes the highest byte: "Hpal" is 0x4870616C, or 1215324524. The casts to
// unsigned char keep a character above 0x7F from spreading its sign into the higher bytes.
uint64_t packHeroCode(const char code[4]) {
  return (static_cast<uint64_t>(static_cast<unsigned char>(code[0])) << 24) |
         (static_cast<uint64_t>(static_cast<unsigned char>(code[1])) << 16) |
         (static_cast<uint64_t>(static_cast<unsigned char>(code[2])) << 8) |
         static_cast<uint64_t>(static_cast<unsigned char>(code[3]));
}

// Only these exact lower-case words match; out is left alone when none does.
bool parseEncoding(const std::wstring& text, Encoding& out) {
  if (text == L"utf8") out = Encoding::Utf8;
  else if (text == L"utf8bom") out = Encoding::Utf8Bom;
  else if (text == L"utf16") out = Encoding::Utf16Le;
  else if (text == L"utf16bom") out = Encoding::Utf16LeBom;
  else if (text == L"gbk") out = Encoding::Gbk;
  else return false;
  return true;
}

// Fills paths but creates nothing on disk.
std::vector<Step> planGame(const Options& o, Paths& paths) {
  Planner p{o, std::mt19937(o.seed), {}, 0};
  const int64_t start = parseTime(o.start);
  // An earlier game starts 60 seconds into the session and runs at most 640 more: 2 + 5 + 30 for
  // ten picks + 3 for a re-pick + 600. It is thus over by second 700, well before the current one
  // at 1800.
  const int64_t sessionStart = start - (o.secondGame ? 1800 : 120);
  Clock c = clockAt(sessionStart);

  fs::path dir = platform::toPath(o.root) / platform::toPath(o.groupFolder) /
                 platform::toPath(format(L"W3L_%04d-%02d-%02d_%02d-%02d-%02d", c.y, c.mo, c.d, c.h, c.mi, c.s));
  paths.sessionDir = platform::fromPath(dir);
  // The corelog name has a two-digit year and no time of day: 2026-12-15 gives
  // corelog26-12-15.log.
  paths.corelog = platform::fromPath(dir / platform::toPath(format(L"corelog%02d-%02d-%02d.log", c.y % 100, c.mo, c.d)));
  paths.main = platform::fromPath(dir / platform::toPath(format(L"Main_%04d-%02d-%02d_%02d-%02d-%02d.log", c.y, c.mo, c.d, c.h, c.mi, c.s)));
  paths.worker = platform::fromPath(dir / platform::toPath(format(L"DxWorker.dll_%04d-%02d-%02d.log", c.y, c.mo, c.d)));

  p.step("session start");
  p.add(0, L"[INFO ][core] 11 platform core started version=3.8.1", sessionStart);
  p.add(1, L"[Main] client ready", sessionStart);
  p.add(2, L"[DxWorker] attached", sessionStart);
  // Unrelated lines spread over the session, before and during the game.
  p.filler(o.fillerBytes, sessionStart, start + 1200);
  if (o.secondGame) p.game(sessionStart + 60, false);
  p.game(start, true);
  return p.steps;
}

void writeStep(const Options& o, const Paths& paths, const Step& step) {
  std::string bytes[3];
  for (const Step::Line& line : step.lines) {
    bytes[line.file] += encode(o.encoding, line.text);
    // The line end goes through the same encoding as the text, so UTF-16 files get 0D 00 0A 00 and
    // stay aligned to two bytes.
    bytes[line.file] += encode(o.encoding, L"\r\n");
  }
  fs::create_directories(platform::toPath(paths.sessionDir));
  // The order must match the file numbers stored in the lines.
  const std::wstring* files[3] = {&paths.corelog, &paths.main, &paths.worker};
  for (int f = 0; f < 3; ++f) {
    // A file without lines in this step is not opened, so it is not created empty or with only a
    // mark.
    if (!bytes[f].empty()) appendBytes(*files[f], bytes[f], o.encoding);
  }
}

// Files that exist already are appended to, so a second call with the same root, folder and start
// time adds the game again to the same files.
Paths writeGame(const Options& o) {
  Paths paths;
  // Written at once, the files read as the platform leaves them: in time order.
  Step all;
  for (Step& step : planGame(o, paths)) std::move(step.lines.begin(), step.lines.end(), std::back_inserter(all.lines));
  // Stable, because many lines share a second: a player's setPlayerInfo and addPlayerInfo lines
  // must keep the order in which they were planned.
  std::stable_sort(all.lines.begin(), all.lines.end(), [](const Step::Line& a, const Step::Line& b) { return a.at < b.at; });
  writeStep(o, paths, all);
  return paths;
}

}  // namespace qelt::logsim
