// The identity of a candidate set, by which a hand-over decides whether the
// user's selection still points at the same cells.
#pragma once
#include <string>

#include "recognition/extraction.hpp"

namespace qelt {

// "slot:fingerprint;" for each cell in list order; empty for no cells.
std::wstring candidateSignature(const CandidateSet& set);

// A selection survives a hand-over only when exactly the same cells come back.
inline bool selectionSurvives(const std::wstring& oldSignature, const std::wstring& newSignature) {
  return oldSignature == newSignature;
}

}  // namespace qelt
