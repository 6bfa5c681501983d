// A Sony clip's samples through the per-sample routines in the loader's order, then the
// per-file steps after the last sample.
#include "sony_test_support.hpp"
#include "vantorix_core/gyro_source/sony/lens.hpp"
#include "vantorix_core/gyro_source/sony/mesh_correction.hpp"
#include "vantorix_core/gyro_source/sony/timing.hpp"
#include "vantorix_core/gyro_source/splines.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace sony_test;
namespace sony = vantorix_core::gyro_source::sony;
namespace splines = vantorix_core::gyro_source::splines;
using vantorix_core::TelemetryFileMetadata;

// Runs four made-up frames through the timing, lens, stabiliser and mesh routines and then through
// the steps that need the whole clip. Within the loop the offset, lens and mesh results go
// straight into the metadata, while stabiliser samples gather in one collection that becomes
// splines only afterwards. The readout time is shared by these steps and is rescaled last, because
// the lens profile and the splines need its original 20 ms.
constexpr double kFps = 25.0;
constexpr double kImuRate = 1000.0;
constexpr std::uint64_t kWidth = 3840, kHeight = 2160;

// Timing, lens and mesh tags are the same for each frame; only the stabiliser values depend on the
// frame number.
GroupedTags frame_tags(std::size_t frame) {
    GroupedTags tags;
    put(tags, TagGroup::Imager, TagKey::FirstFrameTimestamp, 12.0);
    put(tags, TagGroup::Imager, TagKey::ExposureTime, 2.0);
    put_u32x2(tags, TagGroup::Imager, TagKey::SensorSizePixels, 6048, 4032);
    put_u32x2(tags, TagGroup::Imager, TagKey::PixelPitch, 3760, 3760);
    put_f32x2(tags, TagGroup::Imager, TagKey::CaptureAreaOrigin, 24.0f, 328.0f);
    put_f32x2(tags, TagGroup::Imager, TagKey::CaptureAreaSize, 6000.0f, 3376.0f);
    put(tags, TagGroup::Gyroscope, TagKey::TimeOffset, 2.5);
    put(tags, TagGroup::Gyroscope, TagKey::Frequency, std::int32_t{2000});
    std::vector<TimeVector3i> positions, angles;
    for (std::int32_t t = 500; t < 40'000; t += 1000) {
        // The value rises by 1 per millisecond and runs on across frames: frame 0 ends with 39 at
        // 39500 µs and frame 1 starts with 40 at 500 µs.
        const auto x = std::int32_t(frame * 40 + std::size_t(t / 1000));
        positions.push_back({t, x, -x, 0});
        angles.push_back({t, 0, 0, 2 * x});
    }
    put(tags, TagGroup::IBIS, TagKey::Data, positions);
    put(tags, TagGroup::IBIS, TagKey::Data2, angles);
    Json coeffs = Json::array();
    // Coefficient k is the angle k·0.00135 / 0.012 in degrees, times the coeff_scale of 1000. For
    // k = 1, 0.1125 rad is about 6.446°, stored as about 6446. The angles grow linearly, and the
    // leading distortion coefficient is later checked against 0.012, the focal length in metres.
    for (int k = 1; k <= 10; ++k) coeffs.push_back(k * 0.00135 / 0.012 * 180.0 / 3.141592653589793 * 1000.0);
    put(tags, custom("LensDistortion"), TagKey::Data,
        Json{{"focal_length_nm", 12e6}, {"effective_sensor_height_nm", 13.5e6}, {"coeff_scale", 1000},
             {"coeffs", coeffs}});
    Json mesh = Json::array();
    for (int j = 0; j < 3; ++j) {
        for (int i = 0; i < 3; ++i) mesh.push_back({i * 960.0 + 2.0, j * 540.0 - 1.0});
    }
    put(tags, custom("MeshCorrection"), TagKey::Data,
        Json{{"raw_mesh", {{1, 1}}}, {"mesh", mesh}, {"size", {1920, 1080}}, {"divisions", {3, 3}}});
    return tags;
}

