// Any bytes through the picture decoders, then whatever decodes through the resampler down to a
// small size, as a background or a button picture is scaled.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/images/image_file.h"
#include "platform/images/resample.h"

namespace {

bool well_formed(const platform::RgbaImage& image, int width, int height) {
  return image.width == width && image.height == height &&
         image.pixels.size() ==
             static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  platform::RgbaImage image;
  try {
    image = platform::decode_rgba_image({data, size});
  } catch (const platform::ImageError&) {
    return 0;
  }
  if (image.width < 1 || image.height < 1 || !well_formed(image, image.width, image.height)) {
    std::abort();
  }
  // The target size comes from the last bytes, so that the fuzzer varies it too.
  const int width = 1 + (size > 0 ? data[size - 1] % 40 : 0);
  const int height = 1 + (size > 1 ? data[size - 2] % 40 : 0);
  for (platform::ResampleFilter filter :
       {platform::ResampleFilter::bicubic, platform::ResampleFilter::lanczos}) {
    if (!well_formed(platform::resample(image, width, height, filter), width, height)) {
      std::abort();
    }
  }
  return 0;
}
