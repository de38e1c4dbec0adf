/*
 * Copies a session into one JSON object, with its players as a nested array in their stored order,
 * and returns the text that jsonLine makes of it.
 */
#include "session_json.hpp"

#include "common/json.hpp"

namespace qelt {

std::string sessionJson(const GameSession& s) {
  Json players = Json::array();
  for (const PlayerRecord& p : s.players) {
    Json player;
    player["userId"] = p.userId;
    player["heroId"] = p.heroId;
    player["playerId"] = p.playerId;
    player["slotId"] = p.slotId;
    player["teamId"] = p.teamId;
    player["colorIndex"] = p.colorIndex;
    player["name"] = p.name;
    player["heroName"] = p.heroName;
    players.push_back(std::move(player));
  }
  Json session;
  session["sessionDir"] = s.sessionDir;
  session["gameStartKey"] = s.gameStartKey;
  session["statusText"] = s.statusText;
  session["ended"] = s.ended;
  session["localUserId"] = s.localUserId;
  session["localSlot"] = s.localSlot;
  // Moved rather than copied, so players must be complete here and not used afterwards.
  session["players"] = std::move(players);
  return jsonLine(session);
}

}  // namespace qelt
