// A fresh application state for every test, and small builders of the games,
// cells and room members the panel tests put into it.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "state/app_state.hpp"

namespace qelt::test {

class FreshApp : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = setCurrentApp(state_.get()); }
  void TearDown() override { setCurrentApp(previous_); }

  static PlayerRecord player(int slot, uint64_t user, uint64_t hero = 0) {
    PlayerRecord p;
    p.slotId = slot;
    p.teamId = slot <= 5 ? 0 : 1;
    p.colorIndex = slot;
    p.userId = user;
    p.heroId = hero;
    p.name = L"p" + std::to_wstring(slot);
    return p;
  }
  // A ten-player game; the local user (id 100 + slot) sits in `localSlot`.
  static void game(int localSlot, uint64_t hero = 0) {
    GameSession& s = app().session;
    s.sessionDir = L"/logs/g/W3L_1";
    s.gameStartKey = L"20261215200000";
    for (int slot : {1, 2, 3, 4, 5, 7, 8, 9, 10, 11}) s.players.push_back(player(slot, 100 + slot, hero));
    s.localUserId = 100 + localSlot;
    s.localSlot = localSlot;
  }
  static CandidateCell cell(int slot) {
    CandidateCell c;
    c.slot = slot;
    c.picture.width = c.picture.height = 2;
    c.picture.pixels.assign(4, 0xFF000000u + static_cast<uint32_t>(slot));
    return c;
  }
  static RoomMember member(const std::string& id, uint64_t user, int slot) {
    RoomMember m;
    m.memberId = id;
    m.active = true;
    m.update.userId = user;
    m.update.slotId = slot;
    m.update.teamId = slot <= 5 ? 0 : 1;
    m.update.gameKey = "/logs/g/W3L_1|20261215200000";
    m.update.flags = 3;
    return m;
  }
  template <class Rect>
  static void center(const Rect& r, int& x, int& y) {
    x = (r.left + r.right) / 2;
    y = (r.top + r.bottom) / 2;
  }

 private:
  std::unique_ptr<AppState> state_ = std::make_unique<AppState>();
  AppState* previous_ = nullptr;
};

}  // namespace qelt::test
