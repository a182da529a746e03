#include "platform/images/resample.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/images/resample_internal.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define VELLORA_HAVE_AVX2_PATH 1
#endif

// The arithmetic below follows Pillow's Resample.c step by step (double coefficients, 22-bit
// fixed point, int32 sums) so that every output byte matches Pillow's. The summation order inside
// a pixel may differ: integer sums do not depend on it.

namespace platform {
namespace {

constexpr int kPrecisionBits = 22;

double bicubic_filter(double x) {
  constexpr double a = -0.5;
  if (x < 0.0) x = -x;
  if (x < 1.0) return ((a + 2.0) * x - (a + 3.0)) * x * x + 1;
  if (x < 2.0) return (((x - 5) * x + 8) * x - 4) * a;
  return 0.0;
}

double sinc_filter(double x) {
  if (x == 0.0) return 1.0;
  x = x * std::numbers::pi;
  return std::sin(x) / x;
}

double lanczos_filter(double x) {
  if (-3.0 <= x && x < 3.0) return sinc_filter(x) * sinc_filter(x / 3);
  return 0.0;
}

// Per output pixel: the first source index, the number of taps, and `ksize` fixed-point weights.
struct Coefficients {
  int ksize = 0;
  std::vector<int> first;
  std::vector<int> count;
  std::vector<std::int32_t> weights;
};

Coefficients precompute(int in_size, int out_size, ResampleFilter filter) {
  const double filter_support = filter == ResampleFilter::bicubic ? 2.0 : 3.0;
  double (*const fn)(double) = filter == ResampleFilter::bicubic ? bicubic_filter : lanczos_filter;

  const double scale = static_cast<double>(static_cast<float>(in_size)) / out_size;
  const double filterscale = std::max(scale, 1.0);
  const double support = filter_support * filterscale;

  Coefficients c;
  c.ksize = static_cast<int>(std::ceil(support)) * 2 + 1;
  c.first.resize(out_size);
  c.count.resize(out_size);
  c.weights.assign(static_cast<std::size_t>(out_size) * c.ksize, 0);
  std::vector<double> k(c.ksize);
  const double ss = 1.0 / filterscale;
  for (int xx = 0; xx < out_size; ++xx) {
    const double center = (xx + 0.5) * scale;
    const int xmin = std::max(0, static_cast<int>(center - support + 0.5));
    const int xmax = std::min(in_size, static_cast<int>(center + support + 0.5)) - xmin;
    double ww = 0.0;
    for (int x = 0; x < xmax; ++x) {
      const double w = fn((x + xmin - center + 0.5) * ss);
      k[x] = w;
      ww += w;
    }
    std::int32_t* out = &c.weights[static_cast<std::size_t>(xx) * c.ksize];
    for (int x = 0; x < xmax; ++x) {
      double v = k[x];
      if (ww != 0.0) v /= ww;
      out[x] = static_cast<std::int32_t>(v < 0 ? -0.5 + v * (1 << kPrecisionBits)
                                               : 0.5 + v * (1 << kPrecisionBits));
    }
    c.first[xx] = xmin;
    c.count[xx] = std::max(xmax, 0);
  }
  return c;
}

inline std::uint8_t clip8(std::int32_t sum) {
  const std::int32_t v = sum >> kPrecisionBits;
  return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

inline std::uint8_t muldiv255(unsigned v, unsigned a) {
  const unsigned t = v * a + 128;
  return static_cast<std::uint8_t>(((t >> 8) + t) >> 8);
}

void premultiply_row(const std::uint8_t* in, std::uint8_t* out, int width) {
  for (int x = 0; x < width; ++x, in += 4, out += 4) {
    const unsigned a = in[3];
    out[0] = muldiv255(in[0], a);
    out[1] = muldiv255(in[1], a);
    out[2] = muldiv255(in[2], a);
    out[3] = in[3];
  }
}

void unpremultiply_row(std::uint8_t* row, int width) {
  for (int x = 0; x < width; ++x, row += 4) {
    const unsigned a = row[3];
    if (a == 0 || a == 255) continue;
    for (int c = 0; c < 3; ++c)
      row[c] = static_cast<std::uint8_t>(std::min(255u, 255u * row[c] / a));
  }
}

// The two kernels below hold nearly all the time; an AVX2 copy is picked at load time where the
// CPU has it (8 lanes of 32-bit multiplies), the baseline copy elsewhere. ThreadSanitizer cannot
// run that load-time choice, so its builds take the baseline copy.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define VELLORA_KERNEL __attribute__((target_clones("avx2", "default")))
#else
#define VELLORA_KERNEL
#endif

VELLORA_KERNEL
void horizontal_row(const std::uint8_t* __restrict in, std::uint8_t* __restrict out, int out_width,
                    int ksize, const int* __restrict first, const int* __restrict count,
                    const std::int32_t* __restrict weights) {
  for (int xx = 0; xx < out_width; ++xx) {
    const std::int32_t* k = weights + static_cast<std::size_t>(xx) * ksize;
    const std::uint8_t* p = in + static_cast<std::size_t>(first[xx]) * 4;
    std::int32_t s[4] = {1 << (kPrecisionBits - 1), 1 << (kPrecisionBits - 1),
                         1 << (kPrecisionBits - 1), 1 << (kPrecisionBits - 1)};
    const int n = count[xx];
    for (int x = 0; x < n; ++x, p += 4) {
      for (int c = 0; c < 4; ++c) s[c] += p[c] * k[x];
    }
    for (int c = 0; c < 4; ++c) out[xx * 4 + c] = clip8(s[c]);
  }
}

#ifdef VELLORA_HAVE_AVX2_PATH
std::atomic<bool> simd_allowed{true};

bool cpu_has_avx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has && simd_allowed.load(std::memory_order_relaxed);
}

// The same sums, two taps per step: eight 32-bit lanes hold two pixels' four channels, and
// `weights4` holds every weight four times over. Saturating packs clamp exactly like clip8.
__attribute__((target("avx2"))) void horizontal_row_avx2(const std::uint8_t* in, std::uint8_t* out,
                                                         int out_width, int ksize, const int* first,
                                                         const int* count,
                                                         const std::int32_t* weights4) {
  const __m128i half = _mm_set1_epi32(1 << (kPrecisionBits - 1));
  for (int xx = 0; xx < out_width; ++xx) {
    const std::int32_t* k = weights4 + static_cast<std::size_t>(xx) * ksize * 4;
    const std::uint8_t* p = in + static_cast<std::size_t>(first[xx]) * 4;
    const int n = count[xx];
    __m256i acc = _mm256_setzero_si256();
    int x = 0;
    for (; x + 2 <= n; x += 2) {
      const __m256i pixels =
          _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + x * 4)));
      const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(k + x * 4));
      acc = _mm256_add_epi32(acc, _mm256_mullo_epi32(pixels, w));
    }
    __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    if (x < n) {
      std::int32_t last;
      std::memcpy(&last, p + x * 4, 4);
      const __m128i pixel = _mm_cvtepu8_epi32(_mm_cvtsi32_si128(last));
      const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(k + x * 4));
      sum = _mm_add_epi32(sum, _mm_mullo_epi32(pixel, w));
    }
    sum = _mm_srai_epi32(_mm_add_epi32(sum, half), kPrecisionBits);
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(sum, sum), sum);
    const std::int32_t packed = _mm_cvtsi128_si32(bytes);
    std::memcpy(out + xx * 4, &packed, 4);
  }
}
#endif

