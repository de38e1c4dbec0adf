#include "app/dialogs/platform_path.hpp"

#include "logs/log_files.hpp"

namespace qelt {

const wchar_t* platformPathHeading(bool firstRun) {
  return firstRun ? L"首次使用：请先配置 11 平台路径" : L"11 平台路径";
}

const wchar_t* platformPathCancelText(bool firstRun) { return firstRun ? L"退出" : L"取消"; }

PathConfirmation confirmPlatformPath(const std::wstring& typed, const std::function<bool(const std::wstring&)>& save) {
  const ResolvedDir resolved = resolveLogDir(typed);
  if (!resolved.ok) return {false, {}, kPlatformPathInvalid};
  // Nothing in memory changes unless the file took the folder: the next start
  // must find what this run uses.
  if (!save(resolved.dir)) return {false, {}, kPlatformPathSaveFailed};
  return {true, resolved.dir, {}};
}

}  // namespace qelt
