#include "platform/images/resample.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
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

// Per output pixel of one span of outputs: the first source index, the number of taps, and
// `ksize` fixed-point weights. A span keeps the table small whatever the source's length.
struct Coefficients {
  int ksize = 0;
  std::vector<int> first;
  std::vector<int> count;
  std::vector<std::int32_t> weights;
};

// One resampled axis: `in_size` source pixels, of which the box [in0, in1) maps onto `out_size`.
struct Axis {
  int in_size = 0;
  double in0 = 0, in1 = 0;
  int out_size = 0;
  ResampleFilter filter = ResampleFilter::bicubic;

  double scale() const { return (in1 - in0) / out_size; }
  int ksize() const {
    const double support = (filter == ResampleFilter::bicubic ? 2.0 : 3.0) * std::max(scale(), 1.0);
    return static_cast<int>(std::ceil(support)) * 2 + 1;
  }
  // Pillow maps the box through a float.
  static Axis whole(int in_size, int out_size, ResampleFilter filter) {
    return {in_size, 0.0, static_cast<double>(static_cast<float>(in_size)), out_size, filter};
  }
};

// The coefficients of outputs [begin, end).
Coefficients precompute(const Axis& axis, int begin, int end) {
  double (*const fn)(double) =
      axis.filter == ResampleFilter::bicubic ? bicubic_filter : lanczos_filter;
  const double scale = axis.scale();
  const double filterscale = std::max(scale, 1.0);
  const double support = (axis.filter == ResampleFilter::bicubic ? 2.0 : 3.0) * filterscale;

  Coefficients c;
  c.ksize = axis.ksize();
  const int n = end - begin;
  c.first.resize(n);
  c.count.resize(n);
  c.weights.assign(static_cast<std::size_t>(n) * c.ksize, 0);
  std::vector<double> k(c.ksize);
  const double ss = 1.0 / filterscale;
  for (int xx = begin; xx < end; ++xx) {
    const double center = axis.in0 + (xx + 0.5) * scale;
    const int xmin = std::max(0, static_cast<int>(center - support + 0.5));
    const int xmax = std::min(axis.in_size, static_cast<int>(center + support + 0.5)) - xmin;
    double ww = 0.0;
    for (int x = 0; x < xmax; ++x) {
      const double w = fn((x + xmin - center + 0.5) * ss);
      k[x] = w;
      ww += w;
    }
    std::int32_t* out = &c.weights[static_cast<std::size_t>(xx - begin) * c.ksize];
    for (int x = 0; x < xmax; ++x) {
      double v = k[x];
      if (ww != 0.0) v /= ww;
      out[x] = static_cast<std::int32_t>(v < 0 ? -0.5 + v * (1 << kPrecisionBits)
                                               : 0.5 + v * (1 << kPrecisionBits));
    }
    c.first[xx - begin] = xmin;
    c.count[xx - begin] = std::max(xmax, 0);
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

// Runs fn(begin, end) over [0, rows) on up to eight threads; small jobs stay on this thread.
template <typename Fn>
void for_rows(int rows, std::size_t work_per_row, Fn fn) {
  constexpr std::size_t kMinWorkPerThread = 1 << 16;
  const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
  std::size_t threads = std::min<std::size_t>({8, hw, static_cast<std::size_t>(rows)});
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

// Runs fn(begin, end, coefficients) over spans of the axis' outputs whose tables (with the
// vector kernel's four-fold copy) stay near 4 MB: one span for any ordinary picture.
template <typename Fn>
int for_spans(const Axis& axis, Fn fn) {
  constexpr std::size_t kTableBytes = 4 << 20;
  const std::size_t per_output = static_cast<std::size_t>(axis.ksize()) * sizeof(std::int32_t) * 5;
  const int length = static_cast<int>(std::clamp<std::size_t>(
      kTableBytes / per_output, 1, static_cast<std::size_t>(axis.out_size)));
  for (int begin = 0; begin < axis.out_size; begin += length) {
    const int end = std::min(axis.out_size, begin + length);
    fn(begin, end, precompute(axis, begin, end));
  }
  return (axis.out_size + length - 1) / length;
}

std::size_t stride_of(int width) { return static_cast<std::size_t>(width) * 4; }

void unpremultiply_rows(std::uint8_t* pixels, int width, int rows) {
  for_rows(rows, stride_of(width), [&](int begin, int end) {
    for (int y = begin; y < end; ++y) unpremultiply_row(&pixels[y * stride_of(width)], width);
  });
}

// Filters `rows` rows of `in` (axis.in_size pixels wide) along x into `out` (axis.out_size
// wide). `premultiply`: the rows are not premultiplied yet. `finish`: the result is final.
void horizontal_pass(const std::uint8_t* in, int rows, bool premultiply, const Axis& axis,
                     std::uint8_t* out, bool finish) {
  const std::size_t in_stride = stride_of(axis.in_size), out_stride = stride_of(axis.out_size);
  int spans = 0;
  const auto run_span = [&](int begin, int end, Coefficients c) {
    const int n = end - begin;
    // The span reads only source columns [low, high).
    const int low = c.first[0];
    const int high = c.first[n - 1] + c.count[n - 1];
    for (int& f : c.first) f -= low;
    const bool fused = finish && begin == 0 && end == axis.out_size;
    spans += 1;
    std::vector<std::int32_t> weights4;
#ifdef VELLORA_HAVE_AVX2_PATH
    const bool avx2 = cpu_has_avx2();
    if (avx2) {
      weights4.resize(c.weights.size() * 4);
      for (std::size_t i = 0; i < c.weights.size(); ++i) {
        for (int k = 0; k < 4; ++k) weights4[i * 4 + k] = c.weights[i];
      }
    }
#endif
    for_rows(rows, stride_of(n) * c.ksize, [&](int y0, int y1) {
      std::vector<std::uint8_t> row(premultiply ? stride_of(high - low) : 0);
      for (int y = y0; y < y1; ++y) {
        const std::uint8_t* src = in + y * in_stride + stride_of(low);
        if (premultiply) {
          premultiply_row(src, row.data(), high - low);
          src = row.data();
        }
        std::uint8_t* dst = out + y * out_stride + stride_of(begin);
#ifdef VELLORA_HAVE_AVX2_PATH
        if (avx2) {
          horizontal_row_avx2(src, dst, n, c.ksize, c.first.data(), c.count.data(),
                              weights4.data());
        } else
#endif
        {
          horizontal_row(src, dst, n, c.ksize, c.first.data(), c.count.data(), c.weights.data());
        }
        if (fused) unpremultiply_row(dst, n);
      }
    });
  };
  for_spans(axis, run_span);
  if (finish && spans > 1) unpremultiply_rows(out, axis.out_size, rows);
}

// Filters premultiplied `in` (`width` pixels wide; row r of the axis is row r - row_shift of
// `in`) along y into `out` (axis.out_size rows).
void vertical_pass(const std::uint8_t* in, int width, int row_shift, const Axis& axis,
                   std::uint8_t* out, bool finish) {
  const std::size_t stride = stride_of(width);
  const int spans = for_spans(axis, [&](int begin, int end, const Coefficients& c) {
    const bool fused = finish && begin == 0 && end == axis.out_size;
    for_rows(end - begin, stride * c.ksize, [&](int y0, int y1) {
      std::vector<std::int32_t> sums(stride);
      for (int y = y0; y < y1; ++y) {
        std::uint8_t* row = out + (begin + y) * stride;
        vertical_row(in + (c.first[y] - row_shift) * stride, stride, c.count[y],
                     &c.weights[static_cast<std::size_t>(y) * c.ksize], sums.data(), row);
        if (fused) unpremultiply_row(row, width);
      }
    });
  });
  if (finish && spans > 1) unpremultiply_rows(out, width, axis.out_size);
}

bool is_opaque(const RgbaImage& image) {
  std::uint32_t all = 0xffffffff;
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
    std::uint32_t pixel;
    std::memcpy(&pixel, &image.pixels[i], 4);
    all &= pixel;
  }
  std::uint8_t alpha[4];
  std::memcpy(alpha, &all, 4);
  return alpha[3] == 255;
}

// Intermediate pictures: every byte is written before it is read, so none is zeroed first.
using Buffer = std::unique_ptr<std::uint8_t[]>;
Buffer new_buffer(std::size_t bytes) {
  return std::make_unique_for_overwrite<std::uint8_t[]>(bytes);
}

Buffer premultiplied(const std::uint8_t* in, int width, int height) {
  Buffer out = new_buffer(stride_of(width) * height);
  for_rows(height, stride_of(width), [&](int begin, int end) {
    for (int y = begin; y < end; ++y) {
      premultiply_row(in + y * stride_of(width), &out[y * stride_of(width)], width);
    }
  });
  return out;
}

// From this reduction factor on, whole blocks are first averaged down (Pillow's reducing_gap):
// the filter's support, its table and the time to compute it then follow the output, not the
// source. Pictures of ordinary proportions shown at ordinary sizes never come near it.
constexpr double kBoxReductionFrom = 32.0;
constexpr int kReducingGap = 3;

int reduction_factor(int in_size, int out_size) {
  const double scale = static_cast<double>(in_size) / out_size;
  return scale < kBoxReductionFrom ? 1 : static_cast<int>(scale / kReducingGap);
}

// The means of factor_x by factor_y blocks (those at the right and bottom edges may be partial),
// premultiplied.
Buffer box_reduce(const std::uint8_t* in, int width, int height, bool premultiply, int factor_x,
                  int factor_y) {
  const int out_width = (width + factor_x - 1) / factor_x;
  const int out_height = (height + factor_y - 1) / factor_y;
  Buffer out = new_buffer(stride_of(out_width) * out_height);
  for_rows(out_height, stride_of(width) * factor_y, [&](int begin, int end) {
    std::vector<std::uint64_t> sums(stride_of(out_width));
    for (int yy = begin; yy < end; ++yy) {
      std::fill(sums.begin(), sums.end(), 0);
      const int y_end = std::min(height, (yy + 1) * factor_y);
      for (int y = yy * factor_y; y < y_end; ++y) {
        const std::uint8_t* p = in + y * stride_of(width);
        for (int xx = 0; xx < out_width; ++xx) {
          std::uint64_t* s = &sums[stride_of(xx)];
          const int x_end = std::min(width, (xx + 1) * factor_x);
          for (int x = xx * factor_x; x < x_end; ++x, p += 4) {
            const unsigned a = p[3];
            for (int c = 0; c < 3; ++c) s[c] += premultiply ? muldiv255(p[c], a) : p[c];
            s[3] += a;
          }
        }
      }
      const std::uint64_t rows = y_end - yy * factor_y;
      std::uint8_t* row = &out[yy * stride_of(out_width)];
      for (int xx = 0; xx < out_width; ++xx) {
        const std::uint64_t n = rows * (std::min(width, (xx + 1) * factor_x) - xx * factor_x);
        for (int c = 0; c < 4; ++c) {
          row[xx * 4 + c] = static_cast<std::uint8_t>((sums[xx * 4 + c] + n / 2) / n);
        }
      }
    }
  });
  return out;
}

bool changes(const Axis& axis) {
  return axis.out_size != axis.in_size || axis.in0 != 0.0 || axis.in1 != axis.in_size;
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

// Filters along x first, as Pillow does, unless that intermediate would be far larger than the
// source and the result together (a narrow, tall source made wide): then along y first.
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

  // Premultiplying leaves an opaque picture as it is.
  bool premultiply = !is_opaque(source);
  const std::uint8_t* in = source.pixels.data();
  int in_width = source.width, in_height = source.height;
  Axis x_axis = Axis::whole(in_width, width, filter);
  Axis y_axis = Axis::whole(in_height, height, filter);

  Buffer reduced;
  const int factor_x = reduction_factor(in_width, width);
  const int factor_y = reduction_factor(in_height, height);
  if (factor_x > 1 || factor_y > 1) {
    reduced = box_reduce(in, in_width, in_height, premultiply, factor_x, factor_y);
    in = reduced.get();
    premultiply = false;
    in_width = (in_width + factor_x - 1) / factor_x;
    in_height = (in_height + factor_y - 1) / factor_y;
    x_axis = {in_width, 0.0, static_cast<double>(source.width) / factor_x, width, filter};
    y_axis = {in_height, 0.0, static_cast<double>(source.height) / factor_y, height, filter};
  }

  RgbaImage out;
  out.width = width;
  out.height = height;
  out.pixels.resize(stride_of(width) * height);
  Buffer temp;
  const auto premultiplied_input = [&] {
    if (premultiply) {
      temp = premultiplied(in, in_width, in_height);
      in = temp.get();
      premultiply = false;
    }
  };

  const bool horizontal = changes(x_axis), vertical = changes(y_axis);
  if (horizontal && vertical) {
    const int ybox_first = precompute(y_axis, 0, 1).first[0];
    const Coefficients last = precompute(y_axis, height - 1, height);
    const int ybox_last = last.first[0] + last.count[0];
    const std::uint64_t x_first_size = static_cast<std::uint64_t>(width) * (ybox_last - ybox_first);
    const std::uint64_t y_first_size = static_cast<std::uint64_t>(in_width) * height;
    const std::uint64_t bound = 4 * (static_cast<std::uint64_t>(source.width) * source.height +
                                     static_cast<std::uint64_t>(width) * height);
    if (x_first_size > bound && y_first_size < x_first_size) {
      premultiplied_input();
      Buffer columns = new_buffer(stride_of(in_width) * height);
      vertical_pass(in, in_width, 0, y_axis, columns.get(), false);
      temp.reset();
      horizontal_pass(columns.get(), height, false, x_axis, out.pixels.data(), true);
    } else {
      Buffer rows = new_buffer(stride_of(width) * (ybox_last - ybox_first));
      horizontal_pass(in + ybox_first * stride_of(in_width), ybox_last - ybox_first, premultiply,
                      x_axis, rows.get(), false);
      vertical_pass(rows.get(), width, ybox_first, y_axis, out.pixels.data(), true);
    }
  } else if (horizontal) {
    horizontal_pass(in, height, premultiply, x_axis, out.pixels.data(), true);
  } else if (vertical) {
    premultiplied_input();
    vertical_pass(in, width, 0, y_axis, out.pixels.data(), true);
  } else {
    std::copy(in, in + out.pixels.size(), out.pixels.begin());
    unpremultiply_rows(out.pixels.data(), width, height);
  }
  return out;
}

}  // namespace platform
