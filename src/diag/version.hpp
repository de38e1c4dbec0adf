// The program's version, "major.minor.patch": what the running exe's version resource says, so that
// the file and everything the program reports (log, crash dumps, update checks) agree; the top
// CMakeLists.txt's project() where there is no such resource (test programs, other systems).
#pragma once

namespace qelt {

const char* programVersion();

}  // namespace qelt
