// The room client's per-tick and per-cycle work: building the local update
// (eight cells reduced to 64 x 64), decoding a full room's cells for the
// panel, and the worker's encoding and decoding of one exchange.
#include <benchmark/benchmark.h>

#include "room/protocol.hpp"
#include "room/room_update.hpp"

namespace {

qelt::PixelBuffer cellPicture(int side, uint32_t seed) {
  qelt::PixelBuffer p;
  p.width = side;
  p.height = side + side / 4;
  p.pixels.resize(static_cast<size_t>(p.width) * p.height);
  for (size_t i = 0; i < p.pixels.size(); ++i) p.pixels[i] = 0xFF000000u | ((seed + i) * 2654435761u & 0xFFFFFF);
  return p;
}

struct Inputs {
  qelt::GameSession session;
  qelt::CandidateSet candidates;
  qelt::UpdateContext context;
  explicit Inputs(int side) {
    session.sessionDir = L"C:\\11\\session";
    session.gameStartKey = L"20240101120000";
    session.localUserId = 3;
    for (uint64_t id = 1; id <= 10; ++id) {
      qelt::PlayerRecord p;
      p.userId = id;
      p.slotId = static_cast<int32_t>(id);
      p.teamId = id <= 5 ? 0 : 1;
      p.name = L"玩家";
      session.players.push_back(p);
    }
    for (int slot = 0; slot < 8; ++slot) candidates.cells.push_back({slot, cellPicture(side, slot)});
    context.now = context.candidatesTime = 100000;
  }
};

// A full room: five members with eight cells each.
std::vector<qelt::RoomMember> fullRoom() {
  Inputs in(96);
  std::vector<qelt::RoomMember> members(5);
  for (size_t i = 0; i < members.size(); ++i) {
    members[i].memberId = "member" + std::to_string(i);
    members[i].update = qelt::BuildUpdate(in.session, in.candidates, in.context);
  }
  return members;
}

void BM_BuildUpdate(benchmark::State& state) {
  Inputs in(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    qelt::MemberUpdate u = qelt::BuildUpdate(in.session, in.candidates, in.context);
    benchmark::DoNotOptimize(u);
  }
}
BENCHMARK(BM_BuildUpdate)->Arg(48)->Arg(96)->Arg(192)->Unit(benchmark::kMicrosecond);

void BM_DecodeMemberCells(benchmark::State& state) {
  std::vector<qelt::RoomMember> members = fullRoom();
  for (auto _ : state) {
    auto cells = qelt::decodeMemberCells(members);
    benchmark::DoNotOptimize(cells);
  }
}
BENCHMARK(BM_DecodeMemberCells)->Unit(benchmark::kMicrosecond);

// What the worker does besides waiting: encode the request with a changed
// update, decode an answer carrying the whole room.
void BM_WorkerExchangeCodec(benchmark::State& state) {
  qelt::RoomResponse answer;
  answer.roomCode = "ABCDEFGH";
  answer.token = std::string(43, 't');
  answer.memberId = "member0";
  answer.revision = 7;
  answer.hasMembers = true;
  answer.members = fullRoom();
  std::string body = qelt::encodeRoomResponse(answer);
  qelt::MemberUpdate update = answer.members[0].update;
  for (auto _ : state) {
    std::string request = qelt::encodeRoomRequest(qelt::RoomOp::Sync, answer.roomCode, answer.token, 7, &update,
                                                  qelt::emptyHint());
    qelt::RoomResponse r = qelt::decodeRoomResponse(body);
    benchmark::DoNotOptimize(request);
    benchmark::DoNotOptimize(r);
  }
  state.counters["answerBytes"] = static_cast<double>(body.size());
}
BENCHMARK(BM_WorkerExchangeCodec)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
