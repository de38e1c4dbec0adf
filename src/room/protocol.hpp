// The room wire protocol shared by the room client and the room service:
// request and response records, their byte encoding, the decoders with their
// limits and failure texts, the content hash and RGB565 pixels.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qelt {

enum class RoomOp : uint32_t { Create = 1, Join = 2, Sync = 3, Leave = 4 };
enum class PickHintKind : uint32_t { None = 0, PairRequest = 1, PickCell = 2, Unpair = 3 };

// "ZQM1" read as one little-endian u32.
inline constexpr uint32_t kRoomMagic = 0x314D515Au;

inline constexpr size_t kCellSide = 64;
inline constexpr size_t kCellPixelBytes = kCellSide * kCellSide * 2;
inline constexpr uint32_t kMaxCells = 8;
inline constexpr uint32_t kMaxCellIndex = 7;
inline constexpr uint32_t kMaxMembers = 5;
inline constexpr size_t kMaxMessageBytes = 1024;
inline constexpr size_t kMaxRoomCodeBytes = 16;
inline constexpr size_t kMaxTokenBytes = 128;
inline constexpr size_t kMaxMemberIdBytes = 64;
inline constexpr size_t kMaxUpdateTextBytes = 512;

// MemberUpdate.flags
inline constexpr uint32_t kFlagReroll = 1;
inline constexpr uint32_t kFlagSkin = 2;
inline constexpr uint32_t kFlagCandidates = 4;

struct CellImage {
  uint32_t cellIndex = 0;
  std::string pixels;  // kCellPixelBytes of little-endian RGB565, rows top to bottom

  bool operator==(const CellImage&) const = default;
};

struct MemberUpdate {
  uint64_t userId = 0;
  int32_t slotId = -1;
  int32_t teamId = -1;
  int32_t colorIndex = -1;
  uint64_t heroId = 0;
  std::string gameKey;
  std::string roster;
  std::string playerName;
  uint32_t flags = 0;
  uint64_t contentHash = 0;
  int32_t focusCell = -1;
  std::vector<CellImage> cells;

  bool operator==(const MemberUpdate&) const = default;
};

struct PickHint {
  uint64_t hintId = 0;
  uint32_t kind = 0;  // PickHintKind
  std::string target;
  int32_t value = -1;
  uint64_t hash = 0;

  bool operator==(const PickHint&) const = default;
};

struct RoomMember {
  std::string memberId;
  MemberUpdate update;
  std::string pairedWith;
  uint32_t linkState = 0;
  bool active = false;
  int32_t hintValue = -1;
  uint64_t hintId = 0;
  std::string hintFrom;
  uint64_t hintHash = 0;

  bool operator==(const RoomMember&) const = default;
};

struct RoomRequest {
  uint32_t op = 0;  // RoomOp; other values travel unchanged
  std::string roomCode;
  std::string token;
  uint64_t revision = 0;
  bool hasUpdate = false;
  MemberUpdate update;  // meaningful only with hasUpdate
  PickHint hint;

  bool operator==(const RoomRequest&) const = default;
};

struct RoomResponse {
  uint32_t status = 0;
  std::string message;
  // The rest is on the wire only when status is 0.
  std::string roomCode;
  std::string token;
  std::string memberId;
  uint64_t revision = 0;
  bool hasMembers = false;
  std::vector<RoomMember> members;

  bool operator==(const RoomResponse&) const = default;
};

// A room failure; what() is the UTF-8 text shown to the user.
struct RoomError : std::runtime_error {
  using std::runtime_error::runtime_error;
  RoomError(const char* text, std::string detail) : std::runtime_error(text), detail(std::move(detail)) {}
  // For the program's log, never shown: which step failed, with the system's code.
  std::string detail;
};

namespace roomtext {
inline constexpr char kVersion[] = "服务器响应版本错误";
inline constexpr char kIncomplete[] = "服务器响应不完整";
inline constexpr char kOverLimit[] = "服务器响应超限";
inline constexpr char kTooManyMembers[] = "房间人数超限";
inline constexpr char kTooManyCells[] = "候选数量超限";
inline constexpr char kBadCell[] = "候选图片格式无效";
inline constexpr char kTrailing[] = "服务器响应字段错误";
}  // namespace roomtext

// Request decoding failures; the service answers every one of them with a
// single refusal text, these say which rule the body broke.
namespace requesttext {
inline constexpr char kVersion[] = "bad magic";
inline constexpr char kIncomplete[] = "truncated";
inline constexpr char kOverLimit[] = "field over limit";
inline constexpr char kTooManyCells[] = "too many cells";
inline constexpr char kBadCell[] = "bad cell";
inline constexpr char kTrailing[] = "trailing bytes";
}  // namespace requesttext

PickHint emptyHint();

std::string encodeMemberUpdate(const MemberUpdate& update);
std::string encodePickHint(const PickHint& hint);
// `update` may be null: then hasUpdate is 0.
std::string encodeRoomRequest(RoomOp op, std::string_view roomCode, std::string_view token, uint64_t revision,
                              const MemberUpdate* update, const PickHint& hint);
std::string encodeRoomRequest(const RoomRequest& request);

// Throws RoomError with one of roomtext's texts; nothing is returned from a
// body that fails anywhere.
RoomResponse decodeRoomResponse(std::string_view body);

// The service's mirror image.
std::string encodeRoomResponse(const RoomResponse& response);
// Throws RoomError with one of requesttext's texts.
RoomRequest decodeRoomRequest(std::string_view body);

// One update exactly as encodeMemberUpdate wrote it, with the request
// limits; throws RoomError with one of requesttext's texts.
MemberUpdate decodeMemberUpdate(std::string_view bytes);

// FNV-1a over gameKey, then each cell's index byte and pixels, from a
// non-standard basis.
uint64_t contentHash(const MemberUpdate& update);
uint64_t contentHash(std::string_view gameKey, const std::vector<CellImage>& cells);

// 0xAARRGGBB <-> RGB565 (top bits of each channel; expansion scales to 255,
// alpha 255).
uint16_t packRgb565(uint32_t argb);
uint32_t expandRgb565(uint16_t value);
// A cell's pixel bytes as 0xAARRGGBB, row by row; a short trailing byte is
// ignored.
std::vector<uint32_t> expandCellPixels(std::string_view pixels);

}  // namespace qelt
