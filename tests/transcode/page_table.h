// The video jobs' tables of page requests (page_requests.json and the tables beside it,
// which the page's own tests check against its builders), and running one of their
// requests through nolu-dev's job runner on this test's files.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ipc/json.h"

namespace nolu::transcode::testing {

struct TableCase {
  std::string name, job, fixture;
  ipc::Json request;
};

// The rows of `file_name` in this folder; a table that does not read fails the test.
std::vector<TableCase> page_table(const std::string& file_name);

// The rows of `table` (read from `table_name`) that one test checks, and the check that it
// has them all: a test whose rows were renamed or left out of its table would otherwise
// pass, having run nothing.
template <class Row, class IsRow>
std::vector<Row> table_rows(const std::vector<Row>& table, IsRow is_row, std::size_t expected,
                            const std::string& table_name) {
  std::vector<Row> rows;
  for (const Row& row : table)
    if (is_row(row)) rows.push_back(row);
  EXPECT_EQ(rows.size(), expected) << "rows of this test in " << table_name;
  return rows;
}

struct Outcome {
  bool ok = false;
  std::string error;
  std::string log;  // the job's log lines
};

// The request with `input` and `output` in place of the page's paths, run as `kind`; an image
// watermark gets a small picture of this test's in place of the user's.
Outcome run_job(const std::string& kind, ipc::Json request, const std::filesystem::path& input,
                const std::filesystem::path& output);

}  // namespace nolu::transcode::testing
