// Test helpers: temporary folders, a temporary HOME and generated media fixtures.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace nolu::testing {

// The id of another local user (`which` 1 or 2: two different ones), for tests of what
// another user's files and links do. Only root can make a file of theirs (chown, lchown) or
// act as them (setuid), so without root there is none and such a test skips. The ids need
// no account.
std::optional<uid_t> other_user_id(int which);

// A fresh folder under the system temporary folder, removed when the object ends.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Sets environment variables for the object's life and restores them after.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  void set(const std::string& name, const std::string& value);
  void unset(const std::string& name);

 private:
  void remember(const std::string& name);
  std::map<std::string, std::optional<std::string>> saved_;
};

// HOME and every XDG folder pointed into a temporary folder.
class TempHome {
 public:
  TempHome();
  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  TempDir dir_;
  ScopedEnv env_;
};

// Makes a media file with the ffmpeg program once per test run and returns its path.
// `name` is the file name (its extension chooses the container); `args` are the ffmpeg
// arguments between "-y" and the output path, for example
//   {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=1", "-c:v", "libx264"}.
// Fails the calling test (ADD_FAILURE) and returns an empty path when ffmpeg fails.
std::filesystem::path media_fixture(const std::string& name, const std::vector<std::string>& args);

// Common fixtures.
std::filesystem::path h264_aac_mp4();  // 1 s 320x240 H.264 + AAC stereo 44.1 kHz
std::filesystem::path sine_wav(int sample_rate = 44100, int channels = 2, double seconds = 1.0);

// The folder that holds the built programs (bin/ of the build tree).
std::filesystem::path build_bin_dir();

}  // namespace nolu::testing
