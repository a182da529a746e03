/*
 * A GIF in memory is fed to giflib through a read callback, and its first frame is painted onto an
 * RGBA canvas. decode_gif() walks the records up to the first image descriptor, noting a
 * transparent index on the way, then builds a palette, fills the canvas and reads the frame's
 * lines over it. giflib has to be called in the order of the file, since each call continues from
 * the position held in GifSource. GifReader closes the giflib handle on every exit, including the
 * exceptions thrown for damaged data.
 */
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/images/decoders.h"

namespace platform::detail {
namespace {

struct GifSource {
  Bytes bytes;
  std::size_t position = 0;
};

int read_bytes(GifFileType* gif, GifByteType* out, int length) {
  auto* source = static_cast<GifSource*>(gif->UserData);
  // Near the end of the data this hands back fewer bytes than asked for, which giflib takes as a
  // read error.
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(length),
                                              source->bytes.size() - source->position);
  std::memcpy(out, source->bytes.data() + source->position, n);
  source->position += n;
  return static_cast<int>(n);
}

class GifReader {
 public:
  explicit GifReader(GifSource* source) {
    int error = 0;
    gif_ = DGifOpen(source, read_bytes, &error);
    // A throw from the constructor skips the destructor, which is right here, as there is no
    // handle to close.
    if (gif_ == nullptr) fail(std::string("damaged GIF picture: ") + message(error));
  }
  ~GifReader() { DGifCloseFile(gif_, nullptr); }
  GifReader(const GifReader&) = delete;
  GifReader& operator=(const GifReader&) = delete;
  GifFileType* get() const { return gif_; }
  [[noreturn]] void fail_here() const {
    fail(std::string("damaged GIF picture: ") + message(gif_->Error));
  }

 private:
  static const char* message(int error) {
    const char* text = GifErrorString(error);
    return text != nullptr ? text : "unknown error";
  }
  GifFileType* gif_ = nullptr;
};

}  // namespace

// The first frame as Pillow shows it: the canvas is the logical screen (grown to hold the frame),
// filled with the transparent index when there is one and index 0 otherwise; palette entries past
// the colour table are Pillow's gray ramp.
RgbaImage decode_gif(Bytes bytes) {
  // Declared before the reader so that it outlives it: giflib keeps a pointer to it as UserData.
  GifSource source{bytes};
  GifReader reader(&source);
  GifFileType* gif = reader.get();

  int transparent = -1;
  for (;;) {
    GifRecordType record;
    if (DGifGetRecordType(gif, &record) == GIF_ERROR) reader.fail_here();
    if (record == TERMINATE_RECORD_TYPE) fail("damaged GIF picture: no frame");
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) reader.fail_here();
      // block[0] is the length of the sub-block. Bit 0 of block[1] says whether a transparent
      // colour is used, and block[4] is its index, so at least four data bytes are needed.
      if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4) {
        if (block[1] & 1) transparent = block[4];
      }
      // The remaining sub-blocks must be read up to the null that ends them, or the next record
      // type would be read from the middle of the extension.
      while (block != nullptr) {
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) reader.fail_here();
      }
      continue;
    }
    if (record == IMAGE_DESC_RECORD_TYPE) break;
  }
  if (DGifGetImageDesc(gif) == GIF_ERROR) reader.fail_here();

  const GifImageDesc& desc = gif->Image;
  const int left = desc.Left, top = desc.Top, frame_width = desc.Width, frame_height = desc.Height;
  // A frame 5 wide at left 8 on a screen 10 wide gives a canvas 13 wide, so every frame pixel has
  // a place.
  RgbaImage image = make_image(std::max(gif->SWidth, left + frame_width),
                               std::max(gif->SHeight, top + frame_height));

  std::uint8_t palette[256][4];
  for (int i = 0; i < 256; ++i) {
    palette[i][0] = palette[i][1] = palette[i][2] = static_cast<std::uint8_t>(i);
    palette[i][3] = 255;
  }
  // The frame's own colour table takes precedence over the one for the whole file.
  const ColorMapObject* map = desc.ColorMap != nullptr ? desc.ColorMap : gif->SColorMap;
  if (map != nullptr) {
    for (int i = 0; i < std::min(map->ColorCount, 256); ++i) {
      palette[i][0] = map->Colors[i].Red;
      palette[i][1] = map->Colors[i].Green;
      palette[i][2] = map->Colors[i].Blue;
    }
  }
  // Only the alpha changes; the entry keeps its colour under full transparency.
  if (transparent >= 0) palette[transparent][3] = 0;

  // The colours go straight into the picture, line by line: a canvas of indices beside it would
  // cost another quarter of the picture.
  const std::uint8_t* fill = palette[transparent >= 0 ? transparent : 0];
  for (std::uint8_t* out = image.pixels.data(); out != image.pixels.data() + image.pixels.size();
       out += 4) {
    std::memcpy(out, fill, 4);
  }
  if (frame_width > 0 && frame_height > 0) {
    std::vector<GifPixelType> line(frame_width);
    auto read_line = [&](int y) {
      if (DGifGetLine(gif, line.data(), frame_width) == GIF_ERROR) reader.fail_here();
      std::uint8_t* out =
          &image.pixels[(static_cast<std::size_t>(top + y) * image.width + left) * 4];
      for (GifPixelType index : line) {
        // The index is one byte and the palette has 256 entries, so no index can fall outside it.
        std::memcpy(out, palette[index], 4);
        out += 4;
      }
    };
    if (desc.Interlace) {
      // Interlaced lines are stored in four passes. For a height of 10 they arrive as 0, 8, then
      // 4, then 2, 6, then 1, 3, 5, 7, 9, and each is written to its final row at once.
      static constexpr int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass) {
        for (int y = kStart[pass]; y < frame_height; y += kStep[pass]) read_line(y);
      }
    } else {
      for (int y = 0; y < frame_height; ++y) read_line(y);
    }
  }
  return image;
}

}  // namespace platform::detail
