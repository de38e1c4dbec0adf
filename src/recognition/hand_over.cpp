/*
 * Joins each cell's slot and pixel fingerprint, so the same pictures in other slots compare
 * unequal.
 */
#include "recognition/hand_over.hpp"

namespace qelt {

std::wstring candidateSignature(const CandidateSet& set) {
  std::wstring s;
  for (const CandidateCell& c : set.cells) {
    s += std::to_wstring(c.slot) + L":" + std::to_wstring(pixelFingerprint(c.picture)) + L";";
  }
  return s;
}

}  // namespace qelt
