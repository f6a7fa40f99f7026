// An output of data streams in the framecrc muxer, which writes a line per packet in the
// order the interleaver gives them: what a packet writer handed the muxer, read back
// through the output's sink. Header only: for the suites that link FFmpeg.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "media/encode/output_sink.h"
#include "support/test_env.h"

namespace nolu::testing {

class PacketFile {
 public:
  // One data stream per time base; the sink is started.
  explicit PacketFile(std::initializer_list<AVRational> time_bases) : path_(dir_.path() / "packets.crc") {
    EXPECT_GE(avformat_alloc_output_context2(&output_, nullptr, "framecrc", path_.c_str()), 0);
    for (AVRational tb : time_bases) {
      AVStream* stream = avformat_new_stream(output_, nullptr);
      stream->codecpar->codec_type = AVMEDIA_TYPE_DATA;
      stream->codecpar->codec_id = AV_CODEC_ID_BIN_DATA;
      stream->time_base = tb;
    }
    EXPECT_GE(avio_open(&output_->pb, path_.c_str(), AVIO_FLAG_WRITE), 0);
    sink_.emplace(output_);
    EXPECT_TRUE(sink_->start().ok());
  }
  ~PacketFile() {
    if (output_->pb) avio_closep(&output_->pb);
    avformat_free_context(output_);
  }
  PacketFile(const PacketFile&) = delete;
  PacketFile& operator=(const PacketFile&) = delete;

  AVFormatContext* output() { return output_; }
  media::OutputSink& sink() { return *sink_; }

  struct Line {
    int stream = 0;
    std::int64_t dts = 0, pts = 0, duration = 0;
    int size = 0;
  };
  // Every packet written, in file order ("stream, dts, pts, duration, size, crc").
  std::vector<Line> close_and_read() {
    EXPECT_TRUE(sink_->finish().ok());
    std::vector<Line> lines;
    std::ifstream in(path_);
    for (std::string text; std::getline(in, text);) {
      if (text.empty() || text[0] == '#') continue;
      std::istringstream fields(text);
      Line l;
      char comma = 0;
      fields >> l.stream >> comma >> l.dts >> comma >> l.pts >> comma >> l.duration >> comma >> l.size;
      lines.push_back(l);
    }
    return lines;
  }

 private:
  TempDir dir_;
  std::filesystem::path path_;
  AVFormatContext* output_ = nullptr;
  std::optional<media::OutputSink> sink_;  // borrows output_
};

}  // namespace nolu::testing