TEST(SonyPlayback, EveryFrameGetsItsOwnEntries) {
    const motilog::TelemetryInput input = sony_input("ILCE-7M4");
    TelemetryFileMetadata md;
    md.frame_readout_time = 20.0;
    constexpr std::size_t kFrames = 4;
    // Creates an empty entry per frame, keyed in microseconds: frame 2 has key 80000, matching the
    // 80 ms of its sample below.
    for (std::size_t f = 0; f < kFrames; ++f) md.lens_params[std::int64_t(f) * 40'000];

    vantorix_core::gyro_source::RawCameraStabData collected;
    sony::MeshCorrectionCache cache;
    std::optional<double> frequency;
    for (std::size_t f = 0; f < kFrames; ++f) {
        const GroupedTags tags = frame_tags(f);
        if (const auto offset = sony::frame_time_offset(md.frame_readout_time.has_value(),
                                                        md.frame_readout_time.value_or(0.0), input, tags, kImuRate)) {
            frequency = offset->frequency;
            md.per_frame_time_offsets.push_back(offset->offset_ms);
        }
        sony::init_lens_profile(md, input, tags, kWidth, kHeight, telemetry_sample(double(f) * 40.0, std::nullopt));
        sony::collect_camera_stab_data(collected, tags, kFps);
        // Nothing is pushed for a frame without a result, so list positions match frame numbers
        // only while each frame gives one.
        if (auto mesh = sony::read_mesh_correction(tags, cache)) md.mesh_correction.push_back(std::move(*mesh));
    }
    ASSERT_EQ(motilog::camera_type_name(input.camera_type), "Sony");
    // Must run before the rescale below, since the stabiliser times and the 20 ms readout are on
    // the same clock here.
    md.camera_stab_data = splines::build_camera_stab_splines(md.frame_readout_time.has_value(),
                                                             md.frame_readout_time.value_or(0.0), collected)
                              .value_or(std::vector<vantorix_core::CameraStabData>{});
    // Gives 1000 · 20 / 2000 = 10 ms. Without a frequency the factor is 1 and the readout time
    // stays as it was.
    md.frame_readout_time = kImuRate * *md.frame_readout_time / frequency.value_or(kImuRate);

    // 12 − 1 + 10 (half the readout) − 2.5 ms, whole 2 kHz gyro periods, seen at 1 kHz.
    EXPECT_EQ(md.per_frame_time_offsets, std::vector<double>(kFrames, 18.5 * kImuRate / 2000.0));
    EXPECT_EQ(md.frame_readout_time, 10.0);
    ASSERT_TRUE(md.lens_profile);
    EXPECT_EQ(md.lens_profile->at("frame_readout_time"), 20.0) << "written before the rescale";
    for (const auto& [key, params] : md.lens_params) {
        ASSERT_EQ(params.distortion_coefficients.size(), 8u) << key;
        EXPECT_NEAR(params.distortion_coefficients[0], 0.012, 1e-12) << key;
    }
    ASSERT_EQ(md.camera_stab_data.size(), kFrames);
    for (std::size_t f = 1; f + 1 < kFrames; ++f) {
        // The window opens at 11 ms of the frame: the stabiliser's x there is frame·40 + 11.
        const auto& record = md.camera_stab_data[f];
        const auto at_start = splines::evaluate(record.ibis_spline.points, record.offset);
        ASSERT_TRUE(at_start) << f;
        // The window opens at 12 − 1 = 11 ms, midway between the samples at 10.5 ms (value 10) and
        // 11.5 ms (value 11), hence 10.5, or 50.5 for frame 1. One of the 4032 rows lasts about
        // 0.005 ms, so an offset rounded to a whole row stays within 0.01.
        EXPECT_NEAR((*at_start)[0], double(f * 40) + 10.5, 0.01) << f;
    }
    ASSERT_EQ(md.mesh_correction.size(), kFrames);
    // Four reads of equal tables and capture areas share one cache entry, yet the metadata still
    // gets a mesh per frame.
    EXPECT_EQ(cache.size(), 1u);
    for (const auto& mesh : md.mesh_correction) EXPECT_EQ(mesh, md.mesh_correction.front());
}

}  // namespace
