// The platform-path dialog's texts and what confirming a typed folder leads
// to; the window around them is in platform_path_dialog_win32.cpp.
#pragma once
#include <functional>
#include <string>

namespace qelt {

inline constexpr wchar_t kPlatformPathTitle[] = L"配置 11 平台";
inline constexpr wchar_t kPlatformPathHint[] = L"粘贴或输入安装目录，也可以选择 bins\\log 文件夹。";
inline constexpr wchar_t kPlatformPathExample[] = L"示例：D:\\Program Files (x86)\\5211game";
inline constexpr wchar_t kPlatformPathInvalid[] = L"路径无效：未找到日志目录。请选择安装目录，或已存在的 bins\\log。";
inline constexpr wchar_t kPlatformPathSaveFailed[] = L"路径有效，但配置保存失败。请检查配置文件的写入权限。";
inline constexpr wchar_t kPlatformPathBrowseTitle[] = L"选择 11 平台安装目录或 bins\\log 文件夹";

// The first-run form asks for the folder before anything else and gives up
// by ending the program, so its heading and cancel button say so.
const wchar_t* platformPathHeading(bool firstRun);
const wchar_t* platformPathCancelText(bool firstRun);

struct PathConfirmation {
  bool accepted = false;      // resolved and saved: the dialog closes
  std::wstring resolvedPath;  // when accepted: the log folder to use, not the typed text
  std::wstring message;       // when not accepted: the dialog's new message line
};

// Resolves the typed text to the platform's log folder and, only when that
// works, saves the folder with `save` (false: the settings file refused it).
PathConfirmation confirmPlatformPath(const std::wstring& typed, const std::function<bool(const std::wstring&)>& save);

}  // namespace qelt
