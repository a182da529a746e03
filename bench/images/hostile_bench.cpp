// Pictures that are cheap to store and dear to show: for each, the time to decode it and rescale
// it to 1280x750 (bicubic, as a resize does) and the peak resident memory of a process that does
// only that, against the size of its decoded pixels. Each picture is measured in a fresh process
// of this program ("measure <file>"), so that one's memory does not weigh on the next.

#include <fcntl.h>
#include <gif_lib.h>
#include <png.h>
#include <spawn.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <turbojpeg.h>
#include <unistd.h>
#include <webp/encode.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/images/image_file.h"
#include "platform/images/resample.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Ends the bench with status 1. Being [[noreturn]], it lets callers use a handle straight after
// the check that guards it.
[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "hostile_bench: %s\n", what.c_str());
  std::exit(1);
}

void write_bytes(const fs::path& path, const void* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!out) die("cannot write " + path.string());
}

// A smooth picture: the kind of content that compresses to little.
std::vector<unsigned char> gradient(int width, int height, int channels) {
  std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height * channels);
  for (int y = 0; y < height; ++y) {
    unsigned char* row = &pixels[static_cast<std::size_t>(y) * width * channels];
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < channels; ++c) {
        // Values step by one every 64 pixels and the cast wraps them modulo 256: at x = y = 7999
        // and c = 2 the sum is 124 + 124 + 160 = 408, stored as 152. A fourth channel would be
        // opaque alpha.
        row[x * channels + c] =
            static_cast<unsigned char>(c == 3 ? 255 : (x / 64 + y / 64 + c * 80));
      }
    }
  }
  return pixels;
}

// Every pixel is the same, alpha included, so the file stays small while a side of 13000 decodes
// to 13000 * 13000 * 4 = 676,000,000 bytes. The side must stay within WebP's limit of 16383
// pixels.
void make_webp_lossless(const fs::path& path, int side) {
  std::vector<unsigned char> rgba(static_cast<std::size_t>(side) * side * 4, 0x80);
  unsigned char* out = nullptr;
  const std::size_t size = WebPEncodeLosslessRGBA(rgba.data(), side, side, side * 4, &out);
  if (size == 0) die("cannot encode the WebP picture");
  write_bytes(path, out, size);
  WebPFree(out);
}

void make_png(const fs::path& path, png_uint_32 width, png_uint_32 height) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) die("cannot write " + path.string());
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by jumping back here from the calls below, so this has to stand before
  // the first of them. die() does not return, so no half-written state is used after a jump.
  if (setjmp(png_jmpbuf(png))) die("cannot encode the PNG picture");
  png_init_io(png, file);
  // libpng refuses sides above 1,000,000 by default and png_set_IHDR applies the limit, so it has
  // to be raised first for the picture of 178956970 rows.
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 9);
  png_set_filter(png, 0, PNG_FILTER_NONE);
  png_write_info(png, info);
  std::vector<png_byte> row(std::size_t{width} * 3, 0x40);
  for (png_uint_32 y = 0; y < height; ++y) png_write_row(png, row.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
}

// A progressive JPEG whose last scan is repeated until the file holds `scans` scans.
void make_jpeg_with_scans(const fs::path& path, int side, int scans) {
  const std::vector<unsigned char> rgb = gradient(side, side, 3);
  tjhandle handle = tjInitCompress();
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  // A pitch of 0 means tightly packed rows, which is how gradient() lays them out. With `jpeg`
  // null the library allocates the output, which goes back through tjFree once copied into
  // `bytes`.
  if (tjCompress2(handle, rgb.data(), side, 0, side, TJPF_RGB, &jpeg, &size, TJSAMP_420, 90,
                  TJFLAG_PROGRESSIVE) != 0) {
    die("cannot encode the JPEG picture");
  }
  std::vector<unsigned char> bytes(jpeg, jpeg + size);
  tjFree(jpeg);
  tjDestroy(handle);
  const unsigned char sos[] = {0xff, 0xda};
  int have = 0;
  // Counts the scans the encoder made by their start marker, FF DA. Inside compressed data an FF
  // byte is followed by 00 or a restart marker, so the pair does not turn up there by chance.
  for (std::size_t i = 0; i + 1 < bytes.size(); ++i)
    have += bytes[i] == 0xff && bytes[i + 1] == 0xda;
  const auto last = std::find_end(bytes.begin(), bytes.end(), std::begin(sos), std::end(sos));
  // Runs from the last start marker, scan header included, up to the two-byte end marker FF D9,
  // which is then cut from `bytes` too so that the copies can follow on.
  std::vector<unsigned char> scan(last, bytes.end() - 2);
  bytes.resize(bytes.size() - 2);
  // With 10 scans from the encoder and `scans` = 30, 20 copies are added; if there are enough
  // already, none are. The end marker goes back on afterwards.
  for (int i = have; i < scans; ++i) bytes.insert(bytes.end(), scan.begin(), scan.end());
  bytes.insert(bytes.end(), {0xff, 0xd9});
  write_bytes(path, bytes.data(), bytes.size());
}

