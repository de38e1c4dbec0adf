// How it works: each cycle the worker waits (750 ms in a room, 1 s outside,
// shorter when a command or a hint arrives), copies the command, the newest
// update and the front hint under the lock, then encodes, posts and decodes
// without it, and applies the answer under the lock again. Its own state
// (code, token, revision, bytes of the last delivered update) no other
// thread sees. A hint stays at the front of the queue until an answer to a
// request carrying it has been decoded, so a lost exchange re-sends the same
// hintId and the service drops the duplicate. After a transport or decoding
// failure the worker pauses 1.5 s; a create, join or leave the failure
// swallowed is put back so it is tried again. Stop sets a deadline that the
// request out, a Leave before a new room and the final Leave share, so
// closing the panel during an outage waits for one request's time-out at
// most, not for each of them in turn.
#include "room/room_client.hpp"

#include <optional>
#include <system_error>

#include "diag/app_log.hpp"
#include "room/service_url.hpp"

namespace qelt {

// What the worker alone knows about the room it is in.
struct RoomClient::WorkerState {
  std::string roomCode;
  std::string token;
  uint64_t revision = 0;
  std::optional<std::string> delivered;  // the last update the service accepted
  bool unreachable = false;  // the last exchange failed at the transport
  std::string failureLogged;  // the last failure's detail the log holds, until an answer comes
};

namespace {

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

}  // namespace

RoomClient::RoomClient() : RoomClient(kDefaultServiceUrl, makeRoomTransport()) {}

RoomClient::RoomClient(std::wstring url, RoomTransport post, RoomTimings waits)
    : serviceUrl(std::move(url)), transport(std::move(post)), timings(waits) {}

RoomClient::~RoomClient() { Stop(); }

void RoomClient::StartRoom(bool join, const std::string& code) {
  logInfo("room", join ? "join requested" : "create requested");
  std::lock_guard guard(lock);
  joinCode = code;
  pendingCommand = static_cast<int32_t>(join ? RoomOp::Join : RoomOp::Create);
  pendingHints.clear();
  connecting = true;
  statusText = roomtext::kConnecting;
  ++changeCounter;
  if (!worker.joinable()) {
    try {
      worker = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      connecting = false;
      statusText = roomtext::kNoWorker;
    }
  }
  wake.notify_all();
}

void RoomClient::LeaveRoom() {
  logInfo("room", "leave requested");
  std::lock_guard guard(lock);
  if (!worker.joinable()) return;
  pendingCommand = static_cast<int32_t>(RoomOp::Leave);
  wake.notify_all();
}

void RoomClient::SendHint(PickHintKind kind, const std::string& target, int32_t value, uint64_t hash) {
  std::lock_guard guard(lock);
  if (!connected) return;
  if (pendingHints.size() < kMaxPendingHints) {
    PickHint hint;
    hint.hintId = ++hintSequence;
    hint.kind = static_cast<uint32_t>(kind);
    hint.target = target;
    hint.value = value;
    hint.hash = hash;
    pendingHints.push_back(std::move(hint));
  }
  wake.notify_all();
}

void RoomClient::PublishUpdate(const MemberUpdate& update) {
  std::lock_guard guard(lock);
  pendingUpdate = update;
}

bool RoomClient::CopyView(RoomView& view) {
  std::lock_guard guard(lock);
  if (view.changeCounter == changeCounter) return false;
  view.roomCode = roomCode;
  view.memberId = memberId;
  view.statusText = statusText;
  view.members = members;
  view.connected = connected;
  view.connecting = connecting;
  view.changeCounter = changeCounter;
  return true;
}

void RoomClient::Stop() {
  {
    std::lock_guard guard(lock);
    if (!stopRequested) closeDeadline.set(std::chrono::steady_clock::now() + timings.closeBudget);
    stopRequested = true;
  }
  wake.notify_all();
  if (worker.joinable()) worker.join();
}

void RoomClient::setServiceUrl(std::wstring url) {
  std::lock_guard guard(lock);
  serviceUrl = std::move(url);
}

// A request whose answer does not matter: a Leave before a new room, and
// the last one on the way out.
void RoomClient::leaveQuietly(const WorkerState& w, const std::wstring& url) noexcept {
  try {
    transport(url, encodeRoomRequest(RoomOp::Leave, w.roomCode, w.token, w.revision, nullptr, emptyHint()),
              closeDeadline);
  } catch (...) {
  }
}

void RoomClient::run() {
  WorkerState w;

  std::unique_lock guard(lock);
  for (;;) {
    auto deadline = std::chrono::steady_clock::now() + (w.token.empty() ? timings.pollIdle : timings.pollInRoom);
    // Queued hints cannot go out without a token; counting them then would
    // spin the loop.
    wake.wait_until(guard, deadline, [&] {
      return stopRequested || pendingCommand != 0 || (!w.token.empty() && !pendingHints.empty());
    });
    if (stopRequested) break;
    // Nothing may leave the thread (an escaping bad_alloc ends the process):
    // any error of a cycle becomes the status text, as a transport failure does.
    try {
      cycle(w, guard);
    } catch (...) {
      if (!guard.owns_lock()) guard.lock();
      failCycle(std::current_exception(), guard);
    }
  }
  try {
    std::wstring url = serviceUrl;
    guard.unlock();
    // A service the last exchange could not reach would only hold the
    // closing panel until the deadline.
    if (!w.token.empty() && !w.unreachable && closeDeadline.left().count() > 0) leaveQuietly(w, url);
  } catch (...) {
  }
}

void RoomClient::failCycle(std::exception_ptr error, std::unique_lock<std::mutex>& guard) noexcept {
  connected = false;
  connecting = false;
  try {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      statusText = e.what();
    } catch (...) {
      statusText = roomtext::kUnknownFailure;
    }
  } catch (...) {
    statusText.clear();  // no memory even for the text: at least no stale one
  }
  ++changeCounter;
  try {
    wake.wait_for(guard, timings.failurePause, [this] { return stopRequested; });
  } catch (...) {
  }
}

