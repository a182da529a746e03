/*
 * Decodes the first page of a TIFF held in memory into straight 8-bit RGBA. decode_tiff opens
 * libtiff over the byte range through the callbacks below, reads the tags into a TiffLayout, and
 * then picks one of two routes: plain gray, palette, RGB and CMYK layouts are converted here strip
 * by strip or tile by tile, and the rest goes through libtiff's RGBA reader. One TiffSource serves
 * both as the stream position for the callbacks and as the place where libtiff's error text is
 * kept, so it must stay at the same address until the TIFF handle is closed.
 */
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/images/decoders.h"

namespace platform::detail {
namespace {

struct TiffSource {
  Bytes bytes;
  toff_t position = 0;
  char error[200] = {};
};

// Gives a short read at the end of the data: with 100 bytes, position 90 and length 20, it copies
// 10 and the next call returns 0. The early return also covers a position that seek_proc has moved
// past the end, where the subtraction below would wrap around.
tsize_t read_proc(thandle_t handle, tdata_t out, tsize_t length) {
  auto* source = static_cast<TiffSource*>(handle);
  if (length < 0 || source->position >= source->bytes.size()) return 0;
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(length),
                                              source->bytes.size() - source->position);
  std::memcpy(out, source->bytes.data() + source->position, n);
  source->position += n;
  return static_cast<tsize_t>(n);
}

tsize_t write_proc(thandle_t, tdata_t, tsize_t) { return -1; }

// SEEK_SET leaves the base at 0. toff_t is unsigned, so a negative offset arrives as a huge value
// and the addition wraps back: SEEK_END with -10 on 100 bytes gives 90. A position beyond the end
// is accepted here; read_proc then returns 0.
toff_t seek_proc(thandle_t handle, toff_t offset, int whence) {
  auto* source = static_cast<TiffSource*>(handle);
  toff_t base = 0;
  if (whence == SEEK_CUR) base = source->position;
  if (whence == SEEK_END) base = source->bytes.size();
  source->position = base + offset;
  return source->position;
}

int close_proc(thandle_t) { return 0; }
toff_t size_proc(thandle_t handle) { return static_cast<TiffSource*>(handle)->bytes.size(); }

// Keeps only the first message, since later ones are often consequences of it, cut to fit the
// buffer. The nonzero result tells libtiff that the message is handled, so its global handler is
// not called as well.
int on_error(TIFF*, void* user, const char*, const char* format, va_list args) {
  auto* source = static_cast<TiffSource*>(user);
  if (source->error[0] == '\0') std::vsnprintf(source->error, sizeof source->error, format, args);
  return 1;
}

int on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};
struct OptionsCloser {
  void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

[[noreturn]] void fail_tiff(const TiffSource& source, const char* what) {
  fail(std::string("damaged TIFF picture: ") + (source.error[0] ? source.error : what));
}

// T must be exactly the type libtiff stores for the tag, because the pointer goes through variable
// arguments unchecked. That is why callers read 16-bit tags as uint16_t and widen the result
// afterwards instead of passing an int.
template <typename T>
T field(TIFF* tif, ttag_t tag, T fallback) {
  T value = fallback;
  if (!TIFFGetFieldDefaulted(tif, tag, &value)) return fallback;
  return value;
}

// libtiff's own RGBA conversion, for anything the direct path does not cover. It writes its
// raster (premultiplied, one 32-bit value a pixel) straight into the picture, which is then turned
// into straight RGBA in place.
RgbaImage read_through_libtiff(TIFF* tif, const TiffSource& source, std::uint32_t width,
                               std::uint32_t height) {
  RgbaImage image = make_image(width, height);
  static_assert(sizeof(std::uint32_t) == 4);
  // ORIENTATION_TOPLEFT puts the top row first, as RgbaImage expects. The final 0 asks libtiff not
  // to stop at the first read error, so a partly damaged picture may still be returned.
  if (!TIFFReadRGBAImageOriented(tif, width, height,
                                 reinterpret_cast<std::uint32_t*>(image.pixels.data()),
                                 ORIENTATION_TOPLEFT, 0)) {
    fail_tiff(source, "unsupported layout");
  }
  for (std::uint8_t* out = image.pixels.data(); out != image.pixels.data() + image.pixels.size();
       out += 4) {
    // The whole pixel is copied out before its four bytes are overwritten in place. The TIFFGet
    // macros pick channels by shifting the value, so the result does not depend on byte order.
    std::uint32_t v;
    std::memcpy(&v, out, 4);
    const unsigned a = TIFFGetA(v);
    unsigned rgb[3] = {TIFFGetR(v), TIFFGetG(v), TIFFGetB(v)};
    for (unsigned& c : rgb) {
      // Colour 64 at alpha 128 becomes 255 * 64 / 128 = 127. The minimum matters where a colour
      // exceeds its alpha, and alpha 0 is skipped because it would divide by zero.
      if (a != 0 && a != 255) c = std::min(255u, 255u * c / a);
    }
    out[0] = static_cast<std::uint8_t>(rgb[0]);
    out[1] = static_cast<std::uint8_t>(rgb[1]);
    out[2] = static_cast<std::uint8_t>(rgb[2]);
    out[3] = static_cast<std::uint8_t>(a);
  }
  return image;
}

// How the direct path turns stored samples into RGBA.
struct Samples {
  int bits, spp;
  std::uint16_t photometric;
  bool associated, padding_sample;
  std::uint8_t palette[256][3];
};

// `count` pixels of 8-bit samples.
void convert_8bit(const Samples& f, const std::uint8_t* in, std::uint8_t* out,
                  std::uint32_t count) {
  for (std::uint32_t x = 0; x < count; ++x, out += 4) {
    const std::uint8_t* p = in + std::size_t{x} * f.spp;
    // Opaque unless a case below finds an alpha sample.
    out[3] = 255;
    switch (f.photometric) {
      case PHOTOMETRIC_MINISBLACK:
      case PHOTOMETRIC_MINISWHITE:
        out[0] = out[1] = out[2] =
            f.photometric == PHOTOMETRIC_MINISWHITE ? static_cast<std::uint8_t>(255 - p[0]) : p[0];
        // A second gray sample is used as alpha whatever the extra-samples tag says about it.
        if (f.spp == 2) out[3] = p[1];
        break;
      case PHOTOMETRIC_PALETTE:
        std::memcpy(out, f.palette[p[0]], 3);
        break;
      case PHOTOMETRIC_SEPARATED: {
        // Each ink is scaled by the light that black leaves, nk, with a rounded division by 255,
        // and then subtracted from nk. For ink 128 and black 55, nk is 200, the product term comes
        // to 100 and the channel to 100.
        const int nk = 255 - p[3];
        for (int c = 0; c < 3; ++c) {
          const int t2 = p[c] * nk + 128;
          const int v = nk - (((t2 >> 8) + t2) >> 8);
          out[c] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
        }
        break;
      }
      default:  // RGB
        std::memcpy(out, p, 3);
        // A fourth sample counts as alpha unless the file marks it as unspecified; one that the
        // file does not describe at all is still taken as alpha.
        if (f.spp == 4 && !f.padding_sample) {
          const unsigned a = p[3];
          out[3] = p[3];
          if (f.associated) {
            // Pillow's "RGBa" unpacking: undo the premultiplication, zero where transparent.
            if (a == 0) {
              out[0] = out[1] = out[2] = 0;
            } else if (a != 255) {
              for (int c = 0; c < 3; ++c) {
                out[c] = static_cast<std::uint8_t>(std::min(255u, p[c] * 255u / a));
              }
            }
          }
        }
    }
  }
}

// A row of 1-, 2- or 4-bit gray or palette samples.
void convert_low_bits(const Samples& f, const std::uint8_t* in, std::uint8_t* out,
                      std::uint32_t width) {
  // Pixels are packed from the high bits down, and each row starts on a new byte. With 2 bits,
  // pixel 5 lies in byte 1 and is shifted right by 8 - 2 * 2 = 4. A gray value of 2 then scales to
  // 2 * 255 / 3 = 170, or 85 when white is zero.
  const int max_value = (1 << f.bits) - 1;
  const int per_byte = 8 / f.bits;
  for (std::uint32_t x = 0; x < width; ++x, out += 4) {
    const int v = (in[x / per_byte] >> (8 - f.bits * (x % per_byte + 1))) & max_value;
    if (f.photometric == PHOTOMETRIC_PALETTE) {
      std::memcpy(out, f.palette[v], 3);
    } else {
      int level = v * 255 / max_value;
      if (f.photometric == PHOTOMETRIC_MINISWHITE) level = 255 - level;
      out[0] = out[1] = out[2] = static_cast<std::uint8_t>(level);
    }
    out[3] = 255;
  }
}

// Strips up to this size are read whole (fastest); a larger one, up to a whole page in one strip,
// a scanline at a time.
constexpr std::uint64_t kStripBufferLimit = 16 << 20;

// The first page's samples, converted as they are read, a strip or a tile at a time: no copy of
// the whole page's samples is held beside the picture.
void read_direct(TIFF* tif, const TiffSource& source, const Samples& f, std::size_t line_size,
                 RgbaImage& image) {
  const auto width = static_cast<std::uint32_t>(image.width);
  const auto height = static_cast<std::uint32_t>(image.height);
  const auto out_row = [&](std::uint32_t y, std::uint32_t x) {
    return &image.pixels[(std::size_t{y} * width + x) * 4];
  };
  const auto convert_rows = [&](const std::uint8_t* in, std::uint32_t first, std::uint32_t count) {
    // Input advances by libtiff's line size, not by the pixels used, so any bytes after the last
    // pixel of a row are skipped.
    for (std::uint32_t y = first; y < first + count; ++y, in += line_size) {
      if (f.bits < 8) {
        convert_low_bits(f, in, out_row(y, 0), width);
      } else {
        convert_8bit(f, in, out_row(y, 0), width);
      }
    }
  };
  if (!TIFFIsTiled(tif)) {
    std::uint32_t rows_per_strip = height;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
    // An absent tag defaults to a huge value meaning one strip for the whole page. Zero must not
    // get through, because the strip loop would never advance.
    if (rows_per_strip == 0 || rows_per_strip > height) rows_per_strip = height;
    if (std::uint64_t{rows_per_strip} * line_size <= kStripBufferLimit) {
      std::vector<std::uint8_t> strip(rows_per_strip * line_size);
      for (std::uint32_t y = 0; y < height; y += rows_per_strip) {
        const std::uint32_t rows = std::min(rows_per_strip, height - y);
        // Only a negative result counts as failure below, so a strip may decode to fewer bytes
        // than requested. Clearing makes the remainder zero samples instead of rows left from the
        // previous strip.
        std::fill(strip.begin(), strip.end(), 0);
        if (TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, y, 0), strip.data(),
                                 static_cast<tmsize_t>(rows * line_size)) < 0) {
          fail_tiff(source, "bad strip");
        }
        convert_rows(strip.data(), y, rows);
      }
      return;
    }
    std::vector<std::uint8_t> line(line_size);
    // Rows are requested in ascending order, since compressed strips cannot in general be entered
    // at an arbitrary row.
    for (std::uint32_t y = 0; y < height; ++y) {
      if (TIFFReadScanline(tif, line.data(), y, 0) < 0) fail_tiff(source, "bad strip");
      convert_rows(line.data(), y, 1);
    }
    return;
  }
  // Tiled pictures get here only with 8-bit samples, as TiffLayout::direct refuses smaller ones,
  // so the division is exact and convert_8bit suffices.
  const int bytes_per_pixel = f.spp * f.bits / 8;
  std::uint32_t tile_width = 0, tile_height = 0;
  TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tile_width);
  TIFFGetField(tif, TIFFTAG_TILELENGTH, &tile_height);
  const tmsize_t tile_size = TIFFTileSize(tif);
  // The loops below step by the tile's dimensions and index the buffer from them, so a zero would
  // stall them and too small a buffer would be read past its end.
  if (tile_width == 0 || tile_height == 0 || tile_size <= 0 ||
      static_cast<std::uint64_t>(tile_size) <
          std::uint64_t{tile_width} * tile_height * bytes_per_pixel) {
    fail_tiff(source, "bad tile size");
  }
  std::vector<std::uint8_t> tile(static_cast<std::size_t>(tile_size));
  for (std::uint32_t ty = 0; ty < height; ty += tile_height) {
    for (std::uint32_t tx = 0; tx < width; tx += tile_width) {
      if (TIFFReadTile(tif, tile.data(), tx, ty, 0, 0) < 0) fail_tiff(source, "bad tile");
      // Edge tiles are stored at full size, and only the part inside the picture is converted. For
      // a width of 100 and 64-pixel tiles, the second tile supplies 36 pixels a row while its
      // input rows still lie 64 pixels apart.
      const std::uint32_t w = std::min(tile_width, width - tx);
      const std::uint32_t h = std::min(tile_height, height - ty);
      for (std::uint32_t y = 0; y < h; ++y) {
        convert_8bit(f, &tile[std::size_t{y} * tile_width * bytes_per_pixel], out_row(ty + y, tx),
                     w);
      }
    }
  }
}

