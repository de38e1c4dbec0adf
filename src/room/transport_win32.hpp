// The WinHTTP transport's second use: one GET over HTTPS with the room transport's session, proxy, TLS
// and time-out choices, for the program's other HTTPS client (the update check and download); and the
// Windows version those choices follow.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "room/transport.hpp"

namespace qelt {

// The whole body of a 200 answer to a GET of `url`: https only (plain HTTP is refused before any
// request, even to this machine), no redirects, at most maxBytes (more, announced or received, is
// refused), and exactly the announced length. `received` (may be null) follows the bytes as they
// arrive; a deadline that passes ends the transfer at the next chunk. Throws RoomError with one of
// roomtext's texts.
std::string getHttps(const std::wstring& url, uint64_t maxBytes, const RequestDeadline& deadline = {},
                     std::atomic<uint64_t>* received = nullptr);

}  // namespace qelt
