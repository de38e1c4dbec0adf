// The connection layer under the Redis store: connections to the current
// primary, pooled, and replaced when the primary fails or moves; a watcher
// thread finds the primary (through the Sentinels, or the one fixed server)
// and checks its role, so request threads never wait on a dead address.
#pragma once
#include <hiredis/hiredis.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "redis_sentinel.hpp"

namespace qelt::server {

struct ReplyDeleter {
  void operator()(redisReply* r) const { freeReplyObject(r); }
};
using Reply = std::unique_ptr<redisReply, ReplyDeleter>;

struct ContextDeleter {
  void operator()(redisContext* c) const { redisFree(c); }
};
using Context = std::unique_ptr<redisContext, ContextDeleter>;

struct RedisLink;
// Looks the primary up once on the calling thread (within the time-outs),
// then keeps it current on a thread of its own until the link is dropped.
// Throws std::invalid_argument on a malformed URL.
std::shared_ptr<RedisLink> openRedisLink(const RedisConfig& config);

// One connection to the primary for the duration of a step. While the
// primary is being looked up it throws StoreError at once; a failed
// connection, or an answer that means the primary is gone, throws
// StoreError and starts a new look-up.
class RedisConnection {
 public:
  explicit RedisConnection(RedisLink& link);
  ~RedisConnection();
  RedisConnection(const RedisConnection&) = delete;
  RedisConnection& operator=(const RedisConnection&) = delete;

  void append(std::initializer_list<std::string_view> args) { append(std::vector<std::string_view>(args)); }
  void append(const std::vector<std::string_view>& args);
  // The next answer; an error answer throws StoreError unless in MULTI.
  Reply get();
  Reply command(std::initializer_list<std::string_view> args) {
    append(args);
    return get();
  }
  void setInMulti(bool on) { inMulti_ = on; }
  void setWatching(bool on) { watching_ = on; }
  // Queues WAIT for the replicas the settings ask for after a write; true
  // when it did (its answer is then one more get()).
  bool appendWait();

 private:
  [[noreturn]] void fail();

  RedisLink& link_;
  Context c_;
  uint64_t generation_ = 0;
  int pending_ = 0;
  bool inMulti_ = false;
  bool watching_ = false;
  bool relocated_ = false;  // answered as a server that is no longer our primary
};

}  // namespace qelt::server
