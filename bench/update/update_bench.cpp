// Memory of an update's download: the self-updater's whole road (check, download into its
// file, signature check from the file, installation by copy) for a large package, beside
// the same road for a small one (the baseline: what the program holds anyway) and beside
// `curl -o` of the large package (what a user would run to fetch it by hand). Each side runs
// in a child process of its own; the figures are wait4's peak resident sizes.
//
//   bench_update [MiB]   the large package's size, 200 by default
//
// A loopback server on a thread of this process answers the update check and sends the
// package from its file (sendfile), so the server holds no copy either. The package is
// signed with a throwaway minisign key, once prehashed (minisign's default) and once as a
// legacy signature, which is checked over the mapped file: its pages are the page cache's,
// and count in the peak resident size while they are mapped.
#include <netinet/in.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <fcntl.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "shell/base64.h"
#include "shell/updater/updater.h"
#include "support/bench_setup.h"

namespace {

namespace fs = std::filesystem;
using nolu::bench::Measurement;

std::vector<std::uint8_t> bytes_of_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

// A file of `mib` MiB of varied bytes, written a MiB at a time.
bool write_package(const fs::path& file, int mib) {
  std::ofstream out(file, std::ios::binary);
  std::string block(1 << 20, '\0');
  for (int m = 0; m < mib && out; ++m) {
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 131 + m * 7) % 251);
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  return static_cast<bool>(out);
}

// Serves "/api/app/latest" with `release` and any other path with the package file, one
// connection at a time, until it is destroyed.
class PackageServer {
 public:
  PackageServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      std::perror("listen");
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~PackageServer() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // Set between runs, while no request is under way.
  void offer(std::string release, fs::path package) {
    release_ = std::move(release);
    package_ = std::move(package);
  }

 private:
  bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    while (!stop_)
      if (::poll(&p, 1, 50) > 0) return true;
    return false;
  }

  void serve() {
    while (readable(listener_)) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::string head;
      char buffer[2048];
      while (head.find("\r\n\r\n") == std::string::npos && readable(fd)) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        head.append(buffer, static_cast<std::size_t>(n));
      }
      if (head.rfind("GET /api/app/latest ", 0) == 0) answer_release(fd);
      else send_package(fd);
      ::close(fd);
    }
  }

  void send_all(int fd, const std::string& text) {
    for (std::size_t at = 0; at < text.size();) {
      const ssize_t n = ::send(fd, text.data() + at, text.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return;
      at += static_cast<std::size_t>(n);
    }
  }

  void answer_release(int fd) {
    send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                     std::to_string(release_.size()) + "\r\nConnection: close\r\n\r\n" + release_);
  }

  void send_package(int fd) {
    const int file = ::open(package_.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (file < 0 || ::fstat(file, &st) != 0) return;
    send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                     std::to_string(st.st_size) + "\r\nConnection: close\r\n\r\n");
    off_t at = 0;
    while (at<st.st_size&& ::sendfile(fd, file, &at, static_cast<std::size_t>(st.st_size - at))> 0) {
    }
    ::close(file);
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::string release_;
  fs::path package_;
  std::thread thread_;
};

struct Road {
  const char* name;
  fs::path package;
  bool legacy;
};

}  // namespace

int main(int argc, char** argv) {
  const int mib = nolu::bench::count_argument(argc, argv, 200);
  nolu::bench::TempFolder folder("update");
  if (!folder.ok()) return 1;
  const fs::path pub = folder / "key.pub", secret = folder / "key.sec";
  if (!run("minisign -G -W -p " + pub.string() + " -s " + secret.string() + " </dev/null >/dev/null 2>&1")) {
    std::fprintf(stderr, "minisign could not make a key\n");
    return 1;
  }
  const fs::path large = folder / "large", small = folder / "small";
  if (!write_package(large, mib) || !write_package(small, 1)) return 1;
  const std::string public_key = nolu::shell::base64_encode(bytes_of_file(pub));
  // Root never replaces the program: as root a stand-in user owns it and installs it.
  const std::uint32_t user = ::getuid() == 0 ? 65534 : ::getuid();

  PackageServer server;
  std::printf("update download, %d MiB package (peak resident, KiB)\n", mib);
  const Road roads[] = {{"baseline: 1 MiB package", small, false},
                        {"prehashed signature", large, false},
                        {"legacy signature (mapped)", large, true}};
  for (const Road& road : roads) {
    const fs::path sig = folder / "package.minisig";
    if (!run("minisign -S " + std::string(road.legacy ? "-l " : "") + "-s " + secret.string() + " -m " +
             road.package.string() + " -x " + sig.string() + " -t 'version=0.1.8' </dev/null >/dev/null 2>&1"))
      return 1;
    const std::string signature = nolu::shell::base64_encode(bytes_of_file(sig));
    server.offer(R"({"version":"0.1.8","platforms":{"linux-x86_64":{"url":")" + server.url("/pkg") +
                     R"(","signature":")" + signature + R"("}}})",
                 road.package);
    const fs::path program = folder / "nolu";
    std::ofstream(program) << "old program";
    ::chmod(program.c_str(), 0755);
    if (::getuid() == 0 && ::chown(program.c_str(), user, user) != 0) return 1;
    Measurement ours = nolu::bench::measure_child([&] {
      nolu::shell::updater::UpdaterSettings settings;
      settings.endpoint = server.url("/api/app/latest");
      settings.pubkey = public_key;
      settings.current_version = "0.1.7";
      settings.program = program;
      settings.download_folder = folder / "downloads";
      settings.install_rules.user = user;
      nolu::shell::updater::Updater updater(settings);
      auto update = updater.check();
      if (!update.ok() || *update == "null") return 2;
      auto installed = updater.download_and_install(1, {});
      if (!installed.ok()) std::fprintf(stderr, "%s\n", installed.error().c_str());
      return installed.ok() ? 0 : 3;
    });
    const bool same = fs::file_size(program) == fs::file_size(road.package);
    std::printf("  ours, %-28s %8ld  %5.2f s%s\n", road.name, ours.peak_kib, ours.seconds,
                ours.ok && same ? "" : "  FAILED");
  }
  server.offer("{}", large);
  Measurement curl = nolu::bench::measure_child([&] {
    return nolu::bench::exec_program({"curl", "-s", "-o", (folder / "by-curl").string(), server.url("/pkg")});
  });
  std::printf("  curl -o, %-25s %8ld  %5.2f s%s\n", "the large package", curl.peak_kib, curl.seconds,
              curl.ok ? "" : "  FAILED");
  return 0;
}