// libtiff reading from memory, its messages kept in `source`.
std::unique_ptr<TIFF, TiffCloser> open_tiff(
    TiffSource& source, std::unique_ptr<TIFFOpenOptions, OptionsCloser>& options) {
  options.reset(TIFFOpenOptionsAlloc());
  if (!options) fail("out of memory reading a TIFF picture");
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), on_error, &source);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), on_warning, &source);
  // The "m" in the mode turns memory mapping off, which goes with the null map callbacks: the data
  // comes through read_proc.
  std::unique_ptr<TIFF, TiffCloser> tif(
      TIFFClientOpenExt("picture", "rm", &source, read_proc, write_proc, seek_proc, close_proc,
                        size_proc, nullptr, nullptr, options.get()));
  if (!tif) fail_tiff(source, "bad header");
  return tif;
}

// How the picture's samples are laid out, from its tags.
struct TiffLayout {
  std::uint32_t width = 0, height = 0;
  int bits = 1, spp = 1, format = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG;
  int compression = COMPRESSION_NONE;
  std::uint16_t photometric = 0;
  bool associated = false, padding_sample = false;

  // Whether our own row conversion reads it; libtiff's RGBA reader takes the rest.
  bool direct(TIFF* t) const {
    const bool gray =
        photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
    // With one sample per pixel, separate planes and interleaved samples are the same layout; with
    // more, the row converters need them interleaved. Tiles of less than 8 bits are left out
    // because read_direct converts tiles with convert_8bit alone. Anything accepted here must have
    // a matching case in the converters.
    return format == SAMPLEFORMAT_UINT && (planar == PLANARCONFIG_CONTIG || spp == 1) &&
           ((bits == 8 &&
             ((gray && spp <= 2) || (photometric == PHOTOMETRIC_RGB && (spp == 3 || spp == 4)) ||
              (photometric == PHOTOMETRIC_SEPARATED && spp == 4) ||
              (photometric == PHOTOMETRIC_PALETTE && spp == 1))) ||
            ((bits == 1 || bits == 2 || bits == 4) && spp == 1 && !TIFFIsTiled(t) &&
             (gray || photometric == PHOTOMETRIC_PALETTE)));
  }
};

