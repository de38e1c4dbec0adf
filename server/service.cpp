/*
 * Turns HTTP requests into steps on rooms and their results into replies. A call to the API passes
 * the address's rate check, is decoded and dispatched, and runs one decision inside the store's
 * transact; the answer is then built from the committed transaction and its size charged to the
 * address. Decisions may run more than once, so what they set outside the transaction must be set
 * afresh on each run. Rate buckets and the health cache are shared between requests, each under
 * its own mutex, while failure and creation counts live in the store.
 */
#include "service.hpp"

#include <chrono>

#include "ids.hpp"

namespace qelt::server {

namespace {

// The creation limit uses this window too.
constexpr int64_t kFailureWindowMs = 60000;

// What a decision concluded, carried out of the transaction. Refusals leave memberId and token
// empty.
struct Outcome {
  uint32_t status = kStatusOk;
  const char* message = "";
  std::string memberId;
  std::string token;
};

RoomResponse refusal(uint32_t status, const char* message) {
  RoomResponse r;
  r.status = status;
  r.message = message;
  return r;
}

// A refusal the operator's log hears of.
RoomResponse refused(Service& s, Refusal why, const std::string& address, int64_t now) {
  logRefusal(s.refusals, why, address, now);
  switch (why) {
    case Refusal::RoomsFull:
    case Refusal::BudgetFull:
      return refusal(kStatusServerFull, servicetext::kServerFull);
    case Refusal::Malformed:
      return refusal(kStatusBadRequest, servicetext::kBadRequest);
    // Covers both per-address limits, failed joins and creations, so the client gets one text for
    // either.
    default:
      return refusal(kStatusTooManyAttempts, servicetext::kTooManyAttempts);
  }
}

RoomResponse answer(const RoomTxn& txn, const Outcome& o, uint64_t clientRevision, bool always) {
  RoomResponse r;
  r.roomCode = txn.room.code;
  r.token = o.token;
  r.memberId = o.memberId;
  r.revision = txn.room.revision;
  // A client at revision 12 gets the list once the room is at 13, and only the revision while it
  // is still at 12. Sync sets needUpdates by the same comparison, so the updates are loaded when
  // the list is built.
  r.hasMembers = always || txn.room.revision != clientRevision;
  if (r.hasMembers) r.members = memberList(txn.room, o.memberId, txn.updates);
  return r;
}

// The address's bucket filled up to `now`; under bucketsMutex.
Bucket& bucketOf(Service& s, const std::string& address, int64_t now) {
  const ServiceConfig& c = s.config;
  // An address not seen before starts with a full bucket.
  auto [it, fresh] = s.buckets.try_emplace(address, Bucket{c.rateBurst, c.bytesBurst, now});
  Bucket& b = it->second;
  // If the clock steps back, nothing is added and the old time stays, so the same interval isn't
  // credited twice.
  if (!fresh && now > b.at) {
    double seconds = static_cast<double>(now - b.at) / 1000.0;
    // At 2 requests per second, 500 ms give back one token, up to the burst.
    b.tokens = std::min(c.rateBurst, b.tokens + seconds * c.ratePerSecond);
    b.bytes = std::min(c.bytesBurst, b.bytes + seconds * c.bytesPerSecond);
    b.at = now;
  }
  return b;
}

enum class RateVerdict { Ok, Requests, Bytes };

// A request costs one token; what it is answered costs its bytes afterwards
// (chargeAnswer), so an address in debt waits until its bytes are back.
RateVerdict allowRate(Service& s, const std::string& address, int64_t now) {
  const ServiceConfig& c = s.config;
  if (c.ratePerSecond <= 0 && c.bytesPerSecond <= 0) return RateVerdict::Ok;
  std::lock_guard lock(s.bucketsMutex);
  Bucket& b = bucketOf(s, address, now);
  if (c.ratePerSecond > 0 && b.tokens < 1) return RateVerdict::Requests;
  if (c.bytesPerSecond > 0 && b.bytes <= 0) return RateVerdict::Bytes;
  // Taken only once both checks pass, so a refused request doesn't push the address further back.
  if (c.ratePerSecond > 0) b.tokens -= 1;
  return RateVerdict::Ok;
}

void chargeAnswer(Service& s, const std::string& address, size_t bytes, int64_t now) {
  if (s.config.bytesPerSecond <= 0) return;
  std::lock_guard lock(s.bucketsMutex);
  // The balance may go below zero. With 100 bytes left and an answer of 5000 it falls to -4900,
  // and at 1000 bytes per second the address waits about 4.9 s.
  bucketOf(s, address, now).bytes -= static_cast<double>(bytes);
}

std::string failureKey(const std::string& address) { return "fail:" + address; }

bool overFailureLimit(Service& s, const std::string& address, int64_t now) {
  int64_t limit = s.config.failedJoinsPerMinute;
  // Only reads the count; countFailure adds to it after an attempt has failed. With a limit of 5,
  // the fifth failure closes the window.
  return limit > 0 && s.store.countEvent(failureKey(address), kFailureWindowMs, false, now) >= limit;
}

void countFailure(Service& s, const std::string& address, int64_t now) {
  if (s.config.failedJoinsPerMinute > 0) s.store.countEvent(failureKey(address), kFailureWindowMs, true, now);
}

// The one expiry rule for requests on an existing room: the room is aged to
// `now` and written back, or deleted when it is over. False when there is no
// live room.
bool openRoom(Service& s, RoomTxn& t, int64_t now) {
  if (!t.found) return false;
  if (!ageRoom(t.room, now, s.config.limits, t.effects)) {
    // Ageing may find a room over before the sweep does; the request then deletes it and treats it
    // as missing.
    t.commit = RoomTxn::Commit::Delete;
    return false;
  }
  // Set before the caller decides anything, so a request refused later still saves the ageing.
  t.commit = RoomTxn::Commit::Write;
  return true;
}

// Every attempt counts, so that instances racing on one address never let
// it past the limit together.
bool overCreateLimit(Service& s, const std::string& address, int64_t now) {
  int64_t limit = s.config.createsPerMinute;
  // The count includes this attempt, hence > and not >=: with a limit of 5 the fifth creation
  // passes and the sixth is refused.
  return limit > 0 && s.store.countEvent("create:" + address, kFailureWindowMs, true, now) > limit;
}

// The reserved bytes would pass the budget if the room's reservation went
// from `before` to `after`.
bool overBudget(const Service& s, const RoomTxn& t, int64_t before, int64_t after) {
  // With a budget of 1000 and 900 reserved, growing a room from 200 to 350 would make 1050 and is
  // refused. A step that doesn't grow the reservation passes even when the total is already over.
  return after > before && t.reservedTotal + (after - before) > s.config.maxRoomBytes;
}

RoomResponse create(Service& s, const RoomRequest& req, const std::string& address, int64_t now) {
  if (overCreateLimit(s, address, now)) return refused(s, Refusal::Creations, address, now);
  StoreStats stats = s.store.stats(now);
  if (stats.rooms >= s.config.maxRooms) return refused(s, Refusal::RoomsFull, address, now);
  // Drawn once, outside the loop, so another code or a rerun of the decision keeps the same id and
  // token.
  Outcome o{kStatusOk, "", randomMemberId(), randomToken()};
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string code = randomRoomCode();
    bool taken = false, full = false;
    RoomTxn txn;
    txn.readReserved = true;
    s.store.transact(code, txn, [&](RoomTxn& t) {
      taken = t.found;
      // The commit stays None, so the room already using this code is left as it is and the loop
      // draws another.
      if (taken) return;
      t.room = RoomMeta{};
      t.room.code = code;
      t.room.createdAt = now;
      MemberState& m = addMember(t.room, o.memberId, o.token, now, t.effects);
      if (req.hasUpdate) storeUpdate(t.room, m, req.update, t.effects);
      // The whole reservation is new, so it is measured from 0.
      full = overBudget(s, t, 0, reservedBytes(t.room));
      if (full) return;
      t.commit = RoomTxn::Commit::Write;
      t.needUpdates = true;
    });
    if (full) return refused(s, Refusal::BudgetFull, address, now);
    if (!taken) return answer(txn, o, req.revision, true);
  }
  // Reached when all eight codes drawn were taken.
  return refusal(kStatusServerFull, servicetext::kServerFull);
}

RoomResponse join(Service& s, const RoomRequest& req, const std::string& address, int64_t now) {
  // Tested before the code is looked at, so an address over the limit learns nothing about which
  // rooms exist.
  if (overFailureLimit(s, address, now)) return refused(s, Refusal::FailedJoins, address, now);
  Outcome o;
  RoomTxn txn;
  if (validRoomCode(req.roomCode)) {
    std::string token = randomToken();
    txn.readReserved = true;
    s.store.transact(req.roomCode, txn, [&](RoomTxn& t) {
      // Set on every run, so the outcome of an earlier run doesn't survive into a rerun that
      // returns early.
      o = Outcome{kStatusNoRoom, servicetext::kNoRoom, "", ""};
      if (!openRoom(s, t, now)) return;
      // Counted after ageing, so places of members who timed out are free again.
      if (t.room.members.size() >= kMaxMembers) {
        o = Outcome{kStatusRoomFull, servicetext::kRoomFull, "", ""};
        return;
      }
      // Copied after ageing and before the newcomer is added; this is the state restored if the
      // budget refuses.
      const RoomMeta aged = t.room;
      const RoomEffects agedFx = t.effects;
      std::string id = randomMemberId();
      while (findMember(t.room, id)) id = randomMemberId();
      MemberState& m = addMember(t.room, id, token, now, t.effects);
      if (req.hasUpdate) storeUpdate(t.room, m, req.update, t.effects);
      if (overBudget(s, t, reservedBytes(aged), reservedBytes(t.room))) {
        // The aged room is still written; only the newcomer stays out.
        t.room = aged;
        t.effects = agedFx;
        o = Outcome{kStatusServerFull, servicetext::kServerFull, "", ""};
        return;
      }
      t.needUpdates = true;
      o = Outcome{kStatusOk, "", id, token};
    });
  } else {
    o = Outcome{kStatusNoRoom, servicetext::kNoRoom, "", ""};
  }
  // A missing room counts as a failed attempt, whether its code was malformed, unknown or just
  // expired. A full room doesn't.
  if (o.status == kStatusNoRoom) countFailure(s, address, now);
  if (o.status == kStatusServerFull) return refused(s, Refusal::BudgetFull, address, now);
  if (o.status != kStatusOk) return refusal(o.status, o.message);
  return answer(txn, o, req.revision, true);
}

RoomResponse sync(Service& s, const RoomRequest& req, const std::string& address, int64_t now) {
  Outcome o{kStatusNoRoom, servicetext::kNoRoom, "", ""};
  RoomTxn txn;
  if (validRoomCode(req.roomCode)) {
    s.store.transact(req.roomCode, txn, [&](RoomTxn& t) {
      o = Outcome{kStatusNoRoom, servicetext::kNoRoom, "", ""};
      if (!openRoom(s, t, now)) return;
      MemberState* m = findByToken(t.room, req.token);
      if (!m) {
        o = Outcome{kStatusExpired, servicetext::kExpired, "", ""};
        return;
      }
      // The member pointer stays valid through these steps because none of them adds or removes
      // members.
      touchMember(t.room, *m, now);
      if (req.hasUpdate) storeUpdate(t.room, *m, req.update, t.effects);
      applyHint(t.room, *m, req.hint);
      o = Outcome{kStatusOk, "", m->memberId, m->token};
      // Compared last, after every step that may raise the revision: a client at 10 whose hint
      // raises it to 11 gets the list in this same answer.
      t.needUpdates = t.room.revision != req.revision;
    });
  }
  // The failure limit is consulted only for refusals, so a member with a valid token keeps syncing
  // even if others at its address have used it up.
  if (o.status != kStatusOk) {
    // Refusals tell an existing room from a missing one, so they count as
    // failed attempts like unknown codes in a join.
    if (overFailureLimit(s, address, now)) return refused(s, Refusal::FailedJoins, address, now);
    countFailure(s, address, now);
    return refusal(o.status, o.message);
  }
  return answer(txn, o, req.revision, false);
}

RoomResponse leave(Service& s, const RoomRequest& req, int64_t now) {
  if (validRoomCode(req.roomCode)) {
    RoomTxn txn;
    s.store.transact(req.roomCode, txn, [&](RoomTxn& t) {
      if (!t.found) return;
      // The result is kept rather than acted on at once, as the commit depends on both it and
      // whether the removal empties the room. An unknown token removes nobody, but the ageing is
      // still saved.
      bool alive = ageRoom(t.room, now, s.config.limits, t.effects);
      if (MemberState* m = findByToken(t.room, req.token)) removeMember(t.room, m->memberId, t.effects);
      t.commit = alive && !t.room.members.empty() ? RoomTxn::Commit::Write : RoomTxn::Commit::Delete;
    });
  }
  // Leaving is idempotent and says nothing about whether the room existed.
  RoomResponse r;
  // The client receives an empty list, the same reply for every room code and token.
  r.hasMembers = true;
  return r;
}

ApiOp opOf(uint32_t op) {
  switch (static_cast<RoomOp>(op)) {
    case RoomOp::Create:
      return ApiOp::Create;
    case RoomOp::Join:
      return ApiOp::Join;
    case RoomOp::Sync:
      return ApiOp::Sync;
    case RoomOp::Leave:
      return ApiOp::Leave;
  }
  // Values outside the enum end here, and handleApi answers them as malformed.
  return ApiOp::Invalid;
}

// A request found the store failing: /healthz says so at once rather than
// after its next check.
void noteStoreFailure(Service& s, const char* why, int64_t now) {
  std::lock_guard lock(s.health.mutex);
  // The checking flag is left alone: a probe already running will finish and put its own result
  // here.
  s.health.last = StoreHealth{false, false, why};
  s.health.checked = true;
  s.health.checkedAt = now;
}

HttpReply plain(int status, std::string body) {
  HttpReply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

}  // namespace

int64_t wallClockMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

HttpReply handleApi(Service& s, std::string_view body, const std::string& clientAddress) {
  auto started = std::chrono::steady_clock::now();
  // One time serves the whole request, so limits, ageing and last-seen times agree.
  int64_t now = s.clock();
  // Stays Invalid if decoding throws, and the metrics then count the request under that.
  ApiOp op = ApiOp::Invalid;
  RoomResponse response;
  try {
    RoomRequest req = decodeRoomRequest(body);
    op = opOf(req.op);
    switch (op) {
      case ApiOp::Create:
        response = create(s, req, clientAddress, now);
        break;
      case ApiOp::Join:
        response = join(s, req, clientAddress, now);
        break;
      case ApiOp::Sync:
        response = sync(s, req, clientAddress, now);
        break;
      case ApiOp::Leave:
        response = leave(s, req, now);
        break;
      default:
        response = refused(s, Refusal::Malformed, clientAddress, now);
    }
  } catch (const RoomError&) {
    response = refused(s, Refusal::Malformed, clientAddress, now);
  } catch (const StoreError& e) {
    logStoreFailure(s.storeLog, e.what(), now);
    noteStoreFailure(s, e.what(), now);
    // Returns before recordApi, so a store failure isn't in the per-operation metrics; handleHttp
    // still counts the 503.
    return plain(503, "room store unavailable\n");
  }
  logStoreServing(s.storeLog);
  HttpReply reply;
  reply.contentType = "application/octet-stream";
  // A refusal is encoded like a success, with its status inside the body; only a store failure
  // answers in plain text.
  reply.body = encodeRoomResponse(response);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  recordApi(s.metrics, op, response.status, seconds);
  if (logging(LogLevel::Debug))
    logLine(LogLevel::Debug, "%s from %s: status %u, %zu bytes, %.2f ms", apiOpName(op), clientAddress.c_str(),
            response.status, reply.body.size(), seconds * 1000);
  return reply;
}

StoreHealth serviceHealth(Service& s) {
  constexpr int64_t kFreshMs = 1000;
  HealthCache& c = s.health;
  int64_t now = s.clock();
  {
    std::lock_guard lock(c.mutex);
    // A checkedAt later than now, after the clock stepped back, counts as stale; otherwise the old
    // result could be served for a long time.
    bool fresh = c.checked && now >= c.checkedAt && now - c.checkedAt < kFreshMs;
    // One caller probes at a time; the others get the last result at once instead of waiting on
    // the store.
    if (fresh || c.checking) return c.last;
    c.checking = true;
  }
  StoreHealth h;
  try {
    // Runs without the mutex, so a slow store doesn't block other callers or noteStoreFailure.
    h = s.store.health();
  } catch (const std::exception& e) {
    // Caught so that control reaches the reset of checking below. If it stayed set, later calls
    // would return the cached result without probing again.
    h.problem = e.what();
  }
  if (h.ok)
    logStoreServing(s.storeLog);
  else
    logStoreFailure(s.storeLog, h.problem, now);
  std::lock_guard lock(c.mutex);
  c.last = h;
  c.checked = true;
  c.checkedAt = now;
  c.checking = false;
  return h;
}

namespace {

HttpReply health(Service& s, const HttpRequestView& request) {
  if (request.method != "GET" && request.method != "HEAD") return plain(405, "method not allowed\n");
  return serviceHealth(s).ok ? plain(200, "ok\n") : plain(503, "store unavailable\n");
}

HttpReply api(Service& s, const HttpRequestView& request) {
  if (request.method != "POST") return plain(405, "method not allowed\n");
  if (request.contentType != "application/octet-stream") return plain(415, "expected application/octet-stream\n");
  int64_t now = s.clock();
  // Comes before decoding, so a request over the rate costs no parsing and no store access.
  if (RateVerdict v = allowRate(s, request.clientAddress, now); v != RateVerdict::Ok) {
    logRefusal(s.refusals, v == RateVerdict::Requests ? Refusal::RequestRate : Refusal::AnswerBytes,
               request.clientAddress, now);
    return plain(429, "too many requests\n");
  }
  try {
    HttpReply reply = handleApi(s, request.body, request.clientAddress);
    // Charged afterwards because the size is known only now. The answer that uses up the allowance
    // is still sent; later requests wait.
    chargeAnswer(s, request.clientAddress, reply.body.size(), now);
    return reply;
  } catch (const std::exception& e) {
    logLine(LogLevel::Error, "request failed: %s", e.what());
    return plain(500, "internal error\n");
  }
}

HttpReply metrics(Service& s, const HttpRequestView& request) {
  if (request.method != "GET" && request.method != "HEAD") return plain(405, "method not allowed\n");
  StoreStats stats;
  try {
    stats = s.store.stats(s.clock());
  } catch (const StoreError&) {
    // The page is still served when the store is down, with -1 in place of totals that can't be
    // read.
    stats = {-1, -1, -1, -1};
  }
  HttpReply reply = plain(200, renderMetrics(s.metrics, stats, s.config.maxRoomBytes));
  reply.contentType = "text/plain; version=0.0.4; charset=utf-8";
  return reply;
}

// Without a '?' find gives npos and substr keeps the whole target. The view is valid only as long
// as the request's target.
std::string_view pathOf(const HttpRequestView& request) { return request.target.substr(0, request.target.find('?')); }

}  // namespace

HttpReply handleHttp(Service& s, const HttpRequestView& request) {
  std::string_view path = pathOf(request);
  HttpReply reply;
  if (path == "/api")
    reply = api(s, request);
  else if (path == "/healthz")
    reply = health(s, request);
  else
    reply = plain(404, "not found\n");
  // Requests through handleOperatorHttp aren't counted, so scraping doesn't change the figures it
  // reads.
  recordHttp(s.metrics, reply.status);
  return reply;
}

HttpReply handleOperatorHttp(Service& s, const HttpRequestView& request) {
  std::string_view path = pathOf(request);
  if (path == "/metrics") return metrics(s, request);
  if (path == "/healthz") return health(s, request);
  return plain(404, "not found\n");
}

void sweepService(Service& s) {
  int64_t now = s.clock();
  flushRefusals(s.refusals, now);
  s.store.sweep(now);
  const ServiceConfig& c = s.config;
  std::lock_guard lock(s.bucketsMutex);
  // A bucket full again carries no information.
  std::erase_if(s.buckets, [&](const auto& entry) {
    const Bucket& b = entry.second;
    double seconds = static_cast<double>(now - b.at) / 1000.0;
    // bucketOf would recreate an erased bucket full, so dropping it changes nothing for the
    // address. With a burst of 20, 10 tokens left and 2 per second, it may go after 5 s if its
    // bytes are full too. A disabled rate doesn't hold it back, as nothing is taken from that
    // side.
    return b.tokens + seconds * c.ratePerSecond >= c.rateBurst && b.bytes + seconds * c.bytesPerSecond >= c.bytesBurst;
  });
}

}  // namespace qelt::server
