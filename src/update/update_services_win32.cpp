/*
 * Supplies the update steps with their real network, cryptography and disk. windowsUpdateServices
 * bundles the four calls as functions that keep no state of their own, so copies of the bundle can
 * be used independently. Signature checks and file digests share one SHA-256 routine, and every
 * CNG failure ends as false or an exception, not as a usable result. Transport errors are reworded
 * on the way out, because their texts were written for rooms.
 */
#include "update/update_services_win32.hpp"

#include <windows.h>
#include <bcrypt.h>

#include <stdexcept>
#include <vector>

#include "platform/platform.hpp"
#include "platform/windows_version.hpp"
#include "room/transport_win32.hpp"
#include "update_build_facts.inc"

namespace qelt {

namespace {

// An NTSTATUS is a signed number whose negative values are warnings and errors.
bool ok(NTSTATUS status) { return status >= 0; }

// Owns a CNG provider handle, null when it could not be opened, so users test handle first.
// Copying is deleted because two owners would close the same handle twice.
struct Algorithm {
  BCRYPT_ALG_HANDLE handle = nullptr;
  explicit Algorithm(const wchar_t* id) {
    if (!ok(BCryptOpenAlgorithmProvider(&handle, id, nullptr, 0))) handle = nullptr;
  }
  Algorithm(const Algorithm&) = delete;
  Algorithm& operator=(const Algorithm&) = delete;
  ~Algorithm() {
    if (handle) BCryptCloseAlgorithmProvider(handle, 0);
  }
};

// Hashes in pieces a ULONG can count.
bool sha256(std::string_view bytes, Sha256Digest& out) {
  Algorithm sha(BCRYPT_SHA256_ALGORITHM);
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (!sha.handle || !ok(BCryptCreateHash(sha.handle, &hash, nullptr, 0, nullptr, 0, 0))) return false;
  bool good = true;
  // Empty input skips the loop and still gets a valid digest, that of the empty message. A failed
  // piece ends the loop, and the hash object is destroyed below either way.
  for (size_t at = 0; good && at < bytes.size(); at += 1u << 30) {
    const std::string_view piece = bytes.substr(at, 1u << 30);
    good = ok(BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(piece.data())),
                             static_cast<ULONG>(piece.size()), 0));
  }
  good = good && ok(BCryptFinishHash(hash, out.data(), static_cast<ULONG>(out.size()), 0));
  BCryptDestroyHash(hash);
  return good;
}

// The transport's failures in words that fit a download rather than a room (the log is for support).
std::string fetchFailure(std::string_view roomText, uint64_t maxBytes) {
  struct Known {
    const char* room;
    const char* text;
  } static const kKnown[] = {
      {roomtext::kBadUrl, "the address is not valid"},
      {roomtext::kHttpsOnly, "the address is not https"},
      {roomtext::kNoNetwork, "WinHTTP could not start"},
      {roomtext::kNoConnection, "no connection to the server"},
      {roomtext::kNoRequest, "the request could not be made"},
      {roomtext::kInterrupted, "the exchange failed (network, proxy or the server's certificate)"},
      {roomtext::kUnavailable, "the server did not answer 200"},
      {roomtext::kReadFailed, "the answer broke off before its announced length"},
  };
  // Stands apart from the table because its text carries the limit of this request.
  if (roomText == roomtext::kTooLarge) return "the answer is larger than " + std::to_string(maxBytes) + " bytes";
  for (const Known& k : kKnown)
    if (roomText == k.room) return k.text;
  // A text the table lacks passes through unchanged, so the log still names a reason.
  return std::string(roomText);
}

}  // namespace

bool verifyP256(std::string_view publicPoint, std::string_view data, std::string_view signature) {
  // Both lengths are settled before anything is copied: the blob below has room for exactly 64
  // bytes of point after its header.
  if (publicPoint.size() != 64 || signature.size() != 64) return false;
  Sha256Digest digest{};
  if (!sha256(data, digest)) return false;
  Algorithm ecdsa(BCRYPT_ECDSA_P256_ALGORITHM);
  if (!ecdsa.handle) return false;
  // CNG takes a public key as one block, the header followed by X and then Y. cbKey is the length
  // of one coordinate, 32 bytes, not of both.
  std::vector<unsigned char> blob(sizeof(BCRYPT_ECCKEY_BLOB) + 64);
  auto* header = reinterpret_cast<BCRYPT_ECCKEY_BLOB*>(blob.data());
  header->dwMagic = BCRYPT_ECDSA_PUBLIC_P256_MAGIC;
  header->cbKey = 32;
  std::copy(publicPoint.begin(), publicPoint.end(), blob.begin() + sizeof(BCRYPT_ECCKEY_BLOB));
  BCRYPT_KEY_HANDLE key = nullptr;
  if (!ok(BCryptImportKeyPair(ecdsa.handle, nullptr, BCRYPT_ECCPUBLIC_BLOB, &key, blob.data(),
                              static_cast<ULONG>(blob.size()), 0)))
    return false;
  // Success is exactly 0 here, stricter than ok(): a wrong signature, like any other status, gives
  // false.
  const bool verified = BCryptVerifySignature(key, nullptr, digest.data(), static_cast<ULONG>(digest.size()),
                                              reinterpret_cast<PUCHAR>(const_cast<char*>(signature.data())),
                                              static_cast<ULONG>(signature.size()), 0) == 0;
  // The key goes before the provider it was imported into, which the destructor of ecdsa closes on
  // return.
  BCryptDestroyKey(key);
  return verified;
}

// Throws instead of returning the zeroed digest, so a failed computation can't be compared as if
// it were a result.
Sha256Digest sha256Cng(std::string_view bytes) {
  Sha256Digest digest{};
  if (!sha256(bytes, digest)) throw std::runtime_error("CNG could not compute the SHA-256");
  return digest;
}

UpdateServices windowsUpdateServices() {
  UpdateServices s;
  // RoomError becomes a runtime_error with the reworded reason, which the steps catch as a
  // std::exception and put into their log line.
  s.fetch = [](const std::wstring& url, uint64_t maxBytes, const RequestDeadline& deadline,
               std::atomic<uint64_t>* received) {
    try {
      return getHttps(url, maxBytes, deadline, received);
    } catch (const RoomError& e) {
      throw std::runtime_error(fetchFailure(e.what(), maxBytes));
    }
  };
  s.verify = [](std::string_view signedBytes, std::string_view signature) {
    // verifyP256 refuses a point that is not 64 bytes long, so a key array of another size would
    // make every signature fail.
    return verifyP256(std::string_view(reinterpret_cast<const char*>(kUpdateKeyPoint), sizeof(kUpdateKeyPoint)),
                      signedBytes, signature);
  };
  s.sha256 = sha256Cng;
  s.writeFile = [](const std::wstring& path, std::string_view bytes) { return platform::writeWholeFile(path, bytes); };
  return s;
}

VersionNumber runningWindowsVersion() {
  const platform::WindowsVersion w = platform::windowsVersion();
  return {w.major, w.minor, w.build};
}

std::wstring builtInManifestUrl() { return kBuiltInManifestUrl; }

}  // namespace qelt
