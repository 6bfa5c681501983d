#include "vantorix_core/stabilization/cpu_undistort/coefficients.hpp"

#include <cmath>
#include <numbers>

namespace vantorix_core::stabilization::cpu_undistort {

namespace {

// Every table value is its rule value rounded to six decimal places, then stored as f32.
float six_places(double value) { return static_cast<float>(std::round(value * 1e6) / 1e6); }

// Keys cubic convolution kernel with a = -0.75, at distance d.
double keys_cubic(double d) {
    constexpr double a = -0.75;
    d = std::fabs(d);
    if (d <= 1.0) return (a + 2.0) * d * d * d - (a + 3.0) * d * d + 1.0;
    if (d < 2.0) return a * d * d * d - 5.0 * a * d * d + 8.0 * a * d - 4.0 * a;
    return 0.0;
}

}  // namespace

std::array<float, kCoefficientCount> compute_interpolation_coefficients() {
    std::array<float, kCoefficientCount> table{};
    for (int t = 0; t < kInterTabSize; ++t) {
        const double x = static_cast<double>(t) / kInterTabSize;

        float* bilinear = &table[kBilinearTableOffset + 2 * t];
        bilinear[0] = six_places(1.0 - x);
        bilinear[1] = six_places(x);

        float* bicubic = &table[kBicubicTableOffset + 4 * t];
        const double distances[4] = {1.0 + x, x, 1.0 - x, 2.0 - x};
        for (int k = 0; k < 4; ++k) bicubic[k] = six_places(keys_cubic(distances[k]));

        float* lanczos = &table[kLanczos4TableOffset + 8 * t];
        if (t == 0) {
            // The proportional form below is 0/0 at the centre tap; the kernel itself is
            // 1 there and 0 at every other whole distance.
            for (int k = 0; k < 8; ++k) lanczos[k] = k == 3 ? 1.0f : 0.0f;
            continue;
        }
        // sin(πd)·sin(πd/4)/d² up to a factor common to the row (sin(πx) and constants),
        // which the normalisation removes.
        float raw[8];
        float sum = 0.0f;
        for (int k = 0; k < 8; ++k) {
            const double d = x + 3.0 - k;
            const double y = -d * std::numbers::pi / 4.0;
            const double sign = (k % 2 == 0) ? 1.0 : -1.0;
            raw[k] = static_cast<float>(sign * std::sin(y) / (y * y));
            sum += raw[k];
        }
        const float reciprocal = 1.0f / sum;
        for (int k = 0; k < 8; ++k) lanczos[k] = six_places(static_cast<double>(raw[k] * reciprocal));
    }
    return table;
}

}  // namespace vantorix_core::stabilization::cpu_undistort
