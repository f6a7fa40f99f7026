/*
 * Lends SQLite connections and takes them back. acquire() lines callers up by ticket and gives the
 * front one an idle connection or a newly opened one; the PooledConnection it returns goes back
 * through release() when destroyed, which wakes the line. The statement methods and begin() borrow
 * this way. mutex_ is let go before a connection is opened, checked or closed, so slow file work
 * does not hold up other callers.
 */
#include "storage/pool.h"

#include <algorithm>

#include "base/log.h"

namespace nolu::storage {

// ---- PooledConnection ----

PooledConnection& PooledConnection::operator=(PooledConnection&& other) noexcept {
  if (this != &other) {
    // The connection held so far goes back first; overwriting conn_ would close it while size_
    // still counted it, and the pool would lose that slot.
    give_back();
    pool_ = std::move(other.pool_);
    conn_ = std::move(other.conn_);
    born_ = other.born_;
  }
  return *this;
}

PooledConnection::~PooledConnection() { give_back(); }

void PooledConnection::give_back() {
  if (pool_ && conn_) pool_->release(std::move(conn_), born_);
  pool_.reset();
}

// ---- Transaction ----

Transaction::Transaction(Transaction&& other) noexcept : conn_(std::move(other.conn_)), open_(other.open_) {
  // Keeps the moved-from object's destructor from sending ROLLBACK through its now empty conn_.
  other.open_ = false;
}

Transaction::~Transaction() {
  if (!open_) return;
  // Runs before conn_ is destroyed, so the connection returns to the pool already rolled back; if
  // this fails, healthy() tries again at the next hand-out.
  auto rolled_back = conn_->execute("ROLLBACK");
  if (!rolled_back.ok())
    log::warn(log::kSqlTarget, "rollback of an abandoned transaction failed: {}", rolled_back.error());
}

Result<std::uint64_t> Transaction::execute(std::string_view sql, const Params& params) {
  return conn_->execute(sql, params);
}

Result<std::vector<Row>> Transaction::fetch_all(std::string_view sql, const Params& params) {
  return conn_->fetch_all(sql, params);
}

Result<std::optional<Row>> Transaction::fetch_optional(std::string_view sql, const Params& params) {
  return conn_->fetch_optional(sql, params);
}

Status Transaction::commit() {
  NOLU_TRY(conn_->execute("COMMIT"));
  open_ = false;
  return {};
}

// ---- Pool ----

Result<PoolHandle> Pool::connect(const ConnectOptions& connect, const PoolOptions& options) {
  PoolHandle pool(new Pool(connect, options));
  // Once, before any connection holds a lock on the file (later connections must not
  // touch it: see make_database_files_private).
  make_database_files_private(connect);
  {
    NOLU_ASSIGN_OR_RETURN(auto first, Connection::open(connect));
    std::lock_guard lock(pool->mutex_);
    auto now = Clock::now();
    pool->idle_.push_back({std::move(first), now, now});
    pool->size_ = 1;
  }
  // Borrow and give back once, as any caller would, so a broken first connection shows now.
  NOLU_TRY(pool->acquire());
  return pool;
}

// Each borrowed connection holds a PoolHandle, so none is out when this runs and the idle ones
// alone are left to close.
Pool::~Pool() = default;

bool Pool::expired(Clock::time_point born, Clock::time_point now) const {
  return options_.max_lifetime.count() > 0 && now - born >= options_.max_lifetime;
}

void Pool::collect_expired(Clock::time_point now, std::vector<std::unique_ptr<Connection>>& out) {
  for (auto it = idle_.begin(); it != idle_.end();) {
    bool too_old = expired(it->born, now);
    // size_ drops with each removal: with a minimum of 1 and three connections idle too long, two
    // go and the third stays. Age ignores the minimum, so too_old may empty the pool.
    bool idle_too_long = options_.idle_timeout.count() > 0 && now - it->idle_since >= options_.idle_timeout &&
                         size_ > options_.min_connections;
    if (too_old || idle_too_long) {
      out.push_back(std::move(it->conn));
      it = idle_.erase(it);
      --size_;
    } else {
      ++it;
    }
  }
}

bool Pool::healthy(Connection& conn) {
  if (!conn.in_transaction()) return true;
  // A transaction left open by a failed COMMIT or ROLLBACK: end it before reuse.
  return conn.execute("ROLLBACK").ok() && !conn.in_transaction();
}

Result<PooledConnection> Pool::acquire() {
  const auto deadline = Clock::now() + options_.acquire_timeout;
  std::vector<std::unique_ptr<Connection>> to_close;  // closed after the lock is released
  std::unique_lock lock(mutex_);
  const std::uint64_t ticket = next_ticket_++;
  waiters_.push_back(ticket);
  for (;;) {
    if (waiters_.front() == ticket) {
      collect_expired(Clock::now(), to_close);
      if (!idle_.empty()) {
        Idle entry = std::move(idle_.back());  // the most recently used one is warmest
        idle_.pop_back();
        waiters_.pop_front();
        changed_.notify_all();
        lock.unlock();
        to_close.clear();
        if (healthy(*entry.conn)) return PooledConnection(shared_from_this(), std::move(entry.conn), entry.born);
        log::warn(log::kSqlTarget, "closing a pooled connection that could not leave its transaction");
        entry.conn.reset();
        lock.lock();
        --size_;
        waiters_.push_front(ticket);  // keep our place at the front and try again
        continue;
      }
      if (size_ < options_.max_connections) {
        ++size_;  // reserve the slot, open outside the lock
        waiters_.pop_front();
        changed_.notify_all();
        lock.unlock();
        to_close.clear();
        auto opened = Connection::open(connect_);
        if (!opened.ok()) {
          std::lock_guard relock(mutex_);
          // The reserved slot is returned and the line woken, or a caller waiting at the limit
          // would sleep on with room free.
          --size_;
          changed_.notify_all();
          return Err{opened.take_error()};
        }
        return PooledConnection(shared_from_this(), std::move(opened).value(), Clock::now());
      }
    }
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout && Clock::now() >= deadline) {
      // The ticket must leave the line, since a dead one at the front would block every later
      // caller; the wake-up lets the new front look again.
      waiters_.erase(std::find(waiters_.begin(), waiters_.end(), ticket));
      changed_.notify_all();
      return err(std::string(kPoolTimeoutText));
    }
  }
}

