#pragma once

#include <cstdint>
#include <vector>

namespace platform {

// A decoded picture: 8-bit RGBA, rows top to bottom, no padding between rows.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4 bytes
};

}  // namespace platform
