// Per-frame stabiliser splines built from a whole file's collected stabiliser samples.
#include "sony_test_support.hpp"
#include "vantorix_core/gyro_source/sony/timing.hpp"
#include "vantorix_core/gyro_source/splines.hpp"
#include "vbase/log.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

using namespace sony_test;
namespace sony = vantorix_core::gyro_source::sony;
namespace splines = vantorix_core::gyro_source::splines;
using vantorix_core::CameraStabData;
using vantorix_core::gyro_source::RawCameraStabData;

constexpr std::int32_t kFrameUs = 40'000;  // 25 fps
constexpr std::int32_t kEntryUs = 1'000;   // stabiliser samples per frame: 40
constexpr std::uint32_t kSensorRows = 4000;

// The stabiliser's motion over absolute time τ (µs), on straight lines that the splines
// reproduce exactly between samples; whole numbers at every sample time.
constexpr double kShiftXSlope = 1.0 / 100.0;
constexpr double kShiftYSlope = -1.0 / 500.0;
constexpr double kAngleSlope = 1.0 / 250.0;
constexpr double kLensSlope = -1.0 / 50.0;
double shift_x(double tau) { return tau * kShiftXSlope; }
double shift_y(double tau) { return tau * kShiftYSlope; }
double angle_z(double tau) { return tau * kAngleSlope; }
double lens_x(double tau) { return 5000.0 + tau * kLensSlope; }

struct StreamShape {
    double first_frame_ms;  // the frame's first row, from the frame's time zero
    double exposure_ms;
    std::int32_t time_base = 0;  // added to every stabiliser and frame time; may wrap the 32-bit times
};

// `frames` frames through the collector, each with its 40 IBIS and lens samples at
// 500, 1500, … 39500 µs of the frame; the stabiliser times restart every frame.
RawCameraStabData collect_stream(std::size_t frames, const StreamShape& shape) {
    RawCameraStabData collected;
    for (std::size_t f = 0; f < frames; ++f) {
        std::vector<TimeVector3i> positions, angles, lens;
        for (std::int32_t local = kEntryUs / 2; local < kFrameUs; local += kEntryUs) {
            const double tau = double(f) * kFrameUs + local;
            const auto t = static_cast<std::int32_t>(static_cast<std::uint32_t>(shape.time_base) +
                                                     static_cast<std::uint32_t>(local));
            positions.push_back({t, std::int32_t(shift_x(tau)), std::int32_t(shift_y(tau)), 0});
            angles.push_back({t, 0, 0, std::int32_t(angle_z(tau))});
            lens.push_back({t, std::int32_t(lens_x(tau)), 3, 0});
        }
        GroupedTags tags;
        put(tags, TagGroup::Gyroscope, TagKey::Frequency, std::int32_t{2000});
        put(tags, TagGroup::Imager, TagKey::FirstFrameTimestamp, shape.first_frame_ms + shape.time_base / 1000.0);
        put(tags, TagGroup::Imager, TagKey::ExposureTime, shape.exposure_ms);
        put_u32x2(tags, TagGroup::Imager, TagKey::SensorSizePixels, 6000, kSensorRows);
        put_u32x2(tags, TagGroup::Imager, TagKey::PixelPitch, 3760, 3760);
        put_f32x2(tags, TagGroup::Imager, TagKey::CaptureAreaOrigin, float(f), 8.0f);
        put_f32x2(tags, TagGroup::Imager, TagKey::CaptureAreaSize, 5976.0f, 3984.0f);
        put(tags, TagGroup::IBIS, TagKey::Data, std::move(positions));
        put(tags, TagGroup::IBIS, TagKey::Data2, std::move(angles));
        put(tags, TagGroup::LensOSS, TagKey::Data, std::move(lens));
        sony::collect_camera_stab_data(collected, tags, 25.0);
    }
    return collected;
}

