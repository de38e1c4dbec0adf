// The update path on Windows: the services of update_steps.hpp (WinHTTP through the room transport,
// CNG for the signature, with the key fixed at build time, and for SHA-256, whole-file writes), the
// running Windows version and the manifest address built in.
#pragma once
#include <string>
#include <string_view>

#include "update/update_steps.hpp"

namespace qelt {

UpdateServices windowsUpdateServices();
// platform::windowsVersion(), as a version to compare with a manifest's minWindows.
VersionNumber runningWindowsVersion();
// Empty in builds that carry the test key: they check only where the settings file points.
std::wstring builtInManifestUrl();

// BCryptVerifySignature of an ECDSA P-256 signature (r then s) over SHA-256 of `data`, for the public
// point X then Y (32 bytes each). False for anything CNG does not accept.
bool verifyP256(std::string_view publicPoint, std::string_view data, std::string_view signature);
// SHA-256 by CNG (BCryptCreateHash, BCryptHashData, BCryptFinishHash: BCryptHash itself needs Windows 10);
// throws when CNG cannot.
Sha256Digest sha256Cng(std::string_view bytes);

}  // namespace qelt
