// The signed description of a release the program may update to. As served, the file is one line
//   qelt-swap-update/1 ecdsa-p256-sha256 <the signature's r and s as 128 hex digits>
// followed by the manifest's JSON, whose bytes the signature covers exactly (SHA-256, ECDSA P-256).
// Splitting the file reads no JSON; parsing is for bytes whose signature has verified.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "update/version_number.hpp"

namespace qelt {

inline constexpr size_t kMaxManifestBytes = 64 * 1024;
inline constexpr char kManifestTag[] = "qelt-swap-update/1 ecdsa-p256-sha256 ";
inline constexpr size_t kSignatureBytes = 64;
inline constexpr uint64_t kMaxReleaseFileBytes = 256ull << 20;
inline constexpr size_t kMaxNotesCharacters = 1000;
inline constexpr size_t kMaxUrlCharacters = 2048;

struct SignedManifest {
  std::string signature;  // r then s, 32 bytes each, big-endian
  std::string body;       // the manifest's JSON as signed
};

// Nothing, with the reason in `why`, when the file is larger than kMaxManifestBytes, its first line is
// not the tag and 128 hex digits, or no JSON follows.
std::optional<SignedManifest> splitSignedManifest(std::string_view file, std::string& why);

using Sha256Digest = std::array<uint8_t, 32>;

struct ReleaseFile {
  std::wstring url;  // https
  uint64_t size = 0;
  Sha256Digest sha256{};
};

struct UpdateManifest {
  VersionNumber version;
  VersionNumber minWindows;  // major, minor and (optional) build
  std::wstring notes;        // a few lines of Chinese for the user
  std::wstring page;         // https download page; empty when the manifest names none
  ReleaseFile installer;
  ReleaseFile zip;
};

// The manifest of `json`, or nothing with the reason in `why`: every field present with its type, the
// product "QELT-SWAP", versions in their one spelling, https addresses, sizes from 1 byte to
// kMaxReleaseFileBytes, digests as 64 hex digits, notes of at most kMaxNotesCharacters without control
// characters but line breaks. Fields it does not know are ignored.
std::optional<UpdateManifest> parseUpdateManifest(std::string_view json, std::string& why);

// 64 hex digits, either case.
std::optional<Sha256Digest> parseSha256(std::string_view hex);
std::string formatSha256(const Sha256Digest& digest);

}  // namespace qelt
