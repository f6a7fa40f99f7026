// Reused sample buffers for the audio frames a job makes, thousands per minute of sound
// (resampled frames, encoder frames). FFmpeg's decoders and filters pool their frames the
// same way; a fresh aligned allocation for each, often freed on another thread than the
// one that made it, costs more than the samples it carries.
//
// Threads: give_buffers from one thread at a time (each side of a track has its own
// pool). A frame's buffers may be released on any thread, also after the pool is gone:
// FFmpeg frees the pool once its last buffer comes back.
#pragma once

struct AVBufferPool;
struct AVFrame;

namespace nolu::media {

class AudioFramePool {
 public:
  AudioFramePool() = default;
  ~AudioFramePool();
  AudioFramePool(AudioFramePool&& other) noexcept;
  AudioFramePool& operator=(AudioFramePool&& other) noexcept;
  AudioFramePool(const AudioFramePool&) = delete;
  AudioFramePool& operator=(const AudioFramePool&) = delete;

  // As av_frame_get_buffer(frame, 0): `frame` has its format, channel layout and
  // nb_samples (> 0) set and no buffers yet. 0 or FFmpeg's error code.
  int give_buffers(AVFrame* frame);

 private:
  void release();

  AVBufferPool* pool_ = nullptr;
  int plane_size_ = 0;  // bytes of each pooled buffer
};

}  // namespace nolu::media
