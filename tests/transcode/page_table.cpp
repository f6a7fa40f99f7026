#include "transcode/page_table.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/json_lines.h"

namespace nolu::transcode::testing {
namespace fs = std::filesystem;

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

Outcome run_job(const std::string& kind, ipc::Json request, const fs::path& input, const fs::path& output) {
  request["input_path"] = input.string();
  request["output_path"] = output.string();
  const auto run =
      nolu::testing::run_dev({"job", kind, ipc::write_json(request)}, {}, nolu::testing::OtherLines::Allowed);
  if (run.lines.empty()) return {false, "no answer: " + run.err};
  const ipc::Json& last = run.lines.back();
  if (last.contains("ok")) return {true, ""};
  return {false, last.contains("error") ? last["error"].get<std::string>() : run.out};
}

}  // namespace nolu::transcode::testing
