/*
 * A picture file is read whole into memory, its format is recognised from its leading bytes, and
 * the matching decoder is called; the file name's extension plays no part. load_rgba_image() does
 * the reading and passes the bytes to decode_rgba_image(). The decoders share fail() and
 * make_image(), so size limits and the error type are set in one place.
 */
#include "platform/images/image_file.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/images/decoders.h"
#include "platform/safe_file.h"

namespace platform {

// The whole-file read must take every picture the decoders accept: an uncompressed 32-bit BMP at
// the pixel limit, with room for its headers (a version 5 header may carry a colour profile).
static_assert(kPictureFileLimit >= detail::kMaxPixels * 4 + (std::size_t{64} << 20));

namespace detail {

void fail(const std::string& what) { throw ImageError(what); }

RgbaImage make_image(std::int64_t width, std::int64_t height) {
  if (width < 1 || height < 1) fail("damaged picture: empty size");
  // The bound on the width keeps a row's byte count within a signed 32-bit int: 536870911 * 4 is
  // 2147483644.
  if (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > kMaxPixels ||
      width > 0x7fffffff / 4 || height > 0x7fffffff) {
    fail("picture too large: " + std::to_string(width) + "x" + std::to_string(height));
  }
  RgbaImage image;
  image.width = static_cast<int>(width);
  image.height = static_cast<int>(height);
  image.pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0);
  return image;
}

}  // namespace detail

namespace {

bool starts_with(std::span<const std::uint8_t> bytes, std::size_t at, const char* magic,
                 std::size_t length) {
  // The length is passed in because some signatures contain zero bytes, where strlen would stop. A
  // file too short for the signature simply doesn't match.
  return bytes.size() >= at + length && std::memcmp(bytes.data() + at, magic, length) == 0;
}

}  // namespace

RgbaImage decode_rgba_image(std::span<const std::uint8_t> bytes) {
  using namespace detail;
  if (starts_with(bytes, 0, "\x89PNG\r\n\x1a\n", 8)) return decode_png(bytes);
  if (starts_with(bytes, 0, "\xff\xd8\xff", 3)) return decode_jpeg(bytes);
  if (starts_with(bytes, 0, "GIF87a", 6) || starts_with(bytes, 0, "GIF89a", 6)) {
    return decode_gif(bytes);
  }
  if (starts_with(bytes, 0, "BM", 2)) return decode_bmp(bytes);
  if (starts_with(bytes, 0, "\0\0\1\0", 4)) return decode_ico(bytes);
  // RIFF is a container that other formats use too, so the form type at byte 8 must match as well.
  if (starts_with(bytes, 0, "RIFF", 4) && starts_with(bytes, 8, "WEBP", 4)) {
    return decode_webp(bytes);
  }
  // II marks little-endian and MM big-endian files; "*" (42) is classic TIFF and "+" (43) BigTIFF.
  if (starts_with(bytes, 0, "II*\0", 4) || starts_with(bytes, 0, "MM\0*", 4) ||
      starts_with(bytes, 0, "II+\0", 4) || starts_with(bytes, 0, "MM\0+", 4)) {
    return decode_tiff(bytes);
  }
  throw ImageError("not a picture file (unknown format)");
}

RgbaImage load_rgba_image(const std::filesystem::path& path) {
  std::string bytes;
  try {
    bytes = read_regular_file(path, kPictureFileLimit);
  } catch (const FileReadError& error) {
    if (error.code() == std::errc::is_a_directory) {
      throw ImageError("not a picture file, a folder: " + path.string());
    }
    const char* what =
        error.step() == FileReadError::Step::open ? "cannot open picture " : "cannot read picture ";
    throw ImageError(what + path.string() + ": " + error.what());
  }
  // The span only views the string, which lives until the decoder has returned.
  return decode_rgba_image(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace platform
