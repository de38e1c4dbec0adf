// Connections per address: which one gives way at the cap.
#include "connection_limits.hpp"

#include <gtest/gtest.h>

namespace qelt::server {
namespace {

// Each number is the time since which a connection has been waiting, and -1 marks one that is busy
// and may not be closed. The smallest time wins, so 100 at index 1 gives way before 300 and 500.
TEST(ConnectionLimits, LongestWaitingGivesWay) {
  const std::vector<std::pair<std::vector<int64_t>, int>> cases = {
      {{500, 100, 300}, 1},
      {{-1, 100, 50}, 2},
      {{-1, -1, -1}, -1},  // all busy: the newcomer is refused
      {{}, -1},
      {{0, 0}, 0},  // the first of equals
      {{-1, 7}, 1},
  };
  for (const auto& [since, index] : cases) {
    std::optional<size_t> got = longestWaiting(since);
    EXPECT_EQ(got ? static_cast<int>(*got) : -1, index);
  }
}

TEST(ConnectionLimits, TableEvictsRefusesAndForgets) {
  ConnectionTable table;
  table.perAddress = 2;
  std::vector<std::string> evicted;
  // Stands in for the server: it registers what to do on eviction and sets the waiting time by
  // hand, which decides who gives way next.
  auto open = [&](const std::string& key, const std::string& name, int64_t waitingSince) {
    bool gaveWay = false;
    auto slot = openConnection(table, key, gaveWay);
    if (slot) {
      setEvict(table, *slot, [&evicted, name] { evicted.push_back(name); });
      slot->waitingSince = waitingSince;
    }
    return slot;
  };
  auto a = open("198.51.100.1", "a", 10);
  auto b = open("198.51.100.1", "b", 5);
  auto other = open("198.51.100.2", "other", 1);
  ASSERT_TRUE(a && b && other);
  // The address is at its cap of 2, and b has waited since 5, a since 10, so b is evicted. The
  // connection of the other address has waited longest of all but does not count here.
  auto c = open("198.51.100.1", "c", 20);
  ASSERT_TRUE(c);
  EXPECT_EQ(evicted, std::vector<std::string>{"b"});
  a->waitingSince = -1;
  c->waitingSince = -1;
  EXPECT_EQ(open("198.51.100.1", "d", 30), nullptr) << "both busy";
  closeConnection(table, b);  // already gone: nothing happens
  // This frees one place, so e gets in without a second eviction.
  closeConnection(table, a);
  EXPECT_NE(open("198.51.100.1", "e", 30), nullptr);
  EXPECT_EQ(evicted, std::vector<std::string>{"b"});

  ConnectionTable uncapped;
  // Starts as true so that the check below proves openConnection clears it.
  bool gaveWay = true;
  for (int i = 0; i < 100; ++i) EXPECT_NE(openConnection(uncapped, "x", gaveWay), nullptr);
  EXPECT_FALSE(gaveWay);
  EXPECT_TRUE(uncapped.open.empty());
}

}  // namespace
}  // namespace qelt::server
