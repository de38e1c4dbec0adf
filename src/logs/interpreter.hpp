// Log line grammar: time keys and the interpreter that turns the time-keyed
// lines of one session folder into a GameSession. Pure functions.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "logs/line_forms.hpp"
#include "logs/session.hpp"

namespace qelt {

// Time key of one line, given the date context of its file; empty when the
// line carries no time stamp.
std::wstring timeKeyOf(std::wstring_view text, std::wstring_view dateDigits);

// False when the line, as a line of class `cls`, changes no interpretation
// whatever the lines around it: no form of the class matches it, or every
// form that does carries a value the interpreter rejects (a user id 0, a
// hero name "unknown", ...). A number out of range matters: it fails the build.
bool lineMatters(forms::LineClass cls, std::wstring_view text);

// Fills every field of `session` but sessionDir from the three sequences,
// each sorted ascending by key (stable). Throws LogNumberError when a number
// in a matched line does not fit its field.
void interpretLogs(GameSession& session, const std::vector<LogLine>& corelogLines,
                   const std::vector<LogLine>& mainLines, const std::vector<LogLine>& workerLines,
                   bool someUnreadable);

}  // namespace qelt