TiffLayout read_layout(TIFF* t, const TiffSource& source) {
  TiffLayout layout;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &layout.width);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &layout.height);
  make_image(layout.width,
             layout.height);  // rejects empty and oversized pictures before any allocation
  layout.bits = field<std::uint16_t>(t, TIFFTAG_BITSPERSAMPLE, 1);
  layout.spp = field<std::uint16_t>(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  layout.format = field<std::uint16_t>(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
  layout.planar = field<std::uint16_t>(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  layout.compression = field<std::uint16_t>(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  if (!TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &layout.photometric)) {
    fail_tiff(source, "no photometric");
  }
  std::uint16_t extra_count = 0;
  std::uint16_t* extra = nullptr;
  TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &extra_count, &extra);
  // The array belongs to libtiff. Without the tag the count stays 0, and testing it first keeps
  // the null pointer from being read.
  layout.associated = extra_count == 1 && extra[0] == EXTRASAMPLE_ASSOCALPHA;
  layout.padding_sample = extra_count == 1 && extra[0] == EXTRASAMPLE_UNSPECIFIED;
  if (layout.photometric == PHOTOMETRIC_YCBCR && layout.compression == COMPRESSION_JPEG) {
    // Makes the JPEG codec deliver RGB, so the photometric is changed to match. This has to come
    // before decode_tiff asks for the scanline size, which for subsampled YCbCr depends on this
    // mode.
    TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    layout.photometric = PHOTOMETRIC_RGB;
  }
  return layout;
}

// Colour map entries are 16 bits wide and only the high byte is kept, so 0xABCD becomes 0xAB. The
// layout check limits bits to 8, so at most 256 entries are written, which is what the table
// holds.
void read_palette(TIFF* t, const TiffSource& source, int bits, Samples& samples) {
  std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
  if (!TIFFGetField(t, TIFFTAG_COLORMAP, &red, &green, &blue)) fail_tiff(source, "no colour map");
  for (int i = 0; i < (1 << bits); ++i) {
    samples.palette[i][0] = static_cast<std::uint8_t>(red[i] >> 8);
    samples.palette[i][1] = static_cast<std::uint8_t>(green[i] >> 8);
    samples.palette[i][2] = static_cast<std::uint8_t>(blue[i] >> 8);
  }
}

}  // namespace

