// Entry point of the console tools: wide arguments on every platform and
// stdout in binary mode, so both builds print the same bytes.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

int toolMain(std::vector<std::wstring> args);

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
int wmain(int argc, wchar_t** argv) {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  return toolMain(std::vector<std::wstring>(argv, argv + argc));
}
#else
#include "common/text.hpp"
int main(int argc, char** argv) {
  std::vector<std::wstring> args;
  for (int i = 0; i < argc; ++i) args.push_back(qelt::decodeUtf8(argv[i]));
  return toolMain(std::move(args));
}
#endif
