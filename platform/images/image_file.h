#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>

#include "platform/images/rgba_image.h"

namespace platform {

// A picture that cannot be read: missing file, not a picture, damaged or unsupported picture.
class ImageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Opens the file at `path` (a plain file path: no URL, no coder prefix, no delegate program) and
// decodes it by its contents into 8-bit RGBA: PNG, ICO, JPEG, GIF (first frame), BMP, WebP (first
// frame) or TIFF (first page). Throws ImageError with a short readable text.
RgbaImage load_rgba_image(const std::filesystem::path& path);

// The same, from the file's bytes in memory.
RgbaImage decode_rgba_image(std::span<const std::uint8_t> bytes);

}  // namespace platform
