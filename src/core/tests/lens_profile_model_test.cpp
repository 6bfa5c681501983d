// Distortion model names and the radial distortion limit.
#include "vantorix_core/lens_profile/distortion_model_id.hpp"
#include "vantorix_core/lens_profile/radial_distortion_limit.hpp"
#include "vantorix_core/stabilization/distortion_models/mod.hpp"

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
        // poly3 grows without end for c0 ≥ 0 (barrel folds: below).
        {DistortionModel::Poly3, coefficients({0.0}), std::nullopt},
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

// Where each model's mapping has one fold at a known place, the limit is there to within the
// bisection's resolution (half of 1e-4 in the ray angle). The angle models fold at an angle
// θ, the radius models at a radius r; the limit is a radius either way.
TEST(RadialDistortionLimit, FindsTheFoldOfEachModel) {
    const struct {
        DistortionModel::Id model;
        DistortionCoefficients c;
        double radius;
    } cases[] = {
        // 1 + 3·c0·θ² = 0
        {DistortionModel::OpenCVFisheye, coefficients({-0.5}), std::tan(std::sqrt(2.0 / 3.0))},
        {DistortionModel::OpenCVFisheye, coefficients({-1.0}), std::tan(std::sqrt(1.0 / 3.0))},
        // 1 + 9·c3·θ⁸ = 0
        {DistortionModel::OpenCVFisheye, coefficients({0, 0, 0, -1.0 / 9.0}), std::tan(1.0)},
        // c0 + 2·c1·θ = 0
        {DistortionModel::Sony, coefficients({1.0, -1.0}), std::tan(0.5)},
        // poly3 barrel, r (1 + c0 r²) with c0 < 0: 1 + 3·c0·r² = 0
        {DistortionModel::Poly3, coefficients({-0.1}), std::sqrt(1.0 / 0.3)},
        {DistortionModel::Poly3, coefficients({-0.045}), std::sqrt(1.0 / 0.135)},
        // r (1 + k1 r²): 1 − 0.9 r² = 0
        {DistortionModel::OpenCVStandard, coefficients({-0.3}), std::sqrt(1.0 / 0.9)},
        // r (1 + 0.2 r²) / (1 − r²): the pole at r = 1
        {DistortionModel::OpenCVStandard, coefficients({0.2, 0, 0, 0, 0, -1.0}), 1.0},
        // 1 − 0.6 r² + 0.05 r⁴ = 0 at r² = 2
        {DistortionModel::Poly5, coefficients({-0.2, 0.01}), std::sqrt(2.0)},
        // 1 + 2·c2·r = 0
        {DistortionModel::PTLens, coefficients({0, 0, -1.0}), 0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.model));
        const auto limit = radial_distortion_limit(c.model, c.c);
        ASSERT_TRUE(limit);
        EXPECT_NEAR(std::atan(*limit), std::atan(c.radius), 0.5e-4);
    }
}

// A fisheye whose slope 1 − 15.556·θ² + 44.44·θ⁴ is negative between θ = 0.3 and 0.5 but
// positive at the bisection's first midpoint, π/4: the walk alone would end near π/2 (no
// limit), past a fold that already mirrors the picture. The limit is the first fold.
TEST(RadialDistortionLimit, TakesTheFirstFold) {
    const double c1 = 1.0 / (5.0 * 0.09 * 0.25);
    const double c0 = -(0.09 + 0.25) / (3.0 * 0.09 * 0.25);
    const auto limit = radial_distortion_limit(DistortionModel::OpenCVFisheye, coefficients({c0, c1}));
    ASSERT_TRUE(limit);
    EXPECT_NEAR(std::atan(*limit), 0.3, 0.5e-4);
}

// The limit against the mapping that the pixels go through: the model's own distort_point
// along the x axis, differentiated numerically. Below the limit the distorted radius grows
// everywhere; just past it the picture has folded (a larger radius lands no further out).
TEST(RadialDistortionLimit, IsWhereTheModelsMappingStopsGrowing) {
    namespace dm = vantorix_core::stabilization::distortion_models;
    const struct {
        DistortionModel::Id model;
        DistortionCoefficients c;
    } cases[] = {
        {DistortionModel::OpenCVFisheye, coefficients({-0.3})},
        {DistortionModel::OpenCVFisheye, coefficients({-5.185185185, 8.888888889})},
        {DistortionModel::OpenCVStandard, coefficients({-0.3})},
        {DistortionModel::OpenCVStandard, coefficients({-0.21, 0.02, 0, 0, -0.004})},
        {DistortionModel::OpenCVStandard, coefficients({0.05, 0, 0, 0, 0, 0.6, 0.1})},
        {DistortionModel::Poly3, coefficients({-0.045})},
        {DistortionModel::Poly3, coefficients({-0.3})},
        {DistortionModel::Poly5, coefficients({-0.2, 0.01})},
        {DistortionModel::Poly5, coefficients({0.1, -0.05})},
        {DistortionModel::PTLens, coefficients({-0.02, 0.01, -0.1})},
        {DistortionModel::PTLens, coefficients({0.01, -0.2, 0.0})},
        {DistortionModel::Sony, coefficients({1.0, -0.1, -0.2, 0, 0, 0, 1.0, 1.0})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << static_cast<int>(c.model) << " " << c.c[0] << " " << c.c[1]);
        vantorix_core::stabilization::KernelParams params{};
        for (std::size_t i = 0; i < params.k.size(); ++i) params.k[i] = static_cast<float>(c.c[i]);
        const auto distorted_radius = [&](double r) {
            return double(dm::distort_point(c.model, float(r), 0.0f, 1.0f, params).x);
        };
        const auto limit = radial_distortion_limit(c.model, c.c);
        ASSERT_TRUE(limit);
        const double l = *limit;
        const double h = 1e-3 * l;
        for (int i = 1; i <= 195; ++i) {
            const double r = l * i / 200.0;
            const double slope = (distorted_radius(r + h) - distorted_radius(r - h)) / (2.0 * h);
            ASSERT_GT(slope, 0.0) << "r = " << r << " of the limit " << l;
        }
        EXPECT_LT(distorted_radius(l * 1.02), distorted_radius(l * 0.995)) << "limit " << l;
    }
}

}  // namespace
