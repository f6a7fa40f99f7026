// A picture memory for the roads' tests (media/picture/picture_memory.h): it records every
// ask, counts the holds not given back (and the most at once), and refuses an ask past its
// limit in the decoders' words ("image too large: WxH"), as the probes' memory words it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media/picture/picture_memory.h"

namespace nolu::testing {

class RecordingPictureMemory {
 public:
  struct Ask {
    std::uint64_t bytes = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
  };

  explicit RecordingPictureMemory(std::uint64_t limit = std::numeric_limits<std::uint64_t>::max())
      : state_(std::make_shared<State>()) {
    state_->limit = limit;
  }

  // The asks' callable; it shares this recorder's state, so it may outlive this object.
  media::PictureMemory memory() const {
    return
        [state = state_](std::uint64_t bytes, std::uint32_t width, std::uint32_t height) -> Result<media::PictureHold> {
          std::lock_guard lock(state->mutex);
          state->asks.push_back({bytes, width, height});
          if (bytes > state->limit)
            return err("image too large: " + std::to_string(width) + "x" + std::to_string(height));
          state->most_held = std::max(state->most_held, ++state->held);
          return media::PictureHold(new char, [state](char* hold) {
            delete hold;
            std::lock_guard lock(state->mutex);
            --state->held;
          });
        };
  }

  std::vector<Ask> asks() const {
    std::lock_guard lock(state_->mutex);
    return state_->asks;
  }
  int held() const {  // holds not given back yet
    std::lock_guard lock(state_->mutex);
    return state_->held;
  }
  int most_held() const {  // the most holds at once
    std::lock_guard lock(state_->mutex);
    return state_->most_held;
  }

 private:
  struct State {
    std::mutex mutex;
    std::uint64_t limit = 0;
    std::vector<Ask> asks;
    int held = 0;
    int most_held = 0;
  };
  std::shared_ptr<State> state_;
};

}  // namespace nolu::testing
