/*
 * Holds the numeric helpers to exact expected values: saturating casts from double, rounding of
 * halves, millisecond keys, minimum and maximum with NaN, and the angle constants. The comparisons
 * allow no tolerance, so a change in the last bit of a result fails.
 */
#include "vbase/numeric.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr auto kI64Max = std::numeric_limits<std::int64_t>::max();
constexpr auto kI64Min = std::numeric_limits<std::int64_t>::min();
constexpr auto kI32Max = std::numeric_limits<std::int32_t>::max();
constexpr auto kI32Min = std::numeric_limits<std::int32_t>::min();
constexpr auto kU64Max = std::numeric_limits<std::uint64_t>::max();

// One input with its expected result for three target types, since a value may fit one and
// saturate another.
struct ConversionCase {
    double input;
    std::int64_t i64;
    std::int32_t i32;
    std::uint64_t u64;
};

TEST(SaturatingCast, TowardZeroSaturatingNanToZero) {
    // 2^63 is one past the signed 64-bit maximum and saturates there, yet fits the unsigned type
    // unchanged. Negative inputs give 0 for the unsigned type, whatever their size.
    const ConversionCase cases[] = {
        {kNaN, 0, 0, 0},
        {kInf, kI64Max, kI32Max, kU64Max},
        {-kInf, kI64Min, kI32Min, 0},
        {1e300, kI64Max, kI32Max, kU64Max},
        {-1e300, kI64Min, kI32Min, 0},
        {-0.5, 0, 0, 0},
        {0.5, 0, 0, 0},
        {2.5, 2, 2, 2},
        {-2.5, -2, -2, 0},
        {-0.0, 0, 0, 0},
        {9223372036854775807.0, kI64Max, kI32Max, 9223372036854775808ULL},  // rounds to 2^63
        {-9223372036854775808.0, kI64Min, kI32Min, 0},
        {2147483647.9, 2147483647, kI32Max, 2147483647},
        {-2147483648.9, -2147483648LL, kI32Min, 0},
        {18446744073709551615.0, kI64Max, kI32Max, kU64Max},  // rounds to 2^64
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(vbase::to_i64(c.input), c.i64);
        EXPECT_EQ(vbase::to_i32(c.input), c.i32);
        EXPECT_EQ(vbase::to_u64(c.input), c.u64);
    }
    // 4294967296 is 2^32, one above the largest 32-bit unsigned value.
    EXPECT_EQ(vbase::to_u32(4294967296.0), std::numeric_limits<std::uint32_t>::max());
    EXPECT_EQ(vbase::saturating_cast<std::uint8_t>(300.7), 255);
}

TEST(Rounding, HalvesAwayFromZero) {
    // 1.4999999999999998 is the last double below 1.5, so it must still go down to 1.
    const std::pair<double, double> cases[] = {
        {2.5, 3.0}, {-2.5, -3.0}, {0.5, 1.0}, {-0.5, -1.0}, {1.4999999999999998, 1.0}, {3.5, 4.0},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(vbase::round_half_away(input), expected) << input;
}

TEST(TimeKeys, TruncatedAndRoundedForms) {
    // A key counts thousandths of a millisecond: 1.0005 becomes about 1000.5, which truncates to
    // 1000 and rounds to 1001. For negative input truncation goes toward zero, -1.9 to -1, and
    // rounding takes -2.5 to -3.
    EXPECT_EQ(vbase::ms_to_key_truncated(1.0005), 1000);
    EXPECT_EQ(vbase::ms_to_key_rounded(1.0005), 1001);
    EXPECT_EQ(vbase::ms_to_key_truncated(0.0019), 1);
    EXPECT_EQ(vbase::ms_to_key_rounded(0.0019), 2);
    EXPECT_EQ(vbase::ms_to_key_truncated(-0.0019), -1);
    EXPECT_EQ(vbase::ms_to_key_rounded(-0.0025), -3);
    // NaN and infinity end as they do in the saturating casts.
    EXPECT_EQ(vbase::ms_to_key_truncated(kNaN), 0);
    EXPECT_EQ(vbase::ms_to_key_rounded(kInf), kI64Max);
}

TEST(NanMinMax, IgnoreOneNan) {
    // Both argument orders are tried because any comparison with NaN is false, so a plain `a < b ?
    // a : b` would give a result that depends on the order.
    EXPECT_EQ(vbase::nan_min(kNaN, 2.0), 2.0);
    EXPECT_EQ(vbase::nan_min(2.0, kNaN), 2.0);
    EXPECT_EQ(vbase::nan_max(kNaN, -1.0), -1.0);
    EXPECT_EQ(vbase::nan_max(3.0, 4.0), 4.0);
    // NaN is not equal even to itself, so EXPECT_EQ could not check this.
    EXPECT_TRUE(std::isnan(vbase::nan_max(kNaN, kNaN)));
}

TEST(AngleConstants, AreTheFixedValues) {
    EXPECT_EQ(vbase::kDegToRad, 0.017453292519943295);
    EXPECT_EQ(vbase::kRadToDeg, 57.29577951308232);
}

}  // namespace
