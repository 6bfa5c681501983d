/*
 * Checks the conversions between 16-bit halves and 32-bit floats, one value at a time and four at
 * a time, in both directions. The software and F16C versions are held to each other, the
 * single-value functions to the compiler's own half type, and both the single and the four-wide
 * calls to tables of known bit patterns. The two narrowing comparisons share the inputs from
 * `rounding_sweep`. Results are mostly compared as bit patterns, because float equality would
 * accept +0 for -0 and reject a NaN that matches.
 */
#include "vantorix_core/stabilization/cpu_undistort/half.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace {

namespace cu = vantorix_core::stabilization::cpu_undistort;
using cu::Float4;
using cu::Half4;

std::uint32_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }
float from_bits(std::uint32_t b) { return std::bit_cast<float>(b); }
// The sign bit is ignored. The mantissa test keeps infinity out: 0x7C00 and 0xFC00 have a zero
// mantissa, 0x7C01 does not.
bool is_nan_half(std::uint16_t h) { return (h & 0x7C00u) == 0x7C00u && (h & 0x3FFu) != 0; }

// Floats that sit on and around every rounding boundary of the half format: each half's
// exact value, the midpoints between neighbouring halves, one float step either side of
// both, and every float whose high 16 bits are given, with low parts that matter.
std::vector<float> rounding_sweep() {
    std::vector<float> out;
    // On the last pass, h = 0x7BFF, the next pattern is 0x7C00, so `next` and `mid` are both
    // infinity and the step towards zero gives the largest finite float.
    for (std::uint32_t h = 0; h < 0x7C00u; ++h) {  // all finite non-negative halves
        const float value = cu::f16_to_f32(static_cast<std::uint16_t>(h));
        const float next = cu::f16_to_f32(static_cast<std::uint16_t>(h + 1));
        const float mid = value + (next - value) / 2;  // exact: halves have few bits
        for (float f : {value, mid}) {
            out.push_back(f);
            out.push_back(std::nextafter(f, 0.0f));
            out.push_back(std::nextafter(f, std::numeric_limits<float>::infinity()));
        }
    }
    // Narrowing to a normal half drops 13 mantissa bits, so a low part of 0x1000 is exactly a tie,
    // 0x0FFF and 0x1001 lie either side of it, and 0x2000 is one whole half step. The high parts
    // run through both signs, infinities and NaNs.
    for (std::uint32_t high = 0; high < 0x10000u; ++high) {
        for (std::uint32_t low : {0x0000u, 0x0001u, 0x0FFFu, 0x1000u, 0x1001u, 0x1FFFu, 0x2000u, 0x7FFFu, 0x8000u,
                                  0xFFFFu}) {
            out.push_back(from_bits((high << 16) | low));
        }
    }
    // The count is taken before the loop because the loop appends to the same vector; testing
    // against out.size() would never end.
    const std::size_t positives = out.size();
    for (std::size_t i = 0; i < positives; ++i) out.push_back(-out[i]);
    return out;
}

TEST(HalfConversion, SoftwareAndF16cAgreeOnEveryHalf) {
    // The skip leaves the test before the F16C function can run an instruction the processor
    // lacks.
    if (!cu::cpu_has_f16c()) GTEST_SKIP() << "this processor has no F16C";
    for (std::uint32_t h = 0; h < 0x10000u; h += 4) {
        const Half4 in{static_cast<std::uint16_t>(h), static_cast<std::uint16_t>(h + 1),
                       static_cast<std::uint16_t>(h + 2), static_cast<std::uint16_t>(h + 3)};
        const Float4 soft = cu::half_impl::rgba_f16_to_f32_software(in);
        const Float4 hard = cu::half_impl::rgba_f16_to_f32_f16c(in);
        // Bits are compared so that NaN payloads and the sign of zero count too.
        for (int i = 0; i < 4; ++i) ASSERT_EQ(bits(soft[i]), bits(hard[i])) << std::hex << in[i];
    }
}

