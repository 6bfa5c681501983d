#include "vantorix_core/lens_profile/radial_distortion_limit.hpp"

#include <cmath>

namespace vantorix_core::lens_profile {

namespace {

constexpr double kHalfPi = 1.5707963267948966;
constexpr double kWidthToStop = 0.0001;  // radians; 14 halvings of π/2
constexpr double kNearHalfPi = 0.001;    // radians; a limit this close to π/2 means "none"
// Steps of the walk over [0, π/2] that looks for a fold before the one the bisection found.
constexpr int kScanSteps = 4096;

// The slope of a radius model's mapping from the undistorted radius r (the pinhole radius
// x/z) to the distorted one, or a number of the same sign.
double radius_slope(DistortionModel::Id model, const DistortionCoefficients& c, double r) {
    const double t = r * r;
    switch (model) {
        case DistortionModel::OpenCVStandard: {
            // r·N/D with N = 1 + k1 r² + k2 r⁴ + k3 r⁶ and D = 1 + k4 r² + k5 r⁴ + k6 r⁶: the
            // derivative's numerator (N + r N′) D − r N D′, over D² > 0. Where D reaches 0 the
            // mapping has a pole; past it the picture folds too.
            const double n = 1.0 + c[0] * t + c[1] * t * t + c[4] * t * t * t;
            const double dn = 2.0 * c[0] * r + 4.0 * c[1] * r * t + 6.0 * c[4] * r * t * t;
            const double d = 1.0 + c[5] * t + c[6] * t * t + c[7] * t * t * t;
            const double dd = 2.0 * c[5] * r + 4.0 * c[6] * r * t + 6.0 * c[7] * r * t * t;
            if (!(d > 0.0)) return -1.0;
            return (n + r * dn) * d - r * n * dd;
        }
        case DistortionModel::Poly3: return 1.0 + 3.0 * c[0] * t;  // r (1 + k1 r²)
        case DistortionModel::Poly5: return 1.0 + 3.0 * c[0] * t + 5.0 * c[1] * t * t;  // r (1 + k1 r² + k2 r⁴)
        case DistortionModel::PTLens:  // r (1 + c r + b r² + a r³)
            return 1.0 + 2.0 * c[2] * r + 3.0 * c[1] * t + 4.0 * c[0] * r * t;
        default: return 0.0;
    }
}

// Positive where the model's radial mapping still grows at the ray angle x (radians from
// the optical axis; the undistorted radius is tan x, which grows with x, so the sign is
// that of the slope against the radius too).
double slope(DistortionModel::Id model, const DistortionCoefficients& c, double x) {
    const double t = x * x;
    switch (model) {
        case DistortionModel::OpenCVFisheye:  // θ (1 + k1 θ² + k2 θ⁴ + k3 θ⁶ + k4 θ⁸)
            return 1.0 + 3.0 * c[0] * t + 5.0 * c[1] * t * t + 7.0 * c[2] * t * t * t + 9.0 * c[3] * t * t * t * t;
        case DistortionModel::Sony:  // k0 θ + k1 θ² + ... + k5 θ⁶
            return c[0] + 2.0 * c[1] * x + 3.0 * c[2] * t + 4.0 * c[3] * x * t + 5.0 * c[4] * t * t + 6.0 * c[5] * x * t * t;
        default: return radius_slope(model, c, std::tan(x));
    }
}

// Halves [lo, hi] towards the point where the slope turns non-positive; NaN counts as
// non-positive. Gives the middle of the last bracket.
double bisect(DistortionModel::Id model, const DistortionCoefficients& c, double lo, double hi) {
    do {
        const double x = (lo + hi) * 0.5;
        if (slope(model, c, x) > 0.0) {
            lo = x;
        } else {
            hi = x;
        }
    } while (hi - lo > kWidthToStop);
    return (lo + hi) * 0.5;
}

}  // namespace

std::optional<double> radial_distortion_limit(DistortionModel::Id model, const DistortionCoefficients& c) {
    // Insta360, the digital lenses and anything past them have no limit.
    if (model == DistortionModel::Insta360 || model > DistortionModel::Sony) return std::nullopt;
    double x = bisect(model, c, 0.0, kHalfPi);
    // Where the slope changes sign more than once the bisection may have stepped over the
    // first fold: the picture would fold there already. A walk below it finds the first.
    const double step = kHalfPi / kScanSteps;
    for (int i = 1; i < kScanSteps; ++i) {
        const double at = step * i;
        if (at >= x - kWidthToStop) break;
        if (!(slope(model, c, at) > 0.0)) {
            x = bisect(model, c, at - step, at);
            break;
        }
    }
    if (std::abs(x - kHalfPi) <= kNearHalfPi) return std::nullopt;
    return std::tan(x);
}

}  // namespace vantorix_core::lens_profile
