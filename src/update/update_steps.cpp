/*
 * Runs an update check or an installer download from start to finish and returns the outcome with
 * its log line. Each step must pass before the next begins, and the first failure ends the job
 * with its reason. A check yields the manifest that a later download takes its address, size and
 * digest from, so trust passes from the signature to the manifest and from there to the
 * installer's bytes. No state is kept between the two calls.
 */
#include "update/update_steps.hpp"

#include <exception>

#include "common/text.hpp"
#include "update/update_rules.hpp"

namespace qelt {

namespace {

// The manifest stays empty on failure, so a reader must look at kind before using it.
CheckOutcome failed(std::string why) { return {CheckOutcome::Failed, std::nullopt, LogLevel::Warn, "update check failed: " + why}; }

DownloadOutcome downloadFailed(const UpdateManifest& m, std::string why) {
  return {false, {}, LogLevel::Warn,
          "update to " + formatVersion(m.version) + " not installed, this version stays: " + why};
}

}  // namespace

CheckOutcome checkForUpdate(const UpdateServices& s, const std::wstring& url, const VersionNumber& running,
                            const VersionNumber& windows, const RequestDeadline& deadline) {
  ServiceUrlParts parts;
  if (!crackServiceUrl(url, parts) || !parts.secure) return failed("the manifest address is not https: " + encodeUtf8(url));
  std::string file;
  try {
    // The limit covers the whole file, signature line included. The null counter means that a
    // check reports no progress.
    file = s.fetch(url, kMaxManifestBytes, deadline, nullptr);
  } catch (const std::exception& e) {
    return failed(e.what());
  }
  std::string why;
  const std::optional<SignedManifest> signedManifest = splitSignedManifest(file, why);
  if (!signedManifest) return failed(why);
  // Must stay between splitting and parsing: the JSON is read only once its exact bytes have
  // passed the signature check.
  if (!s.verify(signedManifest->body, signedManifest->signature))
    return failed("the manifest's signature is not the update key's");
  std::optional<UpdateManifest> manifest = parseUpdateManifest(signedManifest->body, why);
  if (!manifest) return failed("the signed manifest is unusable: " + why);
  // Both texts are made before the switch because the returns below move the manifest away, and a
  // braced list is evaluated from left to right.
  const std::string offered = formatVersion(manifest->version);
  const std::string here = formatVersion(running);
  switch (decideOffer(*manifest, running, windows)) {
    case OfferDecision::NotNewer:
      return {CheckOutcome::NotNewer, std::move(manifest), LogLevel::Info,
              "no update: the newest release is " + offered + ", this is " + here};
    case OfferDecision::WindowsTooOld: {
      // Built in a variable of its own since it reads minWindows, which would be gone once the
      // manifest is moved into the outcome.
      std::string line = "update to " + offered + " not offered: it needs Windows " +
                         formatVersion(manifest->minWindows) + ", this is " + formatVersion(windows);
      return {CheckOutcome::WindowsTooOld, std::move(manifest), LogLevel::Info, std::move(line)};
    }
    case OfferDecision::Offer:
      break;
  }
  return {CheckOutcome::Offer, std::move(manifest), LogLevel::Info, "update offered: " + offered + " (this is " + here + ")"};
}

DownloadOutcome downloadInstaller(const UpdateServices& s, const UpdateManifest& manifest, const std::wstring& folder,
                                  const RequestDeadline& deadline, std::atomic<uint64_t>* received) {
  const ReleaseFile& f = manifest.installer;
  std::string bytes;
  Sha256Digest digest{};
  try {
    // The signed size doubles as the download limit, so the comparison below is left to catch an
    // answer that is too short.
    bytes = s.fetch(f.url, f.size, deadline, received);
    if (bytes.size() != f.size)
      return downloadFailed(manifest, "the installer has " + std::to_string(bytes.size()) +
                                          " bytes, the manifest says " + std::to_string(f.size));
    // Inside the try because sha256 may throw as well; its failure is then reported like one of
    // the network.
    digest = s.sha256(bytes);
  } catch (const std::exception& e) {
    return downloadFailed(manifest, std::string("the download failed: ") + e.what());
  }
  if (digest != f.sha256)
    return downloadFailed(manifest, "the installer's SHA-256 is " + formatSha256(digest) + ", the manifest says " +
                                        formatSha256(f.sha256));
  // Reached only with matching size and digest, so the folder receives no file from a failed
  // download.
  const std::wstring path = folder + L"\\" + installerFileName(manifest.version);
  if (!s.writeFile(path, bytes)) return downloadFailed(manifest, "cannot write " + encodeUtf8(path));
  return {true, path, LogLevel::Info,
          "update " + formatVersion(manifest.version) + " downloaded and verified: " + encodeUtf8(path)};
}

}  // namespace qelt
