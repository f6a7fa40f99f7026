/*
 * Gathers the paths of the log files first, then streams each one through minizip into a temporary
 * file that is finally renamed to the archive's name. export_logs_archive_body drives this:
 * collect_log_files fills the list, write_archive reserves the file and write_entries adds one
 * entry per path. The reserved descriptor passes from write_archive to minizip's stream through
 * ReservedFile, whose flag says who has to close it. The order is fixed: all entries are written,
 * the archive is finished, and the rename comes after that. One clock reading supplies both the
 * archive's name and the time of its entries.
 */
#include "commands/log_archive.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <minizip/zip.h>

#include "base/clock.h"
#include "base/paths.h"
#include "base/text.h"

namespace nolu::commands {
namespace {
namespace fs = std::filesystem;

constexpr int kDeflateLevel = 6;
constexpr std::size_t kCopyBuffer = 8192;

// Reads errno at the moment of the call, so it has to run before another call can overwrite the
// value.
std::string errno_text() { return std::strerror(errno); }

std::string zip_error_text(int code) {
  switch (code) {
    case ZIP_ERRNO: return std::string("file error: ") + errno_text();
    case ZIP_PARAMERROR: return "invalid parameter";
    case ZIP_BADZIPFILE: return "bad zip file";
    case ZIP_INTERNALERROR: return "internal error";
    default: return "zip error " + std::to_string(code);
  }
}

std::string fs_error(const fs::path& path, const std::error_code& ec) { return path.string() + ": " + ec.message(); }

// The ZIP (DOS) form of a UTC time; times it cannot hold become 1980-01-01 00:00:00.
uLong dos_time(std::int64_t epoch_ms) {
  std::time_t secs = static_cast<std::time_t>(epoch_ms / 1000);
  std::tm t{};
  if (epoch_ms < 0 || !gmtime_r(&secs, &t) || t.tm_year + 1900 < 1980 || t.tm_year + 1900 > 2107)
    return (1u << 21) | (1u << 16);
  // Packs year since 1980, month, day, hour, minute and half seconds into one word. 2024-03-05
  // 10:20:31 gives the fields 44, 3, 5, 10, 20 and 15, so odd seconds are rounded down. Seven bits
  // for the year are why 2107 is the last one accepted.
  return static_cast<uLong>(t.tm_year + 1900 - 1980) << 25 | static_cast<uLong>(t.tm_mon + 1) << 21 |
         static_cast<uLong>(t.tm_mday) << 16 | static_cast<uLong>(t.tm_hour) << 11 | static_cast<uLong>(t.tm_min) << 5 |
         static_cast<uLong>(t.tm_sec / 2);
}

std::string entry_name(const fs::path& file, const fs::path& log_dir) {
  // Lexical: a link keeps its own name, not its target's.
  fs::path relative = file.lexically_relative(log_dir);
  // For the folder /logs, /logs/a/b.log becomes "a/b.log". A path outside the folder starts with
  // ".." and is emptied here, so the bare file name below is used instead.
  std::string name = relative.empty() || *relative.begin() == ".." ? std::string() : relative.generic_string();
  if (!name.empty() && text::is_valid_utf8(name)) {
    for (char& c : name)
      if (c == '\\') c = '/';
    return name;
  }
  std::string base = file.filename().string();
  return text::is_valid_utf8(base) ? base : "log.txt";
}

// The archive's file, reserved under a fresh name. minizip's stdio functions do the
// writing; only its open is replaced so that it writes into the reserved descriptor.
struct ReservedFile {
  int fd = -1;
  // Set once fdopen succeeds: from then on the stream owns fd and closing it here as well would be
  // a double close.
  bool handed_over = false;
};

voidpf ZCALLBACK open_reserved(voidpf opaque, const void*, int) {
  auto* reserved = static_cast<ReservedFile*>(opaque);
  FILE* stream = ::fdopen(reserved->fd, "wb");
  if (stream) reserved->handed_over = true;
  return stream;
}

class ZipWriter {
 public:
  ZipWriter() = default;
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;
  ~ZipWriter() {
    if (zip_) zipClose(zip_, nullptr);
  }

  bool open(ReservedFile& reserved) {
    zlib_filefunc64_def funcs;
    fill_fopen64_filefunc(&funcs);
    // Must follow fill_fopen64_filefunc, which sets every callback and clears opaque.
    funcs.zopen64_file = open_reserved;
    funcs.opaque = &reserved;
    zip_ = zipOpen2_64("", APPEND_STATUS_CREATE, nullptr, &funcs);
    return zip_ != nullptr;
  }

  int finish() {
    int closed = zipClose(zip_, nullptr);
    // zipClose frees the handle whatever it returns, so clearing it keeps the destructor from
    // closing it again.
    zip_ = nullptr;
    return closed;
  }

  zipFile get() const { return zip_; }

