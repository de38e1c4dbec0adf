// The room transport on WinHTTP: one synchronous session, connection and
// request per call, the system's proxy settings and certificate validation,
// no redirects, the one Content-Type header, 200 only, 16 KiB reads, the
// 512 KiB cap, and a body that must reach its announced length. TransportOptions::caFile is not used: Windows trusts what its
// root store holds.
#include <windows.h>
#include <winhttp.h>

#include "room/transport.hpp"

namespace qelt {

namespace {

// Closes request, connection and session in that order, whatever was opened.
struct Handles {
  HINTERNET session = nullptr;
  HINTERNET connection = nullptr;
  HINTERNET request = nullptr;
  Handles() = default;
  Handles(const Handles&) = delete;
  Handles& operator=(const Handles&) = delete;
  ~Handles() {
    if (request) WinHttpCloseHandle(request);
    if (connection) WinHttpCloseHandle(connection);
    if (session) WinHttpCloseHandle(session);
  }
};

}  // namespace

std::string postRoomRequest(const std::wstring& url, std::string_view body, const TransportOptions&,
                            const RequestDeadline& deadline) {
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof(parts);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts) || !parts.lpszHostName) throw RoomError(roomtext::kBadUrl);
  std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring path = parts.lpszUrlPath ? std::wstring(parts.lpszUrlPath, parts.dwUrlPathLength) : std::wstring();
  bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  if (!secure && !plainHttpAllowed(host)) throw RoomError(roomtext::kHttpsOnly);
  if (body.size() > MAXDWORD) throw RoomError(roomtext::kNoRequest);
  if (deadline.left().count() == 0) throw RoomError(roomtext::kInterrupted);

  std::wstring agent(kUserAgent, kUserAgent + sizeof(kUserAgent) - 1);
  Handles h;
  h.session = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                          WINHTTP_NO_PROXY_BYPASS, 0);
  if (!h.session) throw RoomError(roomtext::kNoNetwork);
  // Later changes are not applied to a request under way (Wine), so the
  // deadline cuts the time-outs once, here.
  const int receiveMs = cutTimeout(kReceiveTimeoutMs, deadline);
  WinHttpSetTimeouts(h.session, cutTimeout(kResolveTimeoutMs, deadline), cutTimeout(kConnectTimeoutMs, deadline),
                     cutTimeout(kSendTimeoutMs, deadline), receiveMs);
  h.connection = WinHttpConnect(h.session, host.c_str(), parts.nPort, 0);
  if (!h.connection) throw RoomError(roomtext::kNoConnection);
  h.request = WinHttpOpenRequest(h.connection, L"POST", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                 WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0);
  if (!h.request) throw RoomError(roomtext::kNoRequest);
  DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  WinHttpSetOption(h.request, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof(policy));
  // Waiting for the answer's headers has its own time-out (90 s by
  // default); hold it to the receive time-out so a silent server cannot
  // hold the worker, and the final Leave the closing panel, any longer.
  DWORD headerWait = static_cast<DWORD>(receiveMs);
  WinHttpSetOption(h.request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &headerWait, sizeof(headerWait));

  std::wstring header(kContentTypeHeader, kContentTypeHeader + sizeof(kContentTypeHeader) - 1);
  header += L"\r\n";
  DWORD length = static_cast<DWORD>(body.size());
  if (!WinHttpSendRequest(h.request, header.c_str(), static_cast<DWORD>(-1),
                          const_cast<char*>(body.empty() ? nullptr : body.data()), length, length, 0) ||
      !WinHttpReceiveResponse(h.request, nullptr))
    throw RoomError(roomtext::kInterrupted);

  DWORD status = 0;
  DWORD statusSize = sizeof(status);
  WinHttpQueryHeaders(h.request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                      &status, &statusSize, WINHTTP_NO_HEADER_INDEX);
  if (status != 200) throw RoomError(roomtext::kUnavailable);
  // A connection that closes before the announced length is a failed read,
  // not a short answer.
  DWORD announced = 0;
  DWORD announcedSize = sizeof(announced);
  bool hasLength = WinHttpQueryHeaders(h.request, WINHTTP_QUERY_CONTENT_LENGTH | WINHTTP_QUERY_FLAG_NUMBER,
                                       WINHTTP_HEADER_NAME_BY_INDEX, &announced, &announcedSize,
                                       WINHTTP_NO_HEADER_INDEX);

  std::string result;
  std::string chunk(kReadChunkBytes, '\0');
  for (;;) {
    DWORD read = 0;
    if (!WinHttpReadData(h.request, chunk.data(), static_cast<DWORD>(chunk.size()), &read))
      throw RoomError(roomtext::kReadFailed);
    if (read == 0) break;
    appendResponseChunk(result, chunk.data(), read);
  }
  if (hasLength && result.size() != announced) throw RoomError(roomtext::kReadFailed);
  return result;
}

}  // namespace qelt
