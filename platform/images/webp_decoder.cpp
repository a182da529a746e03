#include <webp/decode.h>
#include <webp/demux.h>

#include <memory>

#include "platform/images/decoders.h"

namespace platform::detail {
namespace {

struct DemuxerCloser {
  void operator()(WebPDemuxer* demuxer) const { WebPDemuxDelete(demuxer); }
};

class FirstFrame {
 public:
  explicit FirstFrame(const WebPDemuxer* demuxer)
      : found_(WebPDemuxGetFrame(demuxer, 1, &frame_)) {}
  ~FirstFrame() {
    if (found_) WebPDemuxReleaseIterator(&frame_);
  }
  FirstFrame(const FirstFrame&) = delete;
  FirstFrame& operator=(const FirstFrame&) = delete;
  bool found() const { return found_; }
  const WebPIterator& get() const { return frame_; }

 private:
  WebPIterator frame_{};
  bool found_;
};

}  // namespace

// Pillow decodes every WebP, still or animated, through libwebp's animation decoder and shows the
// first frame's canvas: the frame decoded into a transparent canvas at its offset, unblended. That
// decoder keeps two canvases of its own besides; decoding the frame straight into the picture
// needs none. A file without the alpha flag is opened as RGB, so its alpha is opaque.
RgbaImage decode_webp(Bytes bytes) {
  const WebPData data{bytes.data(), bytes.size()};
  std::unique_ptr<WebPDemuxer, DemuxerCloser> demuxer(WebPDemux(&data));
  if (!demuxer) fail("damaged WebP picture");
  RgbaImage image = make_image(WebPDemuxGetI(demuxer.get(), WEBP_FF_CANVAS_WIDTH),
                               WebPDemuxGetI(demuxer.get(), WEBP_FF_CANVAS_HEIGHT));
  const FirstFrame first(demuxer.get());
  if (!first.found()) fail("damaged WebP picture");
  const WebPIterator& frame = first.get();

  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) fail("WebP library version mismatch");
  config.options.use_threads = 0;
  config.output.colorspace = MODE_RGBA;
  config.output.is_external_memory = 1;
  WebPRGBABuffer& out = config.output.u.RGBA;
  out.stride = image.width * 4;
  out.size = static_cast<std::size_t>(out.stride) * frame.height;
  out.rgba = image.pixels.data() +
             (static_cast<std::size_t>(frame.y_offset) * image.width + frame.x_offset) * 4;
  if (WebPDecode(frame.fragment.bytes, frame.fragment.size, &config) != VP8_STATUS_OK) {
    fail("damaged WebP picture");
  }
  if (!(WebPDemuxGetI(demuxer.get(), WEBP_FF_FORMAT_FLAGS) & ALPHA_FLAG)) {
    for (std::size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = 255;
  }
  return image;
}

}  // namespace platform::detail
