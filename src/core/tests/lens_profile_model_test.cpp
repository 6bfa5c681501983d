// Distortion model names and the radial distortion limit.
#include "vantorix_core/lens_profile/distortion_model_id.hpp"
#include "vantorix_core/lens_profile/radial_distortion_limit.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using vantorix_core::lens_profile::DistortionCoefficients;
using vantorix_core::lens_profile::DistortionModel;
using vantorix_core::lens_profile::radial_distortion_limit;

TEST(DistortionModelId, NamesMatchExactly) {
    const struct {
        const char* name;
        DistortionModel::Id id;
    } cases[] = {
        {"opencv_fisheye", DistortionModel::OpenCVFisheye},
        {"opencv_standard", DistortionModel::OpenCVStandard},
        {"poly3", DistortionModel::Poly3},
        {"poly5", DistortionModel::Poly5},
        {"ptlens", DistortionModel::PTLens},
        {"insta360", DistortionModel::Insta360},
        {"sony", DistortionModel::Sony},
        {"gopro_superview", DistortionModel::GoProSuperview},
        {"gopro6_superview", DistortionModel::GoPro6Superview},
        {"gopro_hyperview", DistortionModel::GoProHyperview},
        {"digital_stretch", DistortionModel::DigitalStretch},
        // Everything else is model 0.
        {"", DistortionModel::OpenCVFisheye},
        {"Sony", DistortionModel::OpenCVFisheye},
        {"poly4", DistortionModel::OpenCVFisheye},
        {"gopro_superview ", DistortionModel::OpenCVFisheye},
        {" poly3", DistortionModel::OpenCVFisheye},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DistortionModel::from_name(c.name), c.id) << '"' << c.name << '"';
        if (c.id != DistortionModel::OpenCVFisheye) {
            EXPECT_EQ(DistortionModel::name(c.id), c.name);
        }
    }
    EXPECT_EQ(static_cast<int>(DistortionModel::NoDigitalLens), 11);
    EXPECT_EQ(DistortionModel::name(DistortionModel::NoDigitalLens), "");
}

DistortionCoefficients coefficients(std::initializer_list<double> values) {
    DistortionCoefficients c{};
    std::size_t i = 0;
    for (const double v : values) c[i++] = v;
    return c;
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// tan(π / 2¹⁶): where the walk ends when the test function is never positive.
const double kBottom = std::tan(3.141592653589793 / 65536.0);

TEST(RadialDistortionLimit, Table) {
    const struct {
        DistortionModel::Id model;
        DistortionCoefficients c;
        std::optional<double> limit;
    } cases[] = {
        // Growing on the whole range: ends within 0.001 of π/2, so none.
        {DistortionModel::OpenCVFisheye, coefficients({}), std::nullopt},
        {DistortionModel::OpenCVFisheye, coefficients({-0.3}), 1.75993},
        // The reciprocal of c0: positive infinity for 0, never positive for -0.1.
        {DistortionModel::Poly3, coefficients({0.0}), std::nullopt},
        {DistortionModel::Poly3, coefficients({-0.1}), kBottom},
        {DistortionModel::Poly3, coefficients({4.0}), std::nullopt},
        {DistortionModel::Sony, coefficients({-1.0}), kBottom},
        // A NaN among the used coefficients counts as not positive at every step.
        {DistortionModel::OpenCVFisheye, coefficients({kNaN}), kBottom},
        {DistortionModel::Sony, coefficients({1.0, kNaN}), kBottom},
        // No limit for these, whatever the coefficients.
        {DistortionModel::Insta360, coefficients({-0.3}), std::nullopt},
        {DistortionModel::GoProSuperview, coefficients({-0.3}), std::nullopt},
        {DistortionModel::GoPro6Superview, coefficients({-0.3}), std::nullopt},
        {DistortionModel::GoProHyperview, coefficients({-0.3}), std::nullopt},
        {DistortionModel::DigitalStretch, coefficients({-0.3}), std::nullopt},
        // Coefficients 8 to 11 take no part.
        {DistortionModel::OpenCVStandard, coefficients({0, 0, 0, 0, 0, 0, 0, 0, -1e9, -1e9, -1e9, -1e9}), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.model));
        const auto limit = radial_distortion_limit(c.model, c.c);
        ASSERT_EQ(limit.has_value(), c.limit.has_value());
        if (c.limit) {
            EXPECT_NEAR(*limit, *c.limit, 1e-5 * *c.limit);
        }
    }
}

// Where each model's test function has one sign change at a known angle x, the limit
// is tan(x) to within the bisection's resolution (half of 1e-4 in x).
TEST(RadialDistortionLimit, FindsTheSignChangeOfEachModel) {
    const struct {
        DistortionModel::Id model;
        DistortionCoefficients c;
        double x;
    } cases[] = {
        // 1 + 3·c0·x² = 0
        {DistortionModel::OpenCVFisheye, coefficients({-0.5}), std::sqrt(2.0 / 3.0)},
        {DistortionModel::OpenCVFisheye, coefficients({-1.0}), std::sqrt(1.0 / 3.0)},
        // 1 + 9·c3·x⁸ = 0
        {DistortionModel::OpenCVFisheye, coefficients({0, 0, 0, -1.0 / 9.0}), 1.0},
        // (1 + c5·x²) / (1 + c0·x²) changes sign where the numerator does
        {DistortionModel::OpenCVStandard, coefficients({0.2, 0, 0, 0, 0, -1.0}), 1.0},
        // 1 + 3·c0·x² + 5·c1·x⁴ with c1 = 0
        {DistortionModel::Poly5, coefficients({-0.5}), std::sqrt(2.0 / 3.0)},
        // 1 + 2·c2·x = 0
        {DistortionModel::PTLens, coefficients({0, 0, -1.0}), 0.5},
        // c0 + 2·c1·x = 0
        {DistortionModel::Sony, coefficients({1.0, -1.0}), 0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.model));
        const auto limit = radial_distortion_limit(c.model, c.c);
        ASSERT_TRUE(limit);
        EXPECT_NEAR(std::atan(*limit), c.x, 0.5e-4);
    }
}

}  // namespace