TEST(HalfConversion, SoftwareAndF16cAgreeNarrowingAcrossRoundingBoundaries) {
    if (!cu::cpu_has_f16c()) GTEST_SKIP() << "this processor has no F16C";
    std::vector<float> values = rounding_sweep();
    // NaNs chosen by where their payload sits. In 0x7F800001 it is wholly in the 13 dropped bits,
    // so plain truncation would leave 0x7C00, an infinity. 0x7F802000 sets just the lowest bit
    // that survives, and 0x7FC01FFF adds only dropped bits to a quiet NaN.
    for (std::uint32_t payload : {0x7F800001u, 0x7FA00000u, 0x7FC00000u, 0x7FC01FFFu, 0x7FFFFFFFu, 0x7F802000u}) {
        values.push_back(from_bits(payload));
        values.push_back(from_bits(payload | 0x80000000u));
    }
    while (values.size() % 4 != 0) values.push_back(0.0f);
    for (std::size_t i = 0; i < values.size(); i += 4) {
        const Float4 in{values[i], values[i + 1], values[i + 2], values[i + 3]};
        const Half4 soft = cu::half_impl::rgba_f32_to_f16_software(in);
        const Half4 hard = cu::half_impl::rgba_f32_to_f16_f16c(in);
        for (int k = 0; k < 4; ++k) ASSERT_EQ(soft[k], hard[k]) << std::hex << bits(in[k]);
    }
}

// The compiler's own binary16 type: gcc's _Float16, or clang's storage-only __fp16 (which
// cannot pass through std::bit_cast).
#if defined(__clang__)
float compiler_half_to_float(std::uint16_t h) {
    __fp16 half;
    std::memcpy(&half, &h, sizeof h);
    return half;
}
// The initialisation does the rounding; memcpy only reads out the resulting bits.
std::uint16_t compiler_float_to_half(float f) {
    const __fp16 half = f;
    std::uint16_t h;
    std::memcpy(&h, &half, sizeof h);
    return h;
}
#else
// The order of casts matters: bit_cast reinterprets the pattern, static_cast converts the value.
float compiler_half_to_float(std::uint16_t h) { return static_cast<float>(std::bit_cast<_Float16>(h)); }
std::uint16_t compiler_float_to_half(float f) { return std::bit_cast<std::uint16_t>(static_cast<_Float16>(f)); }
#endif

// The compiler's own binary16 type is an independent reference for every non-NaN value.
TEST(HalfConversion, MatchesTheCompilersHalfType) {
    for (std::uint32_t h = 0; h < 0x10000u; ++h) {
        const auto half = static_cast<std::uint16_t>(h);
        const float ours = cu::f16_to_f32(half);
        // NaNs also skip the round trip below, since a signalling one comes back quiet: 0x7C01
        // widens to 0x7FC02000, which narrows to 0x7E01.
        if (is_nan_half(half)) {
            ASSERT_TRUE(std::isnan(ours)) << std::hex << h;
            continue;
        }
        const float reference = compiler_half_to_float(half);
        ASSERT_EQ(bits(ours), bits(reference)) << std::hex << h;
        // And back: every half survives the round trip.
        ASSERT_EQ(cu::f32_to_f16(ours), half) << std::hex << h;
    }
    // NaNs in the sweep are not filtered out, so their half patterns must equal the compiler's as
    // well.
    for (float f : rounding_sweep()) {
        const auto reference = compiler_float_to_half(f);
        ASSERT_EQ(cu::f32_to_f16(f), reference) << std::hex << bits(f);
    }
}

