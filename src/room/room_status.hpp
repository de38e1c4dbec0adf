// The room dialog's texts from the room view: the status label, and a typed
// room code made ready for joining.
#pragma once
#include <string>
#include <string_view>

#include "room/room_client.hpp"

namespace qelt {

inline constexpr size_t kRoomCodeLength = 8;
inline constexpr wchar_t kWrongCodeLengthText[] = L"请输入 8 位房间码。";

// The typed text without any white space (also inside it); true when exactly
// kRoomCodeLength characters remain, and then `code` holds them.
bool roomCodeFromTyped(std::wstring_view typed, std::wstring& code);

// The status label's text for the room view.
std::wstring composeRoomStatus(const RoomView& view);

}  // namespace qelt
