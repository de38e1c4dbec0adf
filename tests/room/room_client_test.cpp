// The room worker: its cycle against a scripted in-memory service (every
// branch, no network) and against real room services on loopback through a
// forwarder that can fail, come back and switch services.
#include "room/room_client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <new>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>

#include "diag/app_log.hpp"
#include "support/fake_servers.hpp"
#include "support/room_env.hpp"
#include "support/temp_dir.hpp"

// Allocation failure on demand: the nth allocation after arming, on the arming
// thread only, throws std::bad_alloc. (GCC takes the replacement's free for
// a mismatch with the malloc it cannot see.)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
namespace {
// Zero means disarmed. The countdown stops at zero by itself, so one arming gives exactly one
// failure: armed with 3, two allocations succeed, the third throws, and the value is back at 0,
// ready to be armed again.
thread_local int allocationsUntilFailure = 0;
std::atomic<int> injectedFailures{0};  // how many allocations have failed on demand
}  // namespace
// Replaces the global allocator for the whole test binary, so allocations made by the standard
// containers count as well. The test for zero comes first, so an unarmed thread never decrements
// and behaves like a plain malloc.
void* operator new(std::size_t size) {
  if (allocationsUntilFailure > 0 && --allocationsUntilFailure == 0) {
    // Counted before the throw, and atomic because the failure happens on a worker while the test
    // thread reads the total.
    ++injectedFailures;
    throw std::bad_alloc();
  }
  // A zero-byte request still needs a non-null pointer, but malloc(0) may return null, which would
  // look like exhaustion here. Hence at least one byte.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// Both forms must be replaced together with operator new: memory from malloc has to go back
// through free, whichever form the compiler picks for a delete.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace qelt {
namespace {

using namespace std::chrono_literals;

// Short waits so the tests do not sit through the product's intervals.
constexpr RoomTimings kQuick{80ms, 80ms, 250ms};

// Fills one cell with a repeatable pattern that depends on the seed. The sum wraps at a byte: seed
// 1 gives 1, 14, 27 and so on, and at index 20 the value 261 is stored as 5. Neighbouring seeds
// therefore give different pixels.
std::string pixels(uint8_t seed) {
  std::string p(kCellPixelBytes, '\0');
  for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<char>(seed + i * 13);
  return p;
}

// Builds the same update for the same arguments, which lets a test compare what arrived with a
// second call instead of keeping the original. The slot stays within 1 to 5: user 7 gets 7 % 5 + 1
// = 3. With no cells, the flags and the focus cell keep their defaults.
MemberUpdate makeUpdate(uint64_t userId, int cells, uint8_t seed = 1) {
  MemberUpdate u;
  u.userId = userId;
  u.slotId = static_cast<int32_t>(userId % 5 + 1);
  u.teamId = 0;
  u.gameKey = "S|20240101120000";
  u.roster = "1,2,";
  u.playerName = "玩家" + std::to_string(userId);
  if (cells > 0) {
    u.flags = kFlagCandidates;
    u.focusCell = -1;
  }
  // Each cell has its own seed, so cells that were swapped or mixed up on the way would not
  // compare equal.
  for (int i = 0; i < cells; ++i) u.cells.push_back({static_cast<uint32_t>(i), pixels(static_cast<uint8_t>(seed + i))});
  // Taken last, once the fields above are set; a field changed after this would leave the hash
  // describing older content.
  u.contentHash = contentHash(u);
  return u;
}

// Sits between a client and its service: records every request and can
// fail one before it leaves or after its answer came back.
struct Tap {
  // Guards the request list and the two hooks, which the worker and the test thread both touch.
  // The inner transport is not covered: it has to be set before the client starts sending.
  std::mutex mutex;
  // Signalled whenever a request has been recorded, for tests that wait on the list itself instead
  // of polling a view.
  std::condition_variable changed;
  std::vector<RoomRequest> sent;
  std::function<void(const RoomRequest&)> before;  // may throw: the request never leaves
  std::function<void(const RoomRequest&)> after;   // may throw: the answer is lost
  RoomTransport inner;

  RoomTransport transport() {
    // The returned function keeps a pointer to this tap, so the tap must stay in place and outlive
    // the client that holds it.
    return [this](const std::wstring& url, std::string_view body, const RequestDeadline& deadline) {
      // Decodes the bytes that were really handed to the transport, so tests check what goes over
      // the wire and not the client's own idea of it.
      RoomRequest r = decodeRoomRequest(body);
      std::function<void(const RoomRequest&)> pre, post;
      {
        std::lock_guard lock(mutex);
        // Recorded before the hooks and the service run. A request that then fails is still
        // counted, which is how tests see retries during an outage; it also means a count can rise
        // while that request is still under way.
        sent.push_back(r);
        // The hooks are copied under the lock but called outside it. A hook may therefore block
        // for as long as a test likes while count() and setBefore() keep working on the test
        // thread.
        pre = before;
        post = after;
        changed.notify_all();
      }
      if (pre) pre(r);
      // If the service throws, the second hook is skipped; it runs only for answers that really
      // came back.
      std::string answer = inner(url, body, deadline);
      if (post) post(r);
      return answer;
    };
  }
  // Returns a copy, so a test can walk the list while the worker goes on adding to the original.
  std::vector<RoomRequest> requests() {
    std::lock_guard lock(mutex);
    return sent;
  }
  size_t count() {
    std::lock_guard lock(mutex);
    return sent.size();
  }
  // Takes effect from the next request on. One that has already copied its hook finishes with the
  // old one, even if that hook is still blocking.
  void setBefore(std::function<void(const RoomRequest&)> f) {
    std::lock_guard lock(mutex);
    before = std::move(f);
  }
  void setAfter(std::function<void(const RoomRequest&)> f) {
    std::lock_guard lock(mutex);
    after = std::move(f);
  }
};

// A client as a test drives it: its tap, its worker and the UI's view.
struct Member {
  // Declared ahead of the client because members are destroyed in reverse order: the client goes
  // first, while the tap its transport points to still exists.
  Tap tap;
  std::unique_ptr<RoomClient> client;
  // The test thread's own snapshot, replaced by CopyView. Pointers from own() and entry() lead
  // into it, so fetch them again after each refresh.
  RoomView view;

  Member(const std::wstring& url, RoomTransport inner) {
    // Must be in place before the client is built around the tap, which calls it without a lock.
    tap.inner = std::move(inner);
    client = std::make_unique<RoomClient>(url, tap.transport(), kQuick);
  }
  // Polls the view until `ok` holds; false after a minute (Wine under load
  // is slow, and a passing test never waits that long).
  bool waitFor(const std::function<bool(const RoomView&)>& ok) {
    // Each round refreshes the view first and then asks the predicate, so after success the view
    // is exactly the snapshot that satisfied it and later checks read a consistent state. After a
    // time-out it holds the last state seen, for the failure message. Predicates may also look at
    // other things, such as the tap's count.
    for (auto end = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < end;) {
      client->CopyView(view);
      if (ok(view)) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  // Null until the view lists a member with the client's own id, so predicates test the pointer
  // before using it.
  const RoomMember* own() const { return entry(view.memberId); }
  const RoomMember* entry(const std::string& id) const {
    for (const RoomMember& m : view.members)
      if (m.memberId == id) return &m;
    return nullptr;
  }
};

std::string describe(const RoomView& v) {
  return "code=" + v.roomCode + " me=" + v.memberId + " status=" + v.statusText + " members=" +
         std::to_string(v.members.size()) + " connected=" + std::to_string(v.connected) +
         " connecting=" + std::to_string(v.connecting);
}

// ---------------------------------------------------------------------------
// Against a scripted service.

// Answers every request through `script`; counts what it answered.
struct ScriptedService {
  // Held while the script runs. Scripts can thus change variables they capture without a lock of
  // their own, as long as the test thread leaves those alone.
  std::mutex mutex;
  std::function<RoomResponse(const RoomRequest&)> script;
  RoomTransport transport() {
    return [this](const std::wstring&, std::string_view body, const RequestDeadline&) {
      RoomRequest r = decodeRoomRequest(body);
      std::lock_guard lock(mutex);
      // An exception thrown by the script passes straight through to the client, so to the worker
      // it is a failed transport and not a refusal by the service.
      return encodeRoomResponse(script(r));
    };
  }
};

// An answer with its status left at the default, which the client takes as success. The member id
// follows the room code: without a room there is no member either.
RoomResponse okAnswer(const std::string& code, const std::string& token, uint64_t revision = 1) {
  RoomResponse a;
  a.roomCode = code;
  a.token = token;
  a.memberId = code.empty() ? "" : "me";
  a.revision = revision;
  return a;
}

// A refusal is an answer that did arrive. The client must treat it differently from a thrown
// error, after which it does not know whether the request was handled.
RoomResponse refusal(const char* message) {
  RoomResponse a;
  a.status = 9;
  a.message = message;
  return a;
}

// A plain in-memory room: create and join succeed, syncs echo, leave empties.
RoomResponse simpleRoom(const RoomRequest& r) {
  switch (static_cast<RoomOp>(r.op)) {
    case RoomOp::Create:
    case RoomOp::Join: return okAnswer("ROOM0001", "tok");
    // Returns the caller's revision plus one. After a create answered with revision 1, the first
    // Sync carries 1, the next 2, then 3, so a test can tell whether the client hands back the
    // latest revision it was given.
    case RoomOp::Sync: return okAnswer(r.roomCode, r.token, r.revision + 1);
    default: return okAnswer("", "");
  }
}

TEST(RoomClient, LeaveOrHintBeforeAnyRoomDoesNothing) {
  ScriptedService service{{}, simpleRoom};
  Member a(L"scripted", service.transport());
  a.client->LeaveRoom();
  a.client->SendHint(PickHintKind::PairRequest, "x", -1, 0);
  // Longer than three 80 ms polls and the 250 ms failure pause, so a worker started by mistake
  // would have sent something by now.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(a.tap.count(), 0u);
  // CopyView reports that there is nothing to show, as no room was ever asked for.
  EXPECT_FALSE(a.client->CopyView(a.view));
  EXPECT_TRUE(a.client->pendingHints.empty());
  // Neither call may start the thread; only asking for a room does.
  EXPECT_FALSE(a.client->worker.joinable());
}

TEST(RoomClient, CreateShowsConnectingThenConnectedAndSendsTheUpdateOnlyWhenItChanges) {
  ScriptedService service{{}, simpleRoom};
  Member a(L"scripted", service.transport());
  // The first exchange waits until the connecting state has been seen.
  std::promise<void> seen;
  // Shared, because std::function needs a copyable callable and a plain future cannot be copied.
  // Once the value is set, later waits return at once, so the hook can stay installed for the
  // requests that follow.
  std::shared_future<void> seenFuture = seen.get_future().share();
  a.tap.setBefore([seenFuture](const RoomRequest&) { seenFuture.wait(); });
  // Published before the room is asked for, so that the Create itself already carries it.
  a.client->PublishUpdate(makeUpdate(7, 2));
  a.client->StartRoom(false, "");
  // The worker cannot get past its first exchange yet, so this state cannot slip by unseen.
  ASSERT_TRUE(a.client->CopyView(a.view));
  EXPECT_TRUE(a.view.connecting);
  EXPECT_EQ(a.view.statusText, roomtext::kConnecting);
  seen.set_value();
  ASSERT_TRUE(a.waitFor([](const RoomView& v) { return v.connected; })) << describe(a.view);
  EXPECT_EQ(a.view.statusText, roomtext::kConnected);
  EXPECT_FALSE(a.view.connecting);
  EXPECT_EQ(a.view.roomCode, "ROOM0001");
  // The Create and at least two Syncs: enough to show that an unchanged update is not sent again.
  ASSERT_TRUE(a.waitFor([&](const RoomView&) { return a.tap.count() >= 3; }));
  a.client->PublishUpdate(makeUpdate(7, 3));
  size_t before = a.tap.count();
  // Three more requests leave room for the one that carries the change and for later ones that
  // must not repeat it.
  ASSERT_TRUE(a.waitFor([&](const RoomView&) { return a.tap.count() >= before + 3; }));
  a.client->Stop();

  std::vector<RoomRequest> sent = a.tap.requests();
  ASSERT_GE(sent.size(), 6u);
  EXPECT_EQ(sent[0].op, uint32_t(RoomOp::Create));
  EXPECT_TRUE(sent[0].hasUpdate);
  EXPECT_EQ(sent[0].update, makeUpdate(7, 2));
  EXPECT_EQ(sent[0].roomCode, "");
  EXPECT_EQ(sent[1].op, uint32_t(RoomOp::Sync));
  EXPECT_EQ(sent[1].token, "tok");
  int withUpdate = 0;
  // Starts at the second request because each Sync is compared with the one before it.
  for (size_t i = 1; i < sent.size(); ++i) {
    if (sent[i].op != uint32_t(RoomOp::Sync)) continue;
    if (sent[i].hasUpdate) {
      ++withUpdate;
      EXPECT_EQ(sent[i].update, makeUpdate(7, 3));
    }
    // The first Sync returns the revision 1 from the Create's answer; each later one is a step
    // higher, as the scripted room adds one per Sync.
    EXPECT_EQ(sent[i].revision, sent[i - 1].op == uint32_t(RoomOp::Create) ? 1u : sent[i - 1].revision + 1);
  }
  EXPECT_EQ(withUpdate, 1) << "a changed update goes out once, then only its absence";
  EXPECT_EQ(sent.back().op, uint32_t(RoomOp::Leave)) << "Stop leaves the room";
  EXPECT_FALSE(sent.back().hasUpdate);
  EXPECT_EQ(sent.back().token, "tok");
}

TEST(RoomClient, FailuresAtTheTransportAndInDecodingShowTheirTextAndRetry) {
  // One row for each kind of failure the worker must survive: its own error type, a body that
  // cannot be decoded, a standard exception, and a thrown value that is no exception class at all.
  struct Case {
    const char* name;
    std::function<std::string()> fail;  // throws or returns a body that does not decode
    std::string text;
  } cases[] = {
      {"transport text", [] () -> std::string { throw RoomError(roomtext::kInterrupted); }, roomtext::kInterrupted},
      {"undecodable answer", [] { return std::string("HTTP"); }, roomtext::kVersion},
      {"standard error", [] () -> std::string { throw std::length_error("too long"); }, "too long"},
      {"anything else", [] () -> std::string { throw 42; }, roomtext::kUnknownFailure},
  };
  for (const Case& c : cases) {
    std::mutex m;
    bool failing = true;
    ScriptedService service{{}, simpleRoom};
    RoomTransport inner = service.transport();
    // Captures by reference, so the mutex, the flag and the service are declared before the member
    // and outlive it.
    Member a(L"scripted", [&](const std::wstring& url, std::string_view body, const RequestDeadline& deadline) {
      {
        std::lock_guard lock(m);
        // Either throws, which releases the lock on the way out, or returns a body that reaches
        // the client as if the service had sent it.
        if (failing) return c.fail();
      }
      return inner(url, body, deadline);
    });
    a.client->StartRoom(false, "");
    ASSERT_TRUE(a.waitFor([&](const RoomView& v) { return v.statusText == c.text; })) << c.name << describe(a.view);
    EXPECT_FALSE(a.view.connected) << c.name;
    EXPECT_FALSE(a.view.connecting) << c.name;
    // The second request is recorded while the failure is still switched on, so it can only be a
    // retry of the first.
    ASSERT_TRUE(a.waitFor([&](const RoomView&) { return a.tap.count() >= 2; })) << c.name;
    {
      std::lock_guard lock(m);
      failing = false;
    }
    ASSERT_TRUE(a.waitFor([](const RoomView& v) { return v.connected; })) << c.name << describe(a.view);
    a.client->Stop();
    // Nothing was answered, so no room or token is held and the retry has to be a full Create
    // again, not a Sync.
    EXPECT_EQ(a.tap.requests()[1].op, uint32_t(RoomOp::Create)) << c.name << ": a failed create is repeated";
  }
}

TEST(RoomClient, RunningOutOfMemoryAnywhereInACycleNeverEndsTheWorker) {
  // An answer arms a failure n allocations later on the worker, so it lands
  // in decoding, in applying the answer or in the next cycles' copies; the
  // count runs on across answers until the failure has happened.
  for (int n = 1; n <= 60; ++n) {
    ScriptedService service{{}, simpleRoom};
    RoomTransport inner = service.transport();
    std::atomic<bool> failing{true};
    std::atomic<int> calls{0};
    // Copying a string this long needs the heap, which makes the copy of the URL one of the places
    // where the failure can land.
    RoomClient client(L"a service URL longer than any short-string buffer",
                      [&](const std::wstring& url, std::string_view body, const RequestDeadline& deadline) {
                        std::string answer = inner(url, body, deadline);
                        ++calls;
                        // Runs on the worker, so the thread-local count is armed there and the
                        // test thread is unaffected. A count still running is left alone: with n
                        // at 60 and fewer allocations per cycle, re-arming at each answer would
                        // start over and might never reach zero.
                        if (failing && allocationsUntilFailure == 0) allocationsUntilFailure = n;
                        return answer;
                      },
                      RoomTimings{5ms, 5ms, 5ms});
    client.PublishUpdate(makeUpdate(7, 2));
    // The total is never reset between rounds, so only the difference from here on belongs to this
    // n.
    const int injectedBefore = injectedFailures;
    client.StartRoom(false, "");
    const auto until = std::chrono::steady_clock::now() + 10s;
    // Goes on until six answers were given and a failure has happened; the deadline ends the wait
    // if either does not come about.
    while ((calls < 6 || injectedFailures == injectedBefore) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(2ms);
    failing = false;
    EXPECT_GT(injectedFailures - injectedBefore, 0) << n << ": no allocation failed on the worker";
    RoomView view;
    // A count armed earlier may still run out after the switch was turned off, so the connection
    // is waited for rather than checked once. This loop shares the 10 s deadline with the one
    // above.
    while (!(client.CopyView(view), view.connected) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(2ms);
    EXPECT_TRUE(view.connected) << n << describe(view);
    client.Stop();
  }
}

// The panel shows one text for a broken connection; the log learns which step
// failed, once for each different failure in a row and again once an answer
// came between.
TEST(RoomClient, TheLogNamesEachDifferentFailureOnce) {
  test::TempDir dir;
  ASSERT_TRUE(startAppLog(dir.wide()));
  ScriptedService service{{}, simpleRoom};
  std::mutex m;
  std::string failing;
  RoomTransport inner = service.transport();
  Member a(L"scripted", [&](const std::wstring& url, std::string_view body, const RequestDeadline& deadline) {
    std::string detail;
    {
      std::lock_guard lock(m);
      // Copied out so that the lock is not held during the exchange or the throw.
      detail = failing;
    }
    // The first text is for the panel and the second names the failed step for the log. While no
    // detail is set, requests go through to the service.
    if (!detail.empty()) throw RoomError(roomtext::kInterrupted, detail);
    return inner(url, body, deadline);
  });
  // Switches the failure and waits for that many further requests. A request counts when it is
  // sent, and they go out one after another, so waiting for three means at least two have
  // finished. That gives the repeat which must not be logged a second time.
  const auto failWith = [&](std::string detail, size_t requests) {
    {
      std::lock_guard lock(m);
      failing = std::move(detail);
    }
    const size_t until = a.tap.count() + requests;
    return a.waitFor([&](const RoomView&) { return a.tap.count() >= until; });
  };
  a.client->StartRoom(false, "");
  ASSERT_TRUE(a.waitFor([](const RoomView& v) { return v.connected; })) << describe(a.view);
  ASSERT_TRUE(failWith("WinHttpSendRequest failed, error 12002", 3));
  ASSERT_TRUE(failWith("WinHttpReceiveResponse failed, error 12030", 3));
  // Waits for no request and only turns the failure off; the next line waits for the answer.
  ASSERT_TRUE(failWith("", 0));
  ASSERT_TRUE(a.waitFor([](const RoomView& v) { return v.connected; })) << describe(a.view);
  // The same text as the last failure, but an answer came in between, so it has to be logged
  // again. That makes three lines in all.
  ASSERT_TRUE(failWith("WinHttpReceiveResponse failed, error 12030", 2));
  a.client->Stop();
  // The log is closed before it is read, so that what was written is complete in the file.
  stopAppLog();

  std::ifstream in(dir.path() / "qelt-swap.log");
  std::vector<std::string> failures;
  for (std::string line; std::getline(in, line);) {
    const size_t at = line.find("[room] ");
    // Cuts only the end of the line, so the position found above stays valid.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Keeps the part from the tag on and drops what stands before it, which may differ between
    // runs. Other room messages are filtered out by the words the failures share.
    if (at != std::string::npos && line.find("failed, error") != std::string::npos) failures.push_back(line.substr(at));
  }
  const std::string said = std::string("[room] ") + roomtext::kInterrupted;
  EXPECT_EQ(failures, (std::vector<std::string>{said + " (WinHttpSendRequest failed, error 12002)",
                                                said + " (WinHttpReceiveResponse failed, error 12030)",
                                                said + " (WinHttpReceiveResponse failed, error 12030)"}));
}

TEST(RoomClient, ClosingDuringAnOutageSendsNoFinalLeave) {
  ScriptedService service{{}, simpleRoom};
  std::atomic<bool> silent{false};
  RoomTransport inner = service.transport();
  Member a(L"scripted",
           [&](const std::wstring& url, std::string_view body, const RequestDeadline& deadline) -> std::string {
    if (silent) {
      std::this_thread::sleep_for(100ms);  // a service that never answers, shortened
      throw RoomError(roomtext::kInterrupted);
    }
    return inner(url, body, deadline);
  });
  a.client->StartRoom(false, "");
  ASSERT_TRUE(a.waitFor([](const RoomView& v) { return v.connected; })) << describe(a.view);
  silent = true;
  // Makes sure the latest outcome the client knows is a failure. Stopping earlier would still look
  // like a working connection, and a final Leave would then be right.
  ASSERT_TRUE(a.waitFor([](const RoomView& v) { return v.statusText == roomtext::kInterrupted; }));
  const size_t before = a.tap.count();
  a.client->Stop();
  const auto sent = a.tap.requests();
  // Looks only at requests sent from the Stop on; the retries before it are not in question.
  for (size_t i = before; i < sent.size(); ++i) EXPECT_NE(sent[i].op, uint32_t(RoomOp::Leave)) << i;
}

TEST(RoomClient, ClosingAfterAnAnswerStillLeaves) {
  ScriptedService service{{}, simpleRoom};
  Member a(L"scripted", service.transport());
  a.client->StartRoom(false, "");
  ASSERT_TRUE(a.waitFor([](const RoomView& v) { return v.connected; })) << describe(a.view);
  a.client->Stop();
  // The counterpart of the outage: the last exchange was answered, so the other members should
  // learn at once that this one has gone.
  EXPECT_EQ(a.tap.requests().back().op, uint32_t(RoomOp::Leave));
}

// The platform's own transport against a loopback service that answers, then
// answers one request late or not at all and then stays silent: closing waits
// for one request's time-out at most, never for the request out and then the
// final Leave's full time-outs in turn.
TEST(RoomClient, ClosingAgainstASilentServerWaitsForOneRequestAtMost) {
  // The close budget is not given here and keeps its default, which the product uses too.
  const RoomTimings timings{60s, 60s, 250ms};  // no polling: only the hint sends a Sync
  const auto budget = timings.closeBudget;
  // The limits below are reckoned from this equality. With 5 s for both, an answer after 4 s falls
  // within the budget, while a full second time-out would bring the close to about 9 s and past
  // the 7 s allowed.
  ASSERT_EQ(budget, std::chrono::milliseconds(kReceiveTimeoutMs));
  struct Case {
    const char* name;
    std::chrono::milliseconds late;  // the Sync out at Stop is answered this late; 0: never
    bool leaves;                     // the final Leave is tried
  } cases[] = {
      {"a late answer, then silence", 4000ms, true},
      {"silence", 0ms, false},
  };
  for (const Case& c : cases) {
    // Set on the server's side and read by the test thread, hence atomic.
    std::atomic<bool> quiet{false}, syncArrived{false};
    test::FakeHttpServer server([&](const test::ReceivedRequest& q) {
      RoomRequest r = decodeRoomRequest(q.body);
      if (quiet) return test::FakeReply::of(test::FakeReply::Stall);
      // Only the Sync with the hint starts the silence, so the Create is answered normally and the
      // client gets connected first.
      if (r.op == uint32_t(RoomOp::Sync) && r.hint.hintId != 0) {
        syncArrived = true;
        // Set before the delay, so the Leave that may follow the late answer finds a service that
        // no longer replies.
        quiet = true;
        if (c.late == 0ms) return test::FakeReply::of(test::FakeReply::Stall);
        std::this_thread::sleep_for(c.late);
      }
      return test::FakeReply::answer(200, encodeRoomResponse(simpleRoom(r)));
    });
    RoomClient client(server.url(), makeRoomTransport(), timings);
    client.StartRoom(false, "");
    RoomView view;
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (!(client.CopyView(view), view.connected) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(view.connected) << c.name << describe(view);
    client.SendHint(PickHintKind::PairRequest, "other", -1, 0);
    while (!syncArrived && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(syncArrived) << c.name;

    // Measured from the moment the service is known to hold the Sync, so Stop meets a request that
    // is really under way.
    const auto start = std::chrono::steady_clock::now();
    client.Stop();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Generous for a loaded machine, and still short of the answer's delay
    // plus a second request's receive time-out.
    EXPECT_LT(elapsed, budget + 2s) << c.name;
    // The last request the service saw tells the cases apart: the Leave after a late answer, or
    // still the hinted Sync when nothing came back.
    const auto seen = server.requests();
    const bool leaveTried = decodeRoomRequest(seen.back().body).op == uint32_t(RoomOp::Leave);
    EXPECT_EQ(leaveTried, c.leaves) << c.name;
  }
}

// Pins the product's own intervals, since the other tests mostly run with shorter ones and would
// not notice a change.
TEST(RoomClient, DefaultTimings) {
  const RoomTimings t;
  EXPECT_EQ(t.pollInRoom, 750ms);
  EXPECT_EQ(t.pollIdle, 1000ms);
  EXPECT_EQ(t.failurePause, 1500ms);
  EXPECT_EQ(t.closeBudget, 5000ms);
}

TEST(RoomClient, AQueuedHintWakesTheWorkerAtOnce) {
  ScriptedService service{{}, simpleRoom};
  Tap tap;
  tap.inner = service.transport();
  // Built directly instead of as a Member, which would bring the short polls; with those, an
  // ordinary Sync could carry the hint and prove nothing.
  RoomClient client(L"scripted", tap.transport(), RoomTimings{60s, 60s, 250ms});
  client.StartRoom(false, "");
  RoomView view;
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (!(client.CopyView(view), view.connected) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(view.connected);
  const auto sent = std::chrono::steady_clock::now();
  client.SendHint(PickHintKind::PairRequest, "other", -1, 0);
  // The list is read by the predicate below, so the tap's own mutex is the one to wait on.
  std::unique_lock lock(tap.mutex);
  // Far below the 60 s poll: only the wake-up can have sent it.
  EXPECT_TRUE(tap.changed.wait_for(lock, 20s, [&] { return tap.sent.size() >= 2 && tap.sent[1].hint.hintId != 0; }));
  EXPECT_LT(std::chrono::steady_clock::now() - sent, 20s);
  // Released before Stop: the worker needs this mutex to record its final Leave, and Stop would be
  // waiting for a worker that cannot go on.
  lock.unlock();
  client.Stop();
}

TEST(RoomClient, TheFailurePauseIsNotShortenedByOtherWakeUps) {
  ScriptedService service{{}, simpleRoom};
  std::atomic<bool> failing{false};
  Tap tap;
  RoomTransport inner = service.transport();
  // Guards the time below, which the worker writes and the test reads.
  std::mutex timeMutex;
  std::chrono::steady_clock::time_point failedAt;  // the first failure, taken before the pause begins
  tap.inner = [&](const std::wstring& url, std::string_view body, const RequestDeadline& deadline) -> std::string {
    if (failing) {
      std::lock_guard lock(timeMutex);
      // Later failures leave the value alone, so the measurement starts at the first one.
      if (failedAt == std::chrono::steady_clock::time_point{}) failedAt = std::chrono::steady_clock::now();
      throw RoomError(roomtext::kInterrupted);
    }
    return inner(url, body, deadline);
  };
  constexpr auto pause = 800ms;
  // Polls of 20 ms beside a pause of 800 ms: a wake-up that cut the pause short would be far below
  // the limit.
  RoomClient client(L"scripted", tap.transport(), RoomTimings{20ms, 20ms, pause});
  client.StartRoom(false, "");
  RoomView view;
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (!(client.CopyView(view), view.connected) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(view.connected);
  failing = true;
  while (!(client.CopyView(view), view.statusText == roomtext::kInterrupted) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(1ms);
  // Counted once the failure shows in the view, so the next request recorded is the one that ends
  // the pause.
  const size_t count = tap.count();
  // A hint, an update and a leave during the pause: none may cut it short.
  client.SendHint(PickHintKind::PairRequest, "other", -1, 0);
  client.PublishUpdate(makeUpdate(3, 1));
  client.LeaveRoom();
  std::unique_lock lock(tap.mutex);
  ASSERT_TRUE(tap.changed.wait_for(lock, 30s, [&] { return tap.sent.size() > count; }));
  const auto resent = std::chrono::steady_clock::now();
  lock.unlock();
  {
    // Not held across Stop: the worker takes it in the transport.
    std::lock_guard timeLock(timeMutex);
    // The start was taken before the pause began and the end after the new request was seen.
    // Delays on a slow machine can only lengthen the difference, never make a short pause pass as
    // too short.
    EXPECT_GE(resent - failedAt, pause);
  }
  client.Stop();
}

TEST(RoomClient, AJoinReplacesACreateThatKeepsFailing) {
  ScriptedService service{{}, [](const RoomRequest& r) {
                            // Thrown rather than answered, because a refusal would make the client
                            // give up on the room instead of trying again.
                            if (r.op == uint32_t(RoomOp::Create)) throw RoomError(roomtext::kUnavailable);
                            return simpleRoom(r);
                          }};
  Member a(L"scripted", service.transport());
  a.client->StartRoom(false, "");
  // The second request shows that the Create is really being repeated when the join arrives.
  ASSERT_TRUE(a.waitFor([&](const RoomView& v) { return v.statusText == roomtext::kUnavailable && a.tap.count() >= 2; }));
  a.client->StartRoom(true, "ROOM0001");
  ASSERT_TRUE(a.waitFor([](const RoomView& v) { return v.connected; })) << describe(a.view);
  a.client->Stop();
  std::vector<RoomRequest> sent = a.tap.requests();
  size_t firstJoin = 0;
  while (firstJoin < sent.size() && sent[firstJoin].op != uint32_t(RoomOp::Join)) ++firstJoin;
  ASSERT_LT(firstJoin, sent.size());
  EXPECT_EQ(sent[firstJoin].roomCode, "ROOM0001");
  // Once the join has gone out, the replaced Create must not come back, not even between later
  // Syncs.
  for (size_t i = firstJoin; i < sent.size(); ++i) EXPECT_NE(sent[i].op, uint32_t(RoomOp::Create));
}

TEST(RoomClient, FailureAnswersForgetTheRoomOnlyWhenTheyMustAndAlwaysConsumeTheHint) {
  // All three refusals carry the same status, so only the message can make the client forget the
  // room or keep it.
  struct Case {
    const char* message;
    bool forgets;
  } cases[] = {
      {"房间不存在", true},
      {"登录已过期，请重新加入房间", true},
      {"尝试次数过多，请稍后再试", false},
  };
  for (const Case& c : cases) {
    // Syncs are refused from the first one that carries a hint on.
    bool refusing = false;
    ScriptedService service{{}, [&](const RoomRequest& r) {
                              // Latches on the first hinted Sync. Until then the room works
                              // normally; afterwards Syncs without a hint are refused too, so a
                              // kept room stays visibly disconnected.
                              if (r.op == uint32_t(RoomOp::Sync) && (refusing || r.hint.hintId != 0)) {
                                refusing = true;
                                return refusal(c.message);
                              }
                              return simpleRoom(r);
                            }};
    Member a(L"scripted", service.transport());
    a.client->StartRoom(false, "");
    ASSERT_TRUE(a.waitFor([](const RoomView& v) { return v.connected; }));
    a.client->SendHint(PickHintKind::PairRequest, "other", -1, 0);
    ASSERT_TRUE(a.waitFor([&](const RoomView& v) { return v.statusText == c.message; })) << c.message;
    EXPECT_FALSE(a.view.connected);
    EXPECT_EQ(a.view.roomCode.empty(), c.forgets) << c.message;
    {
      // The queue belongs to the worker as well, so even a test that looks inside must take the
      // client's lock.
      std::lock_guard lock(a.client->lock);
      EXPECT_TRUE(a.client->pendingHints.empty()) << c.message << ": an answer, even a refusal, consumes the hint";
    }
    size_t count = a.tap.count();
    // Room for several 80 ms polls and more than the 250 ms failure pause, so a room that is still
    // held has to show itself.
    std::this_thread::sleep_for(400ms);
    if (c.forgets) {
      EXPECT_EQ(a.tap.count(), count) << c.message << ": a forgotten room is not polled";
    } else {
      EXPECT_GT(a.tap.count(), count) << c.message << ": the room is kept and polled";
    }
    std::vector<RoomRequest> sent = a.tap.requests();
    int hinted = 0;
    // The client numbers its hints from 1 and only one was offered, so this counts how often that
    // hint went out.
    for (const RoomRequest& r : sent) hinted += r.hint.hintId == 1;
    EXPECT_EQ(hinted, 1) << c.message;
  }
}

TEST(RoomClient, AFailedCreateOrJoinAnswerForgetsTheRoomAndIsNotRepeated) {
  ScriptedService service{{}, [](const RoomRequest& r) {
                            if (r.op == uint32_t(RoomOp::Join)) return refusal("房间已满（最多 5 人）");
                            return simpleRoom(r);
                          }};
  Member a(L"scripted", service.transport());
  a.client->StartRoom(false, "");
  ASSERT_TRUE(a.waitFor([](const RoomView& v) { return v.connected; }));
  // Asked for while still in the first room, which therefore has to be left before the Join goes
  // out.
  a.client->StartRoom(true, "FULLROOM");
  ASSERT_TRUE(a.waitFor([](const RoomView& v) { return v.statusText == "房间已满（最多 5 人）"; }));
  EXPECT_TRUE(a.view.roomCode.empty());
  EXPECT_FALSE(a.view.connected);
  // Long enough for a retry or a poll to show up, if the client still held on to the refused room.
  std::this_thread::sleep_for(400ms);
  a.client->Stop();
  std::vector<RoomRequest> sent = a.tap.requests();
  std::vector<uint32_t> ops;
  // The number of Syncs depends on timing, so they are left out and only the fixed order of the
  // rest is compared.
  for (const RoomRequest& r : sent)
    if (r.op != uint32_t(RoomOp::Sync)) ops.push_back(r.op);
  // Create, the Leave of the old room, the Join; nothing after it.
  EXPECT_EQ(ops, (std::vector<uint32_t>{uint32_t(RoomOp::Create), uint32_t(RoomOp::Leave), uint32_t(RoomOp::Join)}));
  // Stop adds no Leave here, since the refusal left no room to leave.
  EXPECT_EQ(sent.back().op, uint32_t(RoomOp::Join));
  // The Join starts afresh: neither the token nor the revision of the room left before it may leak
  // into the new one.
  EXPECT_EQ(sent.back().token, "");
  EXPECT_EQ(sent.back().revision, 0u);
}

TEST(RoomClient, AnAnswerWithoutRoomCodeLeavesItDisconnectedButPolling) {
  ScriptedService service{{}, [](const RoomRequest& r) {
                            // Takes the room code away but keeps the token. The code decides
                            // whether the client counts as connected, the token whether it goes on
                            // polling.
                            if (r.op == uint32_t(RoomOp::Sync)) return okAnswer("", "tok");
                            return simpleRoom(r);
                          }};
  Member a(L"scripted", service.transport());
  a.client->StartRoom(false, "");
  ASSERT_TRUE(a.waitFor([&](const RoomView& v) { return !v.connected && a.tap.count() >= 4; })) << describe(a.view);
  a.client->Stop();
  std::vector<RoomRequest> sent = a.tap.requests();
  // The Create is skipped because it goes out before any token was given.
  for (size_t i = 1; i < sent.size(); ++i) EXPECT_EQ(sent[i].token, "tok") << "request " << i;
  EXPECT_EQ(sent.back().op, uint32_t(RoomOp::Leave)) << "the token is still held, so Stop leaves";
}

TEST(RoomClient, AUserLeaveLostInTransportIsTriedAgain) {
  std::atomic<int> leavesToFail{1};
  ScriptedService service{{}, [&](const RoomRequest& r) {
                            // The count is touched only for a Leave: the first finds 1 and is
                            // lost, the second finds 0 and is answered.
                            if (r.op == uint32_t(RoomOp::Leave) && leavesToFail-- > 0)
                              throw RoomError(roomtext::kInterrupted);
                            return simpleRoom(r);
                          }};
  Member a(L"scripted", service.transport());
  a.client->StartRoom(false, "");
  ASSERT_TRUE(a.waitFor([](const RoomView& v) { return v.connected; }));
  a.client->LeaveRoom();
  ASSERT_TRUE(a.waitFor([](const RoomView& v) { return v.roomCode.empty() && v.statusText.empty(); }))
      << describe(a.view);
  size_t count = a.tap.count();
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(a.tap.count(), count) << "no Sync after a successful Leave";
  int leaves = 0;
  for (const RoomRequest& r : a.tap.requests()) leaves += r.op == uint32_t(RoomOp::Leave);
  // The lost Leave and its repeat, with none added after the one that was answered.
  EXPECT_EQ(leaves, 2);
}

// ---------------------------------------------------------------------------
// Against real room services.

class RoomClientWithService : public ::testing::Test {
 protected:
  void SetUp() override {
    QELT_NEEDS_ROOM_SERVERS();
    // Members connect to the forwarder and not to the service, so a test can cut the line or
    // redirect it while the address the client knows stays the same.
    forwarder = std::make_unique<test::TcpForwarder>(test::urlPort(test::roomEnv("QELT_ROOM_HTTP")));
  }
  // The user id doubles as the pixel seed, so an expected update is rebuilt with the id given
  // twice, as in makeUpdate(202, 3, 202).
  std::unique_ptr<Member> member(uint64_t userId, int cells) {
    auto m = std::make_unique<Member>(forwarder->url(), makeRoomTransport());
    m->client->PublishUpdate(makeUpdate(userId, cells, static_cast<uint8_t>(userId)));
    return m;
  }
  // A creates, B joins; both see both.
  void meet(Member& a, Member& b) {
    // These helpers return void because the ASSERT macros of gtest return from the function they
    // stand in. The code for B can be read only after A is connected, which fixes the order.
    a.client->StartRoom(false, "");
    ASSERT_TRUE(a.waitFor([](const RoomView& v) { return v.connected; })) << describe(a.view);
    ASSERT_EQ(a.view.roomCode.size(), 8u);
    b.client->StartRoom(true, a.view.roomCode);
    ASSERT_TRUE(b.waitFor([](const RoomView& v) { return v.connected && v.members.size() == 2; })) << describe(b.view);
    ASSERT_TRUE(a.waitFor([](const RoomView& v) { return v.members.size() == 2; })) << describe(a.view);
  }
  // Pairing needs a request from both sides. The member ids come from the views, so both must have
  // met before. Each side then waits until its own entry names the partner and the partner's entry
  // shows the paired link state.
  void pair(Member& a, Member& b) {
    a.client->SendHint(PickHintKind::PairRequest, b.view.memberId, -1, 0);
    b.client->SendHint(PickHintKind::PairRequest, a.view.memberId, -1, 0);
    auto paired = [](Member& m, const std::string& partner) {
      return m.waitFor([&](const RoomView& v) {
        // Both lookups read the view that was just refreshed, so the two entries belong to the
        // same snapshot.
        const RoomMember* self = m.own();
        const RoomMember* other = m.entry(partner);
        return v.connected && self && other && self->pairedWith == partner && other->linkState == 2;
      });
    };
    ASSERT_TRUE(paired(a, b.view.memberId)) << describe(a.view);
    ASSERT_TRUE(paired(b, a.view.memberId)) << describe(b.view);
  }
  // Belongs to the fixture, so it outlives the members, which are locals of the test bodies.
  std::unique_ptr<test::TcpForwarder> forwarder;
};

TEST_F(RoomClientWithService, MembersSeeEachOthersUpdatesAndCells) {
  auto a = member(101, 2), b = member(202, 3);
  meet(*a, *b);
  ASSERT_TRUE(a->waitFor([&](const RoomView&) {
    const RoomMember* other = a->entry(b->view.memberId);
    return other && other->update == makeUpdate(202, 3, 202);
  }));
  ASSERT_TRUE(b->waitFor([&](const RoomView&) {
    const RoomMember* other = b->entry(a->view.memberId);
    return other && other->update == makeUpdate(101, 2, 101);
  }));
  EXPECT_EQ(a->own()->update, makeUpdate(101, 2, 101));
  // One cell where there were two, with other pixels: the old second cell has to disappear at B,
  // not stay beside the new one.
  MemberUpdate changed = makeUpdate(101, 1, 55);
  a->client->PublishUpdate(changed);
  EXPECT_TRUE(b->waitFor([&](const RoomView&) {
    const RoomMember* other = b->entry(a->view.memberId);
    return other && other->update == changed && other->update.cells.size() == 1;
  }));
  EXPECT_EQ(a->view.roomCode, b->view.roomCode);
  EXPECT_NE(a->view.memberId, b->view.memberId);
}

TEST_F(RoomClientWithService, PairingAPickHintAndUnpairing) {
  auto a = member(11, 1), b = member(22, 4);
  meet(*a, *b);
  pair(*a, *b);
  // The pairing can show before the cells do, so the full set is waited for before its hash is
  // read.
  ASSERT_TRUE(a->waitFor([&](const RoomView&) {
    const RoomMember* other = a->entry(b->view.memberId);
    return other && other->update.cells.size() == 4;
  }));
  uint64_t hash = a->entry(b->view.memberId)->update.contentHash;
  // Cell 3 is the last of B's four, counted from 0. The hash is the one A sees for B, so the hint
  // also says which content the pick refers to.
  a->client->SendHint(PickHintKind::PickCell, b->view.memberId, 3, hash);
  ASSERT_TRUE(b->waitFor([&](const RoomView&) { return b->own() && b->own()->hintId != 0; })) << describe(b->view);
  const RoomMember* self = b->own();
  EXPECT_EQ(self->hintValue, 3);
  EXPECT_EQ(self->hintHash, hash);
  // Compared with a freshly built update too, which shows that the hash went from B to A and back
  // unchanged.
  EXPECT_EQ(self->hintHash, makeUpdate(22, 4, 22).contentHash);
  EXPECT_EQ(self->hintFrom, a->view.memberId);
  EXPECT_TRUE(self->active);

  // One side is enough to end a pairing, and both entries must lose their partner.
  b->client->SendHint(PickHintKind::Unpair, "", -1, 0);
  EXPECT_TRUE(a->waitFor([&](const RoomView&) { return a->own() && a->own()->pairedWith.empty(); }));
  EXPECT_TRUE(b->waitFor([&](const RoomView&) { return b->own() && b->own()->pairedWith.empty(); }));
}

TEST_F(RoomClientWithService, LeaveAndANewRoomWhileInOne) {
  auto a = member(1, 0), b = member(2, 0);
  meet(*a, *b);
  std::string oldRoom = a->view.roomCode;
  a->client->StartRoom(false, "");
  ASSERT_TRUE(a->waitFor([&](const RoomView& v) { return v.connected && v.roomCode != oldRoom; })) << describe(a->view);
  EXPECT_TRUE(b->waitFor([](const RoomView& v) { return v.members.size() == 1; })) << "the old room lost A at once";
  std::vector<RoomRequest> sent = a->tap.requests();
  size_t create = sent.size();
  while (create-- > 0 && sent[create].op != uint32_t(RoomOp::Create)) {
  }
  ASSERT_GT(create, 0u);
  // The old room is left right before the new one is created, and that Leave still carries the old
  // code; after the Create's answer the client would know only the new one.
  EXPECT_EQ(sent[create - 1].op, uint32_t(RoomOp::Leave));
  EXPECT_EQ(sent[create - 1].roomCode, oldRoom);

  b->client->LeaveRoom();
  ASSERT_TRUE(b->waitFor([](const RoomView& v) { return !v.connected && v.roomCode.empty() && v.members.empty(); }))
      << describe(b->view);
  size_t count = b->tap.count();
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(b->tap.count(), count) << "no Sync after a Leave";
}

TEST_F(RoomClientWithService, ARoomTheServiceForgotIsForgotten) {
  auto a = member(5, 1);
  a->client->StartRoom(false, "");
  ASSERT_TRUE(a->waitFor([](const RoomView& v) { return v.connected; }));
  // The same address now leads to a service that never heard of the room.
  forwarder->setUpstream(test::urlPort(test::roomEnv("QELT_ROOM_HTTP_SPARE")));
  forwarder->setDown(true);
  forwarder->setDown(false);
  ASSERT_TRUE(a->waitFor([](const RoomView& v) { return v.roomCode.empty(); })) << describe(a->view);
  // The text comes from the service's refusal and stays on show although the room itself is gone.
  EXPECT_NE(a->view.statusText.find("不存在"), std::string::npos) << a->view.statusText;
  EXPECT_TRUE(a->view.members.empty());
  EXPECT_TRUE(a->view.memberId.empty());
  size_t count = a->tap.count();
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(a->tap.count(), count);
}

TEST_F(RoomClientWithService, AServiceOutageIsRetriedAndTheRoomRecoveredWithTheSameToken) {
  auto a = member(8, 1), b = member(9, 0);
  meet(*a, *b);
  std::string code = a->view.roomCode, id = a->view.memberId;
  // The latest request is a Sync by now, since A has seen B join, so it carries the token of this
  // room.
  std::string token = a->tap.requests().back().token;
  ASSERT_FALSE(token.empty());
  forwarder->setDown(true);
  ASSERT_TRUE(a->waitFor([](const RoomView& v) { return !v.connected && v.statusText == roomtext::kInterrupted; }))
      << describe(a->view);
  EXPECT_EQ(a->view.roomCode, code) << "a failed exchange keeps the room";
  EXPECT_EQ(a->view.members.size(), 2u);
  size_t failedAt = a->tap.count();
  forwarder->setDown(false);
  // Waiting for more than one new request rules out a view from before the outage ended and gives
  // the recovered room a Sync to show its token.
  ASSERT_TRUE(a->waitFor([&](const RoomView& v) { return v.connected && a->tap.count() > failedAt + 1; }))
      << describe(a->view);
  EXPECT_EQ(a->view.roomCode, code);
  EXPECT_EQ(a->view.memberId, id);
  // One token throughout means the client picked up its old place and did not join again as
  // somebody new.
  for (const RoomRequest& r : a->tap.requests()) {
    if (r.op == uint32_t(RoomOp::Sync)) {
      EXPECT_EQ(r.token, token);
    }
  }
  EXPECT_TRUE(b->waitFor([&](const RoomView&) { return b->entry(id) != nullptr && b->view.connected; }));
}

TEST_F(RoomClientWithService, AHintWhoseAnswerWasLostGoesOutAgainWithTheSameId) {
  auto a = member(31, 0), b = member(32, 2);
  meet(*a, *b);
  pair(*a, *b);
  uint64_t hash = makeUpdate(32, 2, 32).contentHash;
  std::atomic<int> toLose{1};
  // The first request with the pick reaches the service; its answer does not come back.
  a->tap.setAfter([&](const RoomRequest& r) {
    // Runs after the answer has come back, so the service has already handled the pick; only the
    // client believes that it failed.
    if (r.hint.kind == uint32_t(PickHintKind::PickCell) && toLose-- > 0) throw RoomError(roomtext::kInterrupted);
  });
  a->client->SendHint(PickHintKind::PickCell, b->view.memberId, -2, hash);
  ASSERT_TRUE(b->waitFor([&](const RoomView&) { return b->own() && b->own()->hintId != 0; }));
  // The id as B sees it, kept to notice a second delivery later on.
  uint64_t relayed = b->own()->hintId;
  EXPECT_EQ(b->own()->hintValue, -2);
  ASSERT_TRUE(a->waitFor([&](const RoomView& v) {
    // CopyView has returned before the predicate runs, so the client's lock is free to be taken
    // here.
    std::lock_guard lock(a->client->lock);
    return v.connected && a->client->pendingHints.empty();
  }));
  std::vector<uint64_t> ids;
  for (const RoomRequest& r : a->tap.requests())
    if (r.hint.kind == uint32_t(PickHintKind::PickCell)) ids.push_back(r.hint.hintId);
  // Exactly two sends: the one whose answer was lost and the repeat. The equal ids are what lets
  // the service recognise the second as already handled.
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(ids[0], ids[1]);
  std::this_thread::sleep_for(400ms);
  b->client->CopyView(b->view);
  EXPECT_EQ(b->own()->hintId, relayed) << "the service relays the re-sent hint once";
}

TEST_F(RoomClientWithService, EightHintsQueueAndTheNinthIsDropped) {
  auto a = member(41, 0), b = member(42, 1);
  meet(*a, *b);
  // Hold A's next exchange until nine hints were offered.
  std::mutex gateMutex;
  std::condition_variable gate;
  bool open = false;
  // Blocks the worker inside its exchange without holding the tap's mutex, so the test can still
  // count requests and exchange the hook.
  a->tap.setBefore([&](const RoomRequest&) {
    std::unique_lock lock(gateMutex);
    gate.wait(lock, [&] { return open; });
  });
  ASSERT_TRUE(a->waitFor([&](const RoomView&) {
    std::lock_guard lock(a->client->lock);
    return a->client->connected;
  }));
  size_t before = a->tap.count();
  // A request recorded after the hook was set is one now stuck at the gate, so none of the hints
  // below can leave the queue while they are being added.
  ASSERT_TRUE(a->waitFor([&](const RoomView&) { return a->tap.count() > before; })) << "A is held in an exchange";
  for (int i = 0; i < 9; ++i) a->client->SendHint(PickHintKind::PairRequest, b->view.memberId, -1, 0);
  {
    std::lock_guard lock(a->client->lock);
    EXPECT_EQ(a->client->pendingHints.size(), kMaxPendingHints);
    EXPECT_EQ(a->client->hintSequence, 8u);
  }
  // Removed before the gate opens. The held request still waits in its own copy of the hook, while
  // the ones after it run without stopping.
  a->tap.setBefore(nullptr);
  {
    // Changed under the mutex the waiting hook uses, so the wake-up cannot fall between its check
    // and its wait.
    std::lock_guard lock(gateMutex);
    open = true;
  }
  gate.notify_all();
  ASSERT_TRUE(a->waitFor([&](const RoomView&) {
    std::lock_guard lock(a->client->lock);
    return a->client->pendingHints.empty();
  }));
  std::vector<uint64_t> ids;
  for (const RoomRequest& r : a->tap.requests())
    if (r.hint.hintId != 0) ids.push_back(r.hint.hintId);
  // The held request was made before any hint was offered, and meeting sends none, so the numbers
  // start at 1.
  EXPECT_EQ(ids, (std::vector<uint64_t>{1, 2, 3, 4, 5, 6, 7, 8})) << "one hint per request, oldest first";
  a->client->SendHint(PickHintKind::Unpair, "", -1, 0);
  std::lock_guard lock(a->client->lock);
  EXPECT_EQ(a->client->hintSequence, 9u) << "the dropped hint took no number";
}

TEST_F(RoomClientWithService, HttpsWithTheWorkersOwnTransport) {
  // Goes straight to the service instead of through the forwarder, and hands the transport the
  // test authority so that the service's certificate can be checked.
  Member a(test::roomUrl("QELT_ROOM_HTTPS"), makeRoomTransport({test::roomEnv("QELT_ROOM_CA")}));
  a.client->PublishUpdate(makeUpdate(3, 8));
  a.client->StartRoom(false, "");
  ASSERT_TRUE(a.waitFor([](const RoomView& v) { return v.connected && v.members.size() == 1; })) << describe(a.view);
  EXPECT_EQ(a.own()->update.cells.size(), 8u);
  a.client->LeaveRoom();
  EXPECT_TRUE(a.waitFor([](const RoomView& v) { return v.roomCode.empty() && !v.connected; }));
}

}  // namespace
}  // namespace qelt
