// A minisign key pair made for one test with the `minisign` program (no password), and
// signatures made with it, both in the base64 forms the updater reads.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "shell/base64.h"
#include "support/test_env.h"

namespace nolu::testing {

class ThrowawayKey {
 public:
  ThrowawayKey() {
    const std::string cmd =
        "minisign -G -W -p " + pub().string() + " -s " + secret().string() + " </dev/null >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << "minisign could not make a key";
  }

  std::string public_key_base64() const { return base64_of(pub()); }

  // The base64 of the .minisig file for `file` (prehashed "ED" unless `legacy`), with
  // `trusted_comment` signed along, as a release is signed: -t 'version=X.Y.Z'.
  std::string sign(const std::filesystem::path& file, const std::string& trusted_comment, bool legacy = false) const {
    const auto sig = dir_.path() / (file.filename().string() + ".minisig");
    const std::string cmd = "minisign -S " + std::string(legacy ? "-l " : "") + "-s " + secret().string() + " -m " +
                            file.string() + " -x " + sig.string() + " -t '" + trusted_comment +
                            "' </dev/null >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << "minisign could not sign " << file;
    return base64_of(sig);
  }

  static std::vector<std::uint8_t> bytes_of(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  static std::string base64_of(const std::filesystem::path& file) { return shell::base64_encode(bytes_of(file)); }

 private:
  std::filesystem::path pub() const { return dir_.path() / "key.pub"; }
  std::filesystem::path secret() const { return dir_.path() / "key.sec"; }
  TempDir dir_;
};

}  // namespace nolu::testing
