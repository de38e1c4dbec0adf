/*
 * Caps the open connections per key by keeping a list of slots for each. A caller opens a slot,
 * registers its evict callback with setEvict and closes it at the end; the table's mutex guards
 * the lists and callbacks. With perAddress at 0 or below, nothing is tracked.
 */
#include "connection_limits.hpp"

#include <algorithm>

namespace qelt::server {

std::optional<size_t> longestWaiting(const std::vector<int64_t>& waitingSince) {
  std::optional<size_t> best;
  for (size_t i = 0; i < waitingSince.size(); ++i)
    if (waitingSince[i] >= 0 && (!best || waitingSince[i] < waitingSince[*best])) best = i;
  return best;
}

std::shared_ptr<ConnectionSlot> openConnection(ConnectionTable& table, const std::string& key, bool& evicted) {
  evicted = false;
  auto slot = std::make_shared<ConnectionSlot>();
  slot->key = key;
  if (table.perAddress <= 0) return slot;
  std::lock_guard lock(table.mutex);
  std::vector<std::shared_ptr<ConnectionSlot>>& open = table.open[key];
  if (static_cast<int64_t>(open.size()) >= table.perAddress) {
    std::vector<int64_t> since;
    // A slot without a callback yet counts as busy, since it cannot be closed.
    for (const auto& s : open) since.push_back(s->evict ? s->waitingSince.load() : -1);
    std::optional<size_t> victim = longestWaiting(since);
    if (!victim) return nullptr;
    // Runs under the mutex, so the callback must not call back into the table.
    open[*victim]->evict();
    open.erase(open.begin() + static_cast<std::ptrdiff_t>(*victim));
    evicted = true;
  }
  open.push_back(slot);
  return slot;
}

void setEvict(ConnectionTable& table, ConnectionSlot& slot, std::function<void()> evict) {
  if (table.perAddress <= 0) return;
  std::lock_guard lock(table.mutex);
  slot.evict = std::move(evict);
}

void closeConnection(ConnectionTable& table, const std::shared_ptr<ConnectionSlot>& slot) {
  if (table.perAddress <= 0) return;
  std::lock_guard lock(table.mutex);
  auto it = table.open.find(slot->key);
  if (it == table.open.end()) return;
  // An evicted slot has already left the list, so this then removes nothing.
  std::erase(it->second, slot);
  if (it->second.empty()) table.open.erase(it);
}

}  // namespace qelt::server
