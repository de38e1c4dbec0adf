// Log line grammar: time keys and the interpreter that turns the time-keyed
// lines of one session folder into a GameSession. Pure functions.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "logs/session.hpp"

namespace qelt {

// Time key of one line, given the date context of its file; empty when the
// line carries no time stamp.
std::wstring timeKeyOf(std::wstring_view text, std::wstring_view dateDigits);

// Fills every field of `session` but sessionDir from the three sequences,
// each sorted ascending by key (stable). Throws LogNumberError when a number
// in a matched line does not fit its field.
void interpretLogs(GameSession& session, const std::vector<LogLine>& corelogLines,
                   const std::vector<LogLine>& mainLines, const std::vector<LogLine>& workerLines,
                   bool someUnreadable);

}  // namespace qelt
