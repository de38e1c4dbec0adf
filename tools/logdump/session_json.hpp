// The JSON form of a GameSession that qelt-logdump prints.
#pragma once
#include <string>

#include "logs/session.hpp"

namespace qelt {
std::string sessionJson(const GameSession& session);
}
