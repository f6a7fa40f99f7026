/*
 * Takes an FFmpeg muxer from header to trailer and readies every packet on the way. The stage
 * moves from New to Started to Ended and does not go back, and packets reach the interleaver only
 * while it is Started. Preparing works on the state of one stream alone, while packets from other
 * threads wait in a queue under the mutex until the writing thread empties it.
 */
#include "media/encode/output_sink.h"

extern "C" {
#include <libavutil/avutil.h>
}

#include <algorithm>
#include <limits>
#include <utility>

namespace nolu::media {

// Example with last dts 100, step 10 and a window of 2: 110 is expected and 130 the limit, so 125
// stands, while 131 and 100 both become 110. Without a window 131 would stand too.
void repair_packet_dts(PacketDtsRepair& r, AVPacket* packet, std::optional<int> window_steps) {
  const std::int64_t f = r.frame_step;
  const bool has_pts = packet->pts != AV_NOPTS_VALUE;
  // A missing dts is taken from the pts, and with neither stamp from the running count.
  const std::int64_t d = packet->dts != AV_NOPTS_VALUE ? packet->dts : has_pts ? packet->pts : r.next_dts;
  std::int64_t dts = d;
  if (r.last_dts) {
    const std::int64_t expected = *r.last_dts + f;
    const bool within = !window_steps || d <= expected + *window_steps * f;
    if (!(d > *r.last_dts && within)) dts = expected;
  }
  packet->dts = dts;
  packet->pts = has_pts && packet->pts >= dts ? packet->pts : dts;
  r.last_dts = dts;
  r.next_dts = dts + f;
}

// Forgetting the last dts lets the next packet keep its own, even a negative one. The step is at
// least 1, as a step of 0 would make the expected dts equal the last one.
void restart_packet_dts(PacketDtsRepair& r, std::int64_t frame_step) {
  r.frame_step = std::max<std::int64_t>(1, frame_step);
  r.last_dts.reset();
  r.next_dts = 0;
}

namespace {

WriteFailure failure_of(int code, const AVPacket* packet) {
  return WriteFailure{code, packet->pts, packet->dts, packet->size};
}

bool refuses_empty(EmptyPackets rule, const AVPacket* packet) {
  if (packet->size != 0 || rule == EmptyPackets::Written) return false;
  if (rule == EmptyPackets::Refused) return true;
  return av_packet_get_side_data(packet, AV_PKT_DATA_NEW_EXTRADATA, nullptr) == nullptr;
}

void add_saturating(std::uint64_t& total, std::uint64_t n) {
  // Compared before adding, since the unsigned sum would wrap round to a small number.
  total = total > std::numeric_limits<std::uint64_t>::max() - n ? std::numeric_limits<std::uint64_t>::max() : total + n;
}

}  // namespace

OutputSink::OutputSink(AVFormatContext* output) : output_(output) {}

MuxStatus OutputSink::start(AVDictionary** options) {
  if (stage_ != Stage::New || !output_) return Err{AVERROR(EINVAL)};
  if (const int ret = avformat_write_header(output_, options); ret < 0) {
    // Ended, so that finish() cannot write a trailer to a muxer that has no header.
    stage_ = Stage::Ended;
    return Err{ret};
  }
  stage_ = Stage::Started;
  streams_ = std::vector<Stream>(output_->nb_streams);
  for (std::size_t i = 0; i < streams_.size(); ++i) streams_[i].time_base = output_->streams[i]->time_base;
  return {};
}

MuxStatus OutputSink::finish() {
  if (stage_ != Stage::Started) return Err{AVERROR(EINVAL)};
  // Set before the trailer is written, so a second finish() is refused whatever comes of this one.
  stage_ = Stage::Ended;
  const int trailer = av_write_trailer(output_);
  int closed = 0;
  // AVFMT_NOFILE muxers do their own input and output. avio_closep also nulls pb, so the context's
  // owner finds no file left to close.
  if (output_->pb && !(output_->oformat->flags & AVFMT_NOFILE)) closed = avio_closep(&output_->pb);
  if (trailer < 0) return Err{trailer};
  if (closed < 0) return Err{closed};
  return {};
}

void OutputSink::set_rules(std::size_t stream, const StreamRules& rules) {
  if (stream >= streams_.size()) return;
  Stream& s = streams_[stream];
  s.rules = rules;
  // Starts the stream's repair afresh, which is why rules belong before the first packet: set
  // later, they would forget the last dts.
  if (rules.repair_frame_step) restart_packet_dts(s.repair, *rules.repair_frame_step);
}

WriteStatus OutputSink::write(std::size_t stream, AVPacket* packet, AVRational time_base) {
  if (WriteStatus prepared = prepare(stream, packet, time_base); !prepared.ok()) return prepared;
  return write_prepared(packet);
}

WriteStatus OutputSink::prepare(std::size_t stream, AVPacket* packet, AVRational time_base) {
  if (stream >= streams_.size()) return Err{failure_of(AVERROR(EINVAL), packet)};
  Stream& s = streams_[stream];
  packet->stream_index = static_cast<int>(stream);
  // Comes before the rules, because the frame step and the missing duration are in the output time
  // base.
  av_packet_rescale_ts(packet, time_base, s.time_base);
  if (s.rules.repair_frame_step) repair_packet_dts(s.repair, packet, s.rules.repair_window_steps);
  if (s.rules.missing_duration > 0 && packet->duration <= 0) packet->duration = s.rules.missing_duration;
  if (refuses_empty(s.rules.empty, packet)) return Err{failure_of(AVERROR_INVALIDDATA, packet)};
  // Counted once the checks pass and before the muxer sees the packet, so a later refusal by the
  // muxer does not lower the figures.
  add_saturating(s.packets, 1);
  add_saturating(s.bytes, static_cast<std::uint64_t>(packet->size));
  return {};
}

WriteStatus OutputSink::write_prepared(AVPacket* packet) {
  // Noted beforehand, because av_interleaved_write_frame takes the packet's reference and leaves
  // it blank, also when it fails.
  const WriteFailure seen = failure_of(0, packet);
  if (stage_ != Stage::Started) return Err{failure_of(AVERROR(EINVAL), packet)};
  const int ret = av_interleaved_write_frame(output_, packet);
  if (ret >= 0) return {};
  return Err{WriteFailure{ret, seen.pts, seen.dts, seen.size}};
}

WriteStatus OutputSink::hand_over(AVPacket* packet, FailureText failure_text) {
  PacketPtr kept = make_packet();
  if (!kept) return Err{failure_of(AVERROR(ENOMEM), packet)};
  // Only after the allocation succeeded, so on failure the caller still has its packet. Afterwards
  // that packet is blank and can be reused.
  av_packet_move_ref(kept.get(), packet);
  std::lock_guard lock(mutex_);
  handed_.push_back(Handed{std::move(kept), std::move(failure_text)});
  return {};
}

Status OutputSink::write_handed_over() {
  std::vector<Handed> handed;
  {
    std::lock_guard lock(mutex_);
    // Swapped out so the lock is not held during file writes; packets handed over meanwhile wait
    // for the next call.
    handed.swap(handed_);
  }
  for (Handed& h : handed)
    if (WriteStatus written = write_prepared(h.packet.get()); !written.ok()) return h.failure_text(written.error());
  return {};
}

std::uint64_t OutputSink::packets_written(std::size_t stream) const {
  // An unknown stream, or any stream before start() succeeded, counts as 0.
  return stream < streams_.size() ? streams_[stream].packets : 0;
}

std::uint64_t OutputSink::bytes_written(std::size_t stream) const {
  return stream < streams_.size() ? streams_[stream].bytes : 0;
}

}  // namespace nolu::media
