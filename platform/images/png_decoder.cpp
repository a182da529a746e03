#include <png.h>

#include <csetjmp>
#include <cstring>
#include <string>

#include "platform/images/decoders.h"

namespace platform::detail {
namespace {

// libpng reports errors by longjmp. Only the two functions that call setjmp run libpng calls, and
// they hold no objects with destructors, so a jump never skips one.
struct PngSource {
  Bytes bytes;
  std::size_t position = 0;
  char error[200] = {};
};

void read_bytes(png_structp png, png_bytep out, png_size_t length) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  // png_error does not return, so the copy below runs only with enough bytes left.
  if (length > source->bytes.size() - source->position) png_error(png, "file is truncated");
  std::memcpy(out, source->bytes.data() + source->position, length);
  source->position += length;
}

void on_error(png_structp png, png_const_charp message) {
  auto* source = static_cast<PngSource*>(png_get_error_ptr(png));
  // The array starts zeroed and its last byte is not written, so a cut message stays terminated.
  std::strncpy(source->error, message, sizeof source->error - 1);
  png_longjmp(png, 1);
}

// Drops warnings, which libpng would otherwise print to stderr.
void on_warning(png_structp, png_const_charp) {}

// Sets up the conversion to 8-bit RGBA: palette, gray and tRNS expanded, 16-bit reduced to its
// high byte, no gamma correction (Pillow applies none).
bool read_header(png_structp png, png_infop info, png_uint_32* width, png_uint_32* height,
                 int* passes) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_user_limits(png, 0x7fffffff / 4, 0x7fffffff);
  png_read_info(png, info);
  const int color_type = png_get_color_type(png, info);
  const int bit_depth = png_get_bit_depth(png, info);
  if (color_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (color_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (bit_depth == 16) png_set_strip_16(png);
  if (color_type == PNG_COLOR_TYPE_GRAY || color_type == PNG_COLOR_TYPE_GRAY_ALPHA) {
    png_set_gray_to_rgb(png);
  }
  png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
  *passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  *width = png_get_image_width(png, info);
  *height = png_get_image_height(png, info);
  return png_get_rowbytes(png, info) == static_cast<png_size_t>(*width) * 4;
}

// Row by row, as png_read_image does, but without its table of row pointers: for a picture one
// pixel wide that table would take twice the memory of the pixels. An interlaced picture's later
// passes fill in the rows the earlier ones left.
bool read_rows(png_structp png, RgbaImage& image, int passes) {
  if (setjmp(png_jmpbuf(png))) return false;
  const std::size_t stride = static_cast<std::size_t>(image.width) * 4;
  for (int pass = 0; pass < passes; ++pass) {
    png_bytep row = image.pixels.data();
    for (int y = 0; y < image.height; ++y, row += stride) png_read_row(png, row, nullptr);
  }
  return true;
}

class PngReader {
 public:
  explicit PngReader(PngSource* source) {
    png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, source, on_error, on_warning);
    if (png_ != nullptr) info_ = png_create_info_struct(png_);
    // info_ is also null when png_ could not be created, so this covers both failures. The cleanup
    // is explicit because the destructor does not run after a throwing constructor.
    if (info_ == nullptr) {
      png_destroy_read_struct(&png_, nullptr, nullptr);
      fail("out of memory reading a PNG picture");
    }
    png_set_read_fn(png_, source, read_bytes);
  }
  ~PngReader() { png_destroy_read_struct(&png_, &info_, nullptr); }
  PngReader(const PngReader&) = delete;
  PngReader& operator=(const PngReader&) = delete;
  png_structp png() const { return png_; }
  png_infop info() const { return info_; }

 private:
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
};

}  // namespace

RgbaImage decode_png(Bytes bytes) {
  PngSource source{bytes};
  PngReader reader(&source);
  png_uint_32 width = 0, height = 0;
  int passes = 1;
  if (!read_header(reader.png(), reader.info(), &width, &height, &passes)) {
    fail(std::string("damaged PNG picture: ") + (source.error[0] ? source.error : "bad header"));
  }
  RgbaImage image = make_image(width, height);
  if (!read_rows(reader.png(), image, passes)) {
    fail(std::string("damaged PNG picture: ") + source.error);
  }
  return image;
}

}  // namespace platform::detail
