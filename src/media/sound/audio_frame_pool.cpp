#include "media/sound/audio_frame_pool.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

#include <utility>

namespace nolu::media {

AudioFramePool::~AudioFramePool() { release(); }

AudioFramePool::AudioFramePool(AudioFramePool&& other) noexcept
    : pool_(std::exchange(other.pool_, nullptr)), plane_size_(std::exchange(other.plane_size_, 0)) {}

AudioFramePool& AudioFramePool::operator=(AudioFramePool&& other) noexcept {
  if (this != &other) {
    release();
    pool_ = std::exchange(other.pool_, nullptr);
    plane_size_ = std::exchange(other.plane_size_, 0);
  }
  return *this;
}

void AudioFramePool::release() {
  av_buffer_pool_uninit(&pool_);
  plane_size_ = 0;
}

int AudioFramePool::give_buffers(AVFrame* frame) {
  const auto format = static_cast<AVSampleFormat>(frame->format);
  const int channels = frame->ch_layout.nb_channels;
  const int planes = av_sample_fmt_is_planar(format) ? channels : 1;
  // Frames with more planes than AVFrame holds inline keep FFmpeg's own allocation.
  if (planes > AV_NUM_DATA_POINTERS || channels <= 0 || frame->nb_samples <= 0) return av_frame_get_buffer(frame, 0);

  // Sized as av_frame_get_buffer(frame, 0) sizes them (FFmpeg's default alignment pads the
  // sample count), so code reading linesize sees no difference; each plane is its own
  // buffer, aligned by av_malloc.
  int linesize = 0;
  const int size = av_samples_get_buffer_size(&linesize, channels, frame->nb_samples, format, 0);
  if (size < 0) return size;
  if (!pool_ || linesize > plane_size_) {
    // A longer frame than any before: later frames get buffers of the new size, and the
    // buffers still out return to the old pool, which FFmpeg frees once they are all back.
    release();
    pool_ = av_buffer_pool_init(static_cast<std::size_t>(linesize), nullptr);
    if (!pool_) return AVERROR(ENOMEM);
    plane_size_ = linesize;
  }
  frame->linesize[0] = linesize;
  for (int plane = 0; plane < planes; ++plane) {
    frame->buf[plane] = av_buffer_pool_get(pool_);
    if (!frame->buf[plane]) {
      av_frame_unref(frame);
      return AVERROR(ENOMEM);
    }
    frame->data[plane] = frame->buf[plane]->data;
  }
  frame->extended_data = frame->data;
  return 0;
}

}  // namespace nolu::media
