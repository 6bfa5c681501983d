// The strict number grammar of the log texts.
#include "motilog/util/numbers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace {

using motilog::util::parse_f64;
using motilog::util::parse_hex_u32;
using motilog::util::parse_i32;
using motilog::util::parse_i64;
using motilog::util::parse_u16;
using motilog::util::parse_u32;
using motilog::util::parse_u64;

constexpr double kInf = std::numeric_limits<double>::infinity();
// NaN compares unequal even to itself, so rows expecting it need their own branch in the loop.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// An expected value of nullopt means that the text must be refused.
struct FloatCase {
    std::string text;
    std::optional<double> expected;
};

TEST(Numbers, DecimalGrammar) {
    // Numbers too large or too small for a double are accepted: "1e400" becomes infinity and
    // "1e-400" becomes 0. Spaces, a missing digit or exponent, hexadecimal and a decimal comma are
    // refused.
    const FloatCase cases[] = {
        {"+1", 1.0},       {"-0", -0.0},           {"1e3", 1000.0},     {".5", 0.5},          {"1.", 1.0},
        {"-1.5E-2", -0.015}, {"1e+2", 100.0},      {"inf", kInf},       {"-Infinity", -kInf}, {"+INF", kInf},
        {"-NaN", kNaN},    {"nan", kNaN},          {"1e400", kInf},     {"-1e400", -kInf},    {"1e-400", 0.0},
        {"0.000001e-400", 0.0}, {"123456789012345678901234567890", 1.2345678901234568e29},
        {"1 ", std::nullopt}, {" 1", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt}, {"-", std::nullopt},
        {".", std::nullopt}, {"e3", std::nullopt}, {"1e", std::nullopt}, {"1e+", std::nullopt},
        {"0x10", std::nullopt}, {"1,5", std::nullopt}, {"nan(1)", std::nullopt}, {"infin", std::nullopt},
        {"++1", std::nullopt}, {"1..2", std::nullopt}, {"1.2.3", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto got = parse_f64(c.text);
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (!got) continue;
        if (std::isnan(*c.expected)) {
            EXPECT_TRUE(std::isnan(*got));
            // The sign of a NaN comes from the text, so "-NaN" must have its sign bit set.
            EXPECT_EQ(std::signbit(*got), c.text[0] == '-');
        } else {
            EXPECT_EQ(*got, *c.expected);
            // -0.0 == 0.0 holds, so the comparison above would miss a lost minus sign in "-0".
            EXPECT_EQ(std::signbit(*got), std::signbit(*c.expected));
        }
    }
}

TEST(Numbers, IntegerGrammarAndRanges) {
    // text, u16, u32, i32, i64 (-1 = refused)
    struct Case {
        std::string text;
        // -1 can mark a refusal because no row holds the text "-1"; for i32 such a row would look
        // the same as a refused one. The i64 column uses an optional instead.
        long long u16, u32, i32;
        std::optional<long long> i64;
    };
    // Rows sit on both sides of the type limits: 65535 fits u16 and 65536 does not. A minus sign
    // is refused by the unsigned parsers even for "-0", while leading zeros and a plus sign are
    // accepted.
    const Case cases[] = {
        {"0", 0, 0, 0, 0},
        {"+1", 1, 1, 1, 1},
        {"-0", -1, -1, 0, 0},
        {"-7", -1, -1, -7, -7},
        {"007", 7, 7, 7, 7},
        {"65535", 65535, 65535, 65535, 65535},
        {"65536", -1, 65536, 65536, 65536},
        {"4294967295", -1, 4294967295LL, -1, 4294967295LL},
        {"4294967296", -1, -1, -1, 4294967296LL},
        {"-2147483648", -1, -1, -2147483648LL, -2147483648LL},
        {"9223372036854775807", -1, -1, -1, 9223372036854775807LL},
        {"9223372036854775808", -1, -1, -1, std::nullopt},
        {"", -1, -1, -1, std::nullopt},
        {"+", -1, -1, -1, std::nullopt},
        {"-", -1, -1, -1, std::nullopt},
        {"1 ", -1, -1, -1, std::nullopt},
        {"1.0", -1, -1, -1, std::nullopt},
        {"12.5", -1, -1, -1, std::nullopt},
        {"1e3", -1, -1, -1, std::nullopt},
        {"0x10", -1, -1, -1, std::nullopt},
        {"+-1", -1, -1, -1, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto u16 = parse_u16(c.text);
        const auto u32 = parse_u32(c.text);
        const auto i32 = parse_i32(c.text);
        const auto i64 = parse_i64(c.text);
        EXPECT_EQ(u16 ? static_cast<long long>(*u16) : -1, c.u16);
        EXPECT_EQ(u32 ? static_cast<long long>(*u32) : -1, c.u32);
        EXPECT_EQ(i32 ? static_cast<long long>(*i32) : -1, c.i32);
        EXPECT_EQ(i64 ? std::optional<long long>(*i64) : std::nullopt, c.i64);
    }
    // 2^64 - 1 does not fit the table's long long columns, so the u64 limits are checked here.
    EXPECT_EQ(parse_u64("18446744073709551615"), 18446744073709551615ULL);
    EXPECT_EQ(parse_u64("18446744073709551616"), std::nullopt);
    // The minimum comes from numeric_limits because 9223372036854775808 without its minus sign
    // does not fit a long long literal.
    EXPECT_EQ(parse_i64("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
}

TEST(Numbers, HexadecimalAfterThePrefix) {
    EXPECT_EQ(parse_hex_u32("0x10"), 16u);
    EXPECT_EQ(parse_hex_u32("0XfF"), 255u);
    EXPECT_EQ(parse_hex_u32("0xFFFFFFFF"), 0xFFFFFFFFu);
    // Leading zeros do not count against the 32 bits: ten digits pass here, while the nine of
    // 0x100000000, which is 2^32, are refused below.
    EXPECT_EQ(parse_hex_u32("0x0000000001"), 1u);
    for (const char* refused : {"0x100000000", "0x", "10", "x10", "0x-1", "0x+1", "0x1g", " 0x1", "0x1 "}) {
        SCOPED_TRACE(refused);
        EXPECT_EQ(parse_hex_u32(refused), std::nullopt);
    }
}

}  // namespace