// One cycle, entered and left with the lock held.
void RoomClient::cycle(WorkerState& w, std::unique_lock<std::mutex>& guard) {
  {
    int32_t command = pendingCommand;
    pendingCommand = 0;
    MemberUpdate update = pendingUpdate;
    std::string code = joinCode;
    PickHint hint = pendingHints.empty() ? emptyHint() : pendingHints.front();
    std::wstring url = serviceUrl;
    guard.unlock();

    bool fresh = false;
    bool hadToken = !w.token.empty();
    uint32_t op = static_cast<uint32_t>(RoomOp::Sync);
    if (command == 0) {
      if (w.token.empty()) {
        guard.lock();
        return;
      }
    } else if (command == static_cast<int32_t>(RoomOp::Create) || command == static_cast<int32_t>(RoomOp::Join)) {
      if (!w.token.empty()) {
        leaveQuietly(w, url);
        w.token.clear();
        // Closing while that Leave was out: no create or join after it.
        guard.lock();
        if (stopRequested) return;
        guard.unlock();
      }
      w.roomCode = command == static_cast<int32_t>(RoomOp::Join) ? code : std::string();
      w.token.clear();
      w.revision = 0;
      w.delivered.reset();
      hint = emptyHint();
      fresh = true;
      op = static_cast<uint32_t>(command);
    } else {
      op = static_cast<uint32_t>(command);
    }

    std::optional<RoomResponse> answer;
    std::string updateBytes;
    bool included = false;
    std::string failure;
    std::string detail;
    try {
      updateBytes = encodeMemberUpdate(update);
      included = fresh || !w.delivered || *w.delivered != updateBytes;
      std::string request = encodeRoomRequest(static_cast<RoomOp>(op), w.roomCode, w.token, w.revision,
                                              included ? &update : nullptr, hint);
      w.unreachable = true;
      std::string bytes = transport(url, request, closeDeadline);
      w.unreachable = false;
      answer = decodeRoomResponse(bytes);
    } catch (const RoomError& e) {
      failure = e.what();
      detail = e.detail;
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = roomtext::kUnknownFailure;
    }

    guard.lock();
    if (!answer) {
      connected = false;
      connecting = false;
      statusText = failure;
      // The panel's text cannot say which step failed; the log says it once
      // for each different failure in a row.
      if (!detail.empty() && detail != w.failureLogged) {
        logWarn("room", failure + " (" + detail + ")");
        w.failureLogged = std::move(detail);
      }
      ++changeCounter;
      // A Leave without a token has nothing to leave; retrying it is pointless.
      bool retry = fresh || (op == static_cast<uint32_t>(RoomOp::Leave) && command != 0 && hadToken);
      if (retry && pendingCommand == 0) pendingCommand = command;
      wake.wait_for(guard, timings.failurePause, [this] { return stopRequested; });
      return;
    }

    RoomResponse& r = *answer;
    w.failureLogged.clear();
    if (hint.hintId != 0 && !pendingHints.empty() && pendingHints.front().hintId == hint.hintId)
      pendingHints.pop_front();
    connecting = false;
    if (r.status != 0) {
      statusText = r.message;
      connected = false;
      if (fresh || contains(r.message, "过期") || contains(r.message, "不存在")) {
        w.roomCode.clear();
        w.token.clear();
        roomCode.clear();
        memberId.clear();
        members.clear();
        pendingHints.clear();
      }
    } else {
      w.roomCode = r.roomCode;
      w.token = r.token;
      w.revision = r.revision;
      if (included) w.delivered = std::move(updateBytes);
      roomCode = r.roomCode;
      memberId = r.memberId;
      connected = !roomCode.empty();
      if (r.hasMembers) members = std::move(r.members);
      if (op == static_cast<uint32_t>(RoomOp::Leave)) {
        members.clear();
        pendingHints.clear();
      }
      statusText = fresh ? std::string(roomtext::kConnected) : r.message;
    }
    ++changeCounter;
  }
}

}  // namespace qelt
