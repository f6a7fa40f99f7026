// One headless session of the app (`nolu-dev session`, the real command table with the
// window's services) run as a child process from a list of steps, as the session and
// memory benchmarks drive it: its `usage` lines (resident memory and CPU time so far),
// its answers and errors, and the child's own figures (peak memory, CPU, wall time).
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/child_measure.h"

namespace nolu::bench {

struct Usage {
  long rss_kib = 0;
  double cpu_seconds = 0;
};

struct SessionRun {
  bool ok = false;
  std::vector<Usage> usage;  // one per "usage" step, in order
  int answers = 0;
  int errors = 0;
  std::vector<nlohmann::json> answer_values;  // each answer, in order
  std::vector<std::string> error_texts;       // each failed command's text, in order
  Measurement process;                        // the whole session: peak resident memory, CPU, wall time
};

using Environment = std::vector<std::pair<std::string, std::string>>;

// `prlimit --as=BYTES --` before `argv`: the program's address space is capped, so that a
// reader that does not keep to its budget fails inside the cap, never taking the machine.
inline std::vector<std::string> under_address_cap(std::uint64_t bytes, const std::vector<std::string>& argv) {
  std::vector<std::string> capped = {"prlimit", "--as=" + std::to_string(bytes), "--"};
  capped.insert(capped.end(), argv.begin(), argv.end());
  return capped;
}

// Runs `steps` in one `nolu-dev session` with HOME and the database in `home`, and
// `environment` set besides; with `address_cap_bytes`, under that cap (under_address_cap),
// its address space watched (Measurement::peak_address_kib).
inline SessionRun run_session(const std::filesystem::path& home, const std::vector<std::string>& steps,
                              const Environment& environment = {}, std::uint64_t address_cap_bytes = 0) {
  std::filesystem::create_directories(home);
  const std::filesystem::path script = home / "steps.txt", output = home / "output.txt";
  {
    std::ofstream out(script);
    for (const auto& step : steps) out << step << '\n';
  }
  const std::string database = "sqlite://" + (home / "nolu.db").string();
  std::fflush(stdout);
  SessionRun run;
  run.process = measure_child(
      [&] {
        setenv("HOME", home.c_str(), 1);
        setenv("DATABASE_URL", database.c_str(), 1);
        for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
        if (!std::freopen(output.c_str(), "w", stdout) || !std::freopen("/dev/null", "w", stderr)) return 126;
        const std::vector<std::string> argv = {dev_program(), "session", script.string()};
        return exec_program(address_cap_bytes ? under_address_cap(address_cap_bytes, argv) : argv);
      },
      address_cap_bytes != 0);
  std::ifstream in(output);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("{\"usage\"", 0) == 0) {
      const auto u = nlohmann::json::parse(line)["usage"];
      run.usage.push_back(
          {u["rss_kib"].get<long>(), u["user_seconds"].get<double>() + u["system_seconds"].get<double>()});
    } else if (line.rfind("{\"answer\"", 0) == 0) {
      ++run.answers;
      const nlohmann::json answer = nlohmann::json::parse(line, nullptr, false);
      run.answer_values.push_back(answer.is_object() ? answer.value("answer", nlohmann::json()) : nlohmann::json());
    } else if (line.rfind("{\"error\"", 0) == 0) {
      ++run.errors;
      const nlohmann::json error = nlohmann::json::parse(line, nullptr, false);
      const bool worded = error.is_object() && error.contains("error") && error.at("error").is_string();
      run.error_texts.push_back(worded ? error.at("error").get<std::string>() : line);
    }
  }
  run.ok = run.process.ok && run.errors == 0 && !run.usage.empty();
  return run;
}

// Cards are asked for in chunks of this many paths, as the page asks for them.
inline constexpr int kCardChunk = 16;

inline std::string card_step(const std::vector<std::filesystem::path>& paths) {
  const nlohmann::json options = {{"width", 160}, {"height", 90}, {"fitMode", "cover"}};
  nlohmann::json paths_json = nlohmann::json::array();
  for (const auto& p : paths) paths_json.push_back(p.string());
  return "probe_media_card_batch '" + nlohmann::json{{"paths", paths_json}, {"thumbnailOptions", options}}.dump() + "'";
}

// A "usage" step, then each chunk of cards followed by a "usage" step.
inline std::vector<std::string> card_steps(const std::vector<std::filesystem::path>& files) {
  std::vector<std::string> steps = {"usage"};
  for (std::size_t i = 0; i < files.size(); i += kCardChunk) {
    const auto end = files.begin() + static_cast<std::ptrdiff_t>(std::min(files.size(), i + kCardChunk));
    steps.push_back(card_step({files.begin() + static_cast<std::ptrdiff_t>(i), end}));
    steps.push_back("usage");
  }
  return steps;
}

// `count` names for the same file (hard links, else copies), "f<first>.ext" on, so that
// nothing comes from a cache keyed by the path.
inline std::vector<std::filesystem::path> copies_of(const std::filesystem::path& file,
                                                    const std::filesystem::path& folder, int count, int first = 0) {
  std::filesystem::create_directories(folder);
  std::vector<std::filesystem::path> out;
  for (int i = first; i < first + count; ++i) {
    const std::filesystem::path link = folder / ("f" + std::to_string(i) + file.extension().string());
    std::error_code ec;
    std::filesystem::create_hard_link(file, link, ec);
    if (ec) std::filesystem::copy_file(file, link, std::filesystem::copy_options::overwrite_existing, ec);
    out.push_back(link);
  }
  return out;
}

// The median CPU time of `runs` runs of a program, its standard output dropped; -1 when one
// fails.
inline double median_cpu(const std::vector<std::string>& argv, int runs) {
  std::vector<double> cpu;
  for (int i = 0; i < runs; ++i) {
    std::fflush(stdout);
    const Measurement m = measure_child([&] {
      if (!std::freopen("/dev/null", "w", stdout)) return 126;
      return exec_program(argv);
    });
    if (!m.ok) return -1;
    cpu.push_back(m.cpu_seconds);
  }
  std::sort(cpu.begin(), cpu.end());
  return cpu[cpu.size() / 2];
}

}  // namespace nolu::bench
