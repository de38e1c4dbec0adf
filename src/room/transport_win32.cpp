// The room transport on WinHTTP: one synchronous session, connection and
// request per call, the user's proxy settings, TLS 1.2 (and 1.3 where
// WinHTTP has it) with the system's certificate validation, no redirects,
// the one Content-Type header, 200 only, 16 KiB reads, the 512 KiB cap, and a
// body that must reach its announced length; the same for the GET of
// transport_win32.hpp, over HTTPS only and with a cap of its own.
// TransportOptions::caFile is not used: Windows trusts what its root store
// holds.
#include <windows.h>
#include <winhttp.h>

#include <mutex>
#include <optional>

#include "platform/platform.hpp"
#include "platform/windows_version.hpp"
#include "room/transport.hpp"
#include "room/transport_choices.hpp"
#include "room/transport_win32.hpp"

namespace qelt {

namespace {

static_assert(kSecureProtocolTls12 == WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2);
// Not in every SDK's header.
#ifdef WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3
static_assert(kSecureProtocolTls13 == WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3);
#endif
#ifndef WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY
#define WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY 4
#endif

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

const TransportChoices& choices() {
  static const TransportChoices c = transportChoices(platform::windowsVersion());
  return c;
}

// The proxy the user's Internet settings give for the service, as WINHTTP_OPTION_PROXY takes it. Finding
// it can mean a network-wide search (auto-detection) and running a PAC script, so the answer is kept a
// while rather than sought again for every request of the 750 ms cycle.
struct UserProxy {
  DWORD accessType = WINHTTP_ACCESS_TYPE_DEFAULT_PROXY;  // default: the system's WinHTTP settings
  std::wstring proxy;
  std::wstring bypass;
};

constexpr uint64_t kUserProxyKeptMs = 5 * 60 * 1000;

std::wstring takeGlobalString(LPWSTR text) {
  std::wstring out = text ? text : L"";
  if (text) GlobalFree(text);
  return out;
}

UserProxy findUserProxy(HINTERNET session, const std::wstring& url) {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  if (!WinHttpGetIEProxyConfigForCurrentUser(&config)) return {};
  const std::wstring script = takeGlobalString(config.lpszAutoConfigUrl);
  const std::wstring fixed = takeGlobalString(config.lpszProxy);
  const std::wstring fixedBypass = takeGlobalString(config.lpszProxyBypass);
  if (config.fAutoDetect || !script.empty()) {
    WINHTTP_AUTOPROXY_OPTIONS options{};
    if (config.fAutoDetect) {
      options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
      options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    if (!script.empty()) {
      options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
      options.lpszAutoConfigUrl = script.c_str();
    }
    options.fAutoLogonIfChallenged = TRUE;
    WINHTTP_PROXY_INFO found{};
    if (WinHttpGetProxyForUrl(session, url.c_str(), &options, &found))
      return {found.dwAccessType, takeGlobalString(found.lpszProxy), takeGlobalString(found.lpszProxyBypass)};
  }
  // No script, or none found: the fixed proxy of the settings, if any.
  if (!fixed.empty()) return {WINHTTP_ACCESS_TYPE_NAMED_PROXY, fixed, fixedBypass};
  return {};
}

UserProxy userProxy(HINTERNET session, const std::wstring& url) {
  static std::mutex lock;
  static UserProxy kept;
  static std::wstring keptFor;
  static uint64_t keptUntil = 0;
  {
    std::lock_guard guard(lock);
    if (keptFor == url && platform::tickCount64() < keptUntil) return kept;
  }
  UserProxy found = findUserProxy(session, url);
  std::lock_guard guard(lock);
  kept = found;
  keptFor = url;
  keptUntil = platform::tickCount64() + kUserProxyKeptMs;
  return found;
}

// Where the automatic access type is refused, the user's settings are read instead.
HINTERNET openSession(ProxyLookup& lookup) {
  std::wstring agent(kUserAgent, kUserAgent + sizeof(kUserAgent) - 1);
  if (lookup == ProxyLookup::Automatic) {
    if (HINTERNET s = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, 0))
      return s;
    lookup = ProxyLookup::CurrentUser;
  }
  return WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                     0);
}

// A system that refuses every offer keeps its own defaults: the handshake then says whether they do.
void offerProtocols(HINTERNET session) {
  for (DWORD protocols : choices().protocols)
    if (WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof(protocols))) return;
}

void applyUserProxy(HINTERNET session, HINTERNET request, const std::wstring& url) {
  UserProxy p = userProxy(session, url);
  if (p.accessType == WINHTTP_ACCESS_TYPE_DEFAULT_PROXY) return;
  WINHTTP_PROXY_INFO info{};
  info.dwAccessType = p.accessType;
  info.lpszProxy = p.proxy.empty() ? nullptr : p.proxy.data();
  info.lpszProxyBypass = p.bypass.empty() ? nullptr : p.bypass.data();
  WinHttpSetOption(request, WINHTTP_OPTION_PROXY, &info, sizeof(info));
}

struct Target {
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring path;
  bool secure = false;
};

// The user's text; the log gets the call and its code (12002 a time-out,
// 12029 no connection, 12030 the connection dropped, 12175 a certificate
// refused, ...).
[[noreturn]] void fail(const char* text, const char* call) {
  const DWORD code = GetLastError();
  throw RoomError(text, std::string(call) + " failed, error " + std::to_string(code));
}

Target crackTarget(const std::wstring& url, bool httpsOnly) {
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof(parts);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts) || !parts.lpszHostName) throw RoomError(roomtext::kBadUrl);
  Target t;
  t.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  if (parts.lpszUrlPath) t.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  t.port = parts.nPort;
  t.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  if (!t.secure && (httpsOnly || !plainHttpAllowed(t.host))) throw RoomError(roomtext::kHttpsOnly);
  return t;
}

