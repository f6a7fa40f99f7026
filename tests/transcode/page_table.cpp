/*
 * Loads tables of recorded page requests and runs single requests through nolu-dev. A row from
 * page_table supplies the job kind and request that run_job takes. run_job puts the test's own
 * paths into the request and turns the runner's last output line into an Outcome.
 */
#include "transcode/page_table.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/json_lines.h"

namespace nolu::transcode::testing {
namespace fs = std::filesystem;

// The folder comes from __FILE__, so the working folder does not matter. An unreadable table
// records a failure and gives no rows.
std::vector<TableCase> page_table(const std::string& file_name) {
  std::ifstream in(fs::path(__FILE__).parent_path() / file_name);
  std::stringstream text;
  text << in.rdbuf();
  auto json = ipc::parse_json_text(text.str());
  EXPECT_TRUE(json.ok()) << file_name << " does not read";
  std::vector<TableCase> cases;
  if (!json.ok()) return cases;
  for (const auto& c : *json)
    cases.push_back({c.at("name").get<std::string>(), c.at("job").get<std::string>(),
                     c.at("fixture").get<std::string>(), c.at("request")});
  return cases;
}

// The picture an image watermark row puts on its video, where the page sends the user's.
fs::path watermark_picture() {
  return nolu::testing::media_fixture("page_mark.png",
                                      {"-f", "lavfi", "-i", "color=c=red:size=32x32", "-frames:v", "1"});
}

Outcome run_job(const std::string& kind, ipc::Json request, const fs::path& input, const fs::path& output) {
  request["input_path"] = input.string();
  request["output_path"] = output.string();
  if (request.contains("watermark") && request["watermark"].contains("image"))
    request["watermark"]["image"]["path"] = watermark_picture().string();
  const auto run =
      nolu::testing::run_dev({"job", kind, ipc::write_json(request)}, {}, nolu::testing::OtherLines::Allowed);
  const std::string log = run.out + run.err;
  // Must come before back(), which is undefined on an empty list.
  if (run.lines.empty()) return {false, "no answer: " + run.err, log};
  const ipc::Json& last = run.lines.back();
  // Only the presence of "ok" decides, not its value.
  if (last.contains("ok")) return {true, "", log};
  return {false, last.contains("error") ? last["error"].get<std::string>() : run.out, log};
}

}  // namespace nolu::transcode::testing
