#pragma once

// Format decoders behind decode_rgba_image. Each takes the whole file in memory, returns 8-bit
// RGBA with the pixels Pillow's Image.open(...).convert("RGBA") gives, and throws ImageError.

#include <cstdint>
#include <span>
#include <string>

#include "platform/images/image_file.h"

namespace platform::detail {

using Bytes = std::span<const std::uint8_t>;

RgbaImage decode_png(Bytes bytes);
RgbaImage decode_jpeg(Bytes bytes);
RgbaImage decode_gif(Bytes bytes);
RgbaImage decode_webp(Bytes bytes);
RgbaImage decode_tiff(Bytes bytes);
RgbaImage decode_bmp(Bytes bytes);
RgbaImage decode_ico(Bytes bytes);

// Pillow refuses pictures above twice its decompression-bomb limit; so do we, which also keeps
// every size computation far from overflow.
constexpr std::uint64_t kMaxPixels = 2 * 89478485ull;

// An image of `width` x `height` with zeroed pixels, or ImageError when the size is unusable.
RgbaImage make_image(std::int64_t width, std::int64_t height);

[[noreturn]] void fail(const std::string& what);

inline std::uint16_t le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t le32(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace platform::detail
