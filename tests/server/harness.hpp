// One room service as the semantic tests see it: an exchange of a request for
// a response, and a way to let time pass. Implemented in process (the
// service functions with a fake clock) and over the network (the real
// server, where time passes by waiting).
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "room/protocol.hpp"
#include "room_state.hpp"

namespace qelt::test {

struct Harness {
  std::string name;
  server::RoomLimits limits;
  // Sends one request from `address`; fails the test on anything but an
  // HTTP 200 with a body the client's decoder accepts.
  std::function<RoomResponse(const RoomRequest&, const std::string& address)> exchange;
  std::function<void(int64_t ms)> wait;
  virtual ~Harness() = default;
};

struct HarnessKind {
  std::string name;
  server::RoomLimits defaults;
  // Limits: the windows the service is to use (a real server gets them as flags).
  std::function<std::unique_ptr<Harness>(const server::RoomLimits&)> make;
};

inline void PrintTo(const HarnessKind& k, std::ostream* os) { *os << k.name; }

// A member as a client holds it.
struct Member {
  std::string code, token, id;
  uint64_t revision = 0;
  uint64_t nextHintId = 1;
  std::vector<RoomMember> members;  // last list received
};

class RoomSemantics : public ::testing::TestWithParam<HarnessKind> {
 protected:
  void SetUp() override;
  void useLimits(const server::RoomLimits& limits);

  RoomResponse send(const RoomRequest& r, const std::string& address = "127.0.0.1") { return h->exchange(r, address); }
  Member create(const MemberUpdate& u);
  Member join(const std::string& code, const MemberUpdate& u);
  RoomResponse sync(Member& m, const MemberUpdate* u = nullptr, PickHint hint = emptyHint());
  RoomResponse hint(Member& from, PickHintKind kind, const Member* to, int32_t value = -1, uint64_t hash = 0);
  RoomResponse syncRevision(Member& m, uint64_t revision);
  // Lets `ms` pass while `alive` keep syncing.
  void pass(int64_t ms, std::vector<Member*> alive);

  std::unique_ptr<Harness> h;
};

MemberUpdate makeUpdate(const std::string& name, int cells);
const RoomMember* entry(const std::vector<RoomMember>& list, const std::string& id);

}  // namespace qelt::test
