#include "platform/images/resample.h"

#include <gtest/gtest.h>

#include <stdexcept>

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
