// The connection pool: up to six SQLite connections shared by the whole process.
//
// Ownership: a PoolHandle is a shared reference; copies are cheap and use the same
// connections. Each statement run on the pool borrows a free connection for its own run
// and gives it back; a Transaction keeps one connection from BEGIN to COMMIT and rolls
// back when it is dropped before its commit.
//
// Threads: every member is thread-safe. acquire() blocks the calling thread until a
// connection is free (waiting callers are served in the order they asked) or the acquire
// time-out passes, which fails with kPoolTimeoutText. Call it from worker threads (the
// task or blocking pool), never from the GTK main loop.
//
// Connection upkeep is lazy: at each hand-out and return, connections idle for longer than
// the idle time-out (above the minimum) and connections older than the maximum lifetime
// are closed; a replacement is opened on demand.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "storage/sqlite.h"

namespace nolu::storage {

inline constexpr std::string_view kPoolTimeoutText = "pool timed out while waiting for an open connection";

struct PoolOptions {
  std::size_t max_connections = 6;
  std::size_t min_connections = 1;
  std::chrono::milliseconds acquire_timeout{30'000};
  std::chrono::milliseconds idle_timeout{600'000};    // zero: never closed for idleness
  std::chrono::milliseconds max_lifetime{1'800'000};  // zero: never closed for age
};

class Pool;
using PoolHandle = std::shared_ptr<Pool>;

// A borrowed connection; going out of scope gives it back to the pool.
class PooledConnection {
 public:
  PooledConnection(PooledConnection&&) noexcept = default;
  PooledConnection& operator=(PooledConnection&&) noexcept;
  ~PooledConnection();

  Connection& operator*() const { return *conn_; }
  Connection* operator->() const { return conn_.get(); }

 private:
  friend class Pool;
  PooledConnection(PoolHandle pool, std::unique_ptr<Connection> conn, std::chrono::steady_clock::time_point born)
      : pool_(std::move(pool)), conn_(std::move(conn)), born_(born) {}
  void give_back();

  PoolHandle pool_;
  std::unique_ptr<Connection> conn_;
  std::chrono::steady_clock::time_point born_;
};

// An explicit transaction on one borrowed connection. Statements run on it see its own
// writes; other connections see them after commit(). Dropped without commit(): ROLLBACK.
class Transaction final : public Executor {
 public:
  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction() override;

  Result<std::uint64_t> execute(std::string_view sql, const Params& params = {}) override;
  Result<std::vector<Row>> fetch_all(std::string_view sql, const Params& params = {}) override;
  Result<std::optional<Row>> fetch_optional(std::string_view sql, const Params& params = {}) override;

  // Sends COMMIT; on failure the transaction is rolled back when dropped.
  Status commit();

 private:
  friend class Pool;
  explicit Transaction(PooledConnection conn) : conn_(std::move(conn)) {}
  PooledConnection conn_;
  bool open_ = true;
};

class Pool final : public Executor, public std::enable_shared_from_this<Pool> {
 public:
  // Opens the pool and connects eagerly: one connection is opened, then borrowed and given
  // back once, so the first user does not pay for it. Fails with the connection's error.
  static Result<PoolHandle> connect(const ConnectOptions& connect, const PoolOptions& options);
  ~Pool() override;

  Result<PooledConnection> acquire();
  Result<Transaction> begin();

  Result<std::uint64_t> execute(std::string_view sql, const Params& params = {}) override;
  Result<std::vector<Row>> fetch_all(std::string_view sql, const Params& params = {}) override;
  Result<std::optional<Row>> fetch_optional(std::string_view sql, const Params& params = {}) override;

  std::size_t size() const;        // open connections, borrowed ones included
  std::size_t idle_count() const;  // open connections waiting in the pool
  const PoolOptions& options() const { return options_; }

 private:
  struct Idle {
    std::unique_ptr<Connection> conn;
    std::chrono::steady_clock::time_point born;
    std::chrono::steady_clock::time_point idle_since;
  };
  using Clock = std::chrono::steady_clock;

  Pool(ConnectOptions connect, PoolOptions options) : connect_(std::move(connect)), options_(options) {}
  void release(std::unique_ptr<Connection> conn, Clock::time_point born);
  // Moves the connections due for closing out of the idle list (caller holds mutex_).
  void collect_expired(Clock::time_point now, std::vector<std::unique_ptr<Connection>>& out);
  bool expired(Clock::time_point born, Clock::time_point now) const;
  // Makes a borrowed connection fit for use: no transaction left open.
  static bool healthy(Connection& conn);

  friend class PooledConnection;

  const ConnectOptions connect_;
  const PoolOptions options_;
  // mutex_ guards the idle connections, the waiting line and the size; a connection in use
  // belongs to its holder alone. changed_ is notified when one is returned.
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Idle> idle_;
  std::deque<std::uint64_t> waiters_;  // tickets, first come first served
  std::uint64_t next_ticket_ = 0;
  std::size_t size_ = 0;
};

}  // namespace nolu::storage
