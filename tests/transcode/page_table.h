// The video jobs' tables of page requests (page_requests.json and the tables beside it,
// which the page's own tests check against its builders), and running one of their
// requests through nolu-dev's job runner on this test's files.
#pragma once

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
