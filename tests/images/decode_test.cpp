#include <gtest/gtest.h>
#include <tiffio.h>
#include <turbojpeg.h>
#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/images/image_file.h"
#include "tests/images/fixtures.h"
#include "tests/support/scratch_dir.h"

namespace {

using platform::ImageError;
using platform::RgbaImage;

// Every format and ICO entry kind decodes to the pixels of Pillow's
// Image.open(path).convert("RGBA").
class DecodeMatchesPillow : public testing::TestWithParam<fixtures::Case> {};

TEST_P(DecodeMatchesPillow, FromFileAndFromMemory) {
  const fixtures::Case& c = GetParam();
  const auto path = fixtures::dir() / c.file;
  const auto expected = fixtures::read(std::filesystem::path(path).replace_extension(".rgba"));

  const RgbaImage image = platform::load_rgba_image(path);
  ASSERT_EQ(image.width, c.width);
  ASSERT_EQ(image.height, c.height);
  ASSERT_EQ(image.pixels.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(image.pixels[i], expected[i])
        << "pixel " << (i / 4) % c.width << "," << (i / 4) / c.width << " channel " << i % 4;
  }
  EXPECT_EQ(platform::decode_rgba_image(fixtures::read(path)).pixels, image.pixels);
}

// Cut at every length (and damaged in place), a picture decodes or throws ImageError; cut in
// half it always throws.
TEST_P(DecodeMatchesPillow, DamagedCopiesFailCleanly) {
  const auto bytes = fixtures::read(fixtures::dir() / GetParam().file);
  const std::size_t step = bytes.size() > 4096 ? bytes.size() / 1024 : 1;
  for (std::size_t length = 0; length < bytes.size(); length += step) {
    std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + length);
    try {
      const RgbaImage image = platform::decode_rgba_image(cut);
      EXPECT_EQ(image.pixels.size(), static_cast<std::size_t>(image.width) * image.height * 4);
    } catch (const ImageError&) {
    }
  }
  std::vector<std::uint8_t> half(bytes.begin(), bytes.begin() + bytes.size() / 2);
  EXPECT_THROW(platform::decode_rgba_image(half), ImageError);

  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    std::vector<std::uint8_t> damaged = bytes;
    for (int i = 0; i < 4; ++i) damaged[random() % damaged.size()] = random() & 0xff;
    try {
      platform::decode_rgba_image(damaged);
    } catch (const ImageError&) {
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DecodeMatchesPillow,
                         testing::ValuesIn(fixtures::of_kind("decode")),
                         [](const auto& info) { return fixtures::name_of(info.param.file); });

class TempDir : public testing::Test {
 protected:
  std::filesystem::path write(const std::string& name, const std::string& content) {
    std::ofstream(dir_ / name, std::ios::binary) << content;
    return dir_ / name;
  }
  test_support::TempDir scratch_{"images"};
  std::filesystem::path dir_ = scratch_.path();
};

std::string error_text(const std::filesystem::path& path) {
  try {
    platform::load_rgba_image(path);
  } catch (const ImageError& e) {
    return e.what();
  }
  return "no error";
}

TEST_F(TempDir, FilesThatAreNotPicturesGiveReadableErrors) {
  EXPECT_EQ(error_text(write("notes.png", "just some text\n")),
            "not a picture file (unknown format)");
  EXPECT_EQ(error_text(write("empty.png", "")), "not a picture file (unknown format)");
  const auto missing = dir_ / "missing.png";
  EXPECT_EQ(error_text(missing),
            "cannot open picture " + missing.string() + ": No such file or directory");
  std::filesystem::create_directory(dir_ / "folder.png");
  EXPECT_EQ(error_text(dir_ / "folder.png"),
            "not a picture file, a folder: " + (dir_ / "folder.png").string());
}

std::vector<std::uint8_t> bytes_of(std::initializer_list<int> values) {
  std::vector<std::uint8_t> out;
  for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Headers that promise more than the file holds are refused before any large allocation.
TEST(DecodeHostileHeaders, AreRefused) {
  // BMP: 40000 x 40000 pixels, 24-bit, no pixel data.
  std::vector<std::uint8_t> bmp(54, 0);
  bmp[0] = 'B';
  bmp[1] = 'M';
  put32(bmp, 10, 54);
  put32(bmp, 14, 40);
  put32(bmp, 18, 40000);
  put32(bmp, 22, 40000);
  bmp[26] = 1;
  bmp[28] = 24;
  EXPECT_THROW(platform::decode_rgba_image(bmp), ImageError);
  put32(bmp, 18, 4);
  put32(bmp, 22, 4);
  EXPECT_THROW(platform::decode_rgba_image(bmp), ImageError);  // data missing
  bmp[28] = 7;
  EXPECT_THROW(platform::decode_rgba_image(bmp), ImageError);  // no such depth

  // GIF: a 65535 x 65535 screen.
  auto gif = bytes_of({'G', 'I', 'F', '8', '9', 'a', 0xff, 0xff, 0xff, 0xff, 0,    0,    0, ',', 0,
                       0,   0,   0,   1,   0,   1,   0,    0,    2,    2,    0x4c, 0x01, 0, ';'});
  EXPECT_THROW(platform::decode_rgba_image(gif), ImageError);

  // ICO: one entry pointing past the end of the file.
  auto ico = bytes_of({0, 0, 1, 0, 1, 0, 16, 16, 0, 0, 1, 0, 32, 0, 0, 1, 0, 0, 0, 0, 1, 0});
  EXPECT_THROW(platform::decode_rgba_image(ico), ImageError);
  // ICO without entries.
  EXPECT_THROW(platform::decode_rgba_image(bytes_of({0, 0, 1, 0, 0, 0})), ImageError);

  // PNG: IHDR of 1000000 x 1000000, then nothing.
  auto png = fixtures::read(fixtures::dir() / "png_rgb.png");
  png.resize(33);
  put32(png, 16, 0x40420f00);  // big-endian 1000000
  put32(png, 20, 0x40420f00);
  EXPECT_THROW(platform::decode_rgba_image(png), ImageError);
}

// A progressive JPEG whose last scan repeats: each copy costs a pass over the whole picture.
// Refused like any damaged picture once it holds more scans than an encoder writes, and before
// libjpeg decodes any of them; up to the limit it decodes.
TEST(DecodeHostileHeaders, JpegWithMoreScansThanEncodersWriteIsRefused) {
  constexpr int kWidth = 640, kHeight = 480, kMaxScans = 32;
  std::vector<unsigned char> rgb(kWidth * kHeight * 3);
  std::mt19937 random(3);
  for (auto& v : rgb) v = static_cast<unsigned char>(random());
  tjhandle handle = tjInitCompress();
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  ASSERT_EQ(tjCompress2(handle, rgb.data(), kWidth, 0, kHeight, TJPF_RGB, &jpeg, &size, TJSAMP_420,
                        90, TJFLAG_PROGRESSIVE),
            0);
  const std::vector<std::uint8_t> normal(jpeg, jpeg + size);
  tjFree(jpeg);
  tjDestroy(handle);

  // Entropy-coded data never holds FF DA, so the last one starts the last scan; FF D9 ends it.
  const std::uint8_t sos[] = {0xff, 0xda};
  int scans = 0;
  for (std::size_t i = 0; i + 1 < normal.size(); ++i)
    scans += normal[i] == 0xff && normal[i + 1] == 0xda;
  ASSERT_LT(scans, kMaxScans);
  const auto last_scan =
      std::find_end(normal.begin(), normal.end(), std::begin(sos), std::end(sos));
  ASSERT_NE(last_scan, normal.end());
  const std::vector<std::uint8_t> scan(last_scan, normal.end() - 2);
  // `prefix`, then `repeats` copies of the last scan, then EOI.
  const auto with_repeats = [&](int repeats, std::vector<std::uint8_t> prefix = {}) {
    std::vector<std::uint8_t> bytes(normal.begin(), normal.end() - 2);
    bytes.insert(bytes.end(), prefix.begin(), prefix.end());
    for (int i = 0; i < repeats; ++i) bytes.insert(bytes.end(), scan.begin(), scan.end());
    bytes.insert(bytes.end(), {0xff, 0xd9});
    return bytes;
  };
  const auto refusal = [](const std::vector<std::uint8_t>& bytes) -> std::string {
    try {
      platform::decode_rgba_image(bytes);
    } catch (const ImageError& error) {
      return error.what();
    }
    return "decoded";
  };

  EXPECT_EQ(platform::decode_rgba_image(with_repeats(3)).width, kWidth);
  EXPECT_EQ(platform::decode_rgba_image(with_repeats(kMaxScans - scans)).width, kWidth);
  const std::string too_many = "damaged JPEG picture: more than 32 scans";
  EXPECT_EQ(refusal(with_repeats(kMaxScans - scans + 1)), too_many);
  EXPECT_EQ(refusal(with_repeats(300)), too_many);
  // Counted before decoding: libjpeg would stop at the first extra scan, whose spectral
  // selection is out of range, with an error of its own.
  std::vector<std::uint8_t> bad_scan = scan;
  const std::size_t spectral_start = 5 + 2 * bad_scan[4];  // FF DA, length, count, components
  bad_scan[spectral_start] = 64;
  EXPECT_NE(refusal(with_repeats(1, bad_scan)), "decoded");
  EXPECT_NE(refusal(with_repeats(1, bad_scan)), too_many);
  EXPECT_EQ(refusal(with_repeats(kMaxScans, bad_scan)), too_many);
}

// WebP's first frame is decoded straight into the picture: the same pixels as libwebp's
// animation decoder (what Pillow shows) gives, also for a first frame that covers only part of
// its canvas, and for a file without alpha.
TEST(DecodeWebp, FirstFrameMatchesTheAnimationDecoder) {
  constexpr int kWidth = 37, kHeight = 23;
  std::vector<std::uint8_t> rgba(kWidth * kHeight * 4);
  std::mt19937 random(5);
  for (std::size_t i = 0; i < rgba.size(); ++i) {
    rgba[i] = static_cast<std::uint8_t>(i % 4 == 3 ? (random() % 3) * 127 : random());
  }
  const auto encoded = [&](bool lossless) {
    std::uint8_t* out = nullptr;
    const std::size_t size =
        lossless ? WebPEncodeLosslessRGBA(rgba.data(), kWidth, kHeight, kWidth * 4, &out)
                 : WebPEncodeRGB(rgba.data(), kWidth, kHeight, kWidth * 4, 80, &out);
    std::vector<std::uint8_t> bytes(out, out + size);
    WebPFree(out);
    return bytes;
  };
  // An animation of two frames on a larger canvas, the first at an offset.
  const auto animation = [&](const std::vector<std::uint8_t>& frame) {
    WebPMux* mux = WebPMuxNew();
    WebPMuxAnimParams params{0x11223344, 0};
    WebPMuxSetAnimationParams(mux, &params);
    for (int i = 0; i < 2; ++i) {
      WebPMuxFrameInfo info{};
      info.bitstream = {frame.data(), frame.size()};
      info.x_offset = i == 0 ? 10 : 0;
      info.y_offset = i == 0 ? 4 : 0;
      info.duration = 100;
      info.id = WEBP_CHUNK_ANMF;
      info.dispose_method = WEBP_MUX_DISPOSE_NONE;
      info.blend_method = WEBP_MUX_BLEND;
      EXPECT_EQ(WebPMuxPushFrame(mux, &info, 1), WEBP_MUX_OK);
    }
    EXPECT_EQ(WebPMuxSetCanvasSize(mux, kWidth + 20, kHeight + 10), WEBP_MUX_OK);
    WebPData assembled{};
    EXPECT_EQ(WebPMuxAssemble(mux, &assembled), WEBP_MUX_OK);
    std::vector<std::uint8_t> bytes(assembled.bytes, assembled.bytes + assembled.size);
    WebPDataClear(&assembled);
    WebPMuxDelete(mux);
    return bytes;
  };
  const std::pair<const char*, std::vector<std::uint8_t>> cases[] = {
      {"lossless", encoded(true)},
      {"lossy, no alpha", encoded(false)},
      {"animated, offset first frame", animation(encoded(true))},
  };
  for (const auto& [name, bytes] : cases) {
    WebPData data{bytes.data(), bytes.size()};
    WebPAnimDecoderOptions options;
    ASSERT_TRUE(WebPAnimDecoderOptionsInit(&options));
    options.color_mode = MODE_RGBA;
    WebPAnimDecoder* decoder = WebPAnimDecoderNew(&data, &options);
    ASSERT_NE(decoder, nullptr) << name;
    WebPAnimInfo info;
    ASSERT_TRUE(WebPAnimDecoderGetInfo(decoder, &info));
    std::uint8_t* frame = nullptr;
    int timestamp = 0;
    ASSERT_TRUE(WebPAnimDecoderGetNext(decoder, &frame, &timestamp));
    std::vector<std::uint8_t> expected(
        frame, frame + std::size_t{info.canvas_width} * info.canvas_height * 4);
    WebPAnimDecoderDelete(decoder);
    WebPBitstreamFeatures features;
    ASSERT_EQ(WebPGetFeatures(bytes.data(), bytes.size(), &features), VP8_STATUS_OK);
    if (!features.has_alpha) {
      for (std::size_t i = 3; i < expected.size(); i += 4) expected[i] = 255;
    }

    const RgbaImage image = platform::decode_rgba_image(bytes);
    EXPECT_EQ(image.width, static_cast<int>(info.canvas_width)) << name;
    EXPECT_EQ(image.height, static_cast<int>(info.canvas_height)) << name;
    EXPECT_TRUE(image.pixels == expected) << name;
  }
}

// Strips of ordinary size are read whole, a page in one huge strip a scanline at a time: the
// same pixels either way.
TEST_F(TempDir, TiffInOneHugeStripMatchesTheSameInSmallStrips) {
  constexpr std::uint32_t kSide = 2400;  // one strip of 17 MB
  const auto write_tiff = [&](const std::string& name, std::uint32_t rows_per_strip) {
    const auto path = dir_ / name;
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    EXPECT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kSide);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kSide);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows_per_strip);
    std::vector<std::uint8_t> row(kSide * 3);
    for (std::uint32_t y = 0; y < kSide; ++y) {
      for (std::uint32_t x = 0; x < kSide; ++x) {
        row[x * 3] = static_cast<std::uint8_t>(x);
        row[x * 3 + 1] = static_cast<std::uint8_t>(y);
        row[x * 3 + 2] = static_cast<std::uint8_t>(x ^ y);
      }
      EXPECT_EQ(TIFFWriteScanline(tif, row.data(), y, 0), 1);
    }
    TIFFClose(tif);
    return path;
  };
  const RgbaImage huge = platform::load_rgba_image(write_tiff("huge.tif", kSide));
  const RgbaImage small = platform::load_rgba_image(write_tiff("small.tif", 16));
  ASSERT_EQ(huge.width, static_cast<int>(kSide));
  EXPECT_TRUE(huge.pixels == small.pixels);
  const std::size_t at = (std::size_t{1234} * kSide + 567) * 4;
  EXPECT_EQ(huge.pixels[at], 567 % 256);
  EXPECT_EQ(huge.pixels[at + 1], 1234 % 256);
  EXPECT_EQ(huge.pixels[at + 2], (567 ^ 1234) % 256);
  EXPECT_EQ(huge.pixels[at + 3], 255);
}

}  // namespace
