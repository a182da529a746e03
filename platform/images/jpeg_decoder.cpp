// jpeglib.h needs the definitions of FILE and size_t first.
#include <cstddef>
#include <cstdio>
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <csetjmp>
#include <string>
#include <vector>

#include "platform/images/decoders.h"

namespace platform::detail {
namespace {

// Encoders write ten scans or so (libjpeg's progressive script: 10 for colour, 18 for CMYK); each
// scan costs a pass over the coefficients of the whole picture, and a file that holds more than a
// few dozen (repeated scans, say) is refused as damaged.
constexpr int kMaxScans = 32;

// The number of scans the file holds, counted up to kMaxScans + 1 by walking its markers: a file
// with too many is refused before libjpeg spends a pass on any of them. Marker segments are
// skipped by their length (an embedded thumbnail's scans don't count); after a scan header, the
// entropy-coded data runs to the next marker, since the coder stuffs every FF byte it writes
// with 00 and restart markers don't end a scan.
int count_scans(Bytes bytes) {
  int scans = 0;
  std::size_t at = 2;  // past SOI
  const std::size_t size = bytes.size();
  while (at + 1 < size && scans <= kMaxScans) {
    if (bytes[at] != 0xff) {  // stray bytes between segments, which libjpeg passes over too
      ++at;
      continue;
    }
    const std::uint8_t marker = bytes[at + 1];
    if (marker == 0xff) {  // fill byte
      ++at;
      continue;
    }
    at += 2;
    if (marker == 0xd9) break;  // EOI
    if (marker == 0x00 || marker == 0x01 || (marker >= 0xd0 && marker <= 0xd8)) continue;
    if (at + 1 >= size) break;
    at += (std::size_t{bytes[at]} << 8) | bytes[at + 1];
    if (marker != 0xda) continue;
    ++scans;
    while (at + 1 < size && !(bytes[at] == 0xff && bytes[at + 1] != 0x00 && bytes[at + 1] != 0xff &&
                              (bytes[at + 1] < 0xd0 || bytes[at + 1] > 0xd7))) {
      ++at;
    }
  }
  return scans;
}

[[noreturn]] void fail_too_many_scans() {
  fail("damaged JPEG picture: more than " + std::to_string(kMaxScans) + " scans");
}

// libjpeg reports errors by longjmp. Only read_jpeg calls setjmp and runs libjpeg calls, and it
// holds no objects with destructors, so a jump never skips one.
struct JpegState {
  jpeg_error_mgr errors{};
  jpeg_progress_mgr progress{};
  std::jmp_buf jump{};
  char message[JMSG_LENGTH_MAX] = {};
  bool truncated = false;
};

JpegState& state_of(j_common_ptr info) { return *static_cast<JpegState*>(info->client_data); }

void on_error(j_common_ptr info) {
  JpegState& state = state_of(info);
  info->err->format_message(info, state.message);
  std::longjmp(state.jump, 1);
}

// libjpeg only warns when the data ends early and fills the rest with gray; Pillow reports such a
// file as truncated, and so do we. Other warnings (stray bytes before a marker, an odd
// progression) leave a usable picture.
void on_message(j_common_ptr info, int level) {
  if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) state_of(info).truncated = true;
}

// The same limit on the scans libjpeg itself finds, for a file whose markers it reads otherwise.
void on_progress(j_common_ptr info) {
  auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
  if (decompress->input_scan_number > kMaxScans) {
    JpegState& state = state_of(info);
    std::snprintf(state.message, sizeof state.message, "more than %d scans", kMaxScans);
    std::longjmp(state.jump, 1);
  }
}

enum class Step { header, pixels };

// Reads the header; then, into `rows` of the header's size, the pixels as RGBA or CMYK. Returns
// false with state.message set on an error.
bool read_jpeg(jpeg_decompress_struct* info, JpegState& state, Step step, Bytes bytes,
               JSAMPROW* rows) {
  if (setjmp(state.jump)) return false;
  if (step == Step::header) {
    jpeg_create_decompress(info);  // keeps err and client_data
    info->progress = &state.progress;
    jpeg_mem_src(info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(info, TRUE);
    return true;
  }
  const bool cmyk = info->jpeg_color_space == JCS_CMYK || info->jpeg_color_space == JCS_YCCK;
  // Default settings: accurate integer DCT and fancy upsampling, as Pillow decodes.
  info->out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  jpeg_start_decompress(info);
  if (info->output_width != info->image_width || info->output_components != 4) {
    std::snprintf(state.message, sizeof state.message, "unexpected output format");
    return false;
  }
  while (info->output_scanline < info->output_height) {
    jpeg_read_scanlines(info, rows + info->output_scanline,
                        info->output_height - info->output_scanline);
  }
  jpeg_finish_decompress(info);
  return true;
}

// Owns the decompressor; destroying one that was never created does nothing.
class Decompressor {
 public:
  explicit Decompressor(JpegState& state) {
    info_.err = jpeg_std_error(&state.errors);
    state.errors.error_exit = on_error;
    state.errors.emit_message = on_message;
    state.progress.progress_monitor = on_progress;
    info_.client_data = &state;
  }
  ~Decompressor() { jpeg_destroy_decompress(&info_); }
  Decompressor(const Decompressor&) = delete;
  Decompressor& operator=(const Decompressor&) = delete;
  jpeg_decompress_struct* get() { return &info_; }

 private:
  jpeg_decompress_struct info_{};
};

std::uint8_t clip8(int v) { return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

}  // namespace

RgbaImage decode_jpeg(Bytes bytes) {
  if (count_scans(bytes) > kMaxScans) fail_too_many_scans();
  JpegState state;
  Decompressor decompressor(state);
  jpeg_decompress_struct* info = decompressor.get();
  if (!read_jpeg(info, state, Step::header, bytes, nullptr)) {
    fail(std::string("damaged JPEG picture: ") + state.message);
  }
  RgbaImage image = make_image(info->image_width, info->image_height);
  std::vector<JSAMPROW> rows(image.height);
  for (int y = 0; y < image.height; ++y) {
    rows[y] = image.pixels.data() + static_cast<std::size_t>(y) * image.width * 4;
  }
  if (!read_jpeg(info, state, Step::pixels, bytes, rows.data())) {
    fail(std::string("damaged JPEG picture: ") + state.message);
  }
  if (state.truncated) fail("damaged JPEG picture: the file is truncated");
  if (info->out_color_space != JCS_CMYK) return image;
  // Pillow reads CMYK as Adobe-inverted and converts without a colour profile.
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