// Accumulates whole rows tap by tap: contiguous loads that vectorise.
VELLORA_KERNEL
void vertical_row(const std::uint8_t* __restrict src, std::size_t stride, int taps,
                  const std::int32_t* __restrict k, std::int32_t* __restrict sums,
                  std::uint8_t* __restrict out) {
  for (std::size_t i = 0; i < stride; ++i) sums[i] = 1 << (kPrecisionBits - 1);
  for (int y = 0; y < taps; ++y, src += stride) {
    const std::int32_t w = k[y];
    for (std::size_t i = 0; i < stride; ++i) sums[i] += src[i] * w;
  }
  for (std::size_t i = 0; i < stride; ++i) out[i] = clip8(sums[i]);
}

// Runs fn(begin, end) over [0, rows) on up to four threads; small jobs stay on this thread.
template <typename Fn>
void for_rows(int rows, std::size_t work_per_row, Fn fn) {
  constexpr std::size_t kMinWorkPerThread = 1 << 16;
  const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
  std::size_t threads = std::min<std::size_t>({4, hw, static_cast<std::size_t>(rows)});
  threads = std::min(threads, std::max<std::size_t>(1, rows * work_per_row / kMinWorkPerThread));
  if (threads <= 1) {
    fn(0, rows);
    return;
  }
  std::vector<std::jthread> pool;
  pool.reserve(threads - 1);
  const int chunk = static_cast<int>((rows + threads - 1) / threads);
  for (std::size_t t = 1; t < threads; ++t) {
    const int begin = static_cast<int>(t) * chunk;
    const int end = std::min(rows, begin + chunk);
    if (begin < end) pool.emplace_back([=] { fn(begin, end); });
  }
  fn(0, std::min(rows, chunk));
}

}  // namespace

