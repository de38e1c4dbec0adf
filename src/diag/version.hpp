// The program's version, "major.minor.patch" of the top CMakeLists.txt's project().
#pragma once

namespace qelt {

const char* programVersion();

}  // namespace qelt
