/*
 * Checks what a ComputeParams snapshot makes of a lens profile, stabilization settings and lens
 * telemetry. The helpers build profiles and metadata, `snapshot` places the metadata in a shared
 * gyro source and constructs the parameters, and most tests then ask for the lens at a time and
 * compare its matrix, coefficients or limit. Telemetry keys are in microseconds while the times
 * asked for are in milliseconds, so key 2000 answers to 2.0. Field-of-view tests set the frame
 * count and rate on the snapshot before they call `calculate_camera_fovs`.
 */
#include "vantorix_core/lens_profile/radial_distortion_limit.hpp"
#include "vantorix_core/stabilization/compute_params.hpp"
#include "vbase/log.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

namespace {

using vantorix_core::DistortionModel;
using vantorix_core::LensParams;
using vantorix_core::LensProfile;
using vantorix_core::StabilizationParams;
using vantorix_core::TelemetryFileMetadata;
using vantorix_core::gyro_source::GyroSource;
using vantorix_core::keyframes::Keyframe;
using vantorix_core::keyframes::KeyframeStore;
using vantorix_core::keyframes::KeyframeType;
using vantorix_core::stabilization::ComputeParams;
using vantorix_core::stabilization::FrameLensParams;

// A calibrated profile: focal lengths fx, fy and centre (cx, cy) at calib_w × calib_h.
LensProfile profile(double fx, double fy, double cx, double cy, std::uint64_t calib_w = 4000, std::uint64_t calib_h = 3000) {
    // Leaves crop, stretch, coefficients and interpolations at their defaults, so a test sets just
    // the part it examines.
    LensProfile p;
    p.calib_dimension = {calib_w, calib_h};
    p.fisheye_params.camera_matrix = {{fx, 0.0, cx}, {0.0, fy, cy}, {0.0, 0.0, 1.0}};
    return p;
}

// A focal length already in pixels needs no sensor geometry to be used in the matrix.
LensParams pixel_focal(float px) {
    LensParams l;
    l.pixel_focal_length = px;
    return l;
}

// A focal length in millimetres needs both the pixel pitch and the capture height to become
// pixels. Either can be left out to test the fallback. The capture width is fixed at 4000, as the
// expected values here depend on the height.
LensParams millimetre_focal(float mm, std::optional<std::uint32_t> pitch_h = {}, std::optional<float> capture_h = {}) {
    LensParams l;
    l.focal_length = mm;
    if (pitch_h) l.pixel_pitch = std::pair{*pitch_h, *pitch_h};
    if (capture_h) l.capture_area_size = std::pair{4000.0f, *capture_h};
    return l;
}

// A snapshot of `lens` for a video of the given size, whose gyro source carries `metadata`.
ComputeParams snapshot(LensProfile lens, std::uint64_t video_w, std::uint64_t video_h, TelemetryFileMetadata metadata = {}) {
    auto gyro = vbase::make_shared_locked<GyroSource>();
    gyro->write()->file_metadata = vantorix_core::new_shared_file_metadata(std::move(metadata));
    // Apart from the video size the settings keep their defaults, so fps is 0 and there are no
    // frames; tests that work per frame set these on the result.
    StabilizationParams params;
    params.video_width = video_w;
    params.video_height = video_h;
    return ComputeParams(gyro, std::move(lens), params, KeyframeStore{});
}

// Follows each setting into the snapshot, with those that are changed on the way: rate and
// duration by the playback scale, and the sizes by their lower bound.
TEST(ComputeParams, SnapshotOfTheParts) {
    auto gyro = vbase::make_shared_locked<GyroSource>();
    StabilizationParams params;
    params.fps = 30.0;
    // At half speed the rate becomes 30 × 0.5 = 15 and the duration 1000 / 0.5 = 2000 ms, while
    // the frame count stays 30.
    params.fps_scale = 0.5;
    params.duration_ms = 1000.0;
    params.num_frames = 30;
    params.lens_correction_amount = 0.25;
    params.frame_readout_direction = vantorix_core::ReadoutDirection::RightToLeft;
    params.fovs = {1.0, 0.9};
    KeyframeStore keyframes;
    keyframes.keyframes[KeyframeType::Fov][0] = Keyframe{.id = 1, .value = 2.0};
    LensProfile lens;
    lens.digital_lens_params = std::vector<double>{1.5, 1.0};

    const ComputeParams p(gyro, lens, params, keyframes);
    EXPECT_EQ(p.gyro, gyro);  // shared, not copied
    EXPECT_EQ(p.fps, 15.0);
    EXPECT_EQ(p.duration_ms, 2000.0);
    // Sizes not yet known divide as 1.
    EXPECT_EQ(p.video_width, 1u);
    EXPECT_EQ(p.video_height, 1u);
    EXPECT_EQ(p.output_width, 1u);
    EXPECT_EQ(p.output_height, 1u);
    EXPECT_EQ(p.num_frames, 30u);
    EXPECT_EQ(p.lens_correction_amount, 0.25);
    EXPECT_EQ(p.frame_readout_direction, vantorix_core::ReadoutDirection::RightToLeft);
    EXPECT_EQ(p.fovs, params.fovs);
    // Not set above, so this is the default of the settings passing through.
    EXPECT_EQ(p.max_zoom, 130.0);
    EXPECT_EQ(p.keyframes.keyframes, keyframes.keyframes);
    EXPECT_EQ(p.digital_lens_params, lens.digital_lens_params);
    // Construction leaves this empty; `calculate_camera_fovs` fills it.
    EXPECT_TRUE(p.camera_fovs.empty());
    EXPECT_TRUE(p.frame_smoothing_factors.empty());
    EXPECT_EQ(p.boundary_point_offset, 2.0f);
    EXPECT_TRUE(p.video_speed_affects_smoothing);

    // With no scale present the rate is taken unchanged.
    params.fps_scale.reset();
    EXPECT_EQ(ComputeParams(gyro, lens, params, keyframes).fps, 30.0);
}

// Names in the profile become model ids. An unknown lens model falls back to the OpenCV fisheye
// model, while an unknown digital lens falls back to none and is logged.
TEST(ComputeParams, LensModelAndDigitalLensIds) {
    const struct {
        std::optional<std::string> model;
        std::optional<std::string> digital;
        DistortionModel::Id model_id;
        DistortionModel::Id digital_id;
        bool warns;
    } cases[] = {
        {std::nullopt, std::nullopt, DistortionModel::OpenCVFisheye, DistortionModel::NoDigitalLens, false},
        {"poly5", "gopro_superview", DistortionModel::Poly5, DistortionModel::GoProSuperview, false},
        {"sony", "digital_stretch", DistortionModel::Sony, DistortionModel::DigitalStretch, false},
        {"no such model", "gopro_hyperview", DistortionModel::OpenCVFisheye, DistortionModel::GoProHyperview, false},
        // A digital lens that names no digital lens would run a lens model over pixel
        // positions; it counts as none.
        {"opencv_standard", "no such lens", DistortionModel::OpenCVStandard, DistortionModel::NoDigitalLens, true},
        {"opencv_standard", "", DistortionModel::OpenCVStandard, DistortionModel::NoDigitalLens, true},
        {"opencv_standard", "opencv_fisheye", DistortionModel::OpenCVStandard, DistortionModel::NoDigitalLens, true},
        {"opencv_standard", "insta360", DistortionModel::OpenCVStandard, DistortionModel::NoDigitalLens, true},
    };
    for (const auto& c : cases) {
        LensProfile lens;
        lens.distortion_model = c.model;
        lens.digital_lens = c.digital;
        // Declared inside the loop and before the snapshot, so it sees the warning given during
        // construction and counts for one case at a time.
        vbase::log::ScopedCapture capture;
        const ComputeParams p(vbase::make_shared_locked<GyroSource>(), lens, StabilizationParams{}, KeyframeStore{});
        const std::string label = c.model.value_or("-") + " / " + c.digital.value_or("-");
        EXPECT_EQ(p.distortion_model, c.model_id) << label;
        EXPECT_EQ(p.digital_lens, c.digital_id) << label;
        // The count is compared, not just its presence: a bad name must warn once, and an absent
        // or known one must not warn.
        EXPECT_EQ(capture.find("Unknown digital lens").size(), c.warns ? 1u : 0u) << label;
    }
}

// `make` is a function so that each snapshot is built when its row runs. The expected focal
// lengths and centre are in pixels of the video, not of the calibration.
struct MatrixCase {
    const char* name;
    std::function<ComputeParams()> make;
    bool flip;
    double fx, fy, cx, cy;
};

// Goes through the sources of the camera matrix and the factors applied to it. A symmetric profile
// ignores its stored centre: 1990 gives way to 4000 / 2, which scales to 960. With neither matrix
// nor calibration size, both focal lengths are 0.8 of the video width, 1920 × 0.8 = 1536.
TEST(ComputeParams, CameraMatrixAtATime) {
    const MatrixCase cases[] = {
        // 4000 × 3000 to 1920 × 1080 scales x by 0.48 and y by 0.36.
        {"symmetric profile takes the calibration centre",
         [] { return snapshot(profile(2000, 2100, 1990, 1480), 1920, 1080); }, false, 960, 756, 960, 540},
        {"asymmetrical profile keeps its centre",
         [] {
             LensProfile p = profile(2000, 2000, 2010, 1400);
             // This flag is what makes the stored centre count; without it the result would be
             // 960, 540.
             p.asymmetrical = true;
             return snapshot(p, 1920, 1080);
         },
         false, 960, 720, 2010 * 0.48, 1400 * 0.36},
        {"flipped principal point: 3000 - 1400 = 1600 before scaling",
         [] {
             LensProfile p = profile(2000, 2000, 2010, 1400);
             // The flip is visible only with a stored centre, since half the height mirrors onto
             // itself.
             p.asymmetrical = true;
             return snapshot(p, 1920, 1080);
         },
         true, 960, 720, 2010 * 0.48, 1600 * 0.36},
        {"no matrix and no calibration size", [] { return snapshot(LensProfile{}, 1920, 1080); }, false, 1536, 1536, 960, 540},
        {"crop divides the focal lengths",
         [] {
             LensProfile p = profile(2400, 2400, 0, 0);
             // 2400 / 1.2 = 2000; the centre is not divided.
             p.crop = 1.2;
             return snapshot(p, 4000, 3000);
         },
         false, 2000, 2000, 2000, 1500},
        {"stretch scales its axis, unset stretch counts as 1",
         [] {
             LensProfile p = profile(1000, 1000, 0, 0, 1440, 1080);
             p.input_horizontal_stretch = 1.33;
             // 0.01 is small enough to count as unset, so fy stays 1000 and cy 540. The horizontal
             // stretch multiplies both fx and cx.
             p.input_vertical_stretch = 0.01;
             return snapshot(p, 1440, 1080);
         },
         false, 1330, 1000, 720 * 1.33, 540},
        {"no calibration size scales by the video size itself",
         [] { return snapshot(profile(1000, 900, 0, 0, 0, 0), 1920, 1080); }, false, 1000, 900, 0, 0},
        {"digital zoom multiplies the focal lengths",
         [] {
             TelemetryFileMetadata m;
             // 4000 × 1.5 = 6000 on both axes, with the centre left in place.
             m.digital_zoom = 1.5;
             return snapshot(profile(4000, 4000, 0, 0), 4000, 3000, m);
         },
         false, 6000, 6000, 2000, 1500},
        {"per-instant focal length in pixels",
         [] {
             TelemetryFileMetadata m;
             // The value is used directly as pixels of the video. The calibration size of 1000 ×
             // 500 would scale it by 3.84 and 4.32 if it were applied, and the centre comes from
             // the video size as well.
             m.lens_params[0] = pixel_focal(1000.0f);
             m.digital_zoom = 0.0;  // not above 0: ignored
             return snapshot(profile(3000, 3000, 0, 0, 1000, 500), 3840, 2160, m);
         },
         false, 1000, 1000, 1920, 1080},
        {"per-instant focal length in millimetres over the capture height",
         [] {
             TelemetryFileMetadata m;
             // The sensor height is 1550 × 3000 / 10^6 = 4.65 mm, so 4 mm is 4 / 4.65 of the video
             // height of 1080, about 929 pixels.
             m.lens_params[0] = millimetre_focal(4.0f, 1550u, 3000.0f);
             return snapshot(profile(3000, 3000, 0, 0), 1920, 1080, m);
         },
         false, 4.0 / 4.65 * 1080, 4.0 / 4.65 * 1080, 960, 540},
        {"millimetres without the sensor geometry keep the profile's matrix",
         [] {
             TelemetryFileMetadata m;
             // Neither pitch nor capture area is given, so there is no way from millimetres to
             // pixels.
             m.lens_params[0] = millimetre_focal(4.0f);
             return snapshot(profile(2000, 2000, 0, 0), 4000, 3000, m);
         },
         false, 2000, 2000, 2000, 1500},
        {"a zero capture height keeps the profile's matrix",
         [] {
             TelemetryFileMetadata m;
             // A height of 0 would make the sensor height 0 and the focal length infinite.
             m.lens_params[0] = millimetre_focal(4.0f, 1550u, 0.0f);
             return snapshot(profile(2000, 2000, 0, 0), 4000, 3000, m);
         },
         false, 2000, 2000, 2000, 1500},
        {"lens data at another instant is not used",
         [] {
             TelemetryFileMetadata m;
             // The key is 1 µs and the time asked for is 0; the match must be exact, with no
             // search for a near entry.
             m.lens_params[1] = pixel_focal(1000.0f);
             return snapshot(profile(2000, 2000, 0, 0), 4000, 3000, m);
         },
         false, 2000, 2000, 2000, 1500},
        {"a profile with four coefficients ignores the lens data",
         [] {
             LensProfile p = profile(2000, 2000, 0, 0);
             // The count decides here, not the values: three of the four coefficients are zero and
             // the lens data is still ignored.
             p.fisheye_params.distortion_coeffs = {0.1, 0.0, 0.0, 0.0};
             TelemetryFileMetadata m;
             m.lens_params[0] = pixel_focal(1000.0f);
             return snapshot(p, 4000, 3000, m);
         },
         false, 2000, 2000, 2000, 1500},
    };
    for (const auto& c : cases) {
        // Every row asks for time 0, which is why the lens data sits at key 0 except in the row
        // about another instant.
        const FrameLensParams lens = c.make().lens_params_at_timestamp(0.0, c.flip);
        const auto& k = lens.camera_matrix;
        EXPECT_NEAR(k(0, 0), c.fx, 1e-9) << c.name;
        EXPECT_NEAR(k(1, 1), c.fy, 1e-9) << c.name;
        EXPECT_NEAR(k(0, 2), c.cx, 1e-9) << c.name;
        EXPECT_NEAR(k(1, 2), c.cy, 1e-9) << c.name;
        // The corner must stay exactly 1, as the scaling applies to the first two rows.
        EXPECT_EQ(k(2, 2), 1.0) << c.name;
    }
}

// The result has twelve coefficient slots, filled from the profile and then, where lens data
// applies, overlaid from its own list.
TEST(ComputeParams, CoefficientsAndLimitAtATime) {
    LensProfile lens = profile(2000, 2000, 0, 0);
    // Fourteen values, so the last two are cut off. With this many coefficients the profile does
    // not take lens data either.
    lens.fisheye_params.distortion_coeffs = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
    lens.fisheye_params.radial_distortion_limit = 2.5;
    lens.focal_length = 3.5;
    lens.input_horizontal_stretch = 1.25;
    FrameLensParams at = snapshot(lens, 4000, 3000).lens_params_at_timestamp(0.0, false);
    EXPECT_EQ(at.distortion_coeffs, (std::array<double, 12>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    EXPECT_EQ(at.radial_distortion_limit, 2.5);
    EXPECT_EQ(at.focal_length, 3.5);
    EXPECT_EQ(at.input_horizontal_stretch, 1.25);
    // Not set in the profile; an absent stretch is reported as 1, so that it can be used as a
    // factor.
    EXPECT_EQ(at.input_vertical_stretch, 1.0);

    // Lens data lays its coefficients over the first slots and brings its own limit.
    LensProfile few = profile(2000, 2000, 0, 0);
    // A single coefficient, below the four at which a profile ignores lens data.
    few.fisheye_params.distortion_coeffs = {0.5};
    few.fisheye_params.radial_distortion_limit = 9.0;
    TelemetryFileMetadata m;
    m.lens_params[2000] = millimetre_focal(5.0f);
    // These two fill slots 0 and 1, so the profile's 0.5 is replaced and the remaining slots are
    // zero.
    m.lens_params[2000].distortion_coefficients = {-0.4, 0.01};
    at = snapshot(few, 4000, 3000, m).lens_params_at_timestamp(2.0, false);
    EXPECT_EQ(at.distortion_coeffs, (std::array<double, 12>{-0.4, 0.01}));
    // Computed from the resulting coefficients for the default fisheye model. The profile's 9.0
    // belongs to other coefficients and must not survive.
    const auto expected_limit =
        vantorix_core::lens_profile::radial_distortion_limit(DistortionModel::OpenCVFisheye, at.distortion_coeffs);
    // Guards the dereference below, as there may be no limit for a set of coefficients.
    ASSERT_TRUE(expected_limit);
    EXPECT_EQ(at.radial_distortion_limit, *expected_limit);
    // The lens data's focal length is reported although, without sensor geometry, it cannot change
    // the matrix.
    EXPECT_EQ(at.focal_length, 5.0);

    // Thirteen values are more than the slots hold: the profile's stay.
    m.lens_params[2000].distortion_coefficients.assign(13, 0.1);
    at = snapshot(few, 4000, 3000, m).lens_params_at_timestamp(2.0, false);
    EXPECT_EQ(at.distortion_coeffs, (std::array<double, 12>{0.5}));
    // Coefficients and limit stay together: when the overlay is refused, the profile's limit is
    // kept too.
    EXPECT_EQ(at.radial_distortion_limit, 9.0);
}

// The fx that a snapshot's lens gives at time t, for a lens whose interpolated profiles
// sit at the given positions (×10^6) with fx = 1000 × position, and whose own fx is 1.
double fx_at(const std::map<std::int64_t, double>& lens_positions, double t_ms,
             const std::vector<std::int64_t>& profile_keys = {1'000'000, 2'000'000, 3'000'000}) {
    // An fx of 1 in the result therefore means that no interpolated profile was used.
    LensProfile lens = profile(1, 1, 0, 0);
    for (const std::int64_t key : profile_keys) {
        // Key 2000000 is position 2 and gives fx = 2000, so the result tells which position was
        // taken.
        const double fx = 1000.0 * static_cast<double>(key) / 1e6;
        lens.parsed_interpolations[key] = profile(fx, fx, 0, 0);
    }
    TelemetryFileMetadata m;
    m.lens_positions = lens_positions;
    // Video and calibration size are equal, so fx comes back unscaled.
    return snapshot(lens, 4000, 3000, m).lens_params_at_timestamp(t_ms, false).camera_matrix(0, 0);
}

// The nearest position sample is used if it is less than 100 ms away, and none is used when the
// samples on both sides are equally near. For {0, 200000} at 50 ms the distances are 50 and 150
// ms, so the first one wins.
TEST(ComputeParams, LensPositionFromTheNearestSample) {
    const struct {
        const char* name;
        std::map<std::int64_t, double> positions;
        double t_ms;
        double fx;
    } cases[] = {
        {"exact sample", {{0, 1.0}, {50000, 2.0}}, 50.0, 2000},
        {"equally near: none", {{0, 1.0}, {100000, 2.0}}, 50.0, 1},
        {"the nearer one", {{0, 1.0}, {200000, 2.0}}, 50.0, 1000},
        {"the nearer one after", {{0, 1.0}, {80000, 2.0}}, 50.0, 2000},
        {"both out of reach", {{0, 1.0}, {300000, 2.0}}, 150.0, 1},
        {"just in reach", {{0, 1.0}}, 99.999, 1000},
        {"just out of reach", {{0, 1.0}}, 100.0, 1},
        // A missing neighbour stands at -99999 µs: from 0 the one after at 1000 µs is nearer.
        {"missing neighbour", {{1000, 3.0}}, 0.0, 3000},
        {"no samples", {}, 0.0, 1},
    };
    // Positions are keyed in µs and `t_ms` is in milliseconds; 99.999 and 100.0 lie on the two
    // sides of the reach.
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(fx_at(c.positions, c.t_ms), c.fx) << c.name;
    // Without interpolated profiles the position changes nothing.
    EXPECT_EQ(fx_at({{0, 1.0}}, 0.0, {}), 1.0);
    // One interpolated profile away from the position: the snapshot's own.
    EXPECT_EQ(fx_at({{0, 1.0}}, 0.0, {2'000'000}), 1.0);
}

// Two profiles are blended linearly by position, and positions beyond them extrapolate. Matrix,
// crop, calibration size, coefficients and focal length are blended separately and combined
// afterwards.
TEST(ComputeParams, InterpolatedProfileBetweenPositions) {
    const auto make = [](double position) {
        LensProfile lens = profile(1, 1, 0, 0, 1000, 1000);
        // The snapshot's own list must have as many values as those of the two profiles, or the
        // coefficients would not be blended.
        lens.fisheye_params.distortion_coeffs = {0.0, 0.0};
        LensProfile at24 = profile(2400, 2600, 0, 0, 4000, 3000);
        at24.fisheye_params.distortion_coeffs = {0.1, 0.2};
        at24.focal_length = 24.0;
        // Crop is set on this profile alone, to show how an absent one enters the blend.
        at24.crop = 2.0;
        LensProfile at35 = profile(3500, 3700, 0, 0, 4400, 3300);
        at35.fisheye_params.distortion_coeffs = {0.21, -0.02};
        at35.focal_length = 35.0;
        // Keys are the position times 10^6, so 24 and 35 here are the positions in the table
        // below.
        lens.parsed_interpolations[24'000'000] = at24;
        lens.parsed_interpolations[35'000'000] = at35;
        TelemetryFileMetadata m;
        m.lens_positions[0] = position;
        return snapshot(lens, 4000, 3000, m).lens_params_at_timestamp(0.0, false);
    };
    const struct {
        double position;
        double y;  // weight of the 35 mm profile
    } cases[] = {{30.0, 6.0 / 11.0}, {20.0, -4.0 / 11.0}, {40.0, 16.0 / 11.0}};
    // Position 30 gives (30 - 24) / (35 - 24) = 6/11. Position 20 gives -4/11 and 40 gives 16/11,
    // so one of the weights is negative outside the two profiles.
    for (const auto& c : cases) {
        const double z = 1.0 - c.y;
        const FrameLensParams at = make(c.position);
        const double crop = 2.0 * z + 1.0 * c.y;  // an absent crop counts as 1
        // The blended size is rounded to whole pixels before it is used for scaling: at position
        // 30 the width is 4218.18, so 4218. Without the rounding the focal lengths would miss the
        // tolerance.
        const double calib_w = std::round(4000 * z + 4400 * c.y);
        const double calib_h = std::round(3000 * z + 3300 * c.y);
        // The order is blend, divide by the blended crop, then scale to the video; blending focal
        // lengths already divided by crop would give another value.
        EXPECT_NEAR(at.camera_matrix(0, 0), (2400 * z + 3500 * c.y) / crop * 4000 / calib_w, 1e-9) << c.position;
        EXPECT_NEAR(at.camera_matrix(1, 1), (2600 * z + 3700 * c.y) / crop * 3000 / calib_h, 1e-9) << c.position;
        // The centre of a symmetric lens is the blended calibration size's.
        EXPECT_NEAR(at.camera_matrix(0, 2), 2000, 1e-9) << c.position;
        EXPECT_NEAR(at.distortion_coeffs[0], 0.1 * z + 0.21 * c.y, 1e-12) << c.position;
        EXPECT_NEAR(at.distortion_coeffs[1], 0.2 * z - 0.02 * c.y, 1e-12) << c.position;
        ASSERT_TRUE(at.focal_length) << c.position;
        EXPECT_NEAR(*at.focal_length, 24 * z + 35 * c.y, 1e-12) << c.position;
    }
    // At a profile's own position, that profile whole (its crop included).
    EXPECT_DOUBLE_EQ(make(24.0).camera_matrix(0, 0), 1200.0);
}

// A part is blended only when it fits on both sides; otherwise the snapshot's own value stays,
// while the remaining parts are still blended.
TEST(ComputeParams, InterpolationKeepsWhatTheProfilesDoNotShare) {
    LensProfile lens = profile(1, 1, 0, 0, 4000, 3000);
    // One value against two in each of the profiles, which agree with each other; the own count
    // has to match as well.
    lens.fisheye_params.distortion_coeffs = {0.3};
    lens.focal_length = 7.0;
    LensProfile a = profile(1000, 1000, 0, 0);
    a.fisheye_params.distortion_coeffs = {0.1, 0.2};
    a.focal_length = 10.0;
    LensProfile b = profile(2000, 2000, 0, 0);
    b.fisheye_params.distortion_coeffs = {0.2, 0.4};
    lens.parsed_interpolations[1'000'000] = a;
    lens.parsed_interpolations[3'000'000] = b;
    TelemetryFileMetadata m;
    // Halfway between positions 1 and 3, so the focal length is (1000 + 2000) / 2 = 1500.
    m.lens_positions[0] = 2.0;
    FrameLensParams at = snapshot(lens, 4000, 3000, m).lens_params_at_timestamp(0.0, false);
    EXPECT_DOUBLE_EQ(at.camera_matrix(0, 0), 1500.0);
    EXPECT_EQ(at.distortion_coeffs[0], 0.3);  // counts differ: the own coefficients stay
    EXPECT_EQ(at.focal_length, 7.0);           // only one side has a focal length

    // A profile with a single matrix row cannot take part: the snapshot's own is used.
    lens.parsed_interpolations[3'000'000].fisheye_params.camera_matrix.resize(1);
    at = snapshot(lens, 4000, 3000, m).lens_params_at_timestamp(0.0, false);
    EXPECT_DOUBLE_EQ(at.camera_matrix(0, 0), 1.0);
}

// The angle is 2·atan(d / (2·fy)) for the frame diagonal d, given in degrees. Whether there is one
// value or one per frame depends on the lens data.
TEST(ComputeParams, CameraFieldsOfView) {
    // The diagonal field of view of 3840 × 2160 at fy = 1920: 2·atan(4405.7 / 3840).
    ComputeParams one = snapshot(profile(1920, 1920, 0, 0, 3840, 2160), 3840, 2160);
    // A hundred frames still give a single value, because without lens data the lens is the same
    // throughout.
    one.num_frames = 100;
    one.fps = 25.0;
    one.calculate_camera_fovs();
    ASSERT_EQ(one.camera_fovs.size(), 1u);
    EXPECT_NEAR(one.camera_fovs[0], 97.8507796923507, 1e-9);

    // With lens data at two or more instants, one value per frame, each at its frame's time.
    TelemetryFileMetadata m;
    // The keys are the times of frames 0, 1 and 2 at 30 fps, rounded to whole microseconds: 1 / 30
    // s is 33333 and 2 / 30 s is 66667. Since entries must match exactly, a truncated 66666 would
    // be missed.
    m.lens_params[0] = pixel_focal(1920.0f);
    m.lens_params[33333] = pixel_focal(3840.0f);
    m.lens_params[66667] = pixel_focal(960.0f);
    ComputeParams per_frame = snapshot(profile(1, 1, 0, 0), 3840, 2160, m);
    // Both values are needed first: the count sets the length of the result and the rate gives
    // each frame its time.
    per_frame.num_frames = 4;
    per_frame.fps = 30.0;
    per_frame.calculate_camera_fovs();
    ASSERT_EQ(per_frame.camera_fovs.size(), 4u);
    const double d = std::hypot(3840.0, 2160.0);
    const double degrees = 180.0 / M_PI;
    // With f = 1920 the divisor 2·f is 3840; the next frames have f = 3840 and 960, so the angle
    // shrinks and then grows.
    EXPECT_NEAR(per_frame.camera_fovs[0], 2 * std::atan(d / 3840) * degrees, 1e-9);
    EXPECT_NEAR(per_frame.camera_fovs[1], 2 * std::atan(d / 7680) * degrees, 1e-9);
    EXPECT_NEAR(per_frame.camera_fovs[2], 2 * std::atan(d / 1920) * degrees, 1e-9);
    // No lens data at frame 3: the profile's own focal length (1 px, nearly 180°).
    EXPECT_NEAR(per_frame.camera_fovs[3], 2 * std::atan(d / (2 * 2160.0 / 3000)) * degrees, 1e-9);
}

}  // namespace
