// Shared set-up of the storage tests: a fresh database file per test with its own stores,
// a raw connection for plain SQL, and a small task-data reader standing in for the records
// library.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/clock.h"
#include "storage/db.h"
#include "storage/media_queue.h"
#include "storage/startup.h"
#include "storage/stores.h"
#include "support/test_env.h"

namespace nolu::storage::testing {

inline std::string sqlite_url(const std::filesystem::path& file) { return "sqlite://" + file.string(); }

// Reads {"type": ..., "args": {"task_id": ...}}; anything else is an error.
inline Result<TaskKey> read_test_task(std::string_view data) {
  auto j = nlohmann::json::parse(data, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return err("expected value at line 1 column 1");
  if (!j.contains("type") || !j["type"].is_string()) return err("missing field `type`");
  if (!j.contains("args") || !j["args"].is_object() || !j["args"].contains("task_id") ||
      !j["args"]["task_id"].is_string())
    return err("missing field `task_id`");
  return TaskKey{j["type"].get<std::string>(), j["args"]["task_id"].get<std::string>()};
}

inline std::string task_json(std::string_view type, std::string_view task_id) {
  nlohmann::json j;
  j["type"] = type;
  j["args"] = {{"task_id", task_id}, {"input_path", "/media/in.mp4"}};
  return j.dump();
}

// A history row of a video compression with the fields every row needs.
inline TaskHistoryRecord history_row(std::string id, std::string status, std::int64_t created_at) {
  TaskHistoryRecord r;
  r.id = std::move(id);
  r.task_type = "compress-video";
  r.media_type = "video";
  r.status = std::move(status);
  r.input_path = "/in.mp4";
  r.created_at = created_at;
  r.finished_at = created_at;
  r.task_data = "{}";
  return r;
}

inline RunningTaskControl no_running_tasks() {
  return {[](const std::optional<std::string>&) { return std::vector<std::string>{}; }, [](const std::string&) {}};
}

// A connection outside the pool, for plain SQL set-up and checks.
inline std::unique_ptr<Connection> open_raw(const std::filesystem::path& file) {
  ConnectOptions o;
  o.filename = file.string();
  auto conn = Connection::open(o);
  EXPECT_TRUE(conn.ok()) << (conn.ok() ? "" : conn.error());
  return conn.ok() ? std::move(conn).value() : nullptr;
}

inline void exec(Connection& c, std::string_view sql) {
  auto r = c.execute(sql);
  ASSERT_TRUE(r.ok()) << sql << ": " << r.error();
}

inline std::int64_t scalar(Executor& c, std::string_view sql) {
  auto row = c.fetch_one(sql);
  EXPECT_TRUE(row.ok()) << sql << ": " << (row.ok() ? "" : row.error());
  return row.ok() ? row->get_i64(std::size_t{0}).value_or(-1) : -1;
}

// A fresh database file, started up, and the stores on it; the clock is restored afterwards.
class StorageTest : public ::testing::Test {
 protected:
  void SetUp() override { start(); }
  void TearDown() override { clock::set_for_testing({}); }

  void start() {
    auto r = init_storage_at(sqlite_url(file()));
    ASSERT_TRUE(r.ok()) << r.error().fatal_text();
    stores_.emplace(std::move(r->stores));
  }
  std::filesystem::path file() const { return dir_.path() / "nolu.db"; }
  PoolHandle pool() const { return stores_->pool; }
  const MediaQueueStore& queue() const { return stores_->media_queue; }
  const TaskHistoryStore& history_store() const { return stores_->task_history; }
  const UpdaterGuardStore& guard() const { return stores_->updater_guard; }
  void pin_clock(std::int64_t ms) {
    clock::set_for_testing([ms] { return ms; });
  }

  nolu::testing::TempDir dir_;
  std::optional<Stores> stores_;
};

}  // namespace nolu::storage::testing
