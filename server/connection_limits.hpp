// Open connections per client address, so that one address cannot hold
// every connection the service allows. At its cap, a new connection from an
// address takes the place of that address's connection that has waited
// longest for a request (an idle keep-alive, a silent or slow client); when
// every one of them is busy answering a request, the new one is refused.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace qelt::server {

struct ConnectionSlot {
  std::string key;
  // Steady-clock ms since which the connection waits for a request; -1
  // while it answers one.
  std::atomic<int64_t> waitingSince{-1};
  std::function<void()> evict;  // closes the connection on its own thread; set under the table's mutex
};

struct ConnectionTable {
  int64_t perAddress = 0;  // 0: no cap
  std::mutex mutex;
  std::unordered_map<std::string, std::vector<std::shared_ptr<ConnectionSlot>>> open;
};

// Which of an address's connections gives way to a new one: the index of
// the one waiting longest (-1 = busy), or nothing when all are busy.
std::optional<size_t> longestWaiting(const std::vector<int64_t>& waitingSince);

// A new connection from `key`, evicting one of the same address at the cap;
// null when it is refused. `evicted` tells whether one gave way.
std::shared_ptr<ConnectionSlot> openConnection(ConnectionTable& table, const std::string& key, bool& evicted);
void setEvict(ConnectionTable& table, ConnectionSlot& slot, std::function<void()> evict);
// The connection ended (or was evicted); the slot may be gone already.
void closeConnection(ConnectionTable& table, const std::shared_ptr<ConnectionSlot>& slot);

}  // namespace qelt::server
