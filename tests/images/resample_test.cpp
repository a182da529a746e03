#include "platform/images/resample.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <new>
#include <stdexcept>
#include <string>

#include "platform/images/resample_internal.h"
#include "tests/images/fixtures.h"

namespace {

using platform::ResampleFilter;
using platform::RgbaImage;

RgbaImage raw_image(const std::string& file, int width, int height) {
  RgbaImage image{width, height, fixtures::read(fixtures::dir() / file)};
  EXPECT_EQ(image.pixels.size(), static_cast<std::size_t>(width) * height * 4) << file;
  return image;
}

RgbaImage source_of(const fixtures::Case& c) {
  for (const auto& s : fixtures::of_kind("source")) {
    if (s.file == c.source) return raw_image(s.file, s.width, s.height);
  }
  ADD_FAILURE() << "no source " << c.source;
  return {};
}

// Pillow's Image.resize output for downscales, upscales, one-pixel and one-unchanged sizes, with
// semi-transparent and fully transparent pixels in the source; the large source runs threaded.
class ResampleMatchesPillow : public testing::TestWithParam<fixtures::Case> {};

TEST_P(ResampleMatchesPillow, ByteForByte) {
  const fixtures::Case& c = GetParam();
  const RgbaImage source = source_of(c);
  const RgbaImage expected = raw_image(c.file, c.width, c.height);
  const auto filter = c.filter == "bicubic" ? ResampleFilter::bicubic : ResampleFilter::lanczos;
  for (bool simd : {true, false}) {
    SCOPED_TRACE(simd ? "vector kernels" : "portable kernels");
    platform::detail::allow_simd_resampling(simd);
    const RgbaImage out = platform::resample(source, c.width, c.height, filter);
    platform::detail::allow_simd_resampling(true);
    ASSERT_EQ(out.width, c.width);
    ASSERT_EQ(out.height, c.height);
    ASSERT_EQ(out.pixels.size(), expected.pixels.size());
    for (std::size_t i = 0; i < out.pixels.size(); ++i) {
      ASSERT_EQ(out.pixels[i], expected.pixels[i])
          << "pixel " << (i / 4) % c.width << "," << (i / 4) / c.width << " channel " << i % 4;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ResampleMatchesPillow,
                         testing::ValuesIn(fixtures::of_kind("resample")),
                         [](const auto& info) { return fixtures::name_of(info.param.file); });

TEST(Resample, SameSizeIsAnExactCopy) {
  const RgbaImage source = raw_image("resample/small.rgba", 23, 17);
  for (auto filter : {ResampleFilter::bicubic, ResampleFilter::lanczos}) {
    const RgbaImage out = platform::resample(source, 23, 17, filter);
    EXPECT_EQ(out.width, 23);
    EXPECT_EQ(out.height, 17);
    EXPECT_EQ(out.pixels, source.pixels);  // no premultiply round trip
  }
}

TEST(Resample, RejectsEmptySizesAndInconsistentSources) {
  const RgbaImage source{2, 2, std::vector<std::uint8_t>(16, 255)};
  EXPECT_THROW(platform::resample(source, 0, 5, ResampleFilter::lanczos), std::invalid_argument);
  EXPECT_THROW(platform::resample(source, 5, -1, ResampleFilter::bicubic), std::invalid_argument);
  EXPECT_THROW(platform::resample(RgbaImage{}, 5, 5, ResampleFilter::bicubic),
               std::invalid_argument);
  const RgbaImage short_pixels{2, 2, std::vector<std::uint8_t>(15, 255)};
  EXPECT_THROW(platform::resample(short_pixels, 5, 5, ResampleFilter::bicubic),
               std::invalid_argument);
}

TEST(Resample, OnePixelSourceFillsTheWholeOutput) {
  const RgbaImage source{1, 1, {10, 20, 30, 128}};
  const RgbaImage out = platform::resample(source, 3, 2, ResampleFilter::lanczos);
  ASSERT_EQ(out.pixels.size(), 24u);
  for (int i = 0; i < 6; ++i) {
    // Premultiplied and back: 10*128/255 -> 5 -> 5*255/128 = 9, as Pillow rounds.
    EXPECT_EQ(out.pixels[i * 4 + 0], 9);
    EXPECT_EQ(out.pixels[i * 4 + 3], 128);
  }
}

}  // namespace

namespace {

// Resamples in a child process whose address space may grow by only a small multiple of the
// source and the output; returns the child's exit status (0: within bounds and as expected).
template <typename Check>
int in_limited_child(const RgbaImage& source, int width, int height, Check check) {
  const pid_t pid = fork();
  if (pid == 0) {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // Sanitizers reserve terabytes of shadow address space, so only plain builds set the limit.
    // The headroom covers the worker threads' stacks; one malloc arena, as the program has (a
    // thread that found the arena busy would otherwise reserve 64 MiB of a new one).
    mallopt(M_ARENA_MAX, 1);
    const std::uint64_t bytes =
        source.pixels.size() + static_cast<std::uint64_t>(width) * height * 4;
    std::ifstream status("/proc/self/status");
    std::uint64_t used_kib = 0;
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("VmSize:", 0) == 0) used_kib = std::stoull(line.substr(7));
    }
    const rlim_t limit = used_kib * 1024 + 3 * bytes + (384u << 20);
    const rlimit rl{limit, limit};
    if (setrlimit(RLIMIT_AS, &rl) != 0) _exit(3);
#endif
    try {
      _exit(check(platform::resample(source, width, height, ResampleFilter::lanczos)) ? 0 : 1);
    } catch (const std::bad_alloc&) {
      _exit(2);
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A source `length` pixels long along one axis and one pixel across: red rises from 0 to 255
// along it, green stays 77, alpha `alpha`.
RgbaImage ramp(int length, bool along_x, std::uint8_t alpha) {
  RgbaImage image{along_x ? length : 1, along_x ? 1 : length, {}};
  image.pixels.resize(static_cast<std::size_t>(length) * 4);
  for (int i = 0; i < length; ++i) {
    std::uint8_t* p = &image.pixels[static_cast<std::size_t>(i) * 4];
    p[0] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(i) * 255 / (length - 1));
    p[1] = 77;
    p[2] = 0;
    p[3] = alpha;
  }
  return image;
}

// A 1 KB PNG can hold 1x500,000 or 178,956,970x1 pixels: shown at window size, such pictures
// must cost memory in proportion to themselves and the window, and still look right.
TEST(Resample, ExtremeProportionsStayWithinASmallMultipleOfSourceAndOutput) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  constexpr int kShrink = 16;  // the same paths at sizes that sanitizers run quickly
#else
  constexpr int kShrink = 1;
#endif
  struct Shape {
    int length;
    bool along_x;
    std::uint8_t alpha;
  };
  for (const Shape& shape :
       {Shape{500'000 / kShrink, false, 255}, Shape{3'000'000 / kShrink, false, 128},
        Shape{178'956'970 / kShrink, true, 200}}) {
    SCOPED_TRACE(std::to_string(shape.length) + (shape.along_x ? " wide" : " tall"));
    const RgbaImage source = ramp(shape.length, shape.along_x, shape.alpha);
    constexpr int kWidth = 1280, kHeight = 750;
    const int status = in_limited_child(source, kWidth, kHeight, [&](const RgbaImage& out) {
      const int steps = shape.along_x ? kWidth : kHeight;
      for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
          const std::uint8_t* p = &out.pixels[(static_cast<std::size_t>(y) * kWidth + x) * 4];
          const int step = shape.along_x ? x : y;
          const double expected = 255.0 * (step + 0.5) / steps;
          const bool inside = step > steps / 50 && step < steps - steps / 50;
          if ((inside && std::abs(p[0] - expected) > 4) || std::abs(p[1] - 77) > 2 ||
              p[3] != shape.alpha) {
            return false;
          }
        }
      }
      return true;
    });
    EXPECT_EQ(status, 0) << "1: wrong pixels, 2: out of memory";
  }
}

}  // namespace
