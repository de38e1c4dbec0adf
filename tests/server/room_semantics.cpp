// What clients rely on from the room service, run against every store and
// every way of reaching it (see harness.hpp).
#include <algorithm>
#include <set>

#include "harness.hpp"
#include "ids.hpp"
#include "service.hpp"

namespace qelt::test {

// Every test begins with a fresh harness at its kind's default limits; a test that needs others
// calls useLimits itself and replaces this one.
void RoomSemantics::SetUp() { useLimits(GetParam().defaults); }

void RoomSemantics::useLimits(const server::RoomLimits& limits) {
  // Drops the old harness before the new one is made. Plain assignment would evaluate make first,
  // so two harnesses would exist at once; for real servers on a shared Redis, the new one would
  // then clear the store under the old one.
  h.reset();
  h = GetParam().make(limits);
}

// Builds an update from the name and cell count alone, so equal arguments give equal updates and a
// test can repeat one to send "no change". The user id depends on the name's length: "a" and "b"
// both get 1001, so tests tell members apart by member id, not by this.
MemberUpdate makeUpdate(const std::string& name, int cells) {
  MemberUpdate u;
  u.userId = 1000 + name.size();
  u.slotId = 2;
  u.teamId = 1;
  u.colorIndex = 4;
  u.gameKey = "C:\\11\\log\\" + name + "|20240101120000";
  u.roster = "1001,1002,";
  u.playerName = name;
  // The flag, the focus and the cells have to agree: with no cells the candidates flag is off and
  // the focus is -1, otherwise the flag is on and the focus is cell 0.
  u.flags = kFlagReroll | (cells ? kFlagCandidates : 0);
  u.focusCell = cells ? 0 : -1;
  for (int i = 0; i < cells; ++i) {
    std::string px(kCellPixelBytes, '\0');
    // A byte pattern that varies with position, cell and name length, so shifted or swapped cells
    // show up in a comparison. For the name "a", cell 0 starts with 1 and cell 1 with 2; larger
    // values wrap in the cast to char.
    for (size_t j = 0; j < px.size(); ++j) px[j] = static_cast<char>(j * 31 + i + name.size());
    u.cells.push_back({static_cast<uint32_t>(i), px});
  }
  // Comes last because the hash is taken from the finished update. A test that edits a field
  // afterwards keeps the old hash.
  u.contentHash = contentHash(u);
  return u;
}

// Finds a member by id, or gives nullptr. The pointer refers into the list, so it is void once a
// later sync replaces that list. Many checks dereference the result directly and thus need the
// member to be present.
const RoomMember* entry(const std::vector<RoomMember>& list, const std::string& id) {
  for (const RoomMember& m : list)
    if (m.memberId == id) return &m;
  return nullptr;
}

namespace {

// Carries what the member knows: its code, its token and the revision it last saw. The service
// compares that revision with the room's to decide whether the answer needs a list.
RoomRequest request(RoomOp op, const Member& m) {
  RoomRequest r;
  r.op = static_cast<uint32_t>(op);
  r.roomCode = m.code;
  r.token = m.token;
  r.revision = m.revision;
  return r;
}

// Keeps the client's side of the conversation. A refused answer changes nothing, so a member can
// go on with its old code and token after a failed call.
void absorb(Member& m, const RoomResponse& r) {
  if (r.status != 0) return;
  m.code = r.roomCode;
  m.token = r.token;
  // An answer without a member id must not erase the known one.
  m.id = r.memberId.empty() ? m.id : r.memberId;
  m.revision = r.revision;
  // A quiet answer leaves the previous list in place, so m.members is the last list received and
  // not necessarily the one from this call. Tests that must know whether a list came look at
  // hasMembers instead.
  if (r.hasMembers) m.members = r.members;
}

}  // namespace

// Opens a room and returns its first member, already holding the code, token and list from the
// answer. A refusal is reported as a test failure but doesn't stop the test; the returned member
// then has its default fields.
Member RoomSemantics::create(const MemberUpdate& u) {
  RoomRequest r;
  r.op = static_cast<uint32_t>(RoomOp::Create);
  r.hasUpdate = true;
  r.update = u;
  RoomResponse a = send(r);
  EXPECT_EQ(a.status, 0u) << a.message;
  Member m;
  absorb(m, a);
  return m;
}

// Needs nothing but the code from the creator. The answer's list includes the new member, so the
// caller starts at the room's current revision.
Member RoomSemantics::join(const std::string& code, const MemberUpdate& u) {
  RoomRequest r;
  r.op = static_cast<uint32_t>(RoomOp::Join);
  r.roomCode = code;
  r.hasUpdate = true;
  r.update = u;
  RoomResponse a = send(r);
  EXPECT_EQ(a.status, 0u) << a.message;
  Member m;
  absorb(m, a);
  return m;
}

// The basic exchange of the tests: it shows that the member is alive, may carry an update or a
// hint, and brings back changes. The full response is returned as well, because absorb keeps
// neither the status nor the message.
RoomResponse RoomSemantics::sync(Member& m, const MemberUpdate* u, PickHint hint) {
  RoomRequest r = request(RoomOp::Sync, m);
  if (u) {
    r.hasUpdate = true;
    r.update = *u;
  }
  r.hint = std::move(hint);
  RoomResponse a = send(r);
  absorb(m, a);
  return a;
}

// Sends a hint within a sync, so the sender's own list is fresh afterwards, while other members
// must sync before their lists are checked. A null target gives an empty id, which is how Unpair
// is sent.
RoomResponse RoomSemantics::hint(Member& from, PickHintKind kind, const Member* to, int32_t value, uint64_t hash) {
  // The id is used up with every call, so two calls are two different hints. To repeat a hint
  // under its old id, build the PickHint by hand and pass it to sync.
  PickHint hint{from.nextHintId++, static_cast<uint32_t>(kind), to ? to->id : "", value, hash};
  return sync(from, nullptr, hint);
}

// Claims to have seen another revision; a successful answer then puts the true one back into m.
RoomResponse RoomSemantics::syncRevision(Member& m, uint64_t revision) {
  m.revision = revision;
  return sync(m);
}

// Lets time go by while the given members keep syncing, so just the others fall silent. With a
// window of 1500 ms the step is 500, and 1875 ms pass as 500, 500, 500 and 375, with a sync after
// each.
void RoomSemantics::pass(int64_t ms, std::vector<Member*> alive) {
  // A third of the window leaves room for a slow sync before a member would count as inactive. The
  // lower bound of 1 matters for windows under 3 ms, where a step of 0 would loop forever.
  int64_t step = std::max<int64_t>(1, h->limits.activeWindowMs / 3);
  for (int64_t done = 0; done < ms;) {
    int64_t now = std::min(step, ms - done);
    h->wait(now);
    done += now;
    for (Member* m : alive) EXPECT_EQ(sync(*m).status, 0u);
  }
}

TEST_P(RoomSemantics, CreateAnswersWithCodeTokenMemberAndList) {
  // A name outside ASCII and a full set of cells, so that the comparison below also covers
  // multi-byte text and the pixels.
  MemberUpdate u = makeUpdate("甲", 8);
  RoomRequest r;
  r.op = static_cast<uint32_t>(RoomOp::Create);
  r.hasUpdate = true;
  r.update = u;
  RoomResponse a = send(r);
  ASSERT_EQ(a.status, 0u);
  EXPECT_EQ(a.message, "");
  EXPECT_TRUE(server::validRoomCode(a.roomCode)) << a.roomCode;
  ASSERT_EQ(a.token.size(), 32u);
  EXPECT_EQ(a.token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_FALSE(a.memberId.empty());
  EXPECT_LE(a.memberId.size(), kMaxMemberIdBytes);
  EXPECT_TRUE(a.hasMembers);
  // An ASSERT, since the lines below index the first element.
  ASSERT_EQ(a.members.size(), 1u);
  EXPECT_EQ(a.members[0].memberId, a.memberId);
  EXPECT_EQ(a.members[0].update, u);  // unchanged, cells and hash included
  EXPECT_TRUE(a.members[0].active);
  EXPECT_EQ(a.members[0].linkState, 0u);
  EXPECT_EQ(a.members[0].hintId, 0u);

  // Sets drop duplicates, so any repeated code or token among the five rooms leaves a size below
  // 5.
  std::set<std::string> codes{a.roomCode}, tokens{a.token};
  for (int i = 0; i < 4; ++i) {
    Member m = create(makeUpdate("x", 0));
    codes.insert(m.code);
    tokens.insert(m.token);
  }
  EXPECT_EQ(codes.size(), 5u);
  EXPECT_EQ(tokens.size(), 5u);
}

TEST_P(RoomSemantics, JoinAddsTheCallerAndEveryoneSeesEveryone) {
  MemberUpdate ua = makeUpdate("a", 2), ub = makeUpdate("b", 8);
  Member a = create(ua);
  Member b = join(a.code, ub);
  EXPECT_EQ(b.code, a.code);
  EXPECT_NE(b.token, a.token);
  EXPECT_NE(b.id, a.id);
  ASSERT_EQ(b.members.size(), 2u);
  EXPECT_EQ(b.members[0].memberId, a.id);  // join order
  EXPECT_EQ(b.members[0].update, ua);
  EXPECT_EQ(b.members[1].update, ub);

  // a's revision is from before the join, so this sync must bring the list.
  RoomResponse seen = sync(a);
  EXPECT_TRUE(seen.hasMembers);
  ASSERT_EQ(a.members.size(), 2u);
  EXPECT_EQ(entry(a.members, b.id)->update, ub);
  // Fetching a list is not a change: a ends on the very revision that b got by joining.
  EXPECT_EQ(a.revision, b.revision);
}

TEST_P(RoomSemantics, JoinRefusals) {
  RoomRequest r;
  r.op = static_cast<uint32_t>(RoomOp::Join);
  // Whatever its length or letters, a code that names no room gets the same text, so a client has
  // one case to handle.
  for (std::string code : {"22222222", "abc", "", "ABCDEFGHIJKLMNOP", "IIIIIIII"}) {
    r.roomCode = code;
    RoomResponse a = send(r);
    EXPECT_NE(a.status, 0u) << code;
    EXPECT_EQ(a.message, server::servicetext::kNoRoom) << code;
  }
  Member a = create(makeUpdate("a", 0));
  // The creator and these four make five, the limit, so the next join is the sixth.
  for (int i = 0; i < 4; ++i) join(a.code, makeUpdate("m" + std::to_string(i), 0));
  r.roomCode = a.code;
  RoomResponse full = send(r);
  EXPECT_NE(full.status, 0u);
  EXPECT_EQ(full.message, "房间已满（最多 5 人）");
  // The refused join must leave the room as it was: still five members, and the creator still
  // served.
  EXPECT_EQ(sync(a).status, 0u);
  EXPECT_EQ(a.members.size(), 5u);
}

TEST_P(RoomSemantics, SyncStoresUpdatesAndAnswersListsOnlyOnChange) {
  Member a = create(makeUpdate("a", 1));
  Member b = join(a.code, makeUpdate("b", 0));
  // Takes in b's join first; without this the next sync would have a change to report and not be
  // quiet.
  sync(a);
  RoomResponse quiet = sync(a);
  EXPECT_EQ(quiet.status, 0u);
  EXPECT_EQ(quiet.message, "");
  EXPECT_EQ(quiet.roomCode, a.code);
  EXPECT_EQ(quiet.token, a.token);
  EXPECT_EQ(quiet.memberId, a.id);
  EXPECT_FALSE(quiet.hasMembers);

  // One revision behind is enough to get the list, and 0 asks for it whatever the room's state.
  // Both calls leave a at the current revision again.
  EXPECT_TRUE(syncRevision(a, a.revision - 1).hasMembers);
  EXPECT_TRUE(syncRevision(a, 0).hasMembers);

  MemberUpdate changed = makeUpdate("b", 8);
  uint64_t before = a.revision;
  // The sender gets a list too, because its own update moved the room's revision past the one it
  // sent.
  EXPECT_TRUE(sync(b, &changed).hasMembers);
  RoomResponse seen = sync(a);
  EXPECT_TRUE(seen.hasMembers);
  EXPECT_GT(a.revision, before);
  EXPECT_EQ(entry(a.members, b.id)->update, changed);

  // The same bytes again are no change.
  before = a.revision;
  // The update is compared by content, so a repeat moves no revision and a isn't sent the list for
  // nothing.
  sync(b, &changed);
  EXPECT_FALSE(sync(a).hasMembers);
  EXPECT_EQ(a.revision, before);
}

TEST_P(RoomSemantics, SyncRefusalsForUnknownTokensAndRooms) {
  Member a = create(makeUpdate("a", 0));
  // A copy of a real member with another token: the room exists, so the refusal must be about the
  // token. The lost member below is the reverse, a real token with another room's code.
  Member stranger = a;
  stranger.token = std::string(32, '0');
  RoomResponse expired = sync(stranger);
  EXPECT_NE(expired.status, 0u);
  // The text is spelled out here instead of taken from servicetext, so a change in the wording
  // clients see fails the test.
  EXPECT_EQ(expired.message, "登录已过期，请重新加入房间");
  EXPECT_NE(expired.message.find("过期"), std::string::npos);
  stranger.token = "";
  EXPECT_EQ(sync(stranger).message, server::servicetext::kExpired);

  Member lost = a;
  // Picks the second code should the room's own happen to be the first, so the request names a
  // different room.
  lost.code = a.code == "22222222" ? "33333333" : "22222222";
  RoomResponse missing = sync(lost);
  EXPECT_NE(missing.status, 0u);
  EXPECT_NE(missing.message.find("不存在"), std::string::npos);
}

TEST_P(RoomSemantics, LeaveRemovesTheCallerAndTheLastOneEndsTheRoom) {
  Member a = create(makeUpdate("a", 0));
  Member b = join(a.code, makeUpdate("b", 0));
  sync(a);
  uint64_t before = a.revision;

  // Sent directly and not absorbed: the answer has an empty code and token, and b needs its old
  // ones for the calls below.
  RoomResponse left = send(request(RoomOp::Leave, b));
  EXPECT_EQ(left.status, 0u);
  EXPECT_EQ(left.roomCode, "");
  EXPECT_EQ(left.token, "");
  EXPECT_TRUE(left.hasMembers);
  EXPECT_TRUE(left.members.empty());

  EXPECT_TRUE(sync(a).hasMembers);
  EXPECT_GT(a.revision, before);
  ASSERT_EQ(a.members.size(), 1u);
  // The room still exists with a in it, so b's token is what gets refused.
  EXPECT_EQ(sync(b).message, server::servicetext::kExpired);
  // Leaving twice is harmless.
  EXPECT_EQ(send(request(RoomOp::Leave, b)).status, 0u);

  // The last member leaves, and the room goes with it; a later join finds no room instead of an
  // empty one.
  EXPECT_EQ(send(request(RoomOp::Leave, a)).status, 0u);
  RoomRequest r;
  r.op = static_cast<uint32_t>(RoomOp::Join);
  r.roomCode = a.code;
  EXPECT_EQ(send(r).message, server::servicetext::kNoRoom);
}

// In these checks linkState is relative to the viewer: 0 for no link, 1 for a request pending in
// either direction, 2 for paired. pairedWith is the same for every viewer, so c can see who is
// paired while its own linkState to them stays 0.
TEST_P(RoomSemantics, PairingNeedsBothSidesAndReplacesEarlierPairs) {
  Member a = create(makeUpdate("a", 0));
  Member b = join(a.code, makeUpdate("b", 0));
  Member c = join(a.code, makeUpdate("c", 0));
  uint64_t before = c.revision;

  hint(a, PickHintKind::PairRequest, &b);
  sync(b);
  sync(c);
  EXPECT_GT(c.revision, before);
  EXPECT_EQ(entry(a.members, b.id)->linkState, 1u);
  EXPECT_EQ(entry(b.members, a.id)->linkState, 1u);  // either direction
  EXPECT_EQ(entry(c.members, a.id)->linkState, 0u);
  EXPECT_EQ(entry(c.members, b.id)->linkState, 0u);
  EXPECT_EQ(entry(a.members, a.id)->linkState, 0u);
  EXPECT_EQ(entry(a.members, a.id)->pairedWith, "");

  // The answering request completes the pair; nothing else confirms it.
  hint(b, PickHintKind::PairRequest, &a);
  sync(a);
  sync(c);
  EXPECT_EQ(entry(a.members, a.id)->pairedWith, b.id);
  EXPECT_EQ(entry(a.members, b.id)->pairedWith, a.id);
  EXPECT_EQ(entry(a.members, b.id)->linkState, 2u);
  EXPECT_EQ(entry(b.members, a.id)->linkState, 2u);
  EXPECT_EQ(entry(b.members, b.id)->linkState, 0u);
  EXPECT_EQ(entry(c.members, a.id)->linkState, 0u);
  EXPECT_EQ(entry(c.members, a.id)->pairedWith, b.id);

  // A pairs with C: A's earlier pairing with B is dissolved on both sides.
  hint(c, PickHintKind::PairRequest, &a);
  // This call answers c's pending request, so it is the one that forms the new pair and ends the
  // old. b's list then shows b alone and a with c.
  hint(a, PickHintKind::PairRequest, &c);
  sync(b);
  EXPECT_EQ(entry(b.members, b.id)->pairedWith, "");
  EXPECT_EQ(entry(b.members, a.id)->pairedWith, c.id);
  EXPECT_EQ(entry(b.members, a.id)->linkState, 0u);
  EXPECT_EQ(entry(a.members, c.id)->linkState, 2u);

  // Requests to oneself or to strangers change nothing.
  uint64_t stable = b.revision;
  hint(b, PickHintKind::PairRequest, &b);
  // Used as a target only: a member that never joined, with an id no one in the room has.
  Member ghost;
  ghost.id = "nobody";
  hint(b, PickHintKind::PairRequest, &ghost);
  EXPECT_EQ(b.revision, stable);
}

TEST_P(RoomSemantics, UnpairDissolvesThePairingAndThePendingRequest) {
  Member a = create(makeUpdate("a", 0));
  Member b = join(a.code, makeUpdate("b", 0));
  Member c = join(a.code, makeUpdate("c", 0));
  hint(a, PickHintKind::PairRequest, &b);
  hint(b, PickHintKind::PairRequest, &a);
  hint(a, PickHintKind::PairRequest, &c);  // pending, A stays paired with B
  sync(c);
  EXPECT_EQ(entry(c.members, a.id)->linkState, 1u);
  // Asking c doesn't break the pair with b; that would take c's answer.
  EXPECT_EQ(entry(c.members, a.id)->pairedWith, b.id);

  uint64_t before = c.revision;
  // Has no target, because it ends both the pairing and the request that a still has open.
  hint(a, PickHintKind::Unpair, nullptr);
  sync(b);
  sync(c);
  EXPECT_GT(c.revision, before);
  EXPECT_EQ(entry(b.members, a.id)->pairedWith, "");
  EXPECT_EQ(entry(b.members, b.id)->pairedWith, "");
  EXPECT_EQ(entry(b.members, a.id)->linkState, 0u);
  EXPECT_EQ(entry(c.members, a.id)->linkState, 0u);
}

// A pick is placed on the receiver's own entry: id, value, sender and hash. The receiver finds it
// by looking up itself in its list, as b does here.
TEST_P(RoomSemantics, PickHintsReachOnlyThePartnerOnceEach) {
  Member a = create(makeUpdate("a", 0));
  Member b = join(a.code, makeUpdate("b", 8));
  const uint64_t hash = 0x1234567890abcdefull;

  // Not paired: dropped.
  hint(a, PickHintKind::PickCell, &b, 3, hash);
  sync(b);
  EXPECT_EQ(entry(b.members, b.id)->hintId, 0u);

  hint(a, PickHintKind::PairRequest, &b);
  hint(b, PickHintKind::PairRequest, &a);
  uint64_t before = b.revision;
  // Built by hand so that the same id can be sent a second time below.
  PickHint pick{a.nextHintId++, static_cast<uint32_t>(PickHintKind::PickCell), b.id, 5, hash};
  sync(a, nullptr, pick);
  sync(b);
  EXPECT_GT(b.revision, before);
  const RoomMember* own = entry(b.members, b.id);
  EXPECT_EQ(own->hintValue, 5);
  EXPECT_NE(own->hintId, 0u);
  EXPECT_EQ(own->hintFrom, a.id);
  EXPECT_EQ(own->hintHash, hash);
  // Copied out because own refers into b.members, which a later sync with a list replaces.
  uint64_t first = own->hintId;

  // The same hint again after a lost answer is not placed twice.
  before = b.revision;
  // Repeats the hint as a client would after losing the answer. The known id makes it no change,
  // so b's revision stays and no list is sent.
  sync(a, nullptr, pick);
  EXPECT_FALSE(sync(b).hasMembers);
  EXPECT_EQ(b.revision, before);

  hint(a, PickHintKind::PickCell, &b, -2, 0);
  sync(b);
  EXPECT_NE(entry(b.members, b.id)->hintId, first);
  EXPECT_NE(entry(b.members, b.id)->hintId, 0u);
  EXPECT_EQ(entry(b.members, b.id)->hintValue, -2);
  uint64_t second = entry(b.members, b.id)->hintId;

  // Hints in the other direction get ids unique within the room too.
  hint(b, PickHintKind::PickCell, &a, -3, 7);
  sync(a);
  EXPECT_NE(entry(a.members, a.id)->hintId, second);
  EXPECT_NE(entry(a.members, a.id)->hintId, first);
  EXPECT_EQ(entry(a.members, a.id)->hintValue, -3);

  // Values outside the command card are dropped.
  before = b.revision;
  // The values 8 and -1 are refused while 5, -2 and -3 above were taken, so a negative value isn't
  // wrong in itself.
  hint(a, PickHintKind::PickCell, &b, 8, 0);
  hint(a, PickHintKind::PickCell, &b, -1, 0);
  EXPECT_EQ(b.revision, before);
  EXPECT_FALSE(sync(b).hasMembers);
}

TEST_P(RoomSemantics, SilentMembersTurnInactiveThenLeave) {
  const server::RoomLimits& l = h->limits;
  Member a = create(makeUpdate("a", 0));
  Member b = join(a.code, makeUpdate("b", 0));
  // Paired first, so that b's removal has a pairing to undo as well.
  hint(a, PickHintKind::PairRequest, &b);
  hint(b, PickHintKind::PairRequest, &a);
  sync(a);
  EXPECT_TRUE(entry(a.members, b.id)->active);
  uint64_t before = a.revision;

  // A quarter past the active window, which at 1500 ms is 1875 ms: long enough to be inactive,
  // short of a timeout of 3000. a keeps syncing and so stays active.
  pass(l.activeWindowMs + l.activeWindowMs / 4, {&a});
  // Going silent is a change in itself: the revision rises although no one sent anything new.
  EXPECT_GT(a.revision, before);
  EXPECT_FALSE(entry(a.members, b.id)->active);
  EXPECT_TRUE(entry(a.members, a.id)->active);

  before = a.revision;
  // A single sync brings b back, and restarts the time until its removal.
  EXPECT_EQ(sync(b).status, 0u);  // back again
  sync(a);
  EXPECT_GT(a.revision, before);
  EXPECT_TRUE(entry(a.members, b.id)->active);

  // b is now silent past the member timeout, counted from the sync above. It leaves the list, and
  // a's pairing with it ends.
  pass(l.memberTimeoutMs + l.activeWindowMs / 2, {&a});
  ASSERT_EQ(a.members.size(), 1u);
  EXPECT_EQ(entry(a.members, a.id)->pairedWith, "");
  // A removed member gets the same refusal as one that left, so the client knows to join again.
  RoomResponse late = sync(b);
  EXPECT_NE(late.message.find("过期"), std::string::npos) << late.message;
}

TEST_P(RoomSemantics, RoomsEndAfterTheirLifetime) {
  server::RoomLimits l = GetParam().defaults;
  l.roomLifetimeMs = 2 * l.activeWindowMs;
  // The limits are fixed when a harness is made, so a changed lifetime needs a new one.
  useLimits(l);
  Member a = create(makeUpdate("a", 0));
  pass(l.roomLifetimeMs / 2, {&a});
  EXPECT_EQ(sync(a).status, 0u);
  // Counted from creation this is past the lifetime: with a window of 1500 ms, 1500 + 1875 = 3375
  // against 3000. The syncs before didn't extend it. The silence of 1875 ms is below a member
  // timeout of 3000, so the refusal comes from the room's end.
  h->wait(l.roomLifetimeMs / 2 + l.activeWindowMs / 4);
  RoomResponse over = sync(a);
  EXPECT_NE(over.status, 0u);
  EXPECT_NE(over.message.find("不存在"), std::string::npos) << over.message;
}

TEST_P(RoomSemantics, MalformedRequestsAreRefusedAndTheRoomGoesOn) {
  Member a = create(makeUpdate("a", 0));
  RoomRequest r = request(RoomOp::Sync, a);
  // The code and token are valid, so the operation number alone causes the refusal. The member
  // must still be served afterwards.
  r.op = 9;
  RoomResponse unknownOp = send(r);
  EXPECT_EQ(unknownOp.status, server::kStatusBadRequest);
  EXPECT_EQ(unknownOp.message, "请求格式错误");
  r.op = 0;
  EXPECT_EQ(send(r).message, "请求格式错误");
  EXPECT_EQ(sync(a).status, 0u);
}

// The largest room, five members with eight cells each, has to fit into one answer of at most
// 524288 bytes. A larger cell or member limit would have to be weighed against this.
TEST_P(RoomSemantics, FullRoomsFitTheClientsLimits) {
  Member a = create(makeUpdate("a", 8));
  std::vector<Member> others;
  for (int i = 0; i < 4; ++i) others.push_back(join(a.code, makeUpdate("member" + std::to_string(i), 8)));
  RoomResponse all = syncRevision(a, 0);  // decoded by the client's decoder inside exchange
  ASSERT_EQ(all.members.size(), 5u);
  for (const RoomMember& m : all.members) EXPECT_EQ(m.update.cells.size(), 8u);
  // Encodes the decoded answer again just to measure its size.
  EXPECT_LE(encodeRoomResponse(all).size(), 524288u);
}

}  // namespace qelt::test
