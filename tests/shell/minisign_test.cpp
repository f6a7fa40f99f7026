/*
 * Signs a small package with the `minisign` program and hands key, signature and content to the
 * updater's verifier, checking what it accepts and the texts it refuses with. The fixture prepares
 * a valid package and key; the tests then sign it and mostly spoil one input at a time, so that
 * each refusal can be traced to that input. A signature travels as the base64 of the whole
 * .minisig text, so a test that edits one decodes it, changes the text and encodes it again.
 */
#include "shell/updater/minisign.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "minisign_key.h"
#include "shell/config.h"
#include "shell/gtk/channels.h"

namespace nolu::shell::updater {
namespace {

using testing::ThrowawayKey;

std::string text_of(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }
// Takes the text itself, while ThrowawayKey::bytes_of reads the file at a path.
std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

class MinisignTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The unnamed stream is closed at the end of this statement, so the read on the next line
    // finds the whole text on disk.
    std::ofstream(package) << "the new program, version 0.1.8\n";
    data = ThrowawayKey::bytes_of(package);
    auto read = read_public_key(key.public_key_base64());
    // A fatal failure here also keeps the test body from running, so no test works with an unset
    // public_key.
    ASSERT_TRUE(read.ok()) << read.error();
    public_key = *read;
  }

  testing::TempDir dir;
  // Built from dir, so it must stay declared after it.
  std::filesystem::path package = dir / "nolu-0.1.8";
  std::vector<std::uint8_t> data;
  ThrowawayKey key;
  MinisignPublicKey public_key;
};

TEST_F(MinisignTest, AcceptsWhatMinisignSigned) {
  for (bool legacy : {false, true}) {
    auto verified = verify_signature(public_key, key.sign(package, "version=0.1.8", legacy), data);
    ASSERT_TRUE(verified.ok()) << (legacy ? "legacy: " : "prehashed: ") << verified.error();
    EXPECT_EQ(*verified, "version=0.1.8");
  }
}

TEST_F(MinisignTest, RefusesATamperedFile) {
  const std::string signature = key.sign(package, "version=0.1.8");
  std::vector<std::uint8_t> tampered = data;
  // Flips the lowest bit of the final newline (10 becomes 11): the length stays the same and only
  // the content differs.
  tampered.back() ^= 1;
  auto verified = verify_signature(public_key, signature, tampered);
  ASSERT_FALSE(verified.ok());
  EXPECT_EQ(verified.error(), "the update package's signature does not verify: the package is refused");
  // Starts again from the signed bytes, so the added byte is the only difference.
  tampered = data;
  tampered.push_back('x');
  EXPECT_FALSE(verify_signature(public_key, signature, tampered).ok());
}

TEST_F(MinisignTest, RefusesAnotherKey) {
  ThrowawayKey other;
  auto other_key = read_public_key(other.public_key_base64());
  ASSERT_TRUE(other_key.ok());
  // The key ids differ, which is told apart from a signature that fails.
  auto verified = verify_signature(*other_key, key.sign(package, "version=0.1.8"), data);
  ASSERT_FALSE(verified.ok());
  EXPECT_EQ(verified.error(), "the update package was signed with another key");
  // The same key id with another key's bytes: the signature itself fails.
  MinisignPublicKey forged = *other_key;
  // With the ids equal, the check gets past the id comparison and fails on the key's bytes.
  forged.key_id = public_key.key_id;
  EXPECT_EQ(verify_signature(forged, key.sign(package, "version=0.1.8"), data).error(),
            "the update package's signature does not verify: the package is refused");
}

TEST_F(MinisignTest, RefusesAnAlteredTrustedComment) {
  std::string sig = text_of(*shell::base64_decode(key.sign(package, "version=0.1.8")));
  // Naming a newer release than the one signed breaks the global signature.
  const std::string from = "trusted comment: version=0.1.8";
  // Without this guard a missing comment would make replace throw on npos.
  ASSERT_NE(sig.find(from), std::string::npos) << sig;
  // Only the comment changes; the package and its own signature still match, so the error must
  // name the comment.
  sig.replace(sig.find(from), from.size(), "trusted comment: version=0.1.9");
  auto verified = verify_signature(public_key, shell::base64_encode(bytes_of(sig)), data);
  ASSERT_FALSE(verified.ok());
  EXPECT_EQ(verified.error(),
            "the trusted comment of the update package's signature does not verify: the package is refused");
}