TEST(SonyStabSplines, RowsSampleTheStabiliserAtTheirReadoutTime) {
    // Windows inside the frame, reaching into the next frame's samples, and starting in the
    // previous frame's (before the frame's time zero).
    const struct {
        const char* name;
        StreamShape shape;
        double readout_ms;
    } cases[] = {
        {"window inside the frame", {12.0, 2.0}, 20.0},
        {"window past the frame's end", {12.0, 2.0}, 35.0},
        {"window opening before time zero", {0.5, 3.0}, 20.0},
    };
    constexpr std::size_t kFrames = 6;
    for (const auto& c : cases) {
        const RawCameraStabData collected = collect_stream(kFrames, c.shape);
        const auto records = splines::build_camera_stab_splines(true, c.readout_ms, collected);
        ASSERT_TRUE(records.has_value()) << c.name;
        ASSERT_EQ(records->size(), kFrames) << c.name;
        const double window_us = c.readout_ms * 1000.0;
        const double rows_per_us = kSensorRows / window_us;
        // The first frame has no earlier samples and the last no later ones for its window.
        for (std::size_t f = 1; f + 1 < kFrames; ++f) {
            const CameraStabData& r = (*records)[f];
            EXPECT_EQ(r.offset, std::trunc(r.offset)) << c.name;
            EXPECT_EQ(r.crop_area[0], float(f)) << c.name;
            EXPECT_EQ(r.sensor_size.second, kSensorRows);
            const double window_start = double(f) * kFrameUs + c.shape.first_frame_ms * 1000.0 -
                                        c.shape.exposure_ms * 500.0;
            for (double row = 0.0; row < kSensorRows; row += 97.0) {
                const double tau = window_start + row / rows_per_us;
                const auto ibis = splines::evaluate(r.ibis_spline.points, r.offset + row);
                const auto lens = splines::evaluate(r.ois_spline.points, r.offset + row);
                ASSERT_TRUE(ibis && lens) << c.name << ", frame " << f << ", row " << row;
                // Within the motion of one row's time: the offset is a whole number of rows.
                const auto within_a_row = [&](double slope) { return std::abs(slope) / rows_per_us + 1e-9; };
                EXPECT_NEAR((*ibis)[0], shift_x(tau), within_a_row(kShiftXSlope)) << c.name << ", frame " << f << ", row " << row;
                EXPECT_NEAR((*ibis)[1], shift_y(tau), within_a_row(kShiftYSlope)) << c.name << ", frame " << f << ", row " << row;
                EXPECT_NEAR((*ibis)[2], angle_z(tau), within_a_row(kAngleSlope)) << c.name << ", frame " << f << ", row " << row;
                EXPECT_NEAR((*lens)[0], lens_x(tau), within_a_row(kLensSlope)) << c.name << ", frame " << f << ", row " << row;
                EXPECT_EQ((*lens)[1], 3.0);
                EXPECT_EQ((*lens)[2], 0.0);
            }
        }
    }
}

TEST(SonyStabSplines, StabiliserTimesWrappingAt32BitsChangeNothing) {
    // Times near the top of the 32-bit range wrap to negative halfway through every frame.
    const StreamShape plain{12.0, 2.0};
    StreamShape wrapping = plain;
    wrapping.time_base = std::numeric_limits<std::int32_t>::max() - 20'000;
    const auto a = splines::build_camera_stab_splines(true, 20.0, collect_stream(4, plain));
    const auto b = splines::build_camera_stab_splines(true, 20.0, collect_stream(4, wrapping));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
}

