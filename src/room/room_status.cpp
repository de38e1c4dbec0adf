#include "room/room_status.hpp"

#include "common/text.hpp"

namespace qelt {
namespace {

// Unicode's White_Space set, so that a full-width space typed through a
// Chinese input method goes the same way as an ASCII one, whatever the C
// library's locale says.
bool isWhiteSpace(wchar_t c) {
  const auto u = static_cast<uint32_t>(c);
  return (u >= 0x09 && u <= 0x0D) || u == 0x20 || u == 0x85 || u == 0xA0 || u == 0x1680 ||
         (u >= 0x2000 && u <= 0x200A) || u == 0x2028 || u == 0x2029 || u == 0x202F || u == 0x205F || u == 0x3000;
}

const RoomMember* ownMember(const RoomView& view) {
  for (const RoomMember& m : view.members)
    if (m.memberId == view.memberId) return &m;
  return nullptr;
}

}  // namespace

bool roomCodeFromTyped(std::wstring_view typed, std::wstring& code) {
  std::wstring kept;
  for (wchar_t c : typed)
    if (!isWhiteSpace(c)) kept.push_back(c);
  if (kept.size() != kRoomCodeLength) return false;
  code = std::move(kept);
  return true;
}

std::wstring composeRoomStatus(const RoomView& view) {
  const std::wstring status = decodeUtf8(view.statusText);
  if (view.roomCode.empty()) return status.empty() ? L"先创建房间，再把房间码发给队友。" : status;
  std::wstring text = L"房间码：" + decodeUtf8(view.roomCode) + L"   " + std::to_wstring(view.members.size()) +
                      L" / 5 人\r\n";
  text += view.connected ? L"已连接 · 点击队友头像发送选择提示" : status;
  const RoomMember* own = ownMember(view);
  if (own && !own->pairedWith.empty()) text += L"\r\n已配对，可点击“解除配对”重新选择队友。";
  if (!status.empty() && view.connected) text += L"\r\n" + status;
  return text;
}

}  // namespace qelt
