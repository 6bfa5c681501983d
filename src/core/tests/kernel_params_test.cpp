/*
 * Checks how interpolation kinds are looked up by name and number, and the cubic polynomials that
 * the EWA kinds supply as kernel coefficients. The lookups are compared against tables, including
 * text and numbers that match no kind. For the coefficients, p covers distances below 1 and q
 * distances from 1 to 2, and both are evaluated through the shared helper eval. Exact or bytewise
 * comparison is used where a value has to match precisely, and a small tolerance where float
 * rounding enters. No test changes shared state, so their order does not matter.
 */
#include "vantorix_core/stabilization/kernel_params.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace {

using vantorix_core::stabilization::CubicFilterBC;
using vantorix_core::stabilization::ewa_coefficients;
using vantorix_core::stabilization::EwaCoefficients;
using vantorix_core::stabilization::InterpolationKind;
using vantorix_core::stabilization::interpolation_kind_from_name;
using vantorix_core::stabilization::interpolation_kind_from_value;
using vantorix_core::stabilization::interpolation_kind_name;
using vantorix_core::stabilization::KernelParams;
using vantorix_core::stabilization::kAllInterpolationKinds;
using vantorix_core::stabilization::Vec4f;

// Matching is sensitive to case and spacing: "bilinear" and "Bilinear " both fall back to
// Lanczos4, as does empty text. An unknown name is therefore indistinguishable from a real
// "Lanczos4".
TEST(InterpolationKindTest, FromNameMatchesDisplayNamesExactlyElseLanczos4) {
    const struct {
        const char* text;
        InterpolationKind kind;
    } cases[] = {
        {"Bilinear", InterpolationKind::Bilinear},
        {"Bicubic", InterpolationKind::Bicubic},
        {"EWA: RobidouxSharp", InterpolationKind::RobidouxSharp},
        {"EWA: Robidoux", InterpolationKind::Robidoux},
        {"EWA: Mitchell", InterpolationKind::Mitchell},
        {"EWA: Catmull-Rom", InterpolationKind::CatmullRom},
        {"Lanczos4", InterpolationKind::Lanczos4},
        {"", InterpolationKind::Lanczos4},
        {"bilinear", InterpolationKind::Lanczos4},
        {"EWA: catmull-rom", InterpolationKind::Lanczos4},
        {"EWA: CatmullRom", InterpolationKind::Lanczos4},  // the printed name is not a display name
        {"Bilinear ", InterpolationKind::Lanczos4},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(interpolation_kind_from_name(c.text), c.kind) << '"' << c.text << '"';
    }
}

TEST(InterpolationKindTest, PrintedNamesAndValues) {
    const struct {
        InterpolationKind kind;
        const char* name;
        int value;
    } cases[] = {
        {InterpolationKind::Bilinear, "Bilinear", 2},      {InterpolationKind::Bicubic, "Bicubic", 4},
        {InterpolationKind::Lanczos4, "Lanczos4", 8},      {InterpolationKind::RobidouxSharp, "RobidouxSharp", 10},
        {InterpolationKind::Robidoux, "Robidoux", 11},     {InterpolationKind::Mitchell, "Mitchell", 12},
        {InterpolationKind::CatmullRom, "CatmullRom", 13},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(interpolation_kind_name(c.kind), c.name);
        EXPECT_EQ(interpolation_kind_from_value(c.value), c.kind) << c.value;
    }
    // Gaps between the valid numbers and values outside them give an empty optional. Unlike the
    // name lookup, there is no fallback to Lanczos4.
    for (int value : {-1, 0, 1, 3, 5, 9, 14, 255}) {
        EXPECT_FALSE(interpolation_kind_from_value(value).has_value()) << value;
    }
}

TEST(EwaCoefficientsTest, MitchellPolynomials) {
    const EwaCoefficients m = ewa_coefficients(InterpolationKind::Mitchell);
    const float expected_p[4] = {0.8888889f, 0.0f, -2.0f, 1.1666666f};
    const float expected_q[4] = {1.7777778f, -3.3333333f, 2.0f, -0.3888889f};
    const float p[4] = {m.p.x, m.p.y, m.p.z, m.p.w};
    const float q[4] = {m.q.x, m.q.y, m.q.z, m.q.w};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(p[i], expected_p[i], 2e-7f) << "p" << i;
        // Floats between 2 and 4 lie about 2.4e-7 apart, so q.y near -3.33 may be one step off and
        // still pass.
        EXPECT_NEAR(q[i], expected_q[i], 4e-7f) << "q" << i;
    }
}

