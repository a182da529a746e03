#pragma once

#include "platform/images/rgba_image.h"

namespace platform {

enum class ResampleFilter { bicubic, lanczos };

// Resamples `source` to exactly `width` x `height` pixels, giving the same bytes as Pillow 9.4's
// Image.resize((width, height), filter) on an RGBA image: colours are premultiplied by alpha while
// filtering, so fully transparent pixels do not bleed into their neighbours.
// Throws std::invalid_argument when a size is below 1 or the source is empty.
RgbaImage resample(const RgbaImage& source, int width, int height, ResampleFilter filter);

}  // namespace platform
