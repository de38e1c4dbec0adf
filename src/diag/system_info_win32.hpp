// What the system is: Windows version and build (and Wine's version under
// Wine), code pages, the process's DPI awareness and the monitors with their DPI.
#pragma once
#include "diag/bundle.hpp"

namespace qelt {

SystemFacts currentSystemFacts();

// One line of them for the log.
std::string systemFactsLine(const SystemFacts& facts);

}  // namespace qelt