void make_gif(const fs::path& path, int width, int height) {
  int error = 0;
  GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
  if (gif == nullptr) die("cannot write " + path.string());
  GifColorType colors[2] = {{0, 0, 0}, {200, 100, 50}};
  ColorMapObject* map = GifMakeMapObject(2, colors);
  if (EGifPutScreenDesc(gif, width, height, 1, 0, map) == GIF_ERROR ||
      EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr) == GIF_ERROR) {
    die("cannot encode the GIF picture");
  }
  // Every pixel is index 1, the second of the two colours, so one line buffer serves for the whole
  // height.
  std::vector<GifPixelType> line(width, 1);
  for (int y = 0; y < height; ++y) {
    if (EGifPutLine(gif, line.data(), width) == GIF_ERROR) die("cannot encode the GIF picture");
  }
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
}

// 8-bit RGBA (read directly) or 16-bit RGB (read through libtiff's RGBA conversion).
void make_tiff(const fs::path& path, int width, int height, int bits) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (tif == nullptr) die("cannot write " + path.string());
  const int channels = bits == 8 ? 4 : 3;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, channels);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  // Strips are compressed one by one, each 13000 * 4 * 64 = 3,328,000 bytes before compression for
  // the RGBA picture. The layout tags must all be set before the first scanline is written.
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 64);
  if (channels == 4) {
    const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
  }
  // Bytes in a row, not samples: 13000 * 4 * 8 / 8 = 52,000 for RGBA and 10000 * 3 * 16 / 8 =
  // 60,000 for 16-bit RGB. A 16-bit sample is 0x6060 in either byte order.
  std::vector<unsigned char> row(static_cast<std::size_t>(width) * channels * bits / 8, 0x60);
  for (int y = 0; y < height; ++y) {
    if (TIFFWriteScanline(tif, row.data(), y, 0) < 0) die("cannot encode the TIFF picture");
  }
  TIFFClose(tif);
}

// Builds the 14-byte file header and the 40-byte info header by hand. The compression field stays
// zero, meaning plain pixels, so the 8000 x 8000 file takes 8000 * 8000 * 4 + 54 = 256,000,054
// bytes.
void make_bmp(const fs::path& path, int width, int height) {
  const std::uint32_t data = static_cast<std::uint32_t>(width) * height * 4;
  unsigned char header[54] = {'B', 'M'};
  // BMP fields are little-endian whatever the host is: 8000 = 0x1f40 is stored as 40 1f 00 00.
  auto put32 = [&](int at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) header[at + i] = static_cast<unsigned char>(v >> (8 * i));
  };
  put32(2, 54 + data);
  put32(10, 54);
  put32(14, 40);
  put32(18, width);
  put32(22, height);
  header[26] = 1;
  header[28] = 32;
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(header), sizeof header);
  std::vector<char> row(static_cast<std::size_t>(width) * 4, 0x50);
  for (int y = 0; y < height; ++y) out.write(row.data(), static_cast<std::streamsize>(row.size()));
  if (!out) die("cannot write " + path.string());
}

// The peak resident memory of this process so far (VmHWM), in KiB.
long peak_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // The line looks like "VmHWM:   5120 kB"; stol skips the blanks and stops at the unit.
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

// In the measuring process: decode, rescale, report.
int measure(const char* file) {
  const auto begin = Clock::now();
  try {
    const platform::RgbaImage image = platform::load_rgba_image(file);
    const auto decoded = Clock::now();
    const platform::RgbaImage shown =
        platform::resample(image, 1280, 750, platform::ResampleFilter::bicubic);
    const auto end = Clock::now();
    // The peak comes first because run_measure() reads it on its own and leaves the rest of the
    // line for main to parse, so the field order must match both. It is a high-water mark, so
    // reading it here covers decoding and rescaling together.
    std::printf("%ld %d %d %.3f %.3f ok\n", peak_kib(), image.width, image.height,
                std::chrono::duration<double>(decoded - begin).count(),
                std::chrono::duration<double>(end - begin).count());
  } catch (const std::exception& error) {
    // A refusal keeps the same fields with 0 0 as the size, which makes main print the text
    // instead of a ratio.
    std::printf("%ld 0 0 %.3f %.3f refused: %s\n", peak_kib(),
                std::chrono::duration<double>(Clock::now() - begin).count(),
                std::chrono::duration<double>(Clock::now() - begin).count(), error.what());
  }
  return 0;
}