TEST_F(MinisignTest, MalformedSignaturesAreRefused) {
  const std::string good = text_of(*shell::base64_decode(key.sign(package, "version=0.1.8")));
  const std::string first_line = good.substr(0, good.find('\n') + 1);
  // In turn: nothing, text that is not base64, a single line, and four lines whose signature
  // fields are too short ("RWQ=" is two bytes, "AAAA" three).
  for (const std::string& text : {std::string(), std::string("not base64!"), shell::base64_encode(bytes_of("one line")),
                                  shell::base64_encode(bytes_of(first_line + "RWQ=\ntrusted comment: x\nAAAA\n"))}) {
    auto verified = verify_signature(public_key, text, data);
    ASSERT_FALSE(verified.ok()) << text;
    EXPECT_EQ(verified.error(), "the update package's signature is malformed") << text;
  }
}

// From a file, read from its start whatever its descriptor's position, as from its bytes;
// an empty file too, which the legacy road cannot map.
TEST_F(MinisignTest, AFileIsVerifiedFromItsStart) {
  for (const std::string& contents : {std::string("the new program, version 0.1.8\n"), std::string()}) {
    std::ofstream(package, std::ios::trunc) << contents;
    for (bool legacy : {false, true}) {
      const std::string signature = key.sign(package, "version=0.1.8", legacy);
      const int fd = ::open(package.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      ::lseek(fd, 0, SEEK_END);
      auto verified = verify_file_signature(public_key, signature, fd);
      ::close(fd);
      ASSERT_TRUE(verified.ok()) << legacy << " " << contents.size() << ": " << verified.error();
      EXPECT_EQ(*verified, "version=0.1.8");
      // Makes the empty file one byte long, so that case too has a changed content to refuse.
      std::ofstream(package, std::ios::app) << "!";
      const int tampered = ::open(package.c_str(), O_RDONLY | O_CLOEXEC);
      EXPECT_EQ(verify_file_signature(public_key, signature, tampered).error(),
                "the update package's signature does not verify: the package is refused")
          << legacy << " " << contents.size();
      ::close(tampered);
      // Undoes the "!" before the legacy pass signs; otherwise that pass would never see the empty
      // file.
      std::ofstream(package, std::ios::trunc) << contents;
    }
  }
}

TEST(MinisignKey, EmptyOrMalformedKeysRefuseEveryPackage) {
  EXPECT_EQ(read_public_key("").error(),
            "the update-signing public key is not configured: every update package is refused");
  const std::string malformed = "the update-signing public key is malformed: every update package is refused";
  // In turn: not base64, no key line, a key line of two bytes, and a full-length key line under a
  // first line that lacks "untrusted".
  for (std::string text :
       {std::string("%%%"), shell::base64_encode(bytes_of("untrusted comment: x\n")),
        shell::base64_encode(bytes_of("untrusted comment: x\nRWQ=\n")),
        shell::base64_encode(bytes_of("comment: x\nRWReH4EZQOYuC0dRmN6N40oHX0ottFRZ0CiQVFYYlSx/MiAZ8yvS6G21\n"))})
    EXPECT_EQ(read_public_key(text).error(), malformed) << text;
}

TEST(MinisignKey, ThePackagedKeyIsWellFormed) {
  const std::string configured = make_app_config().updater_pubkey;
  // 152 characters are 38 base64 groups, 112 to 114 bytes; an empty or cut setting fails here.
  EXPECT_EQ(configured.size(), 152u);
  auto key = read_public_key(configured);
  EXPECT_TRUE(key.ok()) << key.error();
}

}  // namespace
}  // namespace nolu::shell::updater