TEST(SonyStabSplines, WindowEdges) {
    {
        // The window opens 200 µs into the frame, before its first sample at 500 µs: the
        // spline starts two samples earlier, in the previous frame.
        const RawCameraStabData c = collect_stream(3, {1.2, 2.0});
        const auto records = splines::build_camera_stab_splines(true, 20.0, c);
        ASSERT_TRUE(records);
        const CameraStabData& r = (*records)[1];
        ASSERT_FALSE(r.ibis_spline.points.empty());
        const std::size_t s = c.sample_starts[1];
        EXPECT_EQ(r.ibis_spline.points[0].value[0], double(c.ibis_x[s - 2]));
        EXPECT_EQ(r.ibis_spline.points[0].position, 0.0);
        // From the sample 1500 µs before time zero to the window start at 200 µs, 0.2 rows/µs.
        EXPECT_EQ(r.offset, 340.0);
    }
    {
        // Without a readout time the window lasts 1 µs, and so does any shorter one.
        const RawCameraStabData c = collect_stream(3, {12.0, 2.0});
        const auto unknown = splines::build_camera_stab_splines(false, 20.0, c);
        const auto tiny = splines::build_camera_stab_splines(true, 0.0005, c);
        const auto not_a_number =
            splines::build_camera_stab_splines(true, std::numeric_limits<double>::quiet_NaN(), c);
        ASSERT_TRUE(unknown && tiny && not_a_number);
        EXPECT_EQ(*unknown, *tiny);
        EXPECT_EQ(*unknown, *not_a_number);
        // The window start at 11000 µs lies 500 µs past the sample two before the first later one.
        EXPECT_EQ((*unknown)[1].offset, 1500.0 * kSensorRows);
    }
}

TEST(SonyStabSplines, FramesWithoutSamplesKeepTheirPlace) {
    RawCameraStabData c = collect_stream(3, {12.0, 2.0});
    // A last frame whose sample carried no stabiliser entries.
    c.frame_timestamps.push_back(12'000.0);
    c.exposure_times.push_back(2'000.0);
    c.sample_starts.push_back(c.stab_times.size());
    c.crop_areas.push_back({9.0f, 9.0f, 100.0f, 100.0f});
    const auto records = splines::build_camera_stab_splines(true, 20.0, c);
    ASSERT_TRUE(records);
    ASSERT_EQ(records->size(), 4u);
    EXPECT_FALSE((*records)[2].ibis_spline.points.empty());
    EXPECT_TRUE((*records)[3].ibis_spline.points.empty());
    EXPECT_TRUE((*records)[3].ois_spline.points.empty());
    EXPECT_EQ((*records)[3].crop_area, (std::array<float, 4>{9.0f, 9.0f, 100.0f, 100.0f}));

    RawCameraStabData empty;
    empty.frame_timestamps = {1.0, 2.0};
    empty.exposure_times = {1.0, 1.0};
    empty.sample_starts = {0, 0};
    empty.crop_areas.resize(2);
    EXPECT_EQ(splines::build_camera_stab_splines(true, 20.0, empty), std::nullopt);
    EXPECT_EQ(splines::build_camera_stab_splines(true, 20.0, RawCameraStabData{}), std::nullopt);
}

TEST(SonyStabSplines, HostileTimingsStayBounded) {
    {
        // A readout time on another scale would hand every frame all later samples.
        vbase::log::ScopedCapture capture;
        const RawCameraStabData c = collect_stream(50, {12.0, 2.0});
        EXPECT_EQ(splines::build_camera_stab_splines(true, 1e12, c), std::nullopt);
        EXPECT_EQ(capture.find("Stabiliser data skipped").size(), 1u);
    }
    {
        // Extreme times, a frame duration of 0 and timestamps that are not numbers.
        RawCameraStabData c;
        c.stab_times = {std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::min(), 0,
                        std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()};
        c.ibis_x = c.ibis_y = c.ibis_z = c.stab_times;
        c.ois_x = {1};
        c.frame_duration_us = std::numeric_limits<std::int32_t>::min();
        c.sensor_size = {6000, 4000};
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        c.frame_timestamps = {nan, 3e9, -3e9, inf, -inf, 0.0};
        c.exposure_times = {0.0, 1.0, 1.0, 1.0, 1.0, nan};
        c.sample_starts = {0, 1, 2, 3, 4, 4};
        c.crop_areas.resize(6);
        for (const double readout : {1.0, inf, -inf}) {
            const auto records = splines::build_camera_stab_splines(true, readout, c);
            if (records) {
                EXPECT_EQ(records->size(), 6u);
            }
        }
    }
}

}  // namespace
