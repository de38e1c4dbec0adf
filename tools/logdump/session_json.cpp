#include "session_json.hpp"

#include "common/json.hpp"

namespace qelt {

std::string sessionJson(const GameSession& s) {
  JsonWriter w;
  w.beginObject();
  w.key("sessionDir").value(s.sessionDir);
  w.key("gameStartKey").value(s.gameStartKey);
  w.key("statusText").value(s.statusText);
  w.key("ended").value(s.ended);
  w.key("localUserId").value(s.localUserId);
  w.key("localSlot").value(static_cast<int64_t>(s.localSlot));
  w.key("players").beginArray();
  for (const PlayerRecord& p : s.players) {
    w.beginObject();
    w.key("userId").value(p.userId);
    w.key("heroId").value(p.heroId);
    w.key("playerId").value(static_cast<int64_t>(p.playerId));
    w.key("slotId").value(static_cast<int64_t>(p.slotId));
    w.key("teamId").value(static_cast<int64_t>(p.teamId));
    w.key("colorIndex").value(static_cast<int64_t>(p.colorIndex));
    w.key("name").value(p.name);
    w.key("heroName").value(p.heroName);
    w.endObject();
  }
  w.endArray();
  w.endObject();
  return w.str();
}

}  // namespace qelt
