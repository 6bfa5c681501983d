// The logs of the Python seed writer (its own DataFlash packing and rANS encoder) through the
// probe: each is recognised and read to the counts the writer put in.
#include "motilog/filesystem.hpp"
#include "probe_support.hpp"
#include "support/python.hpp"
#include "support/reader_support.hpp"

#include <gtest/gtest.h>

namespace {

using namespace motilog;
using namespace motilog::tags_impl;
using motilog::probe_testing::TempDir;
using motilog::testing::tag_value;

// EXPECT is used because ASSERT returns without a value and cannot stand in a function that
// returns one. After a failed read the probe goes on with an empty stream.
TelemetryInput probe(const std::string& path) {
    auto bytes = filesystem::read(path);
    EXPECT_TRUE(bytes.has_value()) << path;
    MemoryStream stream(bytes.has_value() ? bytes.value() : std::vector<std::uint8_t>{});
    const auto size = bytes.has_value() ? bytes.value().size() : 0;
    auto result = detect_and_parse_stream(stream, size, path, {}, new_cancel_flag(), {});
    EXPECT_TRUE(result.has_value()) << path;
    return std::move(result).value();
}

// Gives 0 alike for no samples, more than one sample or a missing tag. The counts expected below
// are all above zero, so each of these fails the test.
std::size_t count(const TelemetryInput& input, TagGroup group) {
    if (!input.samples || input.samples->size() != 1) return 0;
    const auto* r = tag_value<TagValueKind::Vec_TimeVector3_f64>(input.samples->at(0), group, TagKey::Data);
    return r ? r->size() : 0;
}

TEST(LogSeedWriter, ItsLogsReadToTheirCounts) {
    const TempDir dir;
    // The script writes the logs that the probes below open, so the test stops here if it did not
    // succeed.
    const auto run = motilog::testing::run_python("../../../scripts/telemetry_fixtures/make_log_seeds.py", dir / "");
    ASSERT_EQ(run.status, 0) << run.output;

    const auto bin = probe(dir / "ardupilot/imu.bin");
    EXPECT_EQ(bin.camera_type.kind(), CameraType::ArduPilot);
    EXPECT_EQ(count(bin, TagGroup::Gyroscope), 20u);  // VSTB, every third of 60 steps
    EXPECT_EQ(count(bin, TagGroup::Accelerometer), 20u);
    const auto* q = tag_value<TagValueKind::Vec_TimeQuaternion_f64>(bin.samples->at(0), TagGroup::Quaternion, TagKey::Data);
    ASSERT_TRUE(q);
    ASSERT_EQ(q->size(), 20u);
    EXPECT_EQ(q->at(0).v, (Quaternion<double>{0.5, -0.5, -0.5, 0.5}));
    EXPECT_DOUBLE_EQ(q->at(1).t, 7.5);

    const auto dump = probe(dir / "ardupilot/imu.log");
    EXPECT_EQ(dump.camera_type.kind(), CameraType::ArduPilot);
    // The text log yields 92 gyroscope readings where the binary one gave 20. The last 12 bring no
    // accelerometer values, so that total stays at 80.
    EXPECT_EQ(count(dump, TagGroup::Gyroscope), 60u + 20u + 12u);  // every line, all names
    EXPECT_EQ(count(dump, TagGroup::Accelerometer), 60u + 20u);

    const auto esp = probe(dir / "esplog/three_stretches.bin");
    EXPECT_EQ(esp.camera_type.kind(), CameraType::EspLog);
    EXPECT_EQ(count(esp, TagGroup::Gyroscope), 3u * 2u * 32u);
    EXPECT_EQ(count(esp, TagGroup::Accelerometer), 3u * 4u);
    EXPECT_EQ(*tag_value<TagValueKind::String>(esp.samples->at(0), TagGroup::Gyroscope, TagKey::Orientation), "xZy");
    // 192 samples one millisecond apart span 191 ms from the first to the last.
    EXPECT_NEAR(esp.samples->at(0).duration_ms, 192.0 - 1.0, 1e-9);  // 64 ms stretches of 64 samples
}

}  // namespace