namespace detail {
void allow_simd_resampling(bool allowed) {
#ifdef VELLORA_HAVE_AVX2_PATH
  simd_allowed = allowed;
#else
  (void)allowed;
#endif
}
}  // namespace detail

RgbaImage resample(const RgbaImage& source, int width, int height, ResampleFilter filter) {
  if (width < 1 || height < 1) throw std::invalid_argument("picture size must be at least 1x1");
  if (source.width < 1 || source.height < 1 ||
      source.pixels.size() != static_cast<std::size_t>(source.width) * source.height * 4) {
    throw std::invalid_argument("empty or inconsistent source picture");
  }
  if (static_cast<std::size_t>(width) * height > std::numeric_limits<std::size_t>::max() / 8) {
    throw std::invalid_argument("picture size too large");
  }
  if (width == source.width && height == source.height) return source;

  const bool need_horizontal = width != source.width;
  const bool need_vertical = height != source.height;
  const Coefficients horiz = precompute(source.width, width, filter);
  Coefficients vert = precompute(source.height, height, filter);

  const std::size_t in_stride = static_cast<std::size_t>(source.width) * 4;
  const std::size_t out_stride = static_cast<std::size_t>(width) * 4;

  // Premultiplied, and horizontally filtered when the width changes: only the source rows the
  // vertical pass reads.
  const int ybox_first = vert.first[0];
  const int ybox_last = vert.first[height - 1] + vert.count[height - 1];
  const int temp_rows = ybox_last - ybox_first;
  std::vector<std::uint8_t> temp;
  std::size_t temp_stride;
  if (need_horizontal) {
    for (int& f : vert.first) f -= ybox_first;
    temp_stride = out_stride;
    temp.resize(temp_stride * temp_rows);
    std::vector<std::int32_t> weights4;
#ifdef VELLORA_HAVE_AVX2_PATH
    const bool avx2 = cpu_has_avx2();
    if (avx2) {
      weights4.resize(horiz.weights.size() * 4);
      for (std::size_t i = 0; i < horiz.weights.size(); ++i) {
        for (int c = 0; c < 4; ++c) weights4[i * 4 + c] = horiz.weights[i];
      }
    }
#endif
    for_rows(temp_rows, out_stride * horiz.ksize, [&](int begin, int end) {
      std::vector<std::uint8_t> row(in_stride);
      for (int y = begin; y < end; ++y) {
        premultiply_row(&source.pixels[(ybox_first + y) * in_stride], row.data(), source.width);
        std::uint8_t* out_row = &temp[y * temp_stride];
#ifdef VELLORA_HAVE_AVX2_PATH
        if (avx2) {
          horizontal_row_avx2(row.data(), out_row, width, horiz.ksize, horiz.first.data(),
                              horiz.count.data(), weights4.data());
          continue;
        }
#endif
        horizontal_row(row.data(), out_row, width, horiz.ksize, horiz.first.data(),
                       horiz.count.data(), horiz.weights.data());
      }
    });
  } else {
    temp_stride = in_stride;
    temp.resize(temp_stride * source.height);
    for_rows(source.height, in_stride, [&](int begin, int end) {
      for (int y = begin; y < end; ++y) {
        premultiply_row(&source.pixels[y * in_stride], &temp[y * temp_stride], source.width);
      }
    });
  }

  RgbaImage out;
  out.width = width;
  out.height = height;
  if (!need_vertical) {
    out.pixels = std::move(temp);
    for_rows(height, out_stride, [&](int begin, int end) {
      for (int y = begin; y < end; ++y) unpremultiply_row(&out.pixels[y * out_stride], width);
    });
    return out;
  }
  out.pixels.resize(out_stride * height);
  for_rows(height, out_stride * vert.ksize, [&](int begin, int end) {
    std::vector<std::int32_t> sums(out_stride);
    for (int y = begin; y < end; ++y) {
      std::uint8_t* row = &out.pixels[y * out_stride];
      vertical_row(&temp[vert.first[y] * temp_stride], temp_stride, vert.count[y],
                   &vert.weights[static_cast<std::size_t>(y) * vert.ksize], sums.data(), row);
      unpremultiply_row(row, width);
    }
  });
  return out;
}

}  // namespace platform
