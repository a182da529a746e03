#include <turbojpeg.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/images/decoders.h"

namespace platform::detail {
namespace {

struct HandleCloser {
  void operator()(void* handle) const { tjDestroy(handle); }
};

std::uint8_t clip8(int v) { return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

[[noreturn]] void fail_jpeg(void* handle) {
  fail(std::string("damaged JPEG picture: ") + tjGetErrorStr2(handle));
}

// libjpeg only warns when the data ends early and fills the rest with gray; Pillow reports such a
// file as truncated, and so do we. Other warnings (stray bytes before a marker) leave a usable
// picture.
bool usable_despite(void* handle) {
  if (tjGetErrorCode(handle) != TJERR_WARNING) return false;
  return std::strstr(tjGetErrorStr2(handle), "Premature end") == nullptr;
}

}  // namespace

RgbaImage decode_jpeg(Bytes bytes) {
  std::unique_ptr<void, HandleCloser> handle(tjInitDecompress());
  if (!handle) fail("out of memory reading a JPEG picture");
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  if (tjDecompressHeader3(handle.get(), bytes.data(), bytes.size(), &width, &height, &subsampling,
                          &colorspace) != 0) {
    fail_jpeg(handle.get());
  }
  RgbaImage image = make_image(width, height);
  if (colorspace != TJCS_CMYK && colorspace != TJCS_YCCK) {
    // Default flags: accurate integer DCT and fancy upsampling, as Pillow decodes.
    if (tjDecompress2(handle.get(), bytes.data(), bytes.size(), image.pixels.data(), width, 0,
                      height, TJPF_RGBA, 0) != 0 &&
        !usable_despite(handle.get())) {
      fail_jpeg(handle.get());
    }
    return image;
  }
  // Pillow reads CMYK as Adobe-inverted and converts without a colour profile.
  if (tjDecompress2(handle.get(), bytes.data(), bytes.size(), image.pixels.data(), width, 0, height,
                    TJPF_CMYK, 0) != 0 &&
      !usable_despite(handle.get())) {
    fail_jpeg(handle.get());
  }
  for (std::uint8_t* p = image.pixels.data(); p != image.pixels.data() + image.pixels.size();
       p += 4) {
    const int nk = p[3];  // 255 - inverted K
    for (int c = 0; c < 3; ++c) {
      const int v = 255 - p[c];
      const int t = v * nk + 128;
      p[c] = clip8(nk - (((t >> 8) + t) >> 8));
    }
    p[3] = 255;
  }
  return image;
}

}  // namespace platform::detail
