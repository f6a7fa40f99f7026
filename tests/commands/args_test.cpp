// Reading a call's arguments: the shell's texts around the record reader's errors.
#include <gtest/gtest.h>

#include "commands/command_args.h"
#include "shell/headless_shell.h"

namespace nolu::commands {
namespace {

CommandArgs args_of(std::string command, ipc::Json value) { return CommandArgs(std::move(command), std::move(value)); }

TEST(CommandArgs, MissingRequiredKey) {
  auto position = args_of("audio_player_seek", ipc::Json::object()).required<double>("position");
  ASSERT_FALSE(position.ok());
  EXPECT_EQ(position.error(), "command audio_player_seek missing required key position");
}

// The limit is read as a 32-bit unsigned number without rounding, wrapping or parsing of text.
// 4294967296 is 2^32, one more than the type holds, and is refused as an invalid value like -1,
// while 2.5 and "10" are refused as an invalid type.
TEST(CommandArgs, ValueThatDoesNotReadNamesKeyAndCommand) {
  struct Case {
    ipc::Json limit;
    std::string reading_error;
  };
  const std::vector<Case> cases = {
      {-1, "invalid value: integer `-1`, expected u32"},
      {2.5, "invalid type: floating point `2.5`, expected u32"},
      {4294967296ULL, "invalid value: integer `4294967296`, expected u32"},
      {"10", "invalid type: string \"10\", expected u32"},
  };
  for (const auto& c : cases) {
    auto limit = args_of("get_task_history", ipc::Json{{"limit", c.limit}}).optional<std::uint32_t>("limit");
    ASSERT_FALSE(limit.ok());
    EXPECT_EQ(limit.error(), "invalid args `limit` for command `get_task_history`: " + c.reading_error);
  }
}

// For an optional key, null counts the same as a key that is not there: both read well and give an
// empty optional. A value that is present still has to read as its type.
TEST(CommandArgs, OptionalMissingOrNullIsAbsent) {
  auto args = args_of("get_task_history", ipc::Json{{"limit", nullptr}, {"offset", 5}});
  auto limit = args.optional<std::uint32_t>("limit");
  ASSERT_TRUE(limit.ok());
  EXPECT_FALSE(limit->has_value());
  auto keyword = args.optional<std::string>("keyword");
  ASSERT_TRUE(keyword.ok());
  EXPECT_FALSE(keyword->has_value());
  auto offset = args.optional<std::uint32_t>("offset");
  ASSERT_TRUE(offset.ok());
  // The first star opens the Result, the second the optional inside it.
  EXPECT_EQ(**offset, 5u);
}

// Null stands for absence only with optional keys. For a required key it is a value of the wrong
// type, so the error is the reading one and not the text for a missing key.
TEST(CommandArgs, RequiredNullIsAReadingError) {
  auto id = args_of("delete_task_history", ipc::Json{{"id", nullptr}}).required<std::string>("id");
  ASSERT_FALSE(id.ok());
  // A search from the right that may match only at position 0 is a check of the prefix, so the
  // words after "null" are left open.
  EXPECT_EQ(id.error().rfind("invalid args `id` for command `delete_task_history`: invalid type: null", 0), 0u)
      << id.error();
}

// JSON numbers are doubles, and 0.1 as a double differs from 0.1f. The equality holds only if the
// value is narrowed to float on reading. A whole number such as 1 is accepted as a float too.
TEST(CommandArgs, FloatArgumentsAreNarrowed) {
  auto volume = args_of("audio_player_set_volume", ipc::Json{{"volume", 0.1}}).required<float>("volume");
  ASSERT_TRUE(volume.ok()) << volume.error();
  EXPECT_EQ(*volume, 0.1f);
  auto whole = args_of("audio_player_set_volume", ipc::Json{{"volume", 1}}).required<float>("volume");
  ASSERT_TRUE(whole.ok()) << whole.error();
  EXPECT_EQ(*whole, 1.0f);
}

// A call's payload is either a JSON object or raw bytes, and bytes have no keys. Even an optional
// key is then an error instead of being absent.
TEST(CommandArgs, BytesPayloadIsRefusedForEveryKey) {
  CommandArgs args("report_client_log", std::vector<std::uint8_t>{1, 2, 3});
  const std::string text =
      "command report_client_log expected a value for key log but the IPC call used a bytes payload";
  EXPECT_EQ(args.required<std::string>("log").error(), text);
  EXPECT_EQ(args.optional<std::string>("log").error(), text);
}

// Two errors are told apart. A value that is no string, or lacks the prefix, is an invalid channel
// string; one with the prefix but without a number from 0 to 4294967295 after it is an invalid
// channel ID. The largest such number is accepted, and one more is refused.
TEST(ChannelRef, ReadsThePagesChannelText) {
  struct Case {
    ipc::Json value;
    std::string outcome;  // the id, or the error
  };
  const std::vector<Case> cases = {
      {"__CHANNEL__:7", "7"},
      {"__CHANNEL__:4294967295", "4294967295"},
      {7, "invalid channel string"},
      {"channel:7", "invalid channel string"},
      {"__CHANNEL__:", "invalid channel ID"},
      {"__CHANNEL__:x1", "invalid channel ID"},
      {"__CHANNEL__:-1", "invalid channel ID"},
      {"__CHANNEL__:4294967296", "invalid channel ID"},
  };
  for (const auto& c : cases) {
    auto ref = read_channel_ref(c.value);
    EXPECT_EQ(ref.ok() ? std::to_string(ref->id) : ref.error(), c.outcome) << c.value.dump();
  }
}

// Channel arguments follow the rules of the other keys: a missing required one names command and
// key, and a bad one wraps the reader's error in the text for invalid arguments. Only the optional
// form takes a missing key as no channel.
TEST(ChannelRef, RequiredAndOptionalChannels) {
  auto missing = args_of("video_mse_stream_open", ipc::Json{{"path", "/a.mp4"}}).channel("chunkChannel");
  EXPECT_EQ(missing.error(), "command video_mse_stream_open missing required key chunkChannel");
  auto bad = args_of("video_mse_stream_open", ipc::Json{{"chunkChannel", 3}}).channel("chunkChannel");
  EXPECT_EQ(bad.error(), "invalid args `chunkChannel` for command `video_mse_stream_open`: invalid channel string");
  auto absent = args_of("video_player_open", ipc::Json{{"path", "/a.mp4"}}).optional_channel("frameChannel");
  ASSERT_TRUE(absent.ok());
  EXPECT_FALSE(absent->has_value());
  auto given =
      args_of("video_player_open", ipc::Json{{"frameChannel", "__CHANNEL__:12"}}).optional_channel("frameChannel");
  ASSERT_TRUE(given.ok());
  EXPECT_EQ((*given)->id, 12u);
}

// A holder that was never put into the state is an error naming the command. One that is there is
// handed out as the same shared object, even while the value inside it is still null, so an empty
// player is not an error at this point.
TEST(PlayerHolders, TakenFromTheSharedState) {
  PlayerHolders players;
  auto missing = take_holder<VideoPlayerState>(players, "video_player_play");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().rfind("state not managed for field `playerState` on command `video_player_play`", 0), 0u);
  players.audio = std::make_shared<AudioPlayerState>();
  auto audio = take_holder<AudioPlayerState>(players, "audio_player_play");
  ASSERT_TRUE(audio.ok());
  EXPECT_EQ((*audio)->value, nullptr);
  EXPECT_EQ(*audio, players.audio) << "copies of the services share their holders";
}

}  // namespace
}  // namespace nolu::commands