TEST(HalfConversion, NarrowingRoundsToNearestEvenWithoutClamp) {
    // Rounding up adds one to the half's pattern and may carry into the exponent: 0x03FF becomes
    // 0x0400, the smallest normal, and 0x7BFF becomes 0x7C00, infinity. For the last NaN,
    // 0xFFA00000, the mantissa 0x200000 shifted down by 13 is 0x100; with the quiet bit 0x200 that
    // gives 0xFF00.
    const struct {
        std::uint32_t f32_bits;
        std::uint16_t half;
        const char* what;
    } cases[] = {
        {0x3F800000u, 0x3C00u, "1"},
        {0x3F801000u, 0x3C00u, "1 + 2^-11: tie between 1 and the next half, to the even 1"},
        {0x3F801001u, 0x3C01u, "just above that tie"},
        {0x3F803000u, 0x3C02u, "1 + 3*2^-11: tie, to the even 0x3C02"},
        {0x3DCCCCCDu, 0x2E66u, "0.1"},
        {0xC04CCCCDu, 0xC266u, "-3.2"},
        {0x477FE000u, 0x7BFFu, "65504, the largest half"},
        {0x477FEFFFu, 0x7BFFu, "just below 65520"},
        {0x477FF000u, 0x7C00u, "65520: tie, the even neighbour is infinity"},
        {0x4788B800u, 0x7C00u, "70000 overflows to +infinity"},
        {0xC788B800u, 0xFC00u, "-70000 overflows to -infinity"},
        {0x38800000u, 0x0400u, "2^-14, the smallest normal half"},
        {0x387FE000u, 0x0400u, "1023.5 * 2^-24: tie, to the even 0x0400"},
        {0x33800000u, 0x0001u, "2^-24, the smallest subnormal half"},
        {0x33000000u, 0x0000u, "2^-25: tie between 0 and 2^-24, to 0"},
        {0x33000001u, 0x0001u, "just above 2^-25"},
        {0x33C00000u, 0x0002u, "3 * 2^-25: tie, to the even 0x0002"},
        {0x2EDBE6FFu, 0x0000u, "1e-10 underflows to +0"},
        {0xAEDBE6FFu, 0x8000u, "-1e-10 underflows to -0"},
        {0x80000000u, 0x8000u, "-0"},
        {0x7F800000u, 0x7C00u, "+infinity"},
        {0xFF800000u, 0xFC00u, "-infinity"},
        {0x7FC00000u, 0x7E00u, "quiet NaN"},
        {0x7F800001u, 0x7E00u, "signalling NaN becomes quiet, low payload dropped"},
        {0xFFA00000u, 0xFF00u, "negative NaN keeps its sign and top payload bits"},
    };
    for (const auto& c : cases) {
        const float f = from_bits(c.f32_bits);
        EXPECT_EQ(cu::f32_to_f16(f), c.half) << c.what;
        // The value sits in the outer lanes with -0 and 1 between them, so swapped lanes or a
        // special value spilling into its neighbours would show.
        const Half4 four = cu::rgba_f32_to_f16({f, -0.0f, 1.0f, f});
        EXPECT_EQ(four[0], c.half) << c.what;
        EXPECT_EQ(four[3], c.half) << c.what;
        EXPECT_EQ(four[1], 0x8000u);
        EXPECT_EQ(four[2], 0x3C00u);
    }
}

TEST(HalfConversion, WideningKeepsSubnormalsInfinitiesAndNanPayloads) {
    // A subnormal has to be normalised: 0x0001 is 2^-24, whose float exponent field is 127 - 24 =
    // 103, hence 0x33800000. A NaN payload moves up 13 bits and gains the quiet bit: 0x7C01 gives
    // 0x2000 + 0x400000 on top of 0x7F800000.
    const struct {
        std::uint16_t half;
        std::uint32_t f32_bits;
    } cases[] = {
        {0x0001u, 0x33800000u},  // 2^-24
        {0x03FFu, 0x387FC000u},  // largest subnormal
        {0x8000u, 0x80000000u},  // -0
        {0x7BFFu, 0x477FE000u},  // 65504
        {0xFC00u, 0xFF800000u},  // -infinity
        {0x7E00u, 0x7FC00000u},  // quiet NaN
        {0x7C01u, 0x7FC02000u},  // signalling NaN: quiet, payload moved up
        {0xFF00u, 0xFFE00000u},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bits(cu::f16_to_f32(c.half)), c.f32_bits) << std::hex << c.half;
        EXPECT_EQ(bits(cu::rgba_f16_to_f32({c.half, c.half, c.half, c.half})[2]), c.f32_bits) << std::hex << c.half;
    }
}

}  // namespace
