#include "vantorix_core/lens_profile/radial_distortion_limit.hpp"

#include <cmath>

namespace vantorix_core::lens_profile {

namespace {

constexpr double kHalfPi = 1.5707963267948966;
constexpr double kWidthToStop = 0.0001;  // radians; 14 halvings of π/2
constexpr double kNearHalfPi = 0.001;    // radians; a limit this close to π/2 means "none"

// The sign of this function at x (radians for the angle-based models, normalised radius
// otherwise) tells whether the model still grows there; mostly the derivative of its
// radial mapping, with t = x².
double test_function(DistortionModel::Id model, const DistortionCoefficients& c, double x) {
    const double t = x * x;
    switch (model) {
        case DistortionModel::OpenCVFisheye:
            return 1.0 + 3.0 * c[0] * t + 5.0 * c[1] * t * t + 7.0 * c[2] * t * t * t + 9.0 * c[3] * t * t * t * t;
        case DistortionModel::OpenCVStandard:
            // Denominator over numerator of the rational radial factor.
            return (1.0 + c[5] * t + c[6] * t * t + c[7] * t * t * t) / (1.0 + c[0] * t + c[1] * t * t + c[4] * t * t * t);
        case DistortionModel::Poly3:
            // The derivative of x·(1 + c0·x²) divided by c0: stored profiles rely on this form,
            // whose sign flips with the sign of c0.
            return 3.0 * t + 1.0 / c[0];
        case DistortionModel::Poly5:
            return 1.0 + 3.0 * c[0] * t + 5.0 * c[1] * t * t;
        case DistortionModel::PTLens:
            return 1.0 + 2.0 * c[2] * x + 3.0 * c[1] * t + 4.0 * c[0] * x * t;
        case DistortionModel::Sony:
            return c[0] + 2.0 * c[1] * x + 3.0 * c[2] * t + 4.0 * c[3] * x * t + 5.0 * c[4] * t * t + 6.0 * c[5] * x * t * t;
        default:
            return 0.0;
    }
}

}  // namespace

std::optional<double> radial_distortion_limit(DistortionModel::Id model, const DistortionCoefficients& c) {
    // Insta360, the digital lenses and anything past them have no limit.
    if (model == DistortionModel::Insta360 || model > DistortionModel::Sony) return std::nullopt;
    double lo = 0.0;
    double hi = kHalfPi;
    do {
        const double x = (lo + hi) * 0.5;
        if (test_function(model, c, x) > 0.0) {
            lo = x;
        } else {
            hi = x;
        }
    } while (hi - lo > kWidthToStop);
    const double x = (lo + hi) * 0.5;
    if (std::abs(x - kHalfPi) <= kNearHalfPi) return std::nullopt;
    return std::tan(x);
}

}  // namespace vantorix_core::lens_profile
