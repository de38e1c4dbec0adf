// qelt-room-bot: a headless room member on the real room worker and
// transport, for tests, load and demos. It publishes an identity and cells,
// can pair with a user and send that user a pick hint, and prints one JSON
// line per room change (and one per action of its own, with an "event" key).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <thread>

#include "bot_options.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "platform/platform.hpp"
#include "platform/tool_main.hpp"
#include "recognition/images.hpp"
#include "room/room_client.hpp"
#include "room/room_update.hpp"
#include "room/service_url.hpp"

using namespace qelt;

namespace {

// The handler just stores this flag, since little else is allowed in a signal handler; the main
// loop polls it on each pass.
std::atomic<bool> stopSignal{false};
void onSignal(int) { stopSignal = true; }

void printLine(const std::string& json) {
  std::fwrite(json.data(), 1, json.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

GameSession sessionFor(const bot::Identity& id) {
  GameSession s;
  // Splits at the last bar, so a bar inside the folder part stays there: "a|b|c" gives "a|b" and
  // "c". The default "|" gives two empty parts.
  size_t bar = id.gameKey.rfind(L'|');
  s.sessionDir = bar == std::wstring::npos ? id.gameKey : id.gameKey.substr(0, bar);
  s.gameStartKey = bar == std::wstring::npos ? std::wstring() : id.gameKey.substr(bar + 1);
  s.localUserId = id.userId;
  std::vector<uint64_t> ids = id.roster;
  // The bot's own id is added when the roster lacks it. With userId 0 no record matches below, so
  // slot, team, colour and name do not reach the session.
  if (id.userId != 0 && std::find(ids.begin(), ids.end(), id.userId) == ids.end()) ids.push_back(id.userId);
  for (uint64_t user : ids) {
    PlayerRecord p;
    p.userId = user;
    if (user == id.userId) {
      p.slotId = id.slotId;
      p.teamId = id.teamId;
      p.colorIndex = id.colorIndex;
      p.name = id.name;
    }
    s.players.push_back(p);
  }
  return s;
}

// One picture, or up to eight from a folder in name order; slots follow
// the order.
CandidateSet loadCells(const std::wstring& source) {
  CandidateSet set;
  if (source.empty()) return set;
  std::vector<std::wstring> files;
  std::error_code ec;
  std::filesystem::path path = platform::toPath(source);
  if (std::filesystem::is_directory(path, ec)) {
    for (const auto& entry : std::filesystem::directory_iterator(path, ec))
      if (entry.is_regular_file(ec)) files.push_back(platform::fromPath(entry.path()));
    // Directory order is unspecified. The sort compares text, so "10.png" comes before "2.png".
    std::sort(files.begin(), files.end());
  } else {
    files.push_back(source);
  }
  for (const std::wstring& file : files) {
    // Counts decoded pictures, not files. A file that gives no valid picture is skipped without
    // leaving a gap: if notes.txt between a.png and b.png cannot be decoded, the pictures still
    // get indexes 0 and 1.
    if (set.cells.size() == kMaxCells) break;
    PixelBuffer picture = decodeImageFile(file);
    if (isValid(picture)) set.cells.push_back({static_cast<int32_t>(set.cells.size()), std::move(picture)});
  }
  return set;
}

// The pointer refers into v and holds until v.members changes, so the main loop looks its member
// up again after each CopyView. Null when the id is absent, as it can be before the bot is listed.
const RoomMember* findMember(const RoomView& v, const std::string& id) {
  for (const RoomMember& m : v.members)
    if (m.memberId == id) return &m;
  return nullptr;
}

std::string stateLine(const RoomView& v, uint64_t ownHash) {
  Json members = Json::array();
  for (const RoomMember& m : v.members) {
    const MemberUpdate& u = m.update;
    Json member;
    member["memberId"] = m.memberId;
    member["userId"] = u.userId;
    member["slotId"] = u.slotId;
    member["teamId"] = u.teamId;
    member["colorIndex"] = u.colorIndex;
    member["name"] = u.playerName;
    member["gameKey"] = u.gameKey;
    member["roster"] = u.roster;
    member["flags"] = uint64_t{u.flags};
    member["focusCell"] = u.focusCell;
    member["cells"] = uint64_t{u.cells.size()};
    member["contentHash"] = u.contentHash;
    member["pairedWith"] = m.pairedWith;
    member["linkState"] = uint64_t{m.linkState};
    member["active"] = m.active;
    member["hintId"] = m.hintId;
    member["hintValue"] = m.hintValue;
    members.push_back(std::move(member));
  }
  Json state;
  state["code"] = v.roomCode;
  state["memberId"] = v.memberId;
  state["connected"] = v.connected;
  state["connecting"] = v.connecting;
  state["status"] = v.statusText;
  state["members"] = std::move(members);
  const RoomMember* self = findMember(v, v.memberId);
  if (self && self->hintId != 0) {
    Json hint;
    hint["hintId"] = self->hintId;
    hint["value"] = self->hintValue;
    hint["from"] = self->hintFrom;
    hint["hash"] = self->hintHash;
    // False when the hint was made for a set of cells other than the one last published.
    hint["matchesOwnCells"] = self->hintHash == ownHash;
    state["hint"] = std::move(hint);
  } else {
    state["hint"] = nullptr;
  }
  return jsonLine(state);
}

std::string eventLine(const char* event, const std::string& target, int64_t value, uint64_t hash) {
  Json line;
  line["event"] = event;
  if (!target.empty()) {
    line["target"] = target;
    line["value"] = value;
    line["hash"] = hash;
  }
  return jsonLine(line);
}

// A pick the partner can take: one of its cells, or a button it shows.
bool partnerOffers(const MemberUpdate& u, int32_t value) {
  // Without the candidates flag nothing is on offer, the two buttons included.
  if ((u.flags & kFlagCandidates) == 0) return false;
  if (value == -2) return (u.flags & kFlagReroll) != 0;
  if (value == -3) return (u.flags & kFlagSkin) != 0;
  for (const CellImage& c : u.cells)
    if (static_cast<int32_t>(c.cellIndex) == value) return true;
  return false;
}

}  // namespace

int toolMain(std::vector<std::wstring> args) {
  bot::Options o;
  try {
    o = bot::parseOptions(args);
  } catch (const std::invalid_argument& e) {
    std::fprintf(stderr, "qelt-room-bot: %s\n%s", e.what(), bot::kUsage);
    return 2;
  }
  GameSession session = sessionFor(o.identity);
  CandidateSet cells = loadCells(o.cells);
  // Leaving out --cells is fine and gives an empty set; a source that yields no picture is an
  // error, reported before a room is opened.
  if (!o.cells.empty() && cells.cells.empty()) {
    std::fprintf(stderr, "qelt-room-bot: no picture could be read from %s\n", encodeUtf8(o.cells).c_str());
    return 2;
  }
  std::wstring url = !o.url.empty() ? o.url : readServiceUrl(o.settings);

  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  // The reader blocks in getline and cannot be joined; it shares the flag, so
  // a line arriving after toolMain returned writes to live memory.
  auto leaveFlag = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool>& leaveAsked = *leaveFlag;
  // At end of input the thread ends without setting the flag, so a closed standard input does not
  // stop the bot. "leave\r" covers input with Windows line ends.
  std::thread([leaveFlag] {
    std::string line;
    while (std::getline(std::cin, line))
      if (line == "leave" || line == "leave\r") *leaveFlag = true;
  }).detach();

  RoomClient client(url, makeRoomTransport({o.caFile}));
  auto build = [&] {
    UpdateContext c;
    c.now = platform::tickCount64();
    // session and cells stay the same for the whole run; stamping the cells with the current time
    // keeps them from ageing between updates.
    c.candidatesTime = c.now;
    return BuildUpdate(session, cells, c);
  };
  MemberUpdate update = build();
  // Published before StartRoom, so the client already has the identity and cells when the room is
  // opened.
  client.PublishUpdate(update);
  client.StartRoom(o.join, o.code);

  using Clock = std::chrono::steady_clock;
  auto start = Clock::now();
  auto lastPublish = start;
  std::map<std::string, Clock::time_point> pairAsked;  // member id -> when
  std::map<std::string, uint64_t> pickSent;             // member id -> hash the pick went with
  RoomView view;
  std::string last;
  bool everConnected = false;
  while (!stopSignal && !leaveAsked &&
         (o.durationS <= 0 || Clock::now() - start < std::chrono::duration<double>(o.durationS))) {
    auto now = Clock::now();
    if (now - lastPublish >= std::chrono::milliseconds(700)) {
      update = build();
      client.PublishUpdate(update);
      lastPublish = now;
    }
    // The pairing step below runs whatever CopyView returns, so a repeated request does not wait
    // for the next room change.
    if (client.CopyView(view)) {
      everConnected = everConnected || view.connected;
      std::string line = stateLine(view, update.contentHash);
      if (line != last) printLine(line);
      last = std::move(line);
    }
    const RoomMember* self = findMember(view, view.memberId);
    if (view.connected && self && o.pairWith) {
      for (const RoomMember& m : view.members) {
        if (m.memberId == view.memberId || m.update.userId != *o.pairWith) continue;
        // Both sides must name each other; a one-sided link still counts as unpaired and keeps the
        // requests going.
        bool paired = self->pairedWith == m.memberId && m.pairedWith == self->memberId;
        if (!paired) {
          auto asked = pairAsked.find(m.memberId);
          // With passes 50 ms apart, an unanswered request is repeated after a little over 3 s
          // instead of about 20 times a second.
          if (asked == pairAsked.end() || now - asked->second > std::chrono::seconds(3)) {
            client.SendHint(PickHintKind::PairRequest, m.memberId, -1, 0);
            pairAsked[m.memberId] = now;
            printLine(eventLine("pair-request", m.memberId, -1, 0));
          }
        } else if (o.hintCell && partnerOffers(m.update, *o.hintCell)) {
          auto sent = pickSent.find(m.memberId);
          // One pick per set of cells: after a pick with hash 5 nothing is sent while the partner
          // shows 5, and a change to 9 sends another. Without the map the pick would go out on
          // each pass.
          if (sent == pickSent.end() || sent->second != m.update.contentHash) {
            client.SendHint(PickHintKind::PickCell, m.memberId, *o.hintCell, m.update.contentHash);
            pickSent[m.memberId] = m.update.contentHash;
            printLine(eventLine("pick-hint", m.memberId, *o.hintCell, m.update.contentHash));
          }
        }
        // One member is handled per pass: the first other one with the wanted user id.
        break;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  client.LeaveRoom();
  // Goes on polling and printing changes until the room code is gone and no connection is pending.
  // The 10 s limit keeps a leave that does not complete from holding up the exit.
  for (auto end = Clock::now() + std::chrono::seconds(10); Clock::now() < end;) {
    if (client.CopyView(view)) {
      std::string line = stateLine(view, update.contentHash);
      if (line != last) printLine(line);
      last = std::move(line);
      if (view.roomCode.empty() && !view.connecting) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  client.Stop();
  // Printed even when the wait above ran out. The exit code tells whether a view before the leave
  // ever showed a connection.
  printLine(eventLine("left", "", 0, 0));
  return everConnected ? 0 : 1;
}
