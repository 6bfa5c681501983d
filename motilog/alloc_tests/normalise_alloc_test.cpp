// The normalising step under the counting operator new of this binary: an hour of readings
// costs little beyond the list it returns (104 bytes a gyroscope reading), whether the
// readings come timed, as the logs' and phone apps' readers give them, or clocked, as GPMF
// payloads give them. Maps of the readings and a set of their times would hold twice that.
#include "counting_allocator.hpp"
#include "motilog/tags_impl.hpp"
#include "motilog/util.hpp"

#include <gtest/gtest.h>

namespace motilog::alloc_testing {
namespace {

using namespace tags_impl;

template <typename T>
void put(GroupedTags& tags, TagGroup group, T value) {
    add_tag(tags, TagDescription{group, TagKey::Data, std::nullopt, "test",
                                 LazyValue<T>::from_parsed(std::move(value), format_as_debug<T>)},
            ParseOptions{});
}

// One sample of `gyro` timed gyroscope readings 2.5 ms apart and half as many accelerometer
// readings between them, as a phone app's recording.
TelemetryInput timed(std::size_t gyro) {
    std::vector<TimeVector3<double>> g, a;
    for (std::size_t i = 0; i < gyro; ++i) g.push_back({0.0025 * static_cast<double>(i), 1, 2, 3});
    for (std::size_t i = 0; i < gyro / 2; ++i) a.push_back({0.005 * static_cast<double>(i) + 0.001, 0, 0, 9.8});
    TelemetrySample sample;
    sample.tag_map = GroupedTags{};
    put(*sample.tag_map, TagGroup::Gyroscope, std::move(g));
    put(*sample.tag_map, TagGroup::Accelerometer, std::move(a));
    sample.duration_ms = 2.5 * static_cast<double>(gyro);
    return TelemetryInput{DjiInfo{}, std::vector<TelemetrySample>{std::move(sample)}};
}

// Payloads of 400 clocked gyroscope and 200 accelerometer readings, one a second.
TelemetryInput clocked(std::size_t gyro) {
    std::vector<TelemetrySample> samples;
    for (std::size_t k = 0; k < gyro / 400; ++k) {
        TelemetrySample sample;
        sample.tag_map = GroupedTags{};
        put(*sample.tag_map, TagGroup::Gyroscope, std::vector<Vector3<std::int16_t>>(400, {1, 2, 3}));
        put(*sample.tag_map, TagGroup::Accelerometer, std::vector<Vector3<std::int16_t>>(200, {0, 0, 418}));
        sample.timestamp_ms = 1000.0 * static_cast<double>(k);
        sample.duration_ms = 1000.0;
        samples.push_back(std::move(sample));
    }
    return TelemetryInput{DesktopImuLogInfo{}, std::move(samples)};
}

TEST(NormaliseAllocation, AnHourCostsLittleBeyondItsList) {
    constexpr std::size_t kGyro = 1440000;  // an hour at 400 Hz
    const struct {
        const char* name;
        TelemetryInput (*make)(std::size_t);
    } cases[] = {{"timed readings", timed}, {"clocked readings", clocked}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TelemetryInput input = c.make(kGyro);
        const std::uint64_t before = bytes_held();
        reset_peak();
        std::uint64_t list = 0;
        {
            const auto out = util::normalise_imu_samples(input, std::string("XYZ"));
            ASSERT_TRUE(out.has_value());
            ASSERT_EQ(out->size(), kGyro);
            list = out->capacity() * sizeof(IMUData);
        }
        const std::uint64_t peak = peak_bytes() - before;
        EXPECT_LE(peak, list + list / 2) << "the list holds " << list;
        std::printf("%-18s peak %llu, the list %llu\n", c.name, static_cast<unsigned long long>(peak),
                    static_cast<unsigned long long>(list));
    }
}

}  // namespace
}  // namespace motilog::alloc_testing
