/*
 * Decodes Windows bitmaps and icons into RGBA. Both formats share a DIB header, so parse_dib turns
 * it into a checked Dib and decode_pixels expands the rows that Dib describes. decode_bmp supplies
 * the pixel offset from the file header. decode_ico picks one directory entry and passes it to
 * decode_png or to decode_icon_bitmap, which adds transparency to the colour rows. Offsets taken
 * from the file go through a bounds check before they are read, and problems end in fail.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/images/decoders.h"

// Windows bitmaps (.bmp) and icons (.ico), read the way Pillow's BMP and ICO plug-ins read them.

namespace platform::detail {
namespace {

constexpr std::uint32_t kRaw = 0, kBitfields = 3;

// Where each channel sits in a 32-bit pixel; alpha -1 means opaque.
struct Layout32 {
  // Byte indexes within the pixel as stored, so the default {2, 1, 0, -1} reads blue, green, red
  // and an ignored byte.
  int r, g, b, a;
};

// What decode_pixels needs to know. After parse_dib returns, the size is positive and within
// kMaxPixels and the depth is one of those it accepts; whether the pixel rows lie inside the
// buffer is checked later.
struct Dib {
  std::int64_t width = 0;
  std::int64_t height = 0;
  bool top_down = false;
  int bits = 0;
  Layout32 layout32{2, 1, 0, -1};
  bool rgb565 = false;
  std::array<std::array<std::uint8_t, 4>, 256> palette{};
  std::size_t pixels_at = 0;  // offset of the pixel rows in the buffer
  std::size_t stride = 0;
};

// Comparing at first keeps the subtraction from wrapping. With 10 bytes, at 8 and length 4, the
// test is 4 <= 2 and fails.
bool fits(Bytes bytes, std::size_t at, std::size_t length) {
  return at <= bytes.size() && length <= bytes.size() - at;
}

// Parses the DIB header at `at`. `data_at` is where the pixels start (a BMP file's bfOffBits), or
// 0 for "right after the header, masks and palette" as in an icon.
Dib parse_dib(Bytes bytes, std::size_t at, std::size_t data_at, const char* kind) {
  const std::string damaged = std::string("damaged ") + kind + " picture";
  if (!fits(bytes, at, 4)) fail(damaged + ": no header");
  const std::uint32_t header_size = le32(&bytes[at]);
  if (header_size != 12 && header_size != 40 && header_size != 64 && header_size != 108 &&
      header_size != 124) {
    fail(std::string("unsupported ") + kind + " header size " + std::to_string(header_size));
  }
  if (!fits(bytes, at, header_size)) fail(damaged + ": header cut short");
  // h skips the four size bytes, so each offset from h is four less than the field's offset in the
  // header.
  const std::uint8_t* h = &bytes[at + 4];
  std::size_t position = at + header_size;

  Dib dib;
  std::uint32_t compression = kRaw;
  std::uint64_t colors = 0;
  std::size_t palette_entry = 4;
  std::uint32_t masks[4] = {0, 0, 0, 0};
  if (header_size == 12) {
    dib.width = le16(h);
    dib.height = le16(h + 2);
    dib.bits = le16(h + 6);
    // The 12-byte header goes with three-byte palette entries; the others use four bytes.
    palette_entry = 3;
  } else {
    dib.width = le32(h);
    const std::uint32_t raw_height = le32(h + 4);
    // A top byte of 0xff marks a negative height, meaning rows stored from the top down. A stored
    // 0xFFFFFFFE becomes 2^32 - 0xFFFFFFFE = 2 rows.
    dib.top_down = h[7] == 0xff;
    dib.height = dib.top_down ? (std::int64_t{1} << 32) - raw_height : raw_height;
    dib.bits = le16(h + 10);
    compression = le32(h + 12);
    colors = le32(h + 28);
    if (compression == kBitfields) {
      // Larger headers hold the masks inside themselves at offset 40, which is h + 36, with alpha
      // as the fourth.
      if (header_size >= 56) {
        for (int i = 0; i < 4; ++i) masks[i] = le32(h + 36 + i * 4);
      } else {
        // A 40-byte header keeps three masks after it; its fourth byte is not alpha.
        if (!fits(bytes, position, 12)) fail(damaged + ": masks cut short");
        for (int i = 0; i < 3; ++i) masks[i] = le32(&bytes[position + i * 4]);
        // Moves past the masks, so that a palette or pixels that follow are found after them.
        position += 12;
      }
    }
  }
  // Zero means a full palette, 256 colours at 8 bits. The depth is not validated yet, and the test
  // against 32 keeps the shift within 64 bits.
  if (colors == 0) colors = dib.bits < 32 ? std::uint64_t{1} << dib.bits : 0;
  // A pixel offset that points right behind the header leaves no room for the palette, so it is
  // moved on: 54 with 256 colours becomes 54 + 1024 = 1078. An icon passes 0 and does not match.
  if (data_at == 14 + header_size && dib.bits <= 8) data_at += 4 * colors;

  if (dib.bits != 1 && dib.bits != 4 && dib.bits != 8 && dib.bits != 16 && dib.bits != 24 &&
      dib.bits != 32) {
    fail(std::string("unsupported ") + kind + " pixel depth " + std::to_string(dib.bits));
  }
  if (compression == kBitfields) {
    const auto is = [&](std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
      return masks[0] == r && masks[1] == g && masks[2] == b && masks[3] == a;
    };
    // Masks become byte indexes through little-endian order: 0xff0000 is byte 2, 0xff00 byte 1 and
    // 0xff byte 0.
    if (dib.bits == 32 && is(0xff0000, 0xff00, 0xff, 0)) {
      dib.layout32 = {2, 1, 0, -1};
    } else if (dib.bits == 32 && is(0xff000000, 0xff0000, 0xff00, 0)) {
      dib.layout32 = {3, 2, 1, -1};
    } else if (dib.bits == 32 && is(0xff000000, 0xff0000, 0xff00, 0xff)) {
      dib.layout32 = {3, 2, 1, 0};
    } else if (dib.bits == 32 && is(0xff, 0xff00, 0xff0000, 0xff000000)) {
      dib.layout32 = {0, 1, 2, 3};
    } else if (dib.bits == 32 && (is(0xff0000, 0xff00, 0xff, 0xff000000) || is(0, 0, 0, 0))) {
      // Four zero masks are taken as blue, green, red, alpha.
      dib.layout32 = {2, 1, 0, 3};
    } else if (dib.bits == 24 && masks[0] == 0xff0000 && masks[1] == 0xff00 && masks[2] == 0xff) {
    } else if (dib.bits == 16 && masks[0] == 0xf800 && masks[1] == 0x7e0 && masks[2] == 0x1f) {
      // The other accepted 16-bit layout, 5-5-5, is also what an uncompressed 16-bit picture gets,
      // so it needs no flag.
      dib.rgb565 = true;
    } else if (dib.bits == 16 && masks[0] == 0x7c00 && masks[1] == 0x3e0 && masks[2] == 0x1f) {
    } else {
      fail(std::string("unsupported ") + kind + " bitfields layout");
    }
  } else if (compression != kRaw) {
    fail(std::string("unsupported ") + kind + " compression " + std::to_string(compression));
  }

  // Pillow's palette starts as a gray ramp; the file's entries replace its first ones.
  for (int i = 0; i < 256; ++i) {
    dib.palette[i] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i),
                      static_cast<std::uint8_t>(i), 255};
  }
  if (dib.bits <= 8) {
    if (colors == 0 || colors > 65536) fail(damaged + ": bad palette size");
    // A file may declare more than 256 entries. The extra ones are not loaded, but position below
    // still steps over the declared number.
    const std::size_t used = std::min<std::size_t>(colors, 256);
    if (!fits(bytes, position, used * palette_entry)) fail(damaged + ": palette cut short");
    for (std::size_t i = 0; i < used; ++i) {
      const std::uint8_t* p = &bytes[position + i * palette_entry];
      // File entries are stored blue, green, red.
      dib.palette[i] = {p[2], p[1], p[0], 255};
    }
    position += colors * palette_entry;
  }
  // Both sides are below 2^32, so the product fits in 64 bits. Each condition here is one
  // make_image rejects, so the call throws and does not return.
  if (dib.width < 1 || dib.height < 1 ||
      static_cast<std::uint64_t>(dib.width) * static_cast<std::uint64_t>(dib.height) > kMaxPixels) {
    make_image(dib.width, dib.height);  // reports the bad size
  }
  dib.pixels_at = data_at != 0 ? data_at : position;
  // Rows are padded to four bytes: 5 pixels at 24 bits give (120 + 31) >> 3 = 18, rounded down to
  // 16 for 15 bytes of data.
  dib.stride = static_cast<std::size_t>(((dib.width * dib.bits + 31) >> 3) & ~std::int64_t{3});
  return dib;
}

// Decodes `rows` rows of `dib` (the colour part of an icon is the first half of its height).
RgbaImage decode_pixels(Bytes bytes, const Dib& dib, std::int64_t rows, const char* kind) {
  // Throws when rows is 0, as for an icon whose header height is 1.
  RgbaImage image = make_image(dib.width, rows);
  // This one check covers the row reads below, since the loops stay within rows times stride.
  if (!fits(bytes, dib.pixels_at, dib.stride * static_cast<std::size_t>(rows))) {
    fail(std::string("damaged ") + kind + " picture: pixel data cut short");
  }
  for (int y = 0; y < image.height; ++y) {
    // Bottom-up storage: in a picture of four rows, output row 0 comes from stored row 3.
    const int stored = dib.top_down ? y : image.height - 1 - y;
    const std::uint8_t* in = &bytes[dib.pixels_at + dib.stride * stored];
    std::uint8_t* out = &image.pixels[static_cast<std::size_t>(y) * image.width * 4];
    for (int x = 0; x < image.width; ++x, out += 4) {
      switch (dib.bits) {
        case 1:
        case 4:
        case 8: {
          const int per_byte = 8 / dib.bits;
          // The leftmost pixel sits in the highest bits. At 4 bits, x = 0 shifts by 4 and x = 1
          // shifts by 0.
          const int shift = 8 - dib.bits * (x % per_byte + 1);
          const int index = (in[x / per_byte] >> shift) & ((1 << dib.bits) - 1);
          std::memcpy(out, dib.palette[index].data(), 4);
          break;
        }
        case 16: {
          const unsigned v = le16(in + x * 2);
          if (dib.rgb565) {
            // Scales a channel to the full range with truncation: 31 becomes 255 and 16 becomes
            // 4080 / 31 = 131.
            out[0] = static_cast<std::uint8_t>(((v >> 11) & 31) * 255 / 31);
            out[1] = static_cast<std::uint8_t>(((v >> 5) & 63) * 255 / 63);
          } else {
            out[0] = static_cast<std::uint8_t>(((v >> 10) & 31) * 255 / 31);
            out[1] = static_cast<std::uint8_t>(((v >> 5) & 31) * 255 / 31);
          }
          out[2] = static_cast<std::uint8_t>((v & 31) * 255 / 31);
          out[3] = 255;
          break;
        }
        case 24:
          out[0] = in[x * 3 + 2];
          out[1] = in[x * 3 + 1];
          out[2] = in[x * 3];
          out[3] = 255;
          break;
        // Only 32 bits reaches this case, because parse_dib rejects other depths.
        default: {
          const std::uint8_t* p = in + x * 4;
          out[0] = p[dib.layout32.r];
          out[1] = p[dib.layout32.g];
          out[2] = p[dib.layout32.b];
          out[3] = dib.layout32.a >= 0 ? p[dib.layout32.a] : 255;
        }
      }
    }
  }
  return image;
}

struct IconEntry {
  int width, height, depth;
  std::uint32_t size, offset;
};

// An icon's bitmap: colour rows, then a 1-bit AND mask (1 = transparent) whose rows are padded
// to 32 bits; a 32-bit bitmap carries alpha in each pixel's fourth byte instead.
RgbaImage decode_icon_bitmap(Bytes bytes, const IconEntry& entry) {
  // The 0 makes parse_dib place the pixels right after the header, masks and palette.
  const Dib dib = parse_dib(bytes, entry.offset, 0, "ICO");
  // The header height counts the colour rows and the mask rows together, so a 32-row icon says 64.
  const std::int64_t rows = dib.height / 2;
  RgbaImage image = decode_pixels(bytes, dib, rows, "ICO");
  if (dib.bits == 32) {
    for (int y = 0; y < image.height; ++y) {
      const std::uint8_t* in = &bytes[dib.pixels_at + dib.stride * (image.height - 1 - y)];
      std::uint8_t* out = &image.pixels[static_cast<std::size_t>(y) * image.width * 4];
      // Replaces the alpha from decode_pixels, which is 255 for an uncompressed bitmap. The mask
      // is not consulted at this depth.
      for (int x = 0; x < image.width; ++x) out[x * 4 + 3] = in[x * 4 + 3];
    }
    return image;
  }
  // One bit per pixel in 4-byte units: a width of 33 gives (33 + 31) / 32 = 2 units, or 8 bytes.
  const std::size_t mask_stride = ((static_cast<std::size_t>(image.width) + 31) / 32) * 4;
  const std::size_t mask_bytes = mask_stride * image.height;
  // Pillow finds the mask at the end of the entry's data.
  const std::uint64_t end = std::uint64_t{entry.offset} + entry.size;
  // The first test also keeps the subtraction below from wrapping.
  if (end < mask_bytes || end > bytes.size()) fail("damaged ICO picture: mask cut short");
  const std::size_t mask_at = end - mask_bytes;
  for (int y = 0; y < image.height; ++y) {
    const std::uint8_t* mask = &bytes[mask_at + mask_stride * (image.height - 1 - y)];
    std::uint8_t* out = &image.pixels[static_cast<std::size_t>(y) * image.width * 4];
    for (int x = 0; x < image.width; ++x) {
      // The highest bit of a mask byte belongs to the leftmost of its eight pixels.
      out[x * 4 + 3] = (mask[x / 8] >> (7 - x % 8)) & 1 ? 0 : 255;
    }
  }
  return image;
}

}  // namespace

RgbaImage decode_bmp(Bytes bytes) {
  if (bytes.size() < 14) fail("damaged BMP picture: header cut short");
  // The DIB header follows the 14-byte file header, whose bytes 10 to 13 hold the pixel offset.
  const Dib dib = parse_dib(bytes, 14, le32(&bytes[10]), "BMP");
  return decode_pixels(bytes, dib, dib.height, "BMP");
}

RgbaImage decode_ico(Bytes bytes) {
  if (bytes.size() < 6) fail("damaged ICO picture: header cut short");
  const int count = le16(&bytes[4]);
  if (count == 0) fail("damaged ICO picture: no images");
  if (!fits(bytes, 6, static_cast<std::size_t>(count) * 16)) {
    fail("damaged ICO picture: directory cut short");
  }
  // The largest entry, then the deepest; among equals the last one listed, as Pillow picks.
  IconEntry best{};
  for (int i = 0; i < count; ++i) {
    // Directory entries of 16 bytes start after the 6-byte icon header.
    const std::uint8_t* e = &bytes[6 + i * 16];
    // Width and height are single bytes, in which 0 stands for 256.
    IconEntry entry{e[0] != 0 ? e[0] : 256, e[1] != 0 ? e[1] : 256, le16(e + 6), le32(e + 8),
                    le32(e + 12)};
    if (entry.depth == 0) {
      const int colors = e[2];
      // Without a stated depth, it is derived from the colour count: 16 colours give 4 bits. A
      // count of 0 or 1 gives 256, which outranks ordinary depths.
      entry.depth =
          colors > 1 ? static_cast<int>(std::ceil(std::log(colors) / std::log(2.0))) : 256;
    }
    // Pairs compare area first, so a 32x32 entry at 8 bits beats a 16x16 one at 32 bits.
    const auto key = [](const IconEntry& x) { return std::pair{x.width * x.height, x.depth}; };
    if (i == 0 || key(entry) >= key(best)) best = entry;
  }
  // Eight bytes must be present for the signature comparison that follows.
  if (!fits(bytes, best.offset, 8)) fail("damaged ICO picture: entry outside the file");
  if (std::memcmp(&bytes[best.offset], "\x89PNG\r\n\x1a\n", 8) == 0) {
    // The span runs to the end of the file; the entry's own size is not applied to an embedded
    // PNG.
    return decode_png(bytes.subspan(best.offset));
  }
  return decode_icon_bitmap(bytes, best);
}

}  // namespace platform::detail