// Takes x as the constant term and w as the cubic one. Since t is a double, the sum adds no float
// rounding to that already in the coefficients.
double eval(const Vec4f& c, double t) { return c.x + c.y * t + c.z * t * t + c.w * t * t * t; }

// Each filter must be a proper cubic BC kernel: continuous at 1 and 2, flat at 0 and 2, and
// its integer translates sum to 1, so flat areas keep their value.
TEST(EwaCoefficientsTest, EveryFilterIsAContinuousPartitionOfUnity) {
    for (InterpolationKind kind : kAllInterpolationKinds) {
        const EwaCoefficients e = ewa_coefficients(kind);
        // Kinds without an EWA filter must return all zero bytes. The bytewise comparison is
        // stricter than ==, as it would also reject -0.0.
        if (!vantorix_core::stabilization::is_ewa(kind)) {
            const EwaCoefficients zero{};
            EXPECT_EQ(std::memcmp(&e, &zero, sizeof e), 0) << interpolation_kind_name(kind);
            continue;
        }
        const auto weight = [&](double t) {
            t = std::fabs(t);
            return t < 1 ? eval(e.p, t) : t < 2 ? eval(e.q, t) : 0.0;
        };
        SCOPED_TRACE(std::string(interpolation_kind_name(kind)));
        // With the Mitchell numbers both sides give about 0.0556 here: 0.8889 - 2 + 1.1667 and
        // 1.7778 - 3.3333 + 2 - 0.3889.
        EXPECT_NEAR(eval(e.p, 1.0), eval(e.q, 1.0), 1e-6);
        EXPECT_NEAR(eval(e.q, 2.0), 0.0, 1e-6);
        EXPECT_EQ(e.p.y, 0.0f);                                   // p'(0) = 0
        EXPECT_NEAR(e.q.y + 4 * e.q.z + 12 * e.q.w, 0.0, 1e-5);  // q'(2) = 0
        // The kernel is zero from distance 2 on, so for x in [0, 1) these four translates are the
        // only ones that can contribute. The step of 1/16 is exact in binary, which gives exactly
        // 16 samples.
        for (double x = 0.0; x < 1.0; x += 0.0625) {
            EXPECT_NEAR(weight(x + 1) + weight(x) + weight(x - 1) + weight(x - 2), 1.0, 1e-6) << x;
        }
    }
}

TEST(EwaCoefficientsTest, KindsUseTheirFilterPairs) {
    // CatmullRom (B 0) is interpolating: weight 1 at distance 0 and 0 at distance 1.
    const EwaCoefficients cr = ewa_coefficients(InterpolationKind::CatmullRom);
    EXPECT_FLOAT_EQ(cr.p.x, 1.0f);
    EXPECT_NEAR(eval(cr.q, 1.0), 0.0, 1e-7);
    // The others blur: the centre weight is (6 - 2B) / 6.
    const EwaCoefficients rs = ewa_coefficients(InterpolationKind::RobidouxSharp);
    EXPECT_FLOAT_EQ(rs.p.x, (6.0f - 2.0f * 0.262014508f) / 6.0f);
    const EwaCoefficients r = ewa_coefficients(InterpolationKind::Robidoux);
    EXPECT_FLOAT_EQ(r.p.x, (6.0f - 2.0f * 0.3782157f) / 6.0f);
    // The named kind and its explicit B and C pair must agree bit for bit, not just within a
    // tolerance.
    const EwaCoefficients custom = ewa_coefficients(CubicFilterBC{0.3782157f, 0.310892105f});
    EXPECT_EQ(std::memcmp(&custom, &r, sizeof r), 0);
}

TEST(KernelParamsTest, DefaultBlockIsAllZeroBytes) {
    // The GPU back ends upload the block as it is; a default one must carry no stray bits.
    const KernelParams params;
    // Copying the whole object representation also covers padding, which a comparison member by
    // member would miss.
    unsigned char bytes[sizeof(KernelParams)];
    std::memcpy(bytes, &params, sizeof bytes);
    for (unsigned char b : bytes) ASSERT_EQ(b, 0);
}

}  // namespace
