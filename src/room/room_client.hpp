// The room worker: RoomClient owns the online room's shared state and the
// thread that exchanges one request with the room service per cycle; the UI
// thread feeds it and copies the state out into a RoomView.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "room/protocol.hpp"
#include "room/transport.hpp"

namespace qelt {

namespace roomtext {
inline constexpr char kConnecting[] = "正在连接房间…";
inline constexpr char kConnected[] = "已连接，将房间码发给队友";
inline constexpr char kNoWorker[] = "无法启动联机线程";
inline constexpr char kUnknownFailure[] = "联机出现未知错误，正在重试";
}  // namespace roomtext

inline constexpr size_t kMaxPendingHints = 8;

// The UI thread's copy of the room state; only CopyView writes it.
struct RoomView {
  std::string roomCode;
  std::string memberId;
  std::string statusText;
  std::vector<RoomMember> members;
  bool connected = false;
  bool connecting = false;
  uint64_t changeCounter = 0;
};

// The worker's waits; tests shorten them.
struct RoomTimings {
  std::chrono::milliseconds pollInRoom{750};
  std::chrono::milliseconds pollIdle{1000};
  std::chrono::milliseconds failurePause{1500};
  // From Stop, how long the request out and the final Leave may take
  // together: the longest wait of one request.
  std::chrono::milliseconds closeBudget{kReceiveTimeoutMs};
};

struct RoomClient {
  std::mutex lock;
  std::condition_variable wake;
  std::thread worker;
  bool stopRequested = false;
  int32_t pendingCommand = 0;  // 0 or the RoomOp to carry out next
  std::string joinCode;
  MemberUpdate pendingUpdate;
  std::string roomCode;
  std::string memberId;
  std::string statusText;
  std::vector<RoomMember> members;
  bool connected = false;
  bool connecting = false;
  uint64_t changeCounter = 0;
  uint64_t hintSequence = 0;
  std::deque<PickHint> pendingHints;
  std::wstring serviceUrl;

  // Seams: how a request reaches the service, and the waits. Set before the
  // first StartRoom.
  RoomTransport transport;
  RoomTimings timings;
  // Set by Stop; every request the worker makes is held to it.
  RequestDeadline closeDeadline;

  // The built-in service URL and the platform's transport.
  RoomClient();
  RoomClient(std::wstring url, RoomTransport post, RoomTimings waits = {});
  ~RoomClient();
  RoomClient(const RoomClient&) = delete;
  RoomClient& operator=(const RoomClient&) = delete;

  void StartRoom(bool join, const std::string& code);
  void LeaveRoom();
  void SendHint(PickHintKind kind, const std::string& target, int32_t value, uint64_t hash);
  void PublishUpdate(const MemberUpdate& update);
  bool CopyView(RoomView& view);
  void Stop();
  // The settings file's room/serviceUrl, applied before the first room.
  void setServiceUrl(std::wstring url);

 private:
  struct WorkerState;
  void run();
  void cycle(WorkerState& w, std::unique_lock<std::mutex>& guard);
  void failCycle(std::exception_ptr error, std::unique_lock<std::mutex>& guard) noexcept;
  void leaveQuietly(const WorkerState& w, const std::wstring& url) noexcept;
};

}  // namespace qelt
