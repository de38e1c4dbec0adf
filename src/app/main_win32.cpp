// QELT-SWAP entry point.
#include <windows.h>

#include "app/startup.hpp"

// runProgram's result becomes the process exit code; the other arguments are ignored.
int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) { return qelt::runProgram(instance); }
