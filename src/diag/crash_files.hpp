// The crash dump folder's bookkeeping as pure decisions over file names: a
// dump's name, which dumps are kept, exported and not yet reported.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.hpp"

namespace qelt {

inline constexpr size_t kDumpsKept = 5;
inline constexpr size_t kDumpsExported = 3;

// "qelt-swap-<version>-<yyyymmdd-hhmmss>.dmp".
std::wstring crashDumpName(std::string_view version, const platform::LocalTime& time);
// "yyyymmddhhmmss" of a dump's name; empty when the name is not one of ours.
std::wstring dumpTimeKey(std::wstring_view name);
// The dumps among `names` (other files are left out), newest first.
std::vector<std::wstring> newestDumps(const std::vector<std::wstring>& names);
// The dumps beyond the newest `keep`, to be removed.
std::vector<std::wstring> dumpsBeyond(const std::vector<std::wstring>& names, size_t keep);
// The newest dump when it is newer than the one last reported (empty: none was).
std::optional<std::wstring> unreportedDump(const std::vector<std::wstring>& names, std::wstring_view lastReported);

// "<yyyymmdd-hhmmss>" for file names.
std::wstring fileTimeStamp(const platform::LocalTime& time);

}  // namespace qelt
