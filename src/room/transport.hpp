// One blocking POST of an encoded room request to the room service, returning
// the raw answer body: WinHTTP on Windows (transport_win32.cpp), libcurl
// elsewhere (transport_posix.cpp), both held to the same time-outs, limits and
// failure texts. The room worker calls it through RoomTransport, so tests can
// put faults in between.
#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "room/protocol.hpp"

namespace qelt {

namespace roomtext {
inline constexpr char kBadUrl[] = "服务器地址无效";
inline constexpr char kHttpsOnly[] = "服务器必须使用 HTTPS";
inline constexpr char kNoNetwork[] = "无法初始化网络";
inline constexpr char kNoConnection[] = "无法连接服务器";
inline constexpr char kNoRequest[] = "无法创建网络请求";
inline constexpr char kInterrupted[] = "连接中断，正在重试（请检查网络或服务器证书）";
inline constexpr char kUnavailable[] = "服务器暂时不可用，正在重试";
inline constexpr char kReadFailed[] = "读取服务器响应失败";
inline constexpr char kTooLarge[] = "房间数据超限";
}  // namespace roomtext

inline constexpr char kUserAgent[] = "QELT-SWAP/0.4.1";
inline constexpr char kContentTypeHeader[] = "Content-Type: application/octet-stream";
inline constexpr int kResolveTimeoutMs = 3000;
inline constexpr int kConnectTimeoutMs = 3000;
inline constexpr int kSendTimeoutMs = 3000;
inline constexpr int kReceiveTimeoutMs = 5000;
inline constexpr size_t kReadChunkBytes = 16384;
inline constexpr size_t kMaxResponseBytes = 524288;

// When a request must give up at the latest, on the steady clock; never by
// default. Another thread may bring it forward while a request is out (the
// room worker does when the panel closes): libcurl notices within its
// progress interval (a second at most); WinHTTP cuts every time-out of a
// request to what is left when the request starts, but a request already
// waiting keeps its own time-outs (Wine neither applies later changes nor
// lets a closed handle end a waiting call).
struct RequestDeadline {
  using Clock = std::chrono::steady_clock;
  std::atomic<Clock::rep> at{Clock::duration::max().count()};

  void set(Clock::time_point when) { at = when.time_since_epoch().count(); }
  bool isSet() const { return at != Clock::duration::max().count(); }
  // Time left, never negative; the hour cap keeps the arithmetic in range.
  std::chrono::milliseconds left() const;
};

// Throws RoomError with one of roomtext's texts (or a standard error); a
// request that reaches its deadline fails as a time-out does.
using RoomTransport =
    std::function<std::string(const std::wstring& url, std::string_view body, const RequestDeadline& deadline)>;

struct TransportOptions {
  // PEM file of the roots to trust instead of the system's. Honoured by the
  // libcurl build only; tests point it at a CA made for one run.
  std::string caFile;
};

std::string postRoomRequest(const std::wstring& url, std::string_view body, const TransportOptions& options = {},
                            const RequestDeadline& deadline = {});
RoomTransport makeRoomTransport(TransportOptions options = {});

// The pieces of a service URL, split the way WinHttpCrackUrl splits them.
struct ServiceUrlParts {
  bool secure = false;  // https
  std::wstring host;
  uint16_t port = 0;
  std::wstring path;  // without query or fragment; "/" when the URL has none
};

// False when the URL is not http(s)://host[:port][/path][?query].
bool crackServiceUrl(std::wstring_view url, ServiceUrlParts& out);

// Plain HTTP goes only to the local machine, named exactly so.
bool plainHttpAllowed(std::wstring_view host);

// A time-out of `limitMs` cut to what is left before the deadline: at least
// 1 ms, since WinHTTP and libcurl read 0 as "wait for ever".
int cutTimeout(int limitMs, const RequestDeadline& deadline);

// Appends one received chunk, throwing kTooLarge when the body would pass
// kMaxResponseBytes.
void appendResponseChunk(std::string& body, const char* data, size_t count);

}  // namespace qelt
