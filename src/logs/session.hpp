// The session model: what the platform's logs say about the current game.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace qelt {

struct LogLine {
  std::wstring key;   // time key, normally YYYYMMDDhhmmss
  std::wstring text;  // without line terminator
};

struct PlayerRecord {
  uint64_t userId = 0;
  uint64_t heroId = 0;
  int32_t playerId = -1;
  int32_t slotId = -1;
  int32_t teamId = -1;
  int32_t colorIndex = -1;
  std::wstring name;
  std::wstring heroName;

  bool operator==(const PlayerRecord&) const = default;
};

struct GameSession {
  std::wstring sessionDir;
  std::wstring gameStartKey;
  std::wstring statusText;
  std::vector<PlayerRecord> players;  // ascending slotId
  bool ended = false;
  uint64_t localUserId = 0;
  int32_t localSlot = -1;

  bool operator==(const GameSession&) const = default;
};

// A number in a log line that does not fit its field; aborts a build.
struct LogNumberError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

namespace status {
inline constexpr wchar_t kNoLogRoot[] = L"菜单 → 11 平台路径，选择安装目录";
inline constexpr wchar_t kReading[] = L"正在读取 11 平台日志…";
inline constexpr wchar_t kRootUnavailable[] = L"日志目录不可用，请重新选择 11 平台路径";
inline constexpr wchar_t kNoSession[] = L"等待 11 平台创建游戏会话";
inline constexpr wchar_t kUnreadableRetry[] = L"日志暂不可读，正在重试";
inline constexpr wchar_t kWaitingForStart[] = L"等待本会话的对局开始记录";
inline constexpr wchar_t kNoPlayersYet[] = L"已发现对局，等待 UID 与槽位关联";
inline constexpr wchar_t kEndedPrefix[] = L"本局已结束 · ";
inline constexpr wchar_t kCurrentPrefix[] = L"当前对局 · ";
inline constexpr wchar_t kPlayersMiddle[] = L" 位平台玩家 · 已选 ";
inline constexpr wchar_t kPartlyUnreadable[] = L" · 部分日志暂不可读";
inline constexpr wchar_t kBuildFailed[] = L"日志读取异常，正在重试";
}  // namespace status

inline GameSession sessionWithStatus(const wchar_t* text) {
  GameSession s;
  s.statusText = text;
  return s;
}

}  // namespace qelt
