/*
 * Keeps the media task queue in one SQLite table, where a row's columns tell its state: waiting
 * while taken_at is NULL, taken once it is set, and cancelled when cancelled_at is set as well.
 * Enqueued rows wait until dequeue_media_task() marks the oldest one taken; the row then stays in
 * the table until it is deleted or put back by requeue_taken_media_tasks(). Task ids and types
 * live inside the task_data text, so lookups by them read the rows through the caller's
 * TaskDataReader and then act on the matching row ids.
 */
#include "storage/media_queue.h"

#include <algorithm>

#include "base/log.h"
#include "storage/db.h"
#include "storage/log_targets.h"

namespace nolu::storage {
namespace {

// SQLite's default limit on bound variables per statement; larger id lists are chunked.
constexpr std::size_t kMaxIdsPerStatement = 32766;

// Leaves taken_at, output_path and cancelled_at NULL, which is what makes a new row a waiting one.
constexpr const char* kInsert = "INSERT INTO \"media_queue\" (\"task_data\", \"created_at\") VALUES (?, ?)";
// One statement, so a row deleted or taken meanwhile by a remove or another take is never
// handed out.
constexpr const char* kTakeOldest =
    "UPDATE \"media_queue\" SET \"taken_at\" = ? WHERE \"id\" = "
    "(SELECT \"id\" FROM \"media_queue\" WHERE \"taken_at\" IS NULL ORDER BY \"id\" ASC LIMIT 1) "
    "RETURNING \"id\", \"task_data\"";
constexpr const char* kSelectWaiting =
    "SELECT \"id\", \"task_data\" FROM \"media_queue\" WHERE \"taken_at\" IS NULL ORDER BY \"id\" ASC";
// Cancelled rows are included, since cancelling leaves taken_at set.
constexpr const char* kSelectTaken =
    "SELECT \"id\", \"task_data\", \"taken_at\", \"output_path\", \"cancelled_at\" FROM \"media_queue\" "
    "WHERE \"taken_at\" IS NOT NULL ORDER BY \"id\" ASC";

struct QueuedRow {
  std::int64_t id = 0;
  std::string task_data;
  std::optional<TaskKey> key;  // absent: the row does not read
  std::string error;           // why it does not read
};

// Reads one row; a row whose task_data is not text or not a request reads as no key.
Result<QueuedRow> read_row(const Row& row, const TaskDataReader& read) {
  // A missing or mistyped id is an error for the caller, as the row could not be addressed without
  // it. Bad task_data only fills `error`, so one broken request does not stop the reading of the
  // others.
  QueuedRow out;
  NOLU_ASSIGN_OR_RETURN(out.id, row.get_i64("id"));
  auto data = row.get_text("task_data");
  if (!data.ok()) {
    out.error = data.take_error();
    return out;
  }
  out.task_data = std::move(*data);
  auto key = read(out.task_data);
  if (key.ok()) out.key = std::move(*key);
  else out.error = key.take_error();
  return out;
}

// Rows that do not read stay in the result without a key; a failing id ends the whole read.
Result<std::vector<QueuedRow>> read_rows(Pool& pool, const TaskDataReader& read, const char* select) {
  NOLU_ASSIGN_OR_RETURN(auto rows, pool.fetch_all(select));
  std::vector<QueuedRow> out;
  out.reserve(rows.size());
  for (const Row& row : rows) {
    NOLU_ASSIGN_OR_RETURN(QueuedRow r, read_row(row, read));
    out.push_back(std::move(r));
  }
  return out;
}

// A count of 3 gives "(?, ?, ?)", one placeholder for each id bound by the caller.
std::string id_list(std::size_t count) {
  std::string sql = "(";
  for (std::size_t i = 0; i < count; ++i) sql += i ? ", ?" : "?";
  return sql + ")";
}

std::string delete_ids_statement(std::size_t count) {
  return "DELETE FROM \"media_queue\" WHERE \"id\" IN " + id_list(count);
}

// Works in chunks: 40000 ids become one statement with 32766 and one with 7234, and an empty list
// runs none. It opens no transaction itself, so a caller that needs all or nothing passes one in.
Status delete_ids_on(Executor& db, std::span<const std::int64_t> ids) {
  for (std::size_t start = 0; start < ids.size(); start += kMaxIdsPerStatement) {
    std::size_t n = std::min(kMaxIdsPerStatement, ids.size() - start);
    Params params(ids.begin() + static_cast<std::ptrdiff_t>(start),
                  ids.begin() + static_cast<std::ptrdiff_t>(start + n));
    NOLU_TRY(db.execute(delete_ids_statement(n), params));
  }
  return {};
}

// Deletes the rows by id; a list that needs several statements is deleted in one transaction.
Status delete_ids(Pool& pool, std::span<const std::int64_t> ids) {
  // A single statement is atomic by itself in SQLite, so a transaction is needed only above the
  // limit.
  if (ids.size() <= kMaxIdsPerStatement) return delete_ids_on(pool, ids);
  NOLU_ASSIGN_OR_RETURN(Transaction tx, pool.begin());
  NOLU_TRY(delete_ids_on(tx, ids));
  return tx.commit();
}

// Marks taken rows cancelled; running tasks are few, so one statement serves.
Status mark_cancelled(Pool& pool, std::span<const std::int64_t> ids) {
  // The time takes one bound variable too, so a chunk holds at most 32765 ids: 1 + 32765 = 32766.
  for (std::size_t start = 0; start < ids.size(); start += kMaxIdsPerStatement - 1) {
    std::size_t n = std::min(kMaxIdsPerStatement - 1, ids.size() - start);
    Params params;
    params.reserve(n + 1);
    params.emplace_back(now_ms());
    for (std::size_t i = 0; i < n; ++i) params.emplace_back(ids[start + i]);
    // The taken_at condition is tested again here because the ids were selected earlier; a row
    // requeued since then is left unmarked.
    NOLU_TRY(
        pool.execute("UPDATE \"media_queue\" SET \"cancelled_at\" = ? "
                     "WHERE \"taken_at\" IS NOT NULL AND \"id\" IN " +
                         id_list(n),
                     params));
  }
  return {};
}

// Collects the ids of the rows whose key satisfies `match`, among the waiting rows unless another
// select is given. Unreadable rows have no key, so they are not matched, counted or deleted
// through this path.
template <class Match>
Result<std::vector<std::int64_t>> select_ids(Pool& pool, const TaskDataReader& read, Match match,
                                             const char* select = kSelectWaiting) {
  NOLU_ASSIGN_OR_RETURN(auto rows, read_rows(pool, read, select));
  std::vector<std::int64_t> ids;
  for (const QueuedRow& r : rows)
    if (r.key && match(*r.key)) ids.push_back(r.id);
  return ids;
}

}  // namespace

std::string media_queue_table_def() {
  return "CREATE TABLE \"media_queue\" ( \"id\" integer NOT NULL PRIMARY KEY AUTOINCREMENT, "
         "\"task_data\" text NOT NULL, \"created_at\" integer NOT NULL, \"taken_at\" integer, "
         "\"output_path\" text, \"cancelled_at\" integer )";
}

// The index holds only waiting rows, so taken ones do not slow the search for the oldest. Its
// condition must stay the same as the one in kTakeOldest, or SQLite cannot use it for the take.
std::string media_queue_waiting_index_def() {
  return "CREATE INDEX IF NOT EXISTS \"media_queue_waiting\" ON \"media_queue\" (\"id\") WHERE \"taken_at\" IS NULL";
}

std::string_view media_queue_take_statement() { return kTakeOldest; }

// Runs the version 2 step as its tail, so a column added there reaches version 1 tables too. The
// columns are added in the order media_queue_table_def() lists them.
std::vector<std::string> media_queue_upgrade_from_1() {
  std::vector<std::string> statements{"ALTER TABLE \"media_queue\" ADD COLUMN \"taken_at\" integer",
                                      "ALTER TABLE \"media_queue\" ADD COLUMN \"output_path\" text"};
  for (std::string& statement : media_queue_upgrade_from_2()) statements.push_back(std::move(statement));
  return statements;
}

std::vector<std::string> media_queue_upgrade_from_2() {
  return {"ALTER TABLE \"media_queue\" ADD COLUMN \"cancelled_at\" integer"};
}

Status MediaQueueStore::enqueue_media_task(std::string_view task_data) const {
  NOLU_TRY(pool_->execute(kInsert, {task_data, now_ms()}));
  return {};
}

// All tasks are entered or none: the first failing insert returns before the commit. Ids grow in
// the order of the span, so the tasks are also taken in that order.
Status MediaQueueStore::enqueue_media_tasks(std::span<const std::string> task_datas) const {
  if (task_datas.empty()) return {};
  NOLU_ASSIGN_OR_RETURN(Transaction tx, pool_->begin());
  for (const std::string& data : task_datas) NOLU_TRY(tx.execute(kInsert, {data, now_ms()}));
  return tx.commit();
}

// Takes the oldest waiting row and returns it, or an empty optional when none waits. An unreadable
// row is already marked taken when that is found out, so it is deleted and the loop goes on to the
// next; if the delete fails, the error is returned instead.
Result<std::optional<TakenTask>> MediaQueueStore::dequeue_media_task(const TaskDataReader& read) const {
  for (;;) {
    NOLU_ASSIGN_OR_RETURN(auto row, pool_->fetch_optional(kTakeOldest, {now_ms()}));
    if (!row) return std::optional<TakenTask>();
    NOLU_ASSIGN_OR_RETURN(QueuedRow taken, read_row(*row, read));
    if (!taken.key) {
      NOLU_TRY(delete_media_queue_row(taken.id));
      log::warn(kMediaQueueLogTarget, "removed unreadable media queue row id={} error={}", taken.id, taken.error);
      continue;
    }
    return std::optional<TakenTask>(TakenTask{taken.id, std::move(taken.task_data), std::move(*taken.key)});
  }
}

// An id without a row changes nothing and still succeeds.
Status MediaQueueStore::record_output_path(std::int64_t id, std::string_view output_path) const {
  NOLU_TRY(pool_->execute("UPDATE \"media_queue\" SET \"output_path\" = ? WHERE \"id\" = ?", {output_path, id}));
  return {};
}

// The result is the number of taken rows that matched the task id, including rows cancelled
// before, whose time is written anew.
Result<std::int64_t> MediaQueueStore::mark_taken_media_tasks_cancelled(std::string_view task_id,
                                                                       const TaskDataReader& read) const {
  NOLU_ASSIGN_OR_RETURN(auto ids,
                        select_ids(
                            *pool_, read, [&](const TaskKey& k) { return k.task_id == task_id; }, kSelectTaken));
  NOLU_TRY(mark_cancelled(*pool_, ids));
  return static_cast<std::int64_t>(ids.size());
}

// Deletes the row whether it is waiting or taken; dequeue_media_task() uses it on a row it has
// just taken.
Status MediaQueueStore::delete_media_queue_row(std::int64_t id) const {
  NOLU_TRY(pool_->execute("DELETE FROM \"media_queue\" WHERE \"id\" = ?", {id}));
  return {};
}

Result<std::vector<TakenRow>> MediaQueueStore::list_taken_media_tasks() const {
  NOLU_ASSIGN_OR_RETURN(auto rows, pool_->fetch_all(kSelectTaken));
  std::vector<TakenRow> out;
  out.reserve(rows.size());
  for (const Row& row : rows) {
    TakenRow taken;
    NOLU_ASSIGN_OR_RETURN(taken.id, row.get_i64("id"));
    // An unreadable request still goes back to the queue, whose take drops it.
    taken.task_data = row.get_text("task_data").value_or(std::string());
    NOLU_ASSIGN_OR_RETURN(taken.taken_at, row.get_i64("taken_at"));
    NOLU_ASSIGN_OR_RETURN(taken.output_path, row.get_opt_text("output_path"));
    NOLU_ASSIGN_OR_RETURN(auto cancelled_at, row.get_opt_i64("cancelled_at"));
    taken.cancelled = cancelled_at.has_value();
    out.push_back(std::move(taken));
  }
  return out;
}

// The row keeps its id and so its old place: a requeued row 3 is taken before a waiting row 7.
// Cancelled rows stay taken, so they are not handed out again. The output paths are erased here,
// so a caller that needs them must call list_taken_media_tasks() first.
Result<std::int64_t> MediaQueueStore::requeue_taken_media_tasks() const {
  NOLU_ASSIGN_OR_RETURN(std::uint64_t n,
                        pool_->execute("UPDATE \"media_queue\" SET \"taken_at\" = NULL, \"output_path\" = NULL "
                                       "WHERE \"taken_at\" IS NOT NULL AND \"cancelled_at\" IS NULL"));
  return static_cast<std::int64_t>(n);
}

// Counts unreadable rows too, since no reader is involved; the count by type leaves them out.
Result<std::int64_t> MediaQueueStore::count_media_queue() const {
  NOLU_ASSIGN_OR_RETURN(Row row,
                        pool_->fetch_one("SELECT COUNT(\"id\") FROM \"media_queue\" WHERE \"taken_at\" IS NULL"));
  return row.get_i64(std::size_t{0});
}

Result<std::int64_t> MediaQueueStore::count_media_queue_by_type(std::string_view task_type,
                                                                const TaskDataReader& read) const {
  NOLU_ASSIGN_OR_RETURN(auto ids, select_ids(*pool_, read, [&](const TaskKey& k) { return k.task_type == task_type; }));
  return static_cast<std::int64_t>(ids.size());
}

// Removes the waiting rows of one type, or all of them without a type, and returns how many. With
// stop_running, running tasks are cancelled first; they are not part of the returned number.
Result<std::int64_t> MediaQueueStore::clear_media_queue_by_type(const std::optional<std::string>& task_type,
                                                                bool stop_running, const TaskDataReader& read,
                                                                const RunningTaskControl& running) const {
  if (stop_running) {
    const std::vector<std::string> stopped = running.collect_running_task_ids(task_type);
    // Each task is told to stop through the control object, then its row is marked, so that
    // requeue_taken_media_tasks() does not bring it back. The rows themselves are not deleted
    // here.
    for (const std::string& id : stopped) running.mark_task_cancelled(id);
    if (!stopped.empty()) {
      NOLU_ASSIGN_OR_RETURN(
          auto taken,
          select_ids(
              *pool_, read,
              [&](const TaskKey& k) { return std::find(stopped.begin(), stopped.end(), k.task_id) != stopped.end(); },
              kSelectTaken));
      NOLU_TRY(mark_cancelled(*pool_, taken));
    }
  }
  if (task_type) {
    NOLU_ASSIGN_OR_RETURN(auto ids,
                          select_ids(*pool_, read, [&](const TaskKey& k) { return k.task_type == *task_type; }));
    if (ids.empty()) return std::int64_t{0};
    NOLU_TRY(delete_ids(*pool_, ids));
    return static_cast<std::int64_t>(ids.size());
  }
  // Without a type no row has to be read, so unreadable waiting rows are removed as well.
  NOLU_ASSIGN_OR_RETURN(std::int64_t n, count_media_queue());
  NOLU_TRY(pool_->execute("DELETE FROM \"media_queue\" WHERE \"taken_at\" IS NULL"));
  return n;
}

// Removes each waiting row with this task id, so duplicates go together. A task already taken is
// not selected; with no match the result is 0.
Result<std::int64_t> MediaQueueStore::remove_media_queue_task(std::string_view task_id,
                                                              const TaskDataReader& read) const {
  NOLU_ASSIGN_OR_RETURN(auto ids, select_ids(*pool_, read, [&](const TaskKey& k) { return k.task_id == task_id; }));
  if (ids.empty()) return std::int64_t{0};
  NOLU_TRY(delete_ids(*pool_, ids));
  return static_cast<std::int64_t>(ids.size());
}

}  // namespace nolu::storage
