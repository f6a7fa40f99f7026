// Random and mutated JSON texts: the text reader never crashes, and always ends with a value or
// a positioned error text. It accepts exactly what a reference JSON parser accepts (texts with
// a key given twice aside, which the strict reader refuses).
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "ipc/json.h"
#include "ipc/record.h"
#include "ipc/task_records.h"

namespace nolu::ipc {
namespace {

// Starting points for mutate. The second seed puts "args" before "type", the third uses arrays
// instead of objects, and the last is no request at all but a mix of number forms and escapes.
const char* kSeeds[] = {
    R"({"type":"watermark","args":{"task_id":"t","input_path":"i","watermark":{"text":{"content":"c","font_size":24,"color":"#fff","opacity":0.5,"x":"1","y":"2"}}}})",
    R"({"args":{"task_id":"t","input_path":"i","output_path":"o","codec":"aac","bitrate":96.5},"type":"compress-audio"})",
    R"(["convert-to-image",["t","i",null,"o",1,2,"png"]])",
    R"({"type":"convert-denoise","args":["t","i",null,null,"mp3","ffmpeg",[true,false,true,true,120,8000,12,-25,0.015,2.5,20,250],null,null]})",
    R"([1,-0,1e3,-1.5E-7,18446744073709551616,"\u00e9\ud83d\ude00\n",true,false,null,{}])",
};

// Holds JSON punctuation, the letters of true, false and null, digits, and awkward bytes: a
// control character, 0x7f, the two UTF-8 bytes of é, which random picks can split, and 0xff, which
// no UTF-8 text contains.
const char kAlphabet[] = "{}[]:,\"\\ntrufalse0123456789-+.eE \tabc\x01\x7f\xc3\xa9\xff";

std::string random_text(std::mt19937& rng) {
  std::uniform_int_distribution<int> len(0, 40);
  // Both bounds are inclusive and sizeof counts the closing NUL, so the last usable index is
  // sizeof - 2.
  std::uniform_int_distribution<std::size_t> pick(0, sizeof(kAlphabet) - 2);
  std::string out;
  for (int i = len(rng); i > 0; --i) out += kAlphabet[pick(rng)];
  return out;
}

std::string mutate(std::string text, std::mt19937& rng) {
  std::uniform_int_distribution<int> kind(0, 3);
  std::uniform_int_distribution<std::size_t> pick(0, sizeof(kAlphabet) - 2);
  std::uniform_int_distribution<int> times(1, 4);
  // The empty check must come before pos is built: with size 0, size() - 1 would wrap to the
  // largest size_t.
  for (int t = times(rng); t > 0 && !text.empty(); --t) {
    // Built anew each round because every kind of edit but the first changes the length.
    std::uniform_int_distribution<std::size_t> pos(0, text.size() - 1);
    switch (kind(rng)) {
      case 0: text[pos(rng)] = kAlphabet[pick(rng)]; break;
      case 1: text.erase(pos(rng), 1); break;
      case 2: text.insert(pos(rng), 1, kAlphabet[pick(rng)]); break;
      // Cuts the text at pos, so at least one byte goes; position 0 leaves it empty and ends the
      // loop.
      default: text.resize(pos(rng)); break;
    }
  }
  return text;
}

// Runs one text through the strict parser, the lenient one and two record readers, and compares
// them with nlohmann. The texts are far too short to reach the nesting limit, so that limit cannot
// make the results differ.
void check(const std::string& text) {
  auto strict = parse_json_text(text);
  if (!strict.ok()) {
    EXPECT_NE(strict.error().find(" at line "), std::string::npos) << strict.error();
  }
  bool reference = nlohmann::json::accept(text);
  auto lenient = parse_command_args(text);
  EXPECT_EQ(lenient.ok(), reference) << text << "\n" << (lenient.ok() ? "" : lenient.error());
  if (lenient.ok() && reference) {
    // nlohmann compares numbers by value across kinds, so -0 read here as the float -0.0 still
    // equals an integer 0.
    EXPECT_EQ(*lenient, nlohmann::json::parse(text)) << text;
  }
  if (reference && !strict.ok()) {
    // rfind with start 0 is a prefix test: a repeated key is the one reason strict may refuse what
    // the reference takes.
    EXPECT_EQ(strict.error().rfind("duplicate field `", 0), 0u) << text << "\n" << strict.error();
  }
  auto request = read_text<MediaTaskRequest>(text);
  if (request.ok()) {
    // Whatever was read must be written in a form that reads again; the two records themselves are
    // not compared.
    auto stored = write_text(*request);
    auto again = read_text<MediaTaskRequest>(stored);
    EXPECT_TRUE(again.ok()) << stored;
  } else {
    EXPECT_NE(request.error().find(" at line "), std::string::npos) << request.error();
  }
  auto args = read_text<AudioCompressionArgs>(text);
  if (!args.ok()) {
    EXPECT_FALSE(args.error().empty());
  }
}

TEST(JsonFuzz, RandomAndMutatedTexts) {
  // A fixed seed lets a failure be repeated. All texts draw from this one generator, so changing a
  // count or a seed text shifts every later one.
  std::mt19937 rng(20240521);
  for (int i = 0; i < 1500; ++i) check(random_text(rng));
  for (const char* seed : kSeeds) {
    check(seed);
    // mutate takes its text by value, so each round starts from the untouched seed and edits do
    // not pile up.
    for (int i = 0; i < 600; ++i) check(mutate(seed, rng));
  }
}

}  // namespace
}  // namespace nolu::ipc
