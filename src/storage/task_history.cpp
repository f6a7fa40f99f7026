/*
 * Writes, lists, repairs and deletes the rows of the task history table. Both save methods go
 * through one helper that upserts the row and then trims the table, on the pool directly or inside
 * a transaction that also removes the task's queue row. The two listings collect conditions and
 * their values side by side, append a fixed sort order and a page, and turn the fetched rows into
 * items by column name. Values from callers reach SQLite as bound parameters, not as SQL text.
 */
#include "storage/task_history.h"

#include "base/text.h"
#include "storage/db.h"

namespace nolu::storage {
namespace {

// The sixteen placeholders are bound by position, so the column list here and the value list in
// upsert_and_trim must change together. When the closing WHERE is false, SQLite leaves the
// existing row as it is and reports success, so a late start write is no error for its caller.
constexpr const char* kUpsert =
    "INSERT INTO \"task_history\" (\"id\", \"task_type\", \"media_type\", \"status\", \"input_path\", "
    "\"output_path\", \"output_size\", \"output_duration\", \"duration\", \"title\", \"thumbnail\", "
    "\"created_at\", \"finished_at\", \"error_message\", \"task_data\", \"effective_params\") "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
    "ON CONFLICT (\"id\") DO UPDATE SET \"task_type\" = \"excluded\".\"task_type\", "
    "\"media_type\" = \"excluded\".\"media_type\", \"status\" = \"excluded\".\"status\", "
    "\"input_path\" = \"excluded\".\"input_path\", \"output_path\" = \"excluded\".\"output_path\", "
    "\"output_size\" = \"excluded\".\"output_size\", \"output_duration\" = \"excluded\".\"output_duration\", "
    "\"duration\" = \"excluded\".\"duration\", \"title\" = \"excluded\".\"title\", "
    "\"thumbnail\" = \"excluded\".\"thumbnail\", \"created_at\" = \"excluded\".\"created_at\", "
    "\"finished_at\" = \"excluded\".\"finished_at\", \"error_message\" = \"excluded\".\"error_message\", "
    "\"task_data\" = \"excluded\".\"task_data\", \"effective_params\" = \"excluded\".\"effective_params\" "
    // A fast task's finishing write may land before its start write: the start write must
    // not turn an ended row back into "processing".
    "WHERE \"excluded\".\"status\" <> 'processing' "
    "OR \"task_history\".\"status\" NOT IN ('finished', 'cancelled', 'error')";

// The rows past the kept 2,000, newest first: the subquery walks the finished_at index
// backwards and the delete finds each row by its key, so a full history costs a task's
// write a walk of the index, not a scan of the table against a list of the kept ids. It
// removes the same rows as keeping the first 2,000 of that walk (ties go the same way).
constexpr const char* kTrim =
    "DELETE FROM task_history WHERE id IN "
    "(SELECT id FROM task_history ORDER BY finished_at DESC LIMIT -1 OFFSET 2000)";

// Takes two values in this order: the new finished_at, then the creation cutoff. json_extract
// fails on malformed JSON, hence the json_valid tests beside it; a queue row with unreadable data
// names no task and so shields no history row.
constexpr const char* kRepair =
    "UPDATE task_history\n"
    "SET status = 'error',\n"
    "error_message = 'Task interrupted',\n"
    "finished_at = ?\n"
    "WHERE status IN ('processing', 'idle')\n"
    "AND created_at < ?\n"
    // A task whose queue row is still taken is re-run by the queue's start-up, in this row.
    // A row without a task id must not add a NULL to the list: NOT IN would then hold for
    // no row at all.
    "AND id NOT IN (SELECT CASE WHEN json_valid(task_data) THEN json_extract(task_data, '$.args.task_id') END\n"
    "FROM media_queue WHERE taken_at IS NOT NULL AND json_valid(task_data)\n"
    "AND json_extract(task_data, '$.args.task_id') IS NOT NULL)";

// These names must cover what read_item asks for. duration, task_data and effective_params are
// left out, so a listing does not load them; find_task_history does.
constexpr const char* kListColumns =
    "SELECT \"id\", \"task_type\", \"media_type\", \"status\", \"input_path\", \"output_path\", \"output_size\", "
    "\"output_duration\", \"title\", \"thumbnail\", \"created_at\", \"finished_at\", \"error_message\" "
    "FROM \"task_history\"";

// The fixed sort key lists; user input only chooses among them.
constexpr const char* kKeysHistoryName[] = {"\"title\"", "\"output_path\"", "\"id\""};
constexpr const char* kKeysMyFilesName[] = {"\"title\"", "\"input_path\"", "\"id\""};
// id is unique and comes last in the key lists, which makes the order total: rows created in the
// same millisecond keep a fixed order, so paging over an unchanged table neither repeats nor skips
// one.
constexpr const char* kKeysCreated[] = {"\"created_at\"", "\"id\""};

std::string normalized(const std::string& s) { return text::ascii_lower(text::trim(s)); }

// An absent order, or a word other than "asc" after trimming and lowering, sorts descending.
bool ascending(const std::optional<std::string>& sort_order) { return sort_order && normalized(*sort_order) == "asc"; }

// One direction applies to all keys. For kKeysCreated that can give "created_at" DESC, "id" DESC,
// which SQLite can read by walking the (created_at, id) index backwards; mixed directions would
// need a sort.
template <std::size_t N>
std::string order_by(const char* const (&keys)[N], bool asc) {
  std::string out = " ORDER BY ";
  for (std::size_t i = 0; i < N; ++i) {
    if (i) out += ", ";
    out += keys[i];
    out += asc ? " ASC" : " DESC";
  }
  return out;
}

// Placeholders are bound by position, so whoever adds a condition must append its values to params
// before the next condition's values.
struct Filters {
  std::vector<std::string> conditions;
  Params params;

