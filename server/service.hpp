// The room service behind HTTP: routing of the three endpoints, the room
// operations on top of a RoomStore, per-address limits, and metrics. The HTTP
// layer (http_server) only parses, enforces sizes and time-outs, and writes.
#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "log.hpp"
#include "metrics.hpp"
#include "room_store.hpp"

namespace qelt::server {

// Statuses of refused room requests, each with its user text.
enum RoomStatus : uint32_t {
  kStatusOk = 0,
  kStatusBadRequest = 1,
  kStatusNoRoom = 2,
  kStatusExpired = 3,
  kStatusRoomFull = 4,
  kStatusTooManyAttempts = 5,
  kStatusServerFull = 6,
};

namespace servicetext {
inline constexpr char kBadRequest[] = "请求格式错误";
inline constexpr char kNoRoom[] = "房间不存在";
inline constexpr char kExpired[] = "登录已过期，请重新加入房间";
inline constexpr char kRoomFull[] = "房间已满（最多 5 人）";
inline constexpr char kTooManyAttempts[] = "尝试次数过多，请稍后再试";
inline constexpr char kServerFull[] = "服务器房间已满，请稍后再试";
}  // namespace servicetext

struct ServiceConfig {
  RoomLimits limits;
  int64_t maxRooms = 10000;
  // Per address: players behind one NAT (an internet café) share it, each
  // polling 1.3 times a second.
  double ratePerSecond = 50;  // requests per second; 0 = unlimited
  double rateBurst = 100;
  // Per address, the bytes of the answers: a member gets the whole room
  // (up to 330 KB) only when it changed, at most every 750 ms, which is
  // 440 KB a second; a client asking for it over and over gets this much.
  double bytesPerSecond = 2 << 20;  // 0 = unlimited
  double bytesBurst = 4 << 20;
  int64_t failedJoinsPerMinute = 20;  // per address; 0 = unlimited
  // Per address: a team opens one room per game; a café a few at once.
  int64_t createsPerMinute = 6;  // 0 = unlimited
  // What rooms may hold (records and updates) before new rooms and joins are
  // refused: about 1600 rooms of five members with eight cells each.
  int64_t maxRoomBytes = int64_t{512} << 20;
};

struct Bucket {
  double tokens = 0;  // requests
  double bytes = 0;   // below 0 while an answer is being paid off
  int64_t at = 0;
};

// The store's health as last checked: a check costs a round trip to Redis,
// so /healthz checks at most once a second.
struct HealthCache {
  std::mutex mutex;
  bool checked = false;
  bool checking = false;
  int64_t checkedAt = 0;
  StoreHealth last;
};

struct Service {
  ServiceConfig config;
  RoomStore store;
  Metrics metrics;
  std::function<int64_t()> clock;  // ms since the epoch
  std::mutex bucketsMutex;
  std::unordered_map<std::string, Bucket> buckets;  // by client address
  HealthCache health;
  RefusalLog refusals;
  StoreLog storeLog;
};

struct HttpRequestView {
  std::string_view method;
  std::string_view target;
  std::string_view contentType;
  std::string_view body;
  std::string clientAddress;  // the key per-address limits count (client_address.hpp)
};

struct HttpReply {
  int status = 200;
  std::string contentType = "text/plain; charset=utf-8";
  std::string body;
};

int64_t wallClockMs();

// The public listener: /api and /healthz.
HttpReply handleHttp(Service& service, const HttpRequestView& request);
// The operator's listener: /metrics and /healthz.
HttpReply handleOperatorHttp(Service& service, const HttpRequestView& request);
// The store's health, checked at most once a second; while one check is
// under way the others get the last result.
StoreHealth serviceHealth(Service& service);
// One room request body -> one room response body (HTTP 200), or an HTTP
// refusal when the store is unreachable.
HttpReply handleApi(Service& service, std::string_view body, const std::string& clientAddress);
// Periodic housekeeping: the store's expiry, full rate buckets, refusal
// lines held back.
void sweepService(Service& service);

}  // namespace qelt::server
