/*
 * Computes the pixels, compresses them in memory with TurboJPEG and writes the result to disk,
 * ending the program if compression fails. The fixed seed gives the same pixels on every run.
 */
#pragma once

// The benchmarks' background picture: a photo-like 1920x1080 JPEG (smooth gradients, some
// texture and noise), written to `path`.

#include <turbojpeg.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

namespace bench {

constexpr int kPictureWidth = 1920, kPictureHeight = 1080;

inline std::filesystem::path make_jpeg(const std::filesystem::path& path) {
  constexpr int w = kPictureWidth, h = kPictureHeight;
  std::vector<unsigned char> rgb(std::size_t{w} * h * 3);
  std::mt19937 random(1);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      unsigned char* p = &rgb[(static_cast<std::size_t>(y) * w + x) * 3];
      const int noise = static_cast<int>(random() % 24);
      p[0] = static_cast<unsigned char>((x * 255 / w + noise) & 0xff);
      // A vertical gradient plus a checkerboard of 40-pixel squares. The mask wraps sums above
      // 255: in the bottom row 254 + 40 = 294 becomes 38.
      p[1] = static_cast<unsigned char>((y * 255 / h + ((x / 40 + y / 40) % 2) * 40) & 0xff);
      p[2] = static_cast<unsigned char>(((x ^ y) / 8 + noise) & 0xff);
    }
  }
  tjhandle handle = tjInitCompress();
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  if (tjCompress2(handle, rgb.data(), w, 0, h, TJPF_RGB, &jpeg, &size, TJSAMP_420, 90, 0) != 0) {
    std::fprintf(stderr, "cannot make the test JPEG: %s\n", tjGetErrorStr2(handle));
    std::exit(1);
  }
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(jpeg), size);
  // tjCompress2 allocated this buffer because it was given a null pointer, so it must be released
  // with tjFree.
  tjFree(jpeg);
  tjDestroy(handle);
  return path;
}

}  // namespace bench
