// The JSON and compact binary forms of IMU sample lists in project files.
#include "motilog/imu_data.hpp"
#include "vbase/json.hpp"

#include <gtest/gtest.h>

#include <bit>

namespace {

using motilog::IMUData;
using motilog::Vector3d;
using vbase::Json;

TEST(ImuJson, ObjectAndArraySamples) {
    // The first three cases must all read as this one sample: members may come in any order, an
    // unknown member is skipped, integers count as f64, and an absent vector means the same as a
    // null one.
    const IMUData expected{5.0, Vector3d{1, 2, 3}, std::nullopt, std::nullopt};
    // The fourth case mixes an array sample and an object sample in one list. It also holds -0,
    // which compares equal to 0.0, and the largest u64, which is converted to the nearest double
    // instead of being refused.
    const struct {
        const char* json;
        std::vector<IMUData> samples;
    } cases[] = {
        {R"([{"timestamp_ms": 5, "gyro": [1, 2, 3]}])", {expected}},
        {R"([[5, [1, 2, 3], null, null]])", {expected}},
        {R"([{"gyro": [1, 2.0, 3], "other": {"x": 1}, "timestamp_ms": 5.0, "accl": null}])", {expected}},
        {R"([[5, [1, 2, 3], null, null], {"timestamp_ms": -1, "magn": [0.5, -0, 18446744073709551615]}])",
         {expected, IMUData{-1.0, std::nullopt, std::nullopt, Vector3d{0.5, 0.0, 18446744073709551615.0}}}},
        {"[]", {}},
    };
    for (const auto& c : cases) {
        const auto read = IMUData::deserialize(Json::parse(c.json));
        ASSERT_TRUE(read.has_value()) << c.json << ": " << read.error().message;
        EXPECT_EQ(*read, c.samples) << c.json;
    }
}

// The messages are compared whole, so rewording one in the reader means changing it here too. In
// the array form all four places are required: three elements fail although the absent one could
// only have been null. In the object form just the time is required.
TEST(ImuJson, ErrorsNameWhatWasExpected) {
    const struct {
        const char* json;
        const char* message;
    } cases[] = {
        {R"({"timestamp_ms": 5})", "invalid type: map, expected a sequence"},
        {R"([{"gyro": [1, 2, 3]}])", "missing field `timestamp_ms`"},
        {R"([[5, [1, 2, 3], null]])", "invalid length 3, expected struct IMUData with 4 elements"},
        {R"([[5, null, null, null, 7]])", "invalid length 5, expected fewer elements in array"},
        {R"([{"timestamp_ms": 5, "gyro": [1, 2]}])", "invalid length 2, expected an array of length 3"},
        {R"([{"timestamp_ms": 5, "gyro": [1, 2, 3, 4]}])", "invalid length 4, expected fewer elements in array"},
        {R"([{"timestamp_ms": 5, "gyro": [1, "2", 3]}])", R"(invalid type: string "2", expected f64)"},
        {R"([{"timestamp_ms": "5"}])", R"(invalid type: string "5", expected f64)"},
        {R"([{"timestamp_ms": 5, "accl": true}])", "invalid type: boolean `true`, expected an array of length 3"},
        {R"([{"timestamp_ms": 5}, 7])", "invalid type: integer `7`, expected struct IMUData"},
        {R"([null])", "invalid type: null, expected struct IMUData"},
    };
    // One bad sample fails the whole list: in the case with a trailing 7 the first sample is
    // valid, yet no list is returned.
    for (const auto& c : cases) {
        const auto read = IMUData::deserialize(Json::parse(c.json));
        ASSERT_FALSE(read.has_value()) << c.json;
        EXPECT_EQ(read.error().message, c.message) << c.json;
    }
}

TEST(ImuJson, MemberTwiceInOneObjectFails) {
    // The text parser keeps the last of two equal keys, so a value holding a member twice
    // comes only from code that builds one; it is still refused.
    const auto twice = [](const char* name) {
        Json sample = Json::object({{"timestamp_ms", 5}});
        // The cast reaches the vector beneath the ordered object type. Its emplace_back appends
        // without looking for an equal key, whereas inserting through the object would find the
        // existing member and add nothing.
        auto& members = static_cast<std::vector<std::pair<const std::string, Json>>&>(sample.get_ref<Json::object_t&>());
        members.emplace_back(name, nullptr);
        return Json::array({sample});
    };
    // The second value is null, which is no number either, yet the error names the duplicate: a
    // repeated member is detected before its value is judged.
    EXPECT_EQ(IMUData::deserialize(twice("timestamp_ms")).error().message, "duplicate field `timestamp_ms`");
    // The sample starts with a time only, so this call adds the first gyro, and a single null
    // vector is valid.
    EXPECT_EQ(IMUData::deserialize(twice("gyro")).has_value(), true);
    auto gyro_twice = twice("gyro");
    // A second gyro is appended in the same way. Two nulls would leave the vector empty in any
    // case, but the repetition alone is refused.
    static_cast<std::vector<std::pair<const std::string, Json>>&>(gyro_twice[0].get_ref<Json::object_t&>())
        .emplace_back("gyro", nullptr);
    EXPECT_EQ(IMUData::deserialize(gyro_twice).error().message, "duplicate field `gyro`");
}

// Little-endian writer of the compact form.
struct Compact {
    std::vector<std::uint8_t> bytes;
    Compact& u64(std::uint64_t v) {
        // Shifting puts the lowest byte first on any host, whatever its own byte order.
        for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return *this;
    }
    Compact& f64(double v) { return u64(std::bit_cast<std::uint64_t>(v)); }
    // A vector takes 25 bytes, a presence byte of 1 and three f64 values; an absent one takes a
    // single byte of 0.
    Compact& vec(std::optional<Vector3d> v) {
        bytes.push_back(v ? 1 : 0);
        if (v)
            for (double c : *v) f64(c);
        return *this;
    }
    // A record is the time and three optional vectors in fixed order, so it is 11 bytes long at
    // least and 83 at most.
    Compact& sample(const IMUData& s) { return f64(s.timestamp_ms).vec(s.gyro).vec(s.accl).vec(s.magn); }
};

TEST(ImuCompact, ReadsRecordsOfEveryShape) {
    const std::vector<IMUData> samples{
        {0.5, Vector3d{1, 2, 3}, Vector3d{4, 5, 6}, Vector3d{7, 8, 9}},
        {1.5, std::nullopt, std::nullopt, std::nullopt},
        {2.5, std::nullopt, Vector3d{-1, -2, -3}, std::nullopt},
    };
    Compact c;
    c.u64(samples.size());
    for (const auto& s : samples) c.sample(s);
    // The count takes 8 bytes. The first record has all vectors, 8 + 3 × 25 = 83; the second none,
    // 8 + 3 = 11; the third one, 8 + 1 + 25 + 1 = 35.
    EXPECT_EQ(c.bytes.size(), 8u + 83 + 11 + 35);
    c.bytes.push_back(0xEE);  // bytes after the last record are not read
    const auto read = motilog::read_compact_imu_list(c.bytes);
    ASSERT_TRUE(read.has_value()) << read.error().message;
    EXPECT_EQ(*read, samples);
}

TEST(ImuCompact, ListHoldsNoMoreThanItsSamples) {
    // Many samples of nothing but a time: the list reserves what the bytes hold, with no
    // room left over from growing by doubling.
    constexpr std::size_t kSamples = 30'000;
    Compact c;
    c.u64(kSamples);
    for (std::size_t i = 0; i < kSamples; ++i) c.sample({static_cast<double>(i), {}, {}, {}});
    const auto read = motilog::read_compact_imu_list(c.bytes);
    ASSERT_TRUE(read.has_value()) << read.error().message;
    EXPECT_EQ(read->size(), kSamples);
    // Growing by doubling from one element would end at a capacity of 32768, so equality shows
    // that the room was reserved in one step of the right size.
    EXPECT_EQ(read->capacity(), kSamples);
}

TEST(ImuCompact, LimitsAndDamage) {
    // A count of 0 is a valid, empty list.
    EXPECT_TRUE(motilog::read_compact_imu_list(Compact().u64(0).bytes)->empty());
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* message;
    } cases[] = {
        {"short count", {0, 0, 0}, "unexpected end of data"},
        {"count 2, one record", Compact().u64(2).sample({1.0, {}, {}, {}}).bytes, "unexpected end of data"},
        {"presence byte 2", Compact().u64(1).f64(1.0).u64(2).bytes, "invalid value 2 for the presence of `gyro`"},
        {"record cut in a vector", [] {
             auto c = Compact().u64(1).sample({1.0, Vector3d{1, 2, 3}, {}, {}});
             // The whole text is 8 + 35 = 43 bytes. Cutting 10 removes the two presence bytes at
             // the end and the last component of the gyro vector, so the data stops after its
             // second component.
             c.bytes.resize(c.bytes.size() - 10);
             return c.bytes;
         }(), "unexpected end of data"},
        // A damaged count claims far more samples than the data holds: an error, not a huge allocation.
        {"count near 2^64", Compact().u64(~0ULL).sample({1.0, {}, {}, {}}).bytes, "unexpected end of data"},
    };
    for (const auto& c : cases) {
        const auto read = motilog::read_compact_imu_list(c.bytes);
        ASSERT_FALSE(read.has_value()) << c.name;
        // Only a part of the message is looked for, so the reader may put more text around it.
        EXPECT_NE(read.error().message.find(c.message), std::string::npos) << c.name << ": " << read.error().message;
    }
}

}  // namespace
