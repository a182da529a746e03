#include <webp/demux.h>

#include <cstring>
#include <memory>

#include "platform/images/decoders.h"

namespace platform::detail {
namespace {

struct DecoderCloser {
  void operator()(WebPAnimDecoder* decoder) const { WebPAnimDecoderDelete(decoder); }
};

}  // namespace

// Pillow decodes every WebP, still or animated, through the animation decoder and shows the first
// frame's canvas; a file without the alpha flag is opened as RGB, so its alpha is opaque.
RgbaImage decode_webp(Bytes bytes) {
  WebPData data{bytes.data(), bytes.size()};
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) fail("WebP library version mismatch");
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  std::unique_ptr<WebPAnimDecoder, DecoderCloser> decoder(WebPAnimDecoderNew(&data, &options));
  if (!decoder) fail("damaged WebP picture");
  WebPAnimInfo info;
  if (!WebPAnimDecoderGetInfo(decoder.get(), &info)) fail("damaged WebP picture");
  RgbaImage image = make_image(info.canvas_width, info.canvas_height);
  std::uint8_t* frame = nullptr;
  int timestamp = 0;
  if (!WebPAnimDecoderGetNext(decoder.get(), &frame, &timestamp)) fail("damaged WebP picture");
  std::memcpy(image.pixels.data(), frame, image.pixels.size());
  const WebPDemuxer* demuxer = WebPAnimDecoderGetDemuxer(decoder.get());
  if (!(WebPDemuxGetI(demuxer, WEBP_FF_FORMAT_FLAGS) & ALPHA_FLAG)) {
    for (std::size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = 255;
  }
  return image;
}

}  // namespace platform::detail
