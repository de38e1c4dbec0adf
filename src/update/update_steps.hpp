// The two jobs of the update worker, each a fixed sequence over the services it is given (the
// network, the signature check, the digest, the disk), so both run natively with stand-ins in tests.
// Every job ends in exactly one outcome with one line for the program's log.
#pragma once
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "diag/app_log.hpp"
#include "room/transport.hpp"
#include "update/update_manifest.hpp"
#include "update/version_number.hpp"

namespace qelt {

struct UpdateServices {
  // A GET of at most maxBytes over HTTPS; `received` (may be null) follows the bytes as they arrive.
  // Throws with a reason (UTF-8) on any failure.
  std::function<std::string(const std::wstring& url, uint64_t maxBytes, const RequestDeadline& deadline,
                            std::atomic<uint64_t>* received)>
      fetch;
  // Whether `signature` (r and s) is the update key's over `signedBytes`.
  std::function<bool(std::string_view signedBytes, std::string_view signature)> verify;
  // Throws when the digest cannot be computed.
  std::function<Sha256Digest(std::string_view bytes)> sha256;
  // Writes a whole file so that no reader sees half of it; false on failure.
  std::function<bool(const std::wstring& path, std::string_view bytes)> writeFile;
};

struct CheckOutcome {
  enum Kind { Failed, NotNewer, WindowsTooOld, Offer } kind = Failed;
  std::optional<UpdateManifest> manifest;  // Offer, NotNewer and WindowsTooOld
  LogLevel level = LogLevel::Warn;
  std::string logLine;
};

// Fetches, verifies and reads the manifest at `url` (https only: anything else is refused before any
// request) and decides whether it is an offer for this program on this Windows.
CheckOutcome checkForUpdate(const UpdateServices& s, const std::wstring& url, const VersionNumber& running,
                            const VersionNumber& windows, const RequestDeadline& deadline);

struct DownloadOutcome {
  bool ok = false;
  std::wstring path;  // the verified installer
  LogLevel level = LogLevel::Warn;
  std::string logLine;
};

// Fetches the manifest's installer, checks its size and SHA-256 and only then writes it into `folder`
// under installerFileName; nothing is written otherwise.
DownloadOutcome downloadInstaller(const UpdateServices& s, const UpdateManifest& manifest, const std::wstring& folder,
                                  const RequestDeadline& deadline, std::atomic<uint64_t>* received);

}  // namespace qelt