// Session, connection and request of one exchange, each time-out cut to the deadline.
void openRequest(Handles& h, const wchar_t* verb, const std::wstring& url, const Target& t,
                 const RequestDeadline& deadline) {
  if (deadline.left().count() == 0) throw RoomError(roomtext::kInterrupted);
  ProxyLookup lookup = choices().proxy;
  h.session = openSession(lookup);
  if (!h.session) fail(roomtext::kNoNetwork, "WinHttpOpen");
  offerProtocols(h.session);
  // Later changes are not applied to a request under way (Wine), so the
  // deadline cuts the time-outs once, here.
  const int receiveMs = cutTimeout(kReceiveTimeoutMs, deadline);
  WinHttpSetTimeouts(h.session, cutTimeout(kResolveTimeoutMs, deadline), cutTimeout(kConnectTimeoutMs, deadline),
                     cutTimeout(kSendTimeoutMs, deadline), receiveMs);
  h.connection = WinHttpConnect(h.session, t.host.c_str(), t.port, 0);
  if (!h.connection) fail(roomtext::kNoConnection, "WinHttpConnect");
  h.request = WinHttpOpenRequest(h.connection, verb, t.path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                 WINHTTP_DEFAULT_ACCEPT_TYPES, t.secure ? WINHTTP_FLAG_SECURE : 0);
  if (!h.request) fail(roomtext::kNoRequest, "WinHttpOpenRequest");
  if (lookup == ProxyLookup::CurrentUser) applyUserProxy(h.session, h.request, url);
  DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  WinHttpSetOption(h.request, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof(policy));
  // Waiting for the answer's headers has its own time-out (90 s by
  // default); hold it to the receive time-out so a silent server cannot
  // hold the worker, and the final Leave the closing panel, any longer.
  DWORD headerWait = static_cast<DWORD>(receiveMs);
  WinHttpSetOption(h.request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &headerWait, sizeof(headerWait));
}

// The announced length of a 200 answer (when there is one); anything but 200 is refused.
std::optional<uint64_t> answerLength(HINTERNET request) {
  DWORD status = 0;
  DWORD statusSize = sizeof(status);
  WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                      &status, &statusSize, WINHTTP_NO_HEADER_INDEX);
  if (status != 200) throw RoomError(roomtext::kUnavailable);
  DWORD announced = 0;
  DWORD announcedSize = sizeof(announced);
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &announced, &announcedSize, WINHTTP_NO_HEADER_INDEX))
    return std::nullopt;
  return announced;
}

// Reads the body in 16 KiB chunks into `take`. A connection that closes
// before the announced length is a failed read, not a short answer.
template <typename Take>
void readBody(HINTERNET request, std::optional<uint64_t> announced, Take take) {
  std::string chunk(kReadChunkBytes, '\0');
  uint64_t total = 0;
  for (;;) {
    DWORD read = 0;
    if (!WinHttpReadData(request, chunk.data(), static_cast<DWORD>(chunk.size()), &read))
      fail(roomtext::kReadFailed, "WinHttpReadData");
    if (read == 0) break;
    take(chunk.data(), static_cast<size_t>(read));
    total += read;
  }
  if (announced && total != *announced) throw RoomError(roomtext::kReadFailed);
}

}  // namespace

std::string postRoomRequest(const std::wstring& url, std::string_view body, const TransportOptions&,
                            const RequestDeadline& deadline) {
  const Target target = crackTarget(url, false);
  if (body.size() > MAXDWORD) throw RoomError(roomtext::kNoRequest);
  Handles h;
  openRequest(h, L"POST", url, target, deadline);
  std::wstring header(kContentTypeHeader, kContentTypeHeader + sizeof(kContentTypeHeader) - 1);
  header += L"\r\n";
  DWORD length = static_cast<DWORD>(body.size());
  if (!WinHttpSendRequest(h.request, header.c_str(), static_cast<DWORD>(-1),
                          const_cast<char*>(body.empty() ? nullptr : body.data()), length, length, 0))
    fail(roomtext::kInterrupted, "WinHttpSendRequest");
  if (!WinHttpReceiveResponse(h.request, nullptr)) fail(roomtext::kInterrupted, "WinHttpReceiveResponse");
  std::string result;
  readBody(h.request, answerLength(h.request),
           [&](const char* data, size_t count) { appendResponseChunk(result, data, count); });
  return result;
}

std::string getHttps(const std::wstring& url, uint64_t maxBytes, const RequestDeadline& deadline,
                     std::atomic<uint64_t>* received) {
  const Target target = crackTarget(url, true);
  Handles h;
  openRequest(h, L"GET", url, target, deadline);
  if (!WinHttpSendRequest(h.request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0))
    fail(roomtext::kInterrupted, "WinHttpSendRequest");
  if (!WinHttpReceiveResponse(h.request, nullptr)) fail(roomtext::kInterrupted, "WinHttpReceiveResponse");
  const std::optional<uint64_t> announced = answerLength(h.request);
  if (announced && *announced > maxBytes) throw RoomError(roomtext::kTooLarge);
  std::string result;
  readBody(h.request, announced, [&](const char* data, size_t count) {
    if (count > maxBytes - result.size()) throw RoomError(roomtext::kTooLarge);
    if (deadline.left().count() == 0) throw RoomError(roomtext::kInterrupted);
    result.append(data, count);
    if (received) *received = result.size();
  });
  return result;
}

}  // namespace qelt
