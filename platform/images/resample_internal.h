#pragma once

namespace platform::detail {

// Lets tests run the portable kernels on a machine that also has the AVX2 ones.
void allow_simd_resampling(bool allowed);

}  // namespace platform::detail
