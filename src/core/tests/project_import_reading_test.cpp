// The strict reading tests that every section of the import uses, on values as the JSON
// parser files them.
#include "vantorix_core/project/reading.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>

namespace {

using namespace vantorix_core::project;
using vbase::Json;

// Each row pairs one JSON text with the answer of five readers, filled in by position, so the
// field order matters. An empty optional means that reader must refuse the value: for "3.0" only
// number is set, because an integer reader may not take a float even when it is whole.
struct ValueCase {
    const char* text;  // one JSON value
    std::optional<double> number;
    std::optional<std::uint64_t> unsigned_integer;
    std::optional<std::int64_t> signed_integer;
    // Tied to signed_integer: a value beyond the signed 64-bit range has no narrowed form either,
    // although its low 32 bits exist.
    std::optional<std::int32_t> narrowed;
    std::optional<bool> boolean;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ValueCase. A failing case then shows its JSON text instead of the raw bytes of the struct.
void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.text; }

class ReadingTests : public ::testing::TestWithParam<ValueCase> {};

// All five readers are asked about the same parsed value, so a row also pins which of them must
// refuse what another accepts. Two optionals compare equal only when both are empty or both hold
// equal values, so a reader that falls back to 0 fails.
TEST_P(ReadingTests, TakeOnlyTheirOwnKindOfValue) {
    const ValueCase& c = GetParam();
    const Json value = Json::parse(c.text);
    EXPECT_EQ(read_number(&value), c.number);
    EXPECT_EQ(read_unsigned(&value), c.unsigned_integer);
    EXPECT_EQ(read_signed(&value), c.signed_integer);
    EXPECT_EQ(read_i32(&value), c.narrowed);
    EXPECT_EQ(read_bool(&value), c.boolean);
}

// Named limits are used because -9223372036854775808 is a minus applied to a literal that does not
// fit a signed 64-bit integer.
constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// How the narrowed column is derived: 4294967301 is 2^32 + 5 and leaves 5; 2147483648 has only bit
// 31 set, which is the lowest int32; the largest int64 has 32 low ones and gives -1; the smallest
// has 32 low zeros and gives 0.
INSTANTIATE_TEST_SUITE_P(
    Values, ReadingTests,
    ::testing::Values(
        ValueCase{"3", 3.0, 3u, 3, 3, std::nullopt},
        ValueCase{"-2", -2.0, std::nullopt, -2, -2, std::nullopt},
        ValueCase{"0", 0.0, 0u, 0, 0, std::nullopt},
        ValueCase{"-0", 0.0, 0u, 0, 0, std::nullopt},
        // Whole floats are still floats.
        ValueCase{"3.0", 3.0, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        ValueCase{"1e3", 1000.0, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        ValueCase{"0.5", 0.5, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        // Narrowing keeps the low 32 bits as two's complement.
        ValueCase{"4294967301", 4294967301.0, 4294967301u, 4294967301, 5, std::nullopt},
        ValueCase{"4294967298", 4294967298.0, 4294967298u, 4294967298, 2, std::nullopt},
        ValueCase{"2147483648", 2147483648.0, 2147483648u, 2147483648, std::numeric_limits<std::int32_t>::min(),
                  std::nullopt},
        ValueCase{"-1", -1.0, std::nullopt, -1, -1, std::nullopt},
        // The ends of the 64-bit ranges, and one beyond (the parser makes those floats).
        ValueCase{"9223372036854775807", 9223372036854775807.0, 9223372036854775807u, kI64Max, -1, std::nullopt},
        ValueCase{"9223372036854775808", 9223372036854775808.0, 9223372036854775808u, std::nullopt, std::nullopt,
                  std::nullopt},
        ValueCase{"18446744073709551615", 18446744073709551615.0, kU64Max, std::nullopt, std::nullopt, std::nullopt},
        ValueCase{"18446744073709551616", 18446744073709551616.0, std::nullopt, std::nullopt, std::nullopt,
                  std::nullopt},
        ValueCase{"-9223372036854775808", -9223372036854775808.0, std::nullopt, kI64Min, 0, std::nullopt},
        ValueCase{"-9223372036854775809", -9223372036854775809.0, std::nullopt, std::nullopt, std::nullopt,
                  std::nullopt},
        ValueCase{"true", std::nullopt, std::nullopt, std::nullopt, std::nullopt, true},
        ValueCase{"false", std::nullopt, std::nullopt, std::nullopt, std::nullopt, false},
        ValueCase{"\"2\"", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        ValueCase{"null", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        ValueCase{"[1]", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}));

// The lookups by name report absence through an empty optional or a null pointer, for a missing
// member as well as for one of the wrong kind.
TEST(ReadingTests, MissingMembersAndNonObjectsReadAsAbsent) {
    const Json object = Json::parse(R"({"a": 1, "s": "text", "o": {}, "l": []})");
    EXPECT_EQ(read_number(object, "a"), 1.0);
    EXPECT_EQ(read_number(object, "b"), std::nullopt);
    EXPECT_EQ(*read_string(object, "s"), "text");
    // The number under "a" is present but is not turned into text.
    EXPECT_EQ(read_string(object, "a"), nullptr);
    EXPECT_NE(object_member(object, "o"), nullptr);
    EXPECT_EQ(object_member(object, "l"), nullptr);
    EXPECT_NE(array_member(object, "l"), nullptr);
    const Json array = Json::parse(R"([{"a": 1}])");
    // The lookup does not descend into elements: the object inside the array has an "a", the array
    // itself has none.
    EXPECT_EQ(member(array, "a"), nullptr);
    EXPECT_EQ(read_number(Json(5), "a"), std::nullopt);
}

struct TimestampCase {
    const char* text;
    std::optional<std::int64_t> expected;
};

// The quotes make the empty text and the cases with a leading or trailing space readable in a
// failure message.
void PrintTo(const TimestampCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class DecimalTimestamp : public ::testing::TestWithParam<TimestampCase> {};

// The whole text has to match, so a valid start such as the 1 in "1.5" or "1 " is not enough.
TEST_P(DecimalTimestamp, TakesASignAndDigitsOnly) { EXPECT_EQ(parse_decimal_timestamp(GetParam().text), GetParam().expected); }

// A leading zero does not switch to octal: "01000" is 1000. One step past either end of the 64-bit
// range is refused, not clamped or wrapped.
INSTANTIATE_TEST_SUITE_P(
    Texts, DecimalTimestamp,
    ::testing::Values(TimestampCase{"1000", 1000}, TimestampCase{"+1000", 1000}, TimestampCase{"-1000", -1000},
                      TimestampCase{"01000", 1000}, TimestampCase{"-0", 0},
                      TimestampCase{"9223372036854775807", kI64Max}, TimestampCase{"-9223372036854775808", kI64Min},
                      TimestampCase{"9223372036854775808", std::nullopt},
                      TimestampCase{"-9223372036854775809", std::nullopt},
                      TimestampCase{"99999999999999999999999", std::nullopt}, TimestampCase{"", std::nullopt},
                      TimestampCase{"+", std::nullopt}, TimestampCase{"-", std::nullopt},
                      TimestampCase{"+-1", std::nullopt}, TimestampCase{"1.5", std::nullopt},
                      TimestampCase{"1e3", std::nullopt}, TimestampCase{" 1", std::nullopt},
                      TimestampCase{"1 ", std::nullopt}, TimestampCase{"0x10", std::nullopt},
                      TimestampCase{"abc", std::nullopt}));

}  // namespace
