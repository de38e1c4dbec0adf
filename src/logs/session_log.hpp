// What the program's own log says about a new session snapshot: a new game
// (its key, player count and local slot) and each change of the status text.
// Names and chat never appear.
#pragma once
#include <string>
#include <vector>

#include "logs/session.hpp"

namespace qelt {

// UTF-8 lines, empty when nothing worth a line changed.
std::vector<std::string> sessionLogLines(const GameSession& before, const GameSession& after);

}  // namespace qelt