struct Outcome {
  std::string report;
  long peak_kib = 0;
};

Outcome run_measure(const char* self, const fs::path& file, const fs::path& out) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptor 1 of the child becomes `out`, so its printf lands in that file. O_TRUNC clears the
  // previous report, as main passes the same file each time.
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const std::string path = file.string();
  char* argv[] = {const_cast<char*>(self), const_cast<char*>("measure"),
                  const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, self, &actions, nullptr, argv, environ) != 0) die("cannot start myself");
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  // The report is complete only once the child has exited. A child that ended without printing
  // leaves a peak of 0 and an empty report.
  waitpid(pid, &status, 0);
  std::ifstream in(out);
  Outcome outcome;
  in >> outcome.peak_kib;
  std::getline(in, outcome.report);
  return outcome;
}

}  // namespace

int main(int argc, char** argv) {
  // Has to come before any setup: the children run this same main and must neither make pictures
  // nor start children of their own.
  if (argc == 3 && std::strcmp(argv[1], "measure") == 0) return measure(argv[2]);
  const fs::path dir = fs::temp_directory_path() / ("hostile_bench." + std::to_string(getpid()));
  fs::create_directories(dir);
  struct Case {
    const char* name;
    fs::path file;
  };
  // The calls below pick their files by index, so the order here must match theirs.
  const std::vector<Case> cases = {
      {"WebP lossless 13000x13000", dir / "lossless.webp"},
      {"PNG 178956970x1", dir / "tall.png"},
      {"PNG 13000x13000", dir / "square.png"},
      {"JPEG 8000x8000, 30 scans", dir / "scans30.jpg"},
      {"JPEG 8000x8000, 100 scans", dir / "scans100.jpg"},
      {"JPEG 8000x8000, 300 scans", dir / "scans300.jpg"},
      {"GIF 13000x13000", dir / "big.gif"},
      {"TIFF RGBA 13000x13000", dir / "rgba.tif"},
      {"TIFF 16-bit RGB 10000x10000", dir / "rgb16.tif"},
      {"BMP 32-bit 8000x8000", dir / "big.bmp"},
  };
  std::printf("making the pictures...\n");
  std::fflush(stdout);
  make_webp_lossless(cases[0].file, 13000);
  make_png(cases[1].file, 1, 178956970);
  make_png(cases[2].file, 13000, 13000);
  make_jpeg_with_scans(cases[3].file, 8000, 30);
  make_jpeg_with_scans(cases[4].file, 8000, 100);
  make_jpeg_with_scans(cases[5].file, 8000, 300);
  make_gif(cases[6].file, 13000, 13000);
  make_tiff(cases[7].file, 13000, 13000, 8);
  make_tiff(cases[8].file, 10000, 10000, 16);
  make_bmp(cases[9].file, 8000, 8000);

  const fs::path out = dir / "report.txt";
  const fs::path self = fs::canonical("/proc/self/exe");
  // The process's own memory without a picture: a missing file is refused at once.
  const long base_kib = run_measure(self.c_str(), dir / "missing", out).peak_kib;
  std::printf("decode + rescale to 1280x750, peak resident memory above a bare process (%.1f MB)\n",
              base_kib / 1024.0);
  for (const Case& c : cases) {
    const Outcome outcome = run_measure(self.c_str(), c.file, out);
    int width = 0, height = 0;
    double decode = 0, total = 0;
    char verdict[512] = {};
    // Parses a line such as "13000 13000 2.500 3.100 ok"; the width of 511 leaves room in
    // `verdict` for the terminating zero. Fields that are missing keep the zeros set above.
    std::sscanf(outcome.report.c_str(), "%d %d %lf %lf %511[^\n]", &width, &height, &decode, &total,
                verdict);
    const double peak_mb = (outcome.peak_kib - base_kib) / 1024.0;
    // Four bytes a pixel, in units of 2^20 bytes: 13000 x 13000 gives 644.7 MB, so a peak of
    // 1289.4 MB above the bare process prints as 2.00 x. A refused picture gives 0 and must not
    // reach the division.
    const double pixels_mb = static_cast<double>(width) * height * 4 / (1 << 20);
    std::printf("  %-28s %9ju B  decode %6.2f s  total %6.2f s  peak %7.1f MB", c.name,
                static_cast<std::uintmax_t>(fs::file_size(c.file)), decode, total, peak_mb);
    if (pixels_mb > 0) {
      std::printf("  = %.2f x its %.0f MB of pixels\n", peak_mb / pixels_mb, pixels_mb);
    } else {
      std::printf("  %s\n", verdict);
    }
  }
  fs::remove_all(dir);
  return 0;
}
