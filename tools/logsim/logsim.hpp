// A stand-in for the platform client: writes a log root with one session
// folder for a game as it unfolds, in the encodings the platform uses.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qelt::logsim {

enum class Encoding { Utf8, Utf8Bom, Utf16Le, Utf16LeBom, Gbk };

struct Options {
  std::wstring root;                       // log root to write under
  std::wstring groupFolder = L"11game";    // first-level folder
  int players = 10;                        // 1..10 human players
  int localSlot = 1;                       // slot of the local user
  int aiSlots = 0;                         // trailing slots of team 1 played by the computer
  int picks = -1;                          // picks to log (-1: every player)
  bool repick = false;                     // one player changes the pick
  bool ended = false;                      // the local client leaves at the end
  bool chineseNames = false;
  bool secondGame = false;                 // an earlier game precedes the current one
  Encoding encoding = Encoding::Utf8;
  uint64_t fillerBytes = 0;                // unrelated lines to add, spread through the files
  bool plainFiller = false;                // short unrelated lines in place of the platform-like mix
  uint32_t seed = 1;
  std::string start = "2026-12-15 20:00:00";  // game start, local time as logged
};

struct Paths {
  std::wstring sessionDir;
  std::wstring corelog, main, worker;
};

// One step of the game as it unfolds: lines appended at once.
struct Step {
  std::string label;
  struct Line {
    int file;            // 0 corelog, 1 main, 2 worker
    int64_t at;          // seconds since 1970, as stamped
    std::wstring text;   // full line, time stamp included, no terminator
  };
  std::vector<Line> lines;
};

// The whole game, step by step.
std::vector<Step> planGame(const Options& options, Paths& paths);

// Appends a step's lines to the files (created with a byte order mark where
// the encoding has one).
void writeStep(const Options& options, const Paths& paths, const Step& step);

// Writes the whole game at once; returns the session folder.
Paths writeGame(const Options& options);

// Packs a 4-character unit code into the number the platform logs.
uint64_t packHeroCode(const char code[4]);

bool parseEncoding(const std::wstring& text, Encoding& out);

}  // namespace qelt::logsim
