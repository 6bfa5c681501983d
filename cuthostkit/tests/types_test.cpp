/*
 * Checks the conversions from the host's raw numbers, texts and parameter records to typed values,
 * without any test host. Tables of inputs with their expected results cover both the accepted
 * values and the ones just outside them. Two ways of refusing are told apart: an unknown raw
 * number or parameter type throws an InternalFailure, whose message failure_text captures, while
 * property text that does not parse comes back as a value that keeps the text. Enumerator numbers
 * are compared as well as names, so reordering an enumeration shows up here.
 */
#include "cuthostkit/types.hpp"
#include "vbase/failure.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

namespace cuthostkit {
namespace {

using namespace ::testing;

// Calls f and returns the message of the InternalFailure it throws. If nothing is thrown the
// marker text comes back, so the comparison at the call site fails with a readable difference.
// Exceptions of other types pass through to the test framework.
template <typename F>
std::string failure_text(F&& f) {
    try {
        f();
    } catch (const vbase::InternalFailure& failure) {
        return failure.what();
    }
    return "<no failure>";
}

TEST(PrErrors, RawCodesMapToTheirOrdinals) {
    // The raw codes are neither contiguous nor all negative, so the mapping has to go by table:
    // 0x10000 gives 7 while 0x80000004 gives 5.
    const std::tuple<std::uint32_t, int, const char*> rows[] = {
        {0x80000000, 1, "Fail"},
        {0x80000004, 5, "NotImplemented"},
        {0x10000, 7, "RenderPending"},
        {0x3000A, 21, "CompilerIterateCompilerCacheable"},
        {0x80030010, 38, "ExporterNoMoreFrames"},
        {0x800A0001, 57, "StringBufferTooSmall"},
        {0x800B0000, 58, "NoKeyframeAfterInTime"},
        {0xC0000, 59, "NoMoreData"},
        {0x800D0000, 60, "InstanceDestroyed"},
    };
    for (const auto& [raw, ordinal, name] : rows) {
        // The rows are written unsigned for legibility, but the host's codes are signed; the cast
        // keeps the bits, so 0x80000004 goes in as -2147483644.
        const Error error = error_from_raw(static_cast<std::int32_t>(raw));
        EXPECT_EQ(to_status(error), ordinal) << name;
        EXPECT_EQ(error_name(error), name);
    }
    EXPECT_EQ(error_name(Error::None), "None");
    // Zero is success for check, which then holds no error. error_from_raw is meant for failures
    // only and rejects zero.
    EXPECT_TRUE(check(0));
    EXPECT_EQ(failure_text([] { (void)error_from_raw(0); }), "Unknown enum value Error: 0");
    // The message prints the code in decimal: 0x30003 is 3 * 65536 + 3 = 196611.
    EXPECT_EQ(failure_text([] { (void)error_from_raw(0x30003); }), "Unknown enum value Error: 196611");
    EXPECT_EQ(check(static_cast<std::int32_t>(0x80000001)).error(), Error::InvalidParms);
}

TEST(PrPixelFormats, TheSeventyEightFormats) {
    int count = 0;
    for (int ordinal = 0; ordinal < 78; ++ordinal, ++count) {
        const auto format = static_cast<PixelFormat>(ordinal);
        // Going from ordinal to raw value and back also catches two formats that share a raw
        // value, since one of them would come back as the other.
        EXPECT_EQ(pixel_format_from_raw(pixel_format_value(format)), format) << pixel_format_name(format);
    }
    EXPECT_EQ(count, 78);
    EXPECT_EQ(pixel_format_from_raw(0x61726762), PixelFormat::Bgra4444_8u);
    // Zero is a valid format here, unlike in error_from_raw.
    EXPECT_EQ(pixel_format_from_raw(0), PixelFormat::Any);
    EXPECT_EQ(pixel_format_name(pixel_format_from_raw(0x61444340)), "GpuBgra4444_16f");
    EXPECT_EQ(pixel_format_name(pixel_format_from_raw(0x4C675258)), "Xrgb4444_32fLinear");
    EXPECT_EQ(static_cast<int>(pixel_format_from_raw(0x46697659)), 64);
    EXPECT_EQ(failure_text([] { (void)pixel_format_from_raw(0x12345678); }),
              "Unknown enum value PixelFormat: 305419896");
}

TEST(NodeProperties, KeysNamesAndKinds) {
    EXPECT_EQ(property_name(NodePropertyKey::StreamFrameWidth), "MediaNode::StreamFrameWidth");
    EXPECT_EQ(static_cast<int>(NodePropertyKey::StreamFrameWidth), 19);
    EXPECT_EQ(property_name(NodePropertyKey::FilterOpaqueData), "EffectNode::FilterOpaqueData");
    // This name does not follow the pattern of the others, so names cannot be built from the
    // enumerators.
    EXPECT_EQ(property_name(NodePropertyKey::StreamIsContinuousTime),
              "MediaNode::kVideoSegmentProperty_Media_StreamIsContinuousTime");
    EXPECT_EQ(property_name(NodePropertyKey::ClipNodeClipBackwards), "ClipNode::ClipBackwards");
    EXPECT_EQ(property_kind(NodePropertyKey::TimeRemapping), PropertyKind::TimeRemapping);
    EXPECT_EQ(property_kind(NodePropertyKey::StreamFrameRate), PropertyKind::Time);
    // Valid key numbers run from 2 to 91 without a gap; 1 and 92 are the nearest numbers outside.
    EXPECT_EQ(property_key_from_number(1), std::nullopt);
    EXPECT_EQ(property_key_from_number(92), std::nullopt);
    for (std::uint8_t number = 2; number <= 91; ++number)
        EXPECT_EQ(static_cast<int>(*property_key_from_number(number)), number);
}

TEST(NodeProperties, TextsParseByTheKeysKind) {
    using K = NodePropertyKey;
    // The expected value spells out its type, because the key decides the type: "1920" becomes a
    // 32-bit integer for a width, while "10584000000" becomes TimeTicks for a frame rate.
    struct Case {
        K key;
        std::string text;
        NodePropertyValue expected;
    };
    // Numbers must fill the whole text: one leading plus is accepted, a space or a second sign is
    // not, and an unsigned key refuses a minus. A value out of range keeps its text, as 2147483648
    // does, one above the 32-bit maximum. Base64 may lack its padding but not have too much, and
    // the characters - and _ are refused. Empty text is a valid empty byte list but not a valid
    // integer.
    const Case cases[] = {
        {K::StreamFrameWidth, "1920", std::int32_t{1920}},
        {K::StreamFrameWidth, "abc", UnparsedText{"abc"}},
        {K::StreamFrameWidth, "+7", std::int32_t{7}},
        {K::StreamFrameWidth, "-7", std::int32_t{-7}},
        {K::StreamFrameWidth, "2147483648", UnparsedText{"2147483648"}},
        {K::StreamFrameWidth, " 1", UnparsedText{" 1"}},
        {K::StreamFrameWidth, "", UnparsedText{""}},
        {K::StreamFrameWidth, "+-1", UnparsedText{"+-1"}},
        {K::MediaIsDraft, "true", true},
        {K::MediaIsDraft, "false", false},
        {K::MediaIsDraft, "True", UnparsedText{"True"}},
        {K::InPointMediaTimeAsTicks, "-9223372036854775808", std::int64_t{INT64_MIN}},
        {K::StreamFrameRate, "10584000000", TimeTicks{10'584'000'000}},
        {K::StreamTimeInterpolationType, "+3", std::uint32_t{3}},
        {K::StreamTimeInterpolationType, "-3", UnparsedText{"-3"}},
        {K::MediaStreamGroup, "18446744073709551615", std::uint64_t{UINT64_MAX}},
        {K::ClipSpeed, "1.5", 1.5},
        {K::ClipSpeed, "+2e1", 20.0},
        {K::ClipSpeed, "x1", UnparsedText{"x1"}},
        {K::MediaInstanceString, "C:\\clip.mp4", std::string("C:\\clip.mp4")},
        {K::TimeRemapping, "0,1;2,3", TimeRemappingText{"0,1;2,3"}},
        {K::FilterOpaqueData, "AQBhYmM=", std::vector<std::uint8_t>{1, 0, 'a', 'b', 'c'}},
        {K::FilterOpaqueData, "AQBhYmM", std::vector<std::uint8_t>{1, 0, 'a', 'b', 'c'}},
        {K::FilterOpaqueData, "", std::vector<std::uint8_t>{}},
        {K::FilterOpaqueData, "AQ-_", UnparsedText{"AQ-_"}},
        {K::FilterOpaqueData, "AQBhYmM==", UnparsedText{"AQBhYmM=="}},
        {K::FilterOpaqueData, "A", UnparsedText{"A"}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_node_property(c.key, c.text), c.expected) << c.text;
    // The number follows the value held and not the key: a width that failed to parse reports 12,
    // the kind of UnparsedText.
    EXPECT_EQ(value_kind_number(parse_node_property(K::StreamFrameWidth, "abc")), 12);
    EXPECT_EQ(value_kind_number(parse_node_property(K::StreamFrameRate, "1")), 10);
    EXPECT_EQ(value_kind_number(NodePropertyValue(Error::Fail)), 13);
}

TEST(NodeProperties, Base64AgainstAnEncoderOfItsOwn) {
    // Python's base64 module gives these for the bytes 0..9, sliced.
    const std::pair<const char*, int> encoded[] = {{"AA==", 1}, {"AAE=", 2}, {"AAEC", 3}, {"AAECAw==", 4},
                                                   {"AAECAwQFBgcICQ==", 10}};
    for (const auto& [text, length] : encoded) {
        std::vector<std::uint8_t> expected;
        // Each text encodes the bytes 0, 1, 2 and so on, so the length alone defines the expected
        // result: 3 gives 0, 1, 2.
        for (int i = 0; i < length; ++i) expected.push_back(static_cast<std::uint8_t>(i));
        EXPECT_EQ(decode_base64(text), expected) << text;
    }
    // One byte takes all six bits of the first character and two of the second. B stands for 1, so
    // its four unused low bits are not zero and the text is refused; "AA==" leaves them zero.
    EXPECT_EQ(decode_base64("AB=="), std::nullopt);  // stray low bits
}

TEST(PrParams, RecordsBecomeTypedValues) {
    // Four bytes of type followed by 37 bytes of value.
    std::array<std::uint8_t, 41> record{};
    const auto with = [&](std::int32_t type, std::initializer_list<std::uint8_t> value) {
        // Clears what the previous call left, so the value bytes not given are zero. A list may
        // hold at most 37 bytes.
        record.fill(0);
        std::memcpy(record.data(), &type, 4);
        std::copy(value.begin(), value.end(), record.begin() + 4);
        return param_value_from_record(std::span<const std::uint8_t, 41>(record));
    };
    EXPECT_EQ(with(1, {0xFF}), ParamValue(std::int8_t{-1}));
    // The value is little-endian: 0x80, 0x07 reads as 0x0780, which is 1920.
    EXPECT_EQ(with(3, {0x80, 0x07}), ParamValue(std::int32_t{1920}));
    EXPECT_EQ(with(6, {0, 0, 0, 0, 0, 0, 0xF8, 0x3F}), ParamValue(1.5));
    EXPECT_EQ(with(7, {1}), ParamValue(true));
    // Only 1 counts as true for this type; 2 reads as false.
    EXPECT_EQ(with(7, {2}), ParamValue(false));
    // The whole value area is kept, zeros included, and not just the two bytes set.
    EXPECT_EQ(std::get<ParamBytes>(with(9, {1, 2})).bytes.size(), 37u);
    EXPECT_EQ(with(10, {0x10, 0x20}), ParamValue(ParamMemory{0x2010}));
    // Types 0 and 11 lie just outside the accepted range at either end.
    EXPECT_EQ(failure_text([&] { (void)with(11, {}); }), "Invalid PrParamType");
    EXPECT_EQ(failure_text([&] { (void)with(0, {}); }), "Invalid PrParamType");
}

TEST(PrKeyframes, InterpolationModes) {
    EXPECT_EQ(static_cast<int>(keyframe_interpolation_from_raw(-1)), 6);
    EXPECT_EQ(static_cast<int>(keyframe_interpolation_from_raw(0)), 0);
    // Raw modes jump from 0 to 4, so they cannot be cast to the enumeration: 4 becomes 1 and 8
    // becomes 5.
    EXPECT_EQ(static_cast<int>(keyframe_interpolation_from_raw(4)), 1);
    EXPECT_EQ(static_cast<int>(keyframe_interpolation_from_raw(8)), 5);
    // 1 to 3 fall into the gap between the valid modes; 9 and -2 lie just beyond the two ends.
    for (const int rejected : {1, 2, 3, 9, -2})
        EXPECT_EQ(failure_text([&] { (void)keyframe_interpolation_from_raw(rejected); }),
                  fmt::format("Unknown enum value KeyframeInterpolationMode: {}", rejected));
}

}  // namespace
}  // namespace cuthostkit