  void add(std::string condition) { conditions.push_back(std::move(condition)); }
  std::string where() const {
    std::string out;
    for (std::size_t i = 0; i < conditions.size(); ++i) out += (i ? " AND " : " WHERE ") + conditions[i];
    return out;
  }
};

// A missing or blank keyword adds no condition. A NULL title or output_path does not hide a row,
// since the OR still holds when another column matches.
void add_keyword(Filters& f, const std::optional<std::string>& keyword) {
  if (!keyword) return;
  std::string_view trimmed = text::trim(*keyword);
  if (trimmed.empty()) return;
  std::string pattern = "%" + std::string(trimmed) + "%";
  f.add("(\"title\" LIKE ? OR \"input_path\" LIKE ? OR \"output_path\" LIKE ?)");
  for (int i = 0; i < 3; ++i) f.params.emplace_back(pattern);
}

// Plain getters read the NOT NULL columns and optional ones the nullable columns, in step with
// task_history_table_def. The first column that cannot be read ends the item, and through run_list
// the whole listing, with an error.
Result<TaskHistoryItem> read_item(const Row& row) {
  TaskHistoryItem item;
  NOLU_ASSIGN_OR_RETURN(item.id, row.get_text("id"));
  NOLU_ASSIGN_OR_RETURN(item.task_type, row.get_text("task_type"));
  NOLU_ASSIGN_OR_RETURN(item.media_type, row.get_text("media_type"));
  NOLU_ASSIGN_OR_RETURN(item.status, row.get_text("status"));
  NOLU_ASSIGN_OR_RETURN(item.input_path, row.get_text("input_path"));
  NOLU_ASSIGN_OR_RETURN(item.output_path, row.get_opt_text("output_path"));
  NOLU_ASSIGN_OR_RETURN(item.output_size, row.get_opt_i64("output_size"));
  NOLU_ASSIGN_OR_RETURN(item.output_duration, row.get_opt_text("output_duration"));
  NOLU_ASSIGN_OR_RETURN(item.title, row.get_opt_text("title"));
  NOLU_ASSIGN_OR_RETURN(item.thumbnail, row.get_opt_text("thumbnail"));
  NOLU_ASSIGN_OR_RETURN(item.created_at, row.get_i64("created_at"));
  NOLU_ASSIGN_OR_RETURN(item.finished_at, row.get_i64("finished_at"));
  NOLU_ASSIGN_OR_RETURN(item.error_message, row.get_opt_text("error_message"));
  return item;
}

Result<std::vector<TaskHistoryItem>> run_list(Pool& pool, const std::string& sql, const Params& params) {
  NOLU_ASSIGN_OR_RETURN(auto rows, pool.fetch_all(sql, params));
  std::vector<TaskHistoryItem> items;
  items.reserve(rows.size());
  for (const Row& row : rows) {
    NOLU_ASSIGN_OR_RETURN(TaskHistoryItem item, read_item(row));
    items.push_back(std::move(item));
  }
  return items;
}

// Call this after the last condition: LIMIT and OFFSET are the final placeholders, so their values
// must come last in params. Widening from unsigned keeps the limit from being negative, which
// SQLite would take as no limit.
std::string page(Filters& f, std::uint32_t limit, std::uint32_t offset) {
  f.params.emplace_back(static_cast<std::int64_t>(limit));
  f.params.emplace_back(static_cast<std::int64_t>(offset));
  return " LIMIT ? OFFSET ?";
}

// The upsert comes first so that the trim counts the new row; at 2,001 rows the one with the
// oldest finished_at goes, which may be the row just written. On the pool the statements are
// separate, so a failed trim returns an error although the row is already stored.
Status upsert_and_trim(Executor& db, const TaskHistoryRecord& r) {
  NOLU_TRY(db.execute(kUpsert, {r.id, r.task_type, r.media_type, r.status, r.input_path, r.output_path, r.output_size,
                                r.output_duration, r.duration, r.title, r.thumbnail, r.created_at, r.finished_at,
                                r.error_message, r.task_data, r.effective_params}));
  NOLU_TRY(db.execute(kTrim));
  return {};
}

Result<TaskHistoryRecord> read_record(const Row& row) {
  TaskHistoryRecord r;
  NOLU_ASSIGN_OR_RETURN(r.id, row.get_text("id"));
  NOLU_ASSIGN_OR_RETURN(r.task_type, row.get_text("task_type"));
  NOLU_ASSIGN_OR_RETURN(r.media_type, row.get_text("media_type"));
  NOLU_ASSIGN_OR_RETURN(r.status, row.get_text("status"));
  NOLU_ASSIGN_OR_RETURN(r.input_path, row.get_text("input_path"));
  NOLU_ASSIGN_OR_RETURN(r.output_path, row.get_opt_text("output_path"));
  NOLU_ASSIGN_OR_RETURN(r.output_size, row.get_opt_i64("output_size"));
  NOLU_ASSIGN_OR_RETURN(r.output_duration, row.get_opt_text("output_duration"));
  NOLU_ASSIGN_OR_RETURN(r.duration, row.get_opt_i64("duration"));
  NOLU_ASSIGN_OR_RETURN(r.title, row.get_opt_text("title"));
  NOLU_ASSIGN_OR_RETURN(r.thumbnail, row.get_opt_text("thumbnail"));
  NOLU_ASSIGN_OR_RETURN(r.created_at, row.get_i64("created_at"));
  NOLU_ASSIGN_OR_RETURN(r.finished_at, row.get_i64("finished_at"));
  NOLU_ASSIGN_OR_RETURN(r.error_message, row.get_opt_text("error_message"));
  NOLU_ASSIGN_OR_RETURN(r.task_data, row.get_text("task_data"));
  NOLU_ASSIGN_OR_RETURN(r.effective_params, row.get_opt_text("effective_params"));
  return r;
}

}  // namespace

// finished_at is NOT NULL, so a start write needs a value there too, and the trim ranks the
// unfinished row by it.
std::string task_history_table_def() {
  return "CREATE TABLE IF NOT EXISTS \"task_history\" ( \"id\" varchar NOT NULL PRIMARY KEY, "
         "\"task_type\" varchar NOT NULL, \"media_type\" varchar NOT NULL, \"status\" varchar NOT NULL, "
         "\"input_path\" varchar NOT NULL, \"output_path\" varchar, \"output_size\" integer, "
         "\"output_duration\" varchar, \"duration\" integer, \"title\" varchar, \"thumbnail\" varchar, "
         "\"created_at\" integer NOT NULL, \"finished_at\" integer NOT NULL, \"error_message\" varchar, "
         "\"task_data\" text NOT NULL, \"effective_params\" text )";
}

Status ensure_task_history_indexes(Pool& pool) {
  // In order, these serve the trim's walk, the listings by creation time, and My Files, which
  // fixes status and then reads created_at and id in index order.
  static constexpr const char* kIndexes[] = {
      "CREATE INDEX IF NOT EXISTS \"task_history_finished_at\" ON \"task_history\" (\"finished_at\")",
      "CREATE INDEX IF NOT EXISTS \"task_history_created_at\" ON \"task_history\" (\"created_at\", \"id\")",
      "CREATE INDEX IF NOT EXISTS \"task_history_status_created_at\" ON \"task_history\" "
      "(\"status\", \"created_at\", \"id\")",
  };
  for (const char* sql : kIndexes) NOLU_TRY(pool.execute(sql));
  return {};
}

Status TaskHistoryStore::save_task_history(const TaskHistoryRecord& r) const { return upsert_and_trim(*pool_, r); }

Status TaskHistoryStore::save_task_finish(const TaskHistoryRecord& record, std::int64_t queue_row_id) const {
  NOLU_ASSIGN_OR_RETURN(Transaction tx, pool_->begin());
  // Both statements must run on tx: through pool_ they would not belong to the transaction. An
  // error in either returns before the commit.
  NOLU_TRY(upsert_and_trim(tx, record));
  NOLU_TRY(tx.execute("DELETE FROM \"media_queue\" WHERE \"id\" = ?", {queue_row_id}));
  return tx.commit();
}

Result<std::optional<TaskHistoryRecord>> TaskHistoryStore::find_task_history(std::string_view id) const {
  NOLU_ASSIGN_OR_RETURN(auto row, pool_->fetch_optional("SELECT * FROM \"task_history\" WHERE \"id\" = ?", {id}));
  if (!row) return std::optional<TaskHistoryRecord>();
  NOLU_ASSIGN_OR_RETURN(TaskHistoryRecord record, read_record(*row));
  return std::optional<TaskHistoryRecord>(std::move(record));
}

Result<std::vector<TaskHistoryItem>> TaskHistoryStore::list_task_history(const TaskHistoryQuery& q) const {
  bool asc = ascending(q.sort_order);
  Filters f;
  if (q.task_type) {
    if (*q.task_type == "convert") {
      f.add("\"task_type\" LIKE ?");
      f.params.emplace_back("convert-%");
    } else if (*q.task_type == "compress") {
      f.add("\"task_type\" LIKE ?");
      f.params.emplace_back("compress-%");
    } else {
      f.add("\"task_type\" = ?");
      f.params.emplace_back(*q.task_type);
    }
  }
  add_keyword(f, q.keyword);
  std::string sort = q.sort_by ? normalized(*q.sort_by) : std::string();
  bool by_name = sort == "name" || sort == "output_name";
  std::string sql =
      kListColumns + f.where() + (by_name ? order_by(kKeysHistoryName, asc) : order_by(kKeysCreated, asc));
  // With type "convert", keyword "cat", limit 50 and offset 100, params ends as convert-%, %cat%
  // three times, 50 and 100, in the order of the placeholders.
  sql += page(f, q.limit, q.offset);
  return run_list(*pool_, sql, f.params);
}

Result<std::vector<MyFileItem>> TaskHistoryStore::list_my_files(const MyFilesQuery& q) const {
  bool asc = ascending(q.sort_order);
  Filters f;
  f.add("\"status\" = ?");
  f.params.emplace_back("finished");
  f.add("\"output_path\" IS NOT NULL");
  add_keyword(f, q.keyword);
  if (q.media_type) {
    std::string media = normalized(*q.media_type);
    if (media == "image") {
      // Animated outputs are pictures too: GIF and APNG rows belong on the image tab.
      f.add("(\"media_type\" = ? OR \"media_type\" = ? OR \"media_type\" = ?)");
      f.params.emplace_back("image");
      f.params.emplace_back("gif");
      f.params.emplace_back("apng");
    } else if (!media.empty() && media != "all") {
      f.add("\"media_type\" = ?");
      f.params.emplace_back(media);
    }
  }
  bool by_name = q.sort_by && normalized(*q.sort_by) == "name";
  std::string sql =
      kListColumns + f.where() + (by_name ? order_by(kKeysMyFilesName, asc) : order_by(kKeysCreated, asc));
  sql += page(f, q.limit, q.offset);
  NOLU_ASSIGN_OR_RETURN(auto items, run_list(*pool_, sql, f.params));
  std::vector<MyFileItem> out;
  out.reserve(items.size());
  for (auto& item : items) out.push_back(MyFileItem{.item = std::move(item), .is_favorite = false});
  return out;
}

Status TaskHistoryStore::delete_task_history_row(std::string_view id) const {
  NOLU_TRY(pool_->execute("DELETE FROM \"task_history\" WHERE \"id\" = ?", {id}));
  return {};
}

Status TaskHistoryStore::clear_task_history_rows(const std::optional<std::string>& task_type) const {
  // An empty string is still a type here and clears just the rows whose type is empty; a missing
  // one clears the table.
  if (task_type) NOLU_TRY(pool_->execute("DELETE FROM \"task_history\" WHERE \"task_type\" = ?", {*task_type}));
  else NOLU_TRY(pool_->execute("DELETE FROM \"task_history\""));
  return {};
}

Result<std::uint64_t> TaskHistoryStore::mark_stale_tasks_interrupted(std::int64_t max_age_ms) const {
  // One clock reading gives both the finish time and the cutoff. With now = 10,000,000 and
  // max_age_ms = 7,200,000, rows created before 2,800,000 qualify; one created exactly then is
  // left.
  std::int64_t now = now_ms();
  return pool_->execute(kRepair, {now, now - max_age_ms});
}

}  // namespace nolu::storage
