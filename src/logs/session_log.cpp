/*
 * Turns the difference between two session snapshots into log lines: at most one about the game,
 * followed by at most one about the status.
 */
#include "logs/session_log.hpp"

#include "common/text.hpp"

namespace qelt {

std::vector<std::string> sessionLogLines(const GameSession& before, const GameSession& after) {
  std::vector<std::string> lines;
  const bool newGame = before.sessionDir != after.sessionDir || before.gameStartKey != after.gameStartKey ||
                       before.localUserId != after.localUserId;
  // A game counts as known once it has a start key, so a change between two snapshots without one
  // adds no game line.
  if (newGame && !after.gameStartKey.empty()) {
    lines.push_back("new game " + encodeUtf8(after.sessionDir + L"|" + after.gameStartKey) + ", " +
                    std::to_string(after.players.size()) + " players, local slot " + std::to_string(after.localSlot));
  } else if (newGame && !before.gameStartKey.empty()) {
    lines.push_back("no game");
  }
  if (before.statusText != after.statusText) lines.push_back("status: " + encodeUtf8(after.statusText));
  return lines;
}

}  // namespace qelt
