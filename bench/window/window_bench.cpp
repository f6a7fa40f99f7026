// The window at rest: the CPU time WebKit's page processes spend in the first 10 seconds
// after the app's window starts, with nobody touching it, beside a bare WebKitGTK window
// (bare_window.py: no settings, no bridge) showing the same page from a server on the
// loopback address, in alternating runs. Both sides paint the same pixels the same way: the
// bare window has the app window's size, and where the machine has no GPU it gets what the
// app chooses there (painting on the CPU, classic scroll bars). An overlay scroll bar left
// to fade in the bare window alone cost it about 3 s more in some runs and not in others,
// which made the reference swing several times over. Each side runs under its own
// xvfb-run, both pinned to the same few CPUs, so both get as many painting threads.
// Skipped (exit 0) without xvfb-run, Debian's python3 with its WebKit bindings
// (/usr/bin/python3: another python3 first on PATH lacks them) or the built `nolu`.
#include <signal.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shell/config.h"
#include "support/bench_setup.h"
#include "support/side_by_side.h"

namespace {

namespace fs = std::filesystem;
using nolu::bench::fixed;

constexpr int kRestSeconds = 10;

struct ProcStat {
  pid_t parent = 0;
  std::string name;
  double cpu_seconds = 0;
};

std::optional<ProcStat> stat_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  const auto open = text.find('('), close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return std::nullopt;
  ProcStat s;
  s.name = text.substr(open + 1, close - open - 1);
  std::istringstream rest(text.substr(close + 2));
  std::vector<std::string> fields;
  for (std::string f; rest >> f;) fields.push_back(f);
  if (fields.size() < 13) return std::nullopt;
  s.parent = static_cast<pid_t>(std::stol(fields[1]));
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  s.cpu_seconds = (std::stod(fields[11]) + std::stod(fields[12])) / tick;
  return s;
}

bool descends_from(pid_t pid, pid_t ancestor) {
  for (int depth = 0; pid > 1 && depth < 64; ++depth) {
    if (pid == ancestor) return true;
    auto s = stat_of(pid);
    if (!s) return false;
    pid = s->parent;
  }
  return false;
}

// CPU of the WebKit page processes under `root` so far.
double web_process_cpu(pid_t root) {
  double total = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    auto s = stat_of(pid);
    if (s && s->name.rfind("WebKitWebProces", 0) == 0 && descends_from(pid, root)) total += s->cpu_seconds;
  }
  return total;
}

// The last (at most) four CPUs this process may run on: every run of both sides gets the
// same ones, and the same number of painting threads with them.
cpu_set_t pinned_cpus() {
  cpu_set_t allowed, pinned;
  CPU_ZERO(&allowed);
  CPU_ZERO(&pinned);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return allowed;
  int taken = 0;
  for (int cpu = CPU_SETSIZE - 1; cpu >= 0 && taken < 4; --cpu) {
    if (!CPU_ISSET(cpu, &allowed)) continue;
    CPU_SET(cpu, &pinned);
    ++taken;
  }
  return pinned;
}

struct Side {
  std::vector<std::string> argv;
  std::vector<std::pair<std::string, std::string>> environment;
};

// Starts the side under xvfb-run in a process group of its own, leaves it at rest for
// kRestSeconds, reads its page processes' CPU, then ends the group.
double rest_cpu(const Side& side, const fs::path& home, const cpu_set_t& cpus) {
  std::vector<std::string> full = {"xvfb-run", "-a", "-s", "-screen 0 1280x800x24"};
  full.insert(full.end(), side.argv.begin(), side.argv.end());
  std::fflush(stdout);
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    setpgid(0, 0);
    if (CPU_COUNT(&cpus) > 0) sched_setaffinity(0, sizeof cpus, &cpus);
    setenv("HOME", home.c_str(), 1);
    for (const auto& [name, value] : side.environment) setenv(name.c_str(), value.c_str(), 1);
    if (!std::freopen("/dev/null", "w", stdout) || !std::freopen("/dev/null", "w", stderr)) _exit(126);
    _exit(nolu::bench::exec_program(full));
  }
  setpgid(child, child);
  // The measure is of time at rest itself: a fixed span from the start, as a user sees it.
  std::this_thread::sleep_for(std::chrono::seconds(kRestSeconds));
  const double cpu = web_process_cpu(child);
  kill(-child, SIGTERM);
  int status = 0;
  waitpid(child, &status, 0);
  kill(-child, SIGKILL);
  return cpu;
}