void Pool::release(std::unique_ptr<Connection> conn, Clock::time_point born) {
  std::vector<std::unique_ptr<Connection>> to_close;
  {
    std::lock_guard lock(mutex_);
    auto now = Clock::now();
    if (expired(born, now)) {
      to_close.push_back(std::move(conn));
      --size_;
    } else {
      idle_.push_back({std::move(conn), born, now});
    }
    collect_expired(now, to_close);
    // Wakes all waiters because just the front ticket may proceed; a single wake-up could reach
    // another one, which would sleep again.
    changed_.notify_all();
  }
}

Result<Transaction> Pool::begin() {
  NOLU_ASSIGN_OR_RETURN(PooledConnection conn, acquire());
  NOLU_TRY(conn->execute("BEGIN"));
  return Transaction(std::move(conn));
}

Result<std::uint64_t> Pool::execute(std::string_view sql, const Params& params) {
  // Two calls in a row may run on different connections, so statements that must stand or fall
  // together need begin().
  NOLU_ASSIGN_OR_RETURN(PooledConnection conn, acquire());
  return conn->execute(sql, params);
}

Result<std::vector<Row>> Pool::fetch_all(std::string_view sql, const Params& params) {
  // Rows own copies of their values, so they stay valid after the connection is given back.
  NOLU_ASSIGN_OR_RETURN(PooledConnection conn, acquire());
  return conn->fetch_all(sql, params);
}

Result<std::optional<Row>> Pool::fetch_optional(std::string_view sql, const Params& params) {
  NOLU_ASSIGN_OR_RETURN(PooledConnection conn, acquire());
  return conn->fetch_optional(sql, params);
}

std::size_t Pool::size() const {
  // Counts a slot from its reservation in acquire(), so a connection still being opened is
  // included.
  std::lock_guard lock(mutex_);
  return size_;
}

std::size_t Pool::idle_count() const {
  std::lock_guard lock(mutex_);
  return idle_.size();
}

}  // namespace nolu::storage
