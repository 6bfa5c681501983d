/*
 * Pins the weights in `kInterpolationCoefficients` from three sides: bit for bit against a fresh
 * computation, against a few rows quoted as literals, and by the sum of each row. The bilinear,
 * bicubic and Lanczos tables share one flat array, so a weight is found at table offset + row ×
 * taps + tap.
 */
#include "vantorix_core/stabilization/cpu_undistort/coefficients.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <vector>

namespace {

namespace cu = vantorix_core::stabilization::cpu_undistort;

TEST(SamplingCoefficients, ConstantBlockIsTheRulesOutput) {
    const auto computed = cu::compute_interpolation_coefficients();
    for (std::size_t i = 0; i < cu::kCoefficientCount; ++i) {
        // Comparing bits is stricter than ==, which would take -0 and +0 as equal.
        ASSERT_EQ(std::bit_cast<std::uint32_t>(cu::kInterpolationCoefficients[i]),
                  std::bit_cast<std::uint32_t>(computed[i]))
            << "entry " << i << ": " << cu::kInterpolationCoefficients[i] << " vs " << computed[i];
    }
}

struct QuotedRow {
    const char* kernel;
    std::size_t offset;
    int taps;
    int row;
    // Needs at least `taps` entries, since the check loops over `taps` and not over the vector.
    std::vector<float> weights;
};

TEST(SamplingCoefficients, QuotedRows) {
    // Bilinear row t holds 1 - t/32 and t/32: row 3 gives 29/32 = 0.90625 and 3/32 = 0.09375.
    const QuotedRow rows[] = {
        {"bilinear", cu::kBilinearTableOffset, 2, 0, {1, 0}},
        {"bilinear", cu::kBilinearTableOffset, 2, 3, {0.90625f, 0.09375f}},
        {"bilinear", cu::kBilinearTableOffset, 2, 16, {0.5f, 0.5f}},
        {"bilinear", cu::kBilinearTableOffset, 2, 31, {0.03125f, 0.96875f}},
        {"bicubic", cu::kBicubicTableOffset, 4, 0, {0, 1, 0, 0}},
        {"bicubic", cu::kBicubicTableOffset, 4, 1, {-0.021996f, 0.997841f, 0.024864f, -0.000710f}},
        {"bicubic", cu::kBicubicTableOffset, 4, 16, {-0.09375f, 0.59375f, 0.59375f, -0.09375f}},
        {"lanczos4", cu::kLanczos4TableOffset, 8, 0, {0, 0, 0, 1, 0, 0, 0, 0}},
        {"lanczos4",
         cu::kLanczos4TableOffset,
         8,
         1,
         {-0.002981f, 0.009625f, -0.027053f, 0.998265f, 0.029187f, -0.010246f, 0.003264f, -0.000062f}},
    };
    for (const auto& r : rows) {
        for (int k = 0; k < r.taps; ++k) {
            EXPECT_EQ(cu::kInterpolationCoefficients[r.offset + std::size_t(r.row) * r.taps + k], r.weights[k])
                << r.kernel << " row " << r.row << " tap " << k;
        }
    }
}

TEST(SamplingCoefficients, EveryRowSumsToOneWithinTheSixPlaceRounding) {
    const struct {
        std::size_t offset;
        int taps;
    } parts[] = {{cu::kBilinearTableOffset, 2}, {cu::kBicubicTableOffset, 4}, {cu::kLanczos4TableOffset, 8}};
    for (const auto& part : parts) {
        for (int t = 0; t < cu::kInterTabSize; ++t) {
            double sum = 0;
            for (int k = 0; k < part.taps; ++k) sum += cu::kInterpolationCoefficients[part.offset + std::size_t(t) * part.taps + k];
            // Six-place rounding moves a weight by at most 5e-7, so the slack grows with the taps:
            // 4e-6 for 8 taps, plus 1e-7.
            EXPECT_NEAR(sum, 1.0, part.taps * 5e-7 + 1e-7) << "taps " << part.taps << " row " << t;
        }
    }
    // The Lanczos table comes last, so its 32 rows of 8 must end exactly where the array does.
    EXPECT_EQ(cu::kLanczos4TableOffset + 32 * 8, cu::kCoefficientCount);
}

}  // namespace