RgbaImage decode_tiff(Bytes bytes) {
  // Declaration order matters: destruction runs in reverse, so the TIFF is closed while the
  // options and the source its callbacks use still exist.
  TiffSource source{bytes};
  std::unique_ptr<TIFFOpenOptions, OptionsCloser> options;
  std::unique_ptr<TIFF, TiffCloser> tif = open_tiff(source, options);
  TIFF* t = tif.get();
  const TiffLayout layout = read_layout(t, source);
  if (!layout.direct(t)) return read_through_libtiff(t, source, layout.width, layout.height);

  const tmsize_t line_size = TIFFScanlineSize(t);
  // The converters read a full row of samples without checking bounds, so a shorter line is
  // refused here. Ten 1-bit pixels need (10 + 7) / 8 = 2 bytes.
  if (line_size <= 0 || static_cast<std::uint64_t>(line_size) <
                            (std::uint64_t{layout.width} * layout.bits * layout.spp + 7) / 8) {
    fail_tiff(source, "bad scanline size");
  }
  Samples samples{layout.bits,           layout.spp, layout.photometric, layout.associated,
                  layout.padding_sample, {}};
  if (layout.photometric == PHOTOMETRIC_PALETTE) read_palette(t, source, layout.bits, samples);
  RgbaImage image = make_image(layout.width, layout.height);
  read_direct(t, source, samples, static_cast<std::size_t>(line_size), image);
  return image;
}

}  // namespace platform::detail