int free_loopback_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
    port = ntohs(address.sin_port);
  close(fd);
  return port;
}

bool have(const std::string& command) {
  return std::system(("command -v " + command + " >/dev/null 2>&1").c_str()) == 0;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

// "ours  min/median/max 1.10/1.33/1.62 s   runs: 1.62 1.33 1.10", the runs in the order taken.
void print_runs(const char* side, const std::vector<double>& runs) {
  const auto [low, high] = std::minmax_element(runs.begin(), runs.end());
  std::printf("  %s  min/median/max %.2f/%.2f/%.2f s   runs:", side, *low, median(runs), *high);
  for (double v : runs) std::printf(" %.2f", v);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = nolu::bench::run_count(argc, argv, 5);
  const fs::path program = fs::path(NOLU_DEV_PROGRAM).parent_path() / "nolu";
  const fs::path page = fs::path(NOLU_SOURCE_DIR) / "ui" / "dist";
  const fs::path bare = fs::path(NOLU_SOURCE_DIR) / "bench" / "window" / "bare_window.py";
  std::printf("== window: page process CPU in the first %d s at rest\n", kRestSeconds);
  if (!have("xvfb-run") || !fs::exists(program) || !fs::exists(page / "index.html") ||
      std::system("/usr/bin/python3 -c 'import gi; gi.require_version(\"WebKit2\", \"4.1\")' >/dev/null 2>&1") != 0) {
    std::printf("  skipped: needs xvfb-run, python3's WebKit2 4.1 bindings, the built nolu and the built page\n");
    return 0;
  }
  const nolu::bench::TempFolder dir("window");
  if (!dir.ok()) return 1;
  const int port = free_loopback_port();
  std::fflush(stdout);
  const pid_t server = fork();
  if (server == 0) {
    if (!std::freopen("/dev/null", "w", stdout) || !std::freopen("/dev/null", "w", stderr)) _exit(126);
    _exit(nolu::bench::exec_program(
        {"python3", "-m", "http.server", "--bind", "127.0.0.1", "--directory", page.string(), std::to_string(port)}));
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/index.html";
  const nolu::shell::WindowConfig window;
  const Side ours_side{{program.string()}, {}};
  Side bare_side{{"/usr/bin/python3", bare.string(), url, std::to_string(window.width), std::to_string(window.height)},
                 {}};
  // Where the only GL is the software one, the app has its page processes paint on the CPU
  // (llvmpipe's GL painting costs several times more) with classic scroll bars; the bare
  // window gets the same.
  if (!fs::exists("/dev/dri/renderD128"))
    bare_side.environment = {{"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1"}, {"GTK_OVERLAY_SCROLLING", "0"}};
  const cpu_set_t cpus = pinned_cpus();
  std::vector<double> ours, theirs;
  for (int i = 0; i < runs; ++i) {
    ours.push_back(rest_cpu(ours_side, dir / ("home-ours-" + std::to_string(i)), cpus));
    theirs.push_back(rest_cpu(bare_side, dir / ("home-bare-" + std::to_string(i)), cpus));
  }
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  const double o = median(ours), t = median(theirs);
  if (o < 0 || t <= 0) {
    std::fprintf(stderr, "window bench: no page process was measured\n");
    return 1;
  }
  std::printf("  pinned to %d CPUs, window %dx%d\n", CPU_COUNT(&cpus), window.width, window.height);
  print_runs("ours", ours);
  print_runs("bare", theirs);
  std::printf("  median ratio %.2f (aim <= 1.3: %s)\n", o / t, o / t <= 1.3 ? "met" : "not met");
  nolu::bench::TableRow row;
  row.benchmark = "window";
  row.case_name = "page process CPU in the first 10 s at rest";
  row.reference = "bare WebKitGTK window, same page";
  row.runs = runs;
  row.ours_cpu = fixed(o, 2) + " s";
  row.theirs_cpu = fixed(t, 2) + " s";
  row.cpu_ratio = fixed(o / t, 2);
  row.quality = "aim <= 1.3x";
  row.input = "the start page, " + std::to_string(window.width) + "x" + std::to_string(window.height) +
              " window under Xvfb, pinned";
  nolu::bench::record_row(row);
  return 0;
}