 private:
  zipFile zip_ = nullptr;
};

Status copy_into_entry(zipFile zip, const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  // The entry has already been started at this point; it stays open and zipClose ends it in
  // finish().
  if (fd < 0) return err("open log file failed (" + file.string() + "): " + errno_text());
  std::string failure;
  char buffer[kCopyBuffer];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failure = errno_text();
    // Ends the loop both at end of file (0) and on a read error, whose text is already in failure.
    if (n <= 0) break;
    int wrote = zipWriteInFileInZip(zip, buffer, static_cast<unsigned>(n));
    if (wrote != ZIP_OK) {
      failure = zip_error_text(wrote);
      break;
    }
  }
  ::close(fd);
  // Runs after a failed copy too. It flushes the remaining deflate output, so it can fail by
  // itself, but an earlier failure keeps its text.
  int closed = zipCloseFileInZip(zip);
  if (failure.empty() && closed != ZIP_OK) failure = zip_error_text(closed);
  if (!failure.empty()) return err("zip write failed (" + file.string() + "): " + failure);
  return {};
}

Status write_entries(zipFile zip, const std::vector<fs::path>& files, const fs::path& log_dir, uLong modified) {
  for (const auto& file : files) {
    std::string name = entry_name(file, log_dir);
    zip_fileinfo info{};
    // Every entry carries the time of the export, not the file's own modification time.
    info.dosDate = modified;
    bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    // Bit 11 of the ZIP flags (2048) marks the name as UTF-8. "é" is the bytes C3 A9, both above
    // 7F, so it sets the bit; a plain ASCII name leaves it clear.
    const uLong utf8_name_flag = ascii ? 0 : 1u << 11;
    // The negative window size asks for raw deflate without a zlib header, which is the form ZIP
    // entries use.
    int started = zipOpenNewFileInZip4_64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                          kDeflateLevel, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0,
                                          0, utf8_name_flag, /*zip64=*/0);
    if (started != ZIP_OK) return err("zip start_file failed: " + zip_error_text(started));
    NOLU_TRY(copy_into_entry(zip, file));
  }
  return {};
}

// Writes the archive into a fresh file beside `archive` and renames it over `archive`.
Status write_archive(const fs::path& archive, const std::vector<fs::path>& files, const fs::path& log_dir,
                     uLong modified) {
  std::string temp = archive.string() + ".XXXXXX";
  ReservedFile reserved;
  // mkostemp replaces the X's inside temp itself, so temp holds the real name for the later rename
  // and unlink.
  reserved.fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (reserved.fd < 0) return err("create zip failed: " + errno_text());
  ZipWriter zip;
  if (!zip.open(reserved)) {
    if (!reserved.handed_over) ::close(reserved.fd);
    ::unlink(temp.c_str());
    return err("create zip failed: cannot start the archive");
  }
  Status written = write_entries(zip.get(), files, log_dir, modified);
  // Finishing before the rename writes the central directory and closes the stream, so the final
  // name never shows an archive still being written. It runs even when an entry failed.
  int finished = zip.finish();
  if (::rename(temp.c_str(), archive.c_str()) != 0) {
    // Saved before unlink, which may change errno.
    std::string reason = errno_text();
    ::unlink(temp.c_str());
    // If an entry failed as well, its error is the one answered, just below.
    if (written.ok()) return err("create zip failed: " + reason);
  }
  NOLU_TRY(std::move(written));
  if (finished != ZIP_OK) return err("zip finish failed: " + zip_error_text(finished));
  return {};
}

}  // namespace

Status collect_log_files(const fs::path& folder, std::vector<fs::path>& out) {
  std::error_code ec;
  if (auto st = fs::status(folder, ec); ec || st.type() == fs::file_type::not_found) return {};
  fs::directory_iterator it(folder, ec);
  if (ec) return err(fs_error(folder, ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return err(fs_error(folder, ec));
    const fs::path& path = it->path();
    // Looks at the entry itself without following a link, so a link to a folder cannot reach the
    // recursion below.
    fs::file_status own = it->symlink_status(ec);
    if (ec) return err(fs_error(path, ec));
    if (fs::is_symlink(own)) {
      // A link is packed only when it leads to a regular file.
      if (fs::is_regular_file(fs::status(path, ec)) && !ec) out.push_back(path);
      continue;
    }
    if (fs::is_directory(own)) {
      NOLU_TRY(collect_log_files(path, out));
    } else if (fs::is_regular_file(own)) {
      out.push_back(path);
    }
  }
  // A failed increment turns the iterator into the end iterator, which leaves the loop; its error
  // is picked up here.
  if (ec) return err(fs_error(folder, ec));
  return {};
}

Result<std::string> export_logs_archive_body() {
  auto log_dir = paths::log_dir();
  if (!log_dir.ok()) return err("resolve app_log_dir failed: " + log_dir.error());
  std::error_code ec;
  fs::create_directories(*log_dir, ec);
  if (ec) return err("create app_log_dir failed: " + ec.message());
  std::vector<fs::path> files;
  if (auto collected = collect_log_files(*log_dir, files); !collected.ok())
    return err("collect logs failed: " + collected.error());
  // Checked before the temporary folder is asked for, so an empty log folder leaves no archive
  // behind.
  if (files.empty()) return err("no log files found");

  std::int64_t now = clock::now_ms();
  auto temp_dir = paths::private_temp_dir();
  if (!temp_dir.ok()) return err("create zip failed: " + temp_dir.error());
  // A clock of 1700000000123 ms gives "nolu-logs-1700000000.zip"; a zero or negative clock gives
  // 0. Two exports within one second share the name.
  fs::path archive = *temp_dir / ("nolu-logs-" + std::to_string(now > 0 ? now / 1000 : 0) + ".zip");
  NOLU_TRY(write_archive(archive, files, *log_dir, dos_time(now)));
  return archive.string();
}

}  // namespace nolu::commands
