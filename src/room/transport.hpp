// One blocking POST of an encoded room request to the room service, returning
// the raw answer body: WinHTTP on Windows (transport_win32.cpp), libcurl
// elsewhere (transport_posix.cpp), both held to the same time-outs, limits and
// failure texts. The room worker calls it through RoomTransport, so tests can
// put faults in between.
#pragma once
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

// Throws RoomError with one of roomtext's texts (or a standard error).
using RoomTransport = std::function<std::string(const std::wstring& url, std::string_view body)>;

struct TransportOptions {
  // PEM file of the roots to trust instead of the system's. Honoured by the
  // libcurl build only; tests point it at a CA made for one run.
  std::string caFile;
};

std::string postRoomRequest(const std::wstring& url, std::string_view body, const TransportOptions& options = {});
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

// Appends one received chunk, throwing kTooLarge when the body would pass
// kMaxResponseBytes.
void appendResponseChunk(std::string& body, const char* data, size_t count);

}  // namespace qelt
