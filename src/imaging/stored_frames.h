// How many frames a picture file stores, read from its structure without decoding a
// picture: a still-picture job writes one picture, so an animation given to it is refused
// by name rather than flattened into its first frame and reported as done.
//
// Threads: pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/result.h"
#include "imaging/image_format.h"

namespace nolu::imaging {

// The frame count an animated PNG announces before its first image data (acTL); none for
// a PNG that announces no animation.
std::optional<std::uint32_t> png_animation_frames(std::span<const std::uint8_t> data);

// The frames of a GIF (each complete image; a cut one counts the frames before the cut),
// an animated PNG (its acTL count) or an animated WebP; 1 for every other picture and for
// a file whose structure does not read (its decoder then tells what is wrong).
std::uint32_t stored_frame_count(std::span<const std::uint8_t> data, ImageFormat format);

// Fails with "源图片是 N 帧的动画，…" when the data read as `format` stores more than one frame.
Status refuse_animated_source(std::span<const std::uint8_t> data, ImageFormat format);

// The same for a file, read only when its extension names GIF, PNG or WebP; a file that
// cannot be read passes (the decoder then fails with its own text).
Status refuse_animated_file(const std::string& path);

}  // namespace nolu::imaging
