#include "vantorix_core/gyro_source/splines.hpp"
#include "vantorix_core/stabilization/undistort_points.hpp"
#include "vbase/log.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <string>
#include <vector>

namespace {

using vantorix_core::CameraStabData;
using vantorix_core::DistortionModel;
using vantorix_core::LensParams;
using vantorix_core::LensProfile;
using vantorix_core::OrientationMap;
using vantorix_core::ReadoutDirection;
using vantorix_core::StabilizationParams;
using vantorix_core::StabSpline;
using vantorix_core::TelemetryFileMetadata;
using vantorix_core::gyro_source::GyroSource;
using vantorix_core::keyframes::Keyframe;
using vantorix_core::keyframes::KeyframeStore;
using vantorix_core::keyframes::KeyframeType;
using vantorix_core::stabilization::ComputeParams;
using vantorix_core::stabilization::kBeyondView;
using vantorix_core::stabilization::kUndistortFailed;
using vantorix_core::stabilization::undistort_outline;
using vantorix_core::stabilization::undistort_points;
using vantorix_core::stabilization::Vec2f;

constexpr double kFocal = 1000.0;

// One clip: a 1920 × 1080 video rendered at its own size through a symmetric lens of focal
// length 1000 px calibrated at that size, with a camera that holds still.
struct Scene {
    std::uint64_t width = 1920;
    std::uint64_t height = 1080;
    std::optional<std::string> model;
    std::vector<double> coefficients;
    std::optional<std::string> digital_lens;
    std::optional<std::vector<double>> digital_lens_params;
    double horizontal_stretch = 0.0;
    double focal = kFocal;
    std::optional<double> radial_limit;  // of the profile, the undistorted radius x/z
    OrientationMap orientations = {{0, vbase::Quat{}}, {2'000'000, vbase::Quat{}}};
    OrientationMap smoothed = {{0, vbase::Quat{}}, {2'000'000, vbase::Quat{}}};
    TelemetryFileMetadata metadata;
    StabilizationParams params;
    KeyframeStore keyframes;

    ComputeParams make() const {
        auto gyro = vbase::make_shared_locked<GyroSource>();
        {
            auto g = gyro->write();
            g->duration_ms = 2000.0;
            g->quaternions = orientations;
            g->smoothed_quaternions = smoothed;
            g->file_metadata = vantorix_core::new_shared_file_metadata(metadata);
        }
        LensProfile lens;
        lens.calib_dimension = {width, height};
        const double fx = focal * (horizontal_stretch > 0.01 ? horizontal_stretch : 1.0);
        lens.fisheye_params.camera_matrix = {{fx, 0.0, 0.0}, {0.0, focal, 0.0}, {0.0, 0.0, 1.0}};
        lens.fisheye_params.distortion_coeffs = coefficients;
        lens.fisheye_params.radial_distortion_limit = radial_limit;
        lens.distortion_model = model;
        lens.digital_lens = digital_lens;
        lens.digital_lens_params = digital_lens_params;
        lens.input_horizontal_stretch = horizontal_stretch;
        StabilizationParams p = params;
        p.video_width = p.output_width = width;
        p.video_height = p.output_height = height;
        return ComputeParams(gyro, lens, p, keyframes);
    }
};

// Over the frame, but not on the lens centre (960, 540), where the polynomial models have
// no inverse.
std::vector<Vec2f> grid_points() {
    std::vector<Vec2f> points;
    for (float y : {100.0f, 540.0f, 1000.0f}) {
        for (float x : {100.0f, 500.0f, 950.0f, 1400.0f, 1800.0f}) points.push_back({x, y});
    }
    return points;
}

void expect_near(const std::vector<Vec2f>& actual, const std::vector<Vec2f>& expected, float tolerance,
                 const std::string& label) {
    ASSERT_EQ(actual.size(), expected.size()) << label;
    for (std::size_t i = 0; i < actual.size(); ++i) {
        EXPECT_NEAR(actual[i].x, expected[i].x, tolerance) << label << " point " << i;
        EXPECT_NEAR(actual[i].y, expected[i].y, tolerance) << label << " point " << i;
    }
}

TEST(UndistortPoints, EmptyListTakesNoLock) {
    const ComputeParams params = Scene{}.make();
    auto held = params.gyro->write();  // a reader would wait for this forever
    auto result = std::async(std::launch::async, [&] { return undistort_points({}, 0.0, 0, params, 1.0); });
    const bool finished = result.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    { auto release = std::move(held); }
    EXPECT_TRUE(finished);
    EXPECT_TRUE(result.get().empty());
}

TEST(UndistortPoints, StillCameraWithoutDistortionKeepsEveryPoint) {
    const auto points = grid_points();
    const struct {
        const char* name;
        std::function<void(Scene&)> setup;
    } cases[] = {
        {"fisheye without coefficients", [](Scene&) {}},
        {"standard model without coefficients", [](Scene& s) { s.model = "opencv_standard"; }},
        {"a time offset of a frame outside the list", [](Scene& s) { s.metadata.per_frame_time_offsets = {5.0}; }},
        {"rolling shutter of a still camera", [](Scene& s) { s.params.frame_readout_time = 20.0; }},
        {"digital stretch of 1", [](Scene& s) {
             s.digital_lens = "digital_stretch";
             s.digital_lens_params = std::vector<double>{1.0, 1.0};
         }},
    };
    for (const auto& c : cases) {
        Scene scene;
        c.setup(scene);
        expect_near(undistort_points(points, 100.0, 3, scene.make(), 1.0), points, 1e-3f, c.name);
    }
}

TEST(UndistortPoints, AnamorphicStretchFitsTheWidthWithOneScale) {
    // A 1.5 squeeze: the points and the lens widen alike, and the output camera shows the
    // whole desqueezed width, with the same scale on both axes.
    const auto points = grid_points();
    Scene scene;
    scene.horizontal_stretch = 1.5;
    std::vector<Vec2f> expected;
    for (const Vec2f& p : points) expected.push_back({p.x, 540.0f + (p.y - 540.0f) / 1.5f});
    expect_near(undistort_points(points, 0.0, 0, scene.make(), 1.0), expected, 1e-3f, "stretch");
}

TEST(UndistortPoints, FailedLensInversesGiveTheMarkerAndNothingElseChanges) {
    // "poly5" has no inverse at the centre; the standard model refuses radii where its
    // radial factor turns negative (here beyond 1 focal length).
    const struct {
        const char* name;
        const char* model;
        std::vector<double> coefficients;
        std::vector<Vec2f> points;
        std::vector<bool> fails;
        std::size_t warned;
    } cases[] = {
        {"poly5 at the centre", "poly5", {0.01, 0.0}, {{500, 300}, {960, 540}, {1500, 800}}, {false, true, false}, 0},
        {"standard with a negative radial factor", "opencv_standard", {-1.0, 0.0, 0.0, 0.0, 0.0},
         {{2200, 540}, {960, 600}, {960, 1700}, {1000, 540}}, {true, false, true, false}, 2},
    };
    for (const auto& c : cases) {
        Scene scene;
        scene.model = c.model;
        scene.coefficients = c.coefficients;
        const ComputeParams params = scene.make();
        vbase::log::ScopedCapture capture;
        const auto all = undistort_points(c.points, 0.0, 0, params, 1.0);
        ASSERT_EQ(all.size(), c.points.size());
        for (std::size_t i = 0; i < c.points.size(); ++i) {
            if (c.fails[i]) {
                EXPECT_EQ(all[i].x, -1000000.0f) << c.name << " " << i;
                EXPECT_EQ(all[i].y, -1000000.0f) << c.name << " " << i;
            } else {
                EXPECT_GT(all[i].x, -1000.0f) << c.name << " " << i;
                // The same point alone maps to the same place.
                const auto alone = undistort_points(std::vector<Vec2f>{c.points[i]}, 0.0, 0, params, 1.0);
                EXPECT_EQ(alone[0].x, all[i].x) << c.name << " " << i;
                EXPECT_EQ(alone[0].y, all[i].y) << c.name << " " << i;
            }
        }
        // One warning for the whole call, with the count of its refusals.
        const auto warnings = capture.find("icdist < 0");
        if (c.warned == 0) {
            EXPECT_TRUE(warnings.empty()) << c.name;
        } else {
            ASSERT_EQ(warnings.size(), 1u) << c.name;
            EXPECT_EQ(warnings[0].message, "icdist < 0 (" + std::to_string(c.warned) + " points)");
        }
    }
    EXPECT_EQ(kUndistortFailed, -1000000.0f);
}

TEST(UndistortPoints, RedistortingUndoesTheLens) {
    // With a still camera and equal sizes, full re-distortion must bring every point back:
    // the lens inverse and the lens meet again.
    const auto points = grid_points();
    const struct {
        const char* model;
        std::vector<double> coefficients;
    } lenses[] = {
        {"opencv_fisheye", {0.05, -0.02, 0.004, -0.0005}},
        {"opencv_standard", {-0.12, 0.03, 0.001, -0.0007, 0.0}},
        {"poly3", {-0.05}},
        {"poly5", {-0.04, 0.005}},
        {"ptlens", {0.01, -0.06, 0.0}},
    };
    for (const auto& lens : lenses) {
        Scene scene;
        scene.model = lens.model;
        scene.coefficients = lens.coefficients;
        const ComputeParams params = scene.make();
        const auto corrected = undistort_points(points, 0.0, 0, params, 1.0);
        const auto redistorted = undistort_points(points, 0.0, 0, params, 0.0);
        expect_near(redistorted, points, 0.05f, lens.model);
        // Halfway blends the two.
        std::vector<Vec2f> middle;
        for (std::size_t i = 0; i < points.size(); ++i) {
            middle.push_back({(corrected[i].x + redistorted[i].x) / 2, (corrected[i].y + redistorted[i].y) / 2});
        }
        expect_near(undistort_points(points, 0.0, 0, params, 0.5), middle, 0.01f, lens.model);
        // The lens does move the corrected points.
        EXPECT_GT(std::abs(corrected[0].x - points[0].x), 1.0f) << lens.model;
    }
}

TEST(UndistortPoints, GoProDigitalLensesNarrowTheRedistortedWidth) {
    const std::vector<Vec2f> points = {{600, 400}, {960, 540}, {1300, 700}};
    const struct {
        const char* lens;
        float share;  // of the width that the re-distorted frame keeps
    } cases[] = {
        {"gopro_superview", 0.91f},
        {"gopro6_superview", 0.91f},
        {"gopro_hyperview", 0.81f},
        {"digital_stretch", 1.0f},
    };
    for (const auto& c : cases) {
        Scene scene;
        scene.digital_lens = c.lens;
        scene.digital_lens_params = std::vector<double>{1.2, 1.0};
        const auto out = undistort_points(points, 0.0, 0, scene.make(), 0.0);
        std::vector<Vec2f> expected;
        for (const Vec2f& p : points) expected.push_back({((p.x / 1920.0f - 0.5f) * c.share + 0.5f) * 1920.0f, p.y});
        expect_near(out, expected, 0.05f, c.lens);
    }
}

TEST(UndistortPoints, VideoRotationTurnsAboutTheOutputCentre) {
    const std::vector<Vec2f> points = {{1060, 540}, {960, 640}};
    Scene scene;
    scene.params.video_rotation = 90.0;
    expect_near(undistort_points(points, 0.0, 0, scene.make(), 1.0), {{960, 440}, {1060, 540}}, 1e-3f, "90 degrees");
    // A keyframe overrides the setting.
    scene.keyframes.keyframes[KeyframeType::VideoRotation][0] = Keyframe{.value = -90.0};
    expect_near(undistort_points(points, 0.0, 0, scene.make(), 1.0), {{960, 640}, {860, 540}}, 1e-3f, "keyframed");
}

TEST(UndistortPoints, StabilisingRotationMovesTheCentreByTheFocalTangent) {
    // The smoothed camera yawed by 0.1 rad against the measured one: the optical axis lands
    // f·tan(0.1) from the centre, on the side the correction turns to.
    Scene scene;
    scene.smoothed = {{0, vbase::rot_y(0.1)}, {2'000'000, vbase::rot_y(0.1)}};
    const auto out = undistort_points(std::vector<Vec2f>{{960, 540}}, 500.0, 0, scene.make(), 1.0);
    EXPECT_NEAR(std::abs(out[0].x - 960.0f), kFocal * std::tan(0.1), 1e-2);
    EXPECT_NEAR(out[0].y, 540.0f, 1e-3);
}

// The x shift that rolling shutter gives three points of one column (top, middle, bottom)
// or of one row (left, middle, right) while the camera yaws at a constant rate.
std::vector<float> readout_shifts(ReadoutDirection direction, double readout_ms, double capture_over_sensor = 0.0) {
    Scene scene;
    scene.orientations.clear();
    for (std::int64_t t = 0; t <= 2'000'000; t += 1000) scene.orientations[t] = vbase::rot_y(1e-6 * double(t));
    // No smoothing correction: each row gets only its turn against the frame's time.
    scene.params.frame_readout_time = readout_ms;
    scene.params.frame_readout_direction = direction;
    if (capture_over_sensor > 0.0) {
        LensParams lens;
        lens.sensor_size_px = std::pair{4000u, 3000u};
        lens.capture_area_size = std::pair{4000.0f, static_cast<float>(3000.0 * capture_over_sensor)};
        scene.metadata.lens_params[0] = lens;
    }
    const bool horizontal = direction == ReadoutDirection::LeftToRight || direction == ReadoutDirection::RightToLeft;
    const std::vector<Vec2f> points = horizontal ? std::vector<Vec2f>{{0, 540}, {960, 540}, {1920, 540}}
                                                 : std::vector<Vec2f>{{960, 0}, {960, 540}, {960, 1080}};
    const auto out = undistort_points(points, 1000.0, 0, scene.make(), 1.0);
    std::vector<float> shifts;
    for (std::size_t i = 0; i < points.size(); ++i) shifts.push_back(out[i].x - points[i].x);
    return shifts;
}

TEST(UndistortPoints, RollingShutterRowsFollowTheReadout) {
    const std::vector<float> down = readout_shifts(ReadoutDirection::TopToBottom, 20.0);
    // The middle row is read at the frame's time; the first and last 10 ms either side.
    EXPECT_NEAR(down[1], 0.0f, 1e-3);
    EXPECT_GT(std::abs(down[0]), 1.0f);
    EXPECT_NEAR(down[0], -down[2], 1e-2);

    const std::vector<float> up = readout_shifts(ReadoutDirection::BottomToTop, 20.0);
    EXPECT_NEAR(up[0], down[2], 1e-2);
    EXPECT_NEAR(up[2], down[0], 1e-2);

    // Across the frame for horizontal readout: the columns' times run the other way for
    // right to left, so the ends swap the sides they move to.
    const std::vector<float> across = readout_shifts(ReadoutDirection::LeftToRight, 20.0);
    const std::vector<float> back = readout_shifts(ReadoutDirection::RightToLeft, 20.0);
    EXPECT_NEAR(across[1], 0.0f, 1e-3);
    EXPECT_NEAR(back[1], 0.0f, 1e-3);
    for (const auto& shifts : {across, back}) {
        EXPECT_GT(std::abs(shifts[0]), 1.0f);
        EXPECT_GT(std::abs(shifts[2]), 1.0f);
        EXPECT_LT(shifts[0] * shifts[2], 0.0f);
    }
    EXPECT_GT(across[0] * back[2], 0.0f);
    EXPECT_GT(across[2] * back[0], 0.0f);

    // No readout time, no per-row difference; a capture area of half the sensor halves it.
    for (const float shift : readout_shifts(ReadoutDirection::TopToBottom, 0.0)) EXPECT_NEAR(shift, 0.0f, 1e-3);
    const std::vector<float> half = readout_shifts(ReadoutDirection::TopToBottom, 20.0, 0.5);
    const std::vector<float> shorter = readout_shifts(ReadoutDirection::TopToBottom, 10.0);
    EXPECT_NEAR(half[0], shorter[0], 1e-3);
}

TEST(UndistortPoints, FrameTimeOffsetShiftsTheOrientationLookup) {
    Scene scene;
    // A smoothing correction that grows with time.
    scene.smoothed.clear();
    for (std::int64_t t = 0; t <= 2'000'000; t += 1000) scene.smoothed[t] = vbase::rot_y(1e-7 * double(t));
    scene.metadata.per_frame_time_offsets = {0.0, 40.0};
    const ComputeParams params = scene.make();
    const std::vector<Vec2f> points = {{960, 540}, {300, 200}};
    const auto offset = undistort_points(points, 500.0, 1, params, 1.0);
    const auto later = undistort_points(points, 540.0, 7, params, 1.0);
    const auto unshifted = undistort_points(points, 500.0, 7, params, 1.0);
    expect_near(offset, later, 1e-3f, "frame 1");
    EXPECT_GT(std::abs(offset[0].x - unshifted[0].x), 1.0f);
}

StabSpline constant_spline(double x, double y, double angle) {
    StabSpline spline;
    for (double position : {-1000.0, 0.0, 1000.0, 5000.0}) spline.points.push_back({position, {x, y, angle}});
    return spline;
}

TEST(UndistortPoints, InCameraStabiliserShiftsEveryPointOfTheFrame) {
    const std::vector<Vec2f> points = {{960, 540}, {100, 100}, {1800, 1000}};
    Scene scene;
    CameraStabData stab;
    stab.crop_area = {0.0f, 0.0f, 960.0f, 540.0f};  // half the video size on the sensor:
    stab.pixel_pitch = {1, 1};                       // sensor shifts count twice in video pixels
    stab.ibis_spline = constant_spline(1.5, -1.0, 0.0);
    stab.ois_spline = constant_spline(4.0, 2.5, 0.0);
    scene.metadata.camera_stab_data = {CameraStabData{}, stab};
    std::vector<Vec2f> expected;
    for (const Vec2f& p : points) expected.push_back({p.x + 2 * (1.5f - 4.0f), p.y + 2 * (-1.0f - 2.5f)});
    // Without a readout time the frame's one row of terms holds for all its points.
    expect_near(undistort_points(points, 0.0, 1, scene.make(), 1.0), expected, 1e-3f, "shift");
    expect_near(undistort_points(points, 0.0, 0, scene.make(), 1.0), points, 1e-3f, "other frame");

    // A sensor turn of 90 degrees (in thousandths) about the lens centre.
    stab.ibis_spline = constant_spline(0.0, 0.0, 90000.0);
    stab.ois_spline = StabSpline{};
    scene.metadata.camera_stab_data = {stab};
    expect_near(undistort_points(std::vector<Vec2f>{{1060, 540}}, 0.0, 0, scene.make(), 1.0), {{960, 640}}, 1e-3f,
                "turn");
}

// A mesh list whose focal-plane block shifts x by `slope` per row, with no mesh grid.
std::vector<double> focal_plane_list(double slope, double height) {
    std::vector<double> m = {9, 0, 0, 1920, height, 0, 0, 1920, height};
    m.insert(m.end(), {8, 0, 0, 1});
    for (int band = 0; band < 8; ++band) m.insert(m.end(), {slope, 0.0});
    return m;
}

TEST(UndistortPoints, FocalPlaneAndMeshCorrections) {
    const std::vector<Vec2f> points = {{960, 100}, {960, 540}, {500, 1000}};
    const auto with_mesh = [&](std::vector<double> m) {
        Scene scene;
        scene.metadata.mesh_correction = {{std::move(m), {}}};
        return undistort_points(points, 0.0, 0, scene.make(), 1.0);
    };
    // Every band's rate adds up to rate × row.
    std::vector<Vec2f> slanted;
    for (const Vec2f& p : points) slanted.push_back({p.x + 0.01f * p.y, p.y});
    expect_near(with_mesh(focal_plane_list(0.01, 1080)), slanted, 1e-2f, "focal plane");

    // Lists too short for a step skip it.
    std::vector<double> short_block = focal_plane_list(0.01, 1080);
    short_block.pop_back();
    expect_near(with_mesh(short_block), points, 1e-3f, "block cut short");
    std::vector<double> far_block = focal_plane_list(0.01, 1080);
    far_block[0] = 500;
    expect_near(with_mesh(far_block), points, 1e-3f, "block index past the end");
    expect_near(with_mesh({9, 0, 0, 1920}), points, 1e-3f, "header cut short");

    // A mesh whose nodes all lie 7 units right of their grid positions (a 2:1 crop of a
    // 960 × 540 mesh, so 14 video pixels).
    std::vector<double> mesh = {0, 3, 3, 960, 540, 0, 0, 960, 540};
    for (int j = 0; j < 3; ++j) {
        for (int i = 0; i < 3; ++i) mesh.insert(mesh.end(), {480.0 * i + 7.0, 270.0 * j});
    }
    ASSERT_TRUE(vantorix_core::gyro_source::splines::append_row_splines(mesh, {3, 3}, 960));
    mesh[0] = static_cast<double>(mesh.size());
    mesh.push_back(0.0);
    std::vector<Vec2f> moved;
    for (const Vec2f& p : points) moved.push_back({p.x + 14.0f, p.y});
    expect_near(with_mesh(mesh), moved, 1e-2f, "mesh");
}

TEST(UndistortPoints, LightRefractionRoundTripsThroughThePort) {
    const auto points = grid_points();
    Scene scene;
    scene.model = "opencv_fisheye";
    scene.coefficients = {0.03, -0.01, 0.002, 0.0};
    scene.params.light_refraction_coefficient = 1.33;
    const ComputeParams params = scene.make();
    const auto corrected = undistort_points(points, 0.0, 0, params, 1.0);
    expect_near(undistort_points(points, 0.0, 0, params, 0.0), points, 0.05f, "re-distorted");
    // Under water the view narrows: corrected points move towards the centre.
    Scene dry = scene;
    dry.params.light_refraction_coefficient = 1.0;
    const auto in_air = undistort_points(points, 0.0, 0, dry.make(), 1.0);
    EXPECT_LT(std::abs(corrected[0].x - 960.0f), std::abs(in_air[0].x - 960.0f));
    // A keyframe overrides the setting.
    scene.keyframes.keyframes[KeyframeType::LightRefractionCoeff][0] = Keyframe{.value = 1.0};
    expect_near(undistort_points(points, 0.0, 0, scene.make(), 1.0), in_air, 1e-3f, "keyframed");
}

// A circular fisheye of 200°, its circle 500 px in radius, and views turned far: a ray at or
// beyond a right angle to the lens axis, or one that the stabilising turn puts behind the
// output camera, reaches no view, whatever the lens correction or the port. Rays in front of
// it still land where their projection does.
TEST(UndistortPoints, PointsThatNoViewReachesLieBeyondEveryView) {
    const std::vector<double> k = {0.01, -0.002, 0.0003, 0.0};
    const double theta = 100.0 * M_PI / 180.0;
    const double t2 = theta * theta;
    Scene circular;
    circular.model = "opencv_fisheye";
    circular.coefficients = k;
    circular.focal = 500.0 / (theta * (1.0 + k[0] * t2 + k[1] * t2 * t2 + k[2] * t2 * t2 * t2));
    // The centre, 60° from the axis, 96°, and the frame's corner (far past the circle).
    const std::vector<Vec2f> points = {{960, 540}, {960 + 300, 540}, {960, 540 - 480}, {0, 0}};
    const std::vector<bool> beyond = {false, false, true, true};
    for (const double amount : {1.0, 0.0}) {
        for (const double refraction : {1.0, 1.33}) {
            Scene scene = circular;
            scene.params.light_refraction_coefficient = refraction;
            const auto out = undistort_points(points, 0.0, 0, scene.make(), amount);
            for (std::size_t i = 0; i < points.size(); ++i) {
                SCOPED_TRACE(::testing::Message() << "point " << i << ", lens correction " << amount << ", port "
                                                  << refraction);
                if (beyond[i]) {
                    EXPECT_EQ(out[i].x, kBeyondView);
                    EXPECT_EQ(out[i].y, kBeyondView);
                } else {
                    EXPECT_TRUE(std::isfinite(out[i].x) && std::isfinite(out[i].y) && out[i].x > -1000.0f);
                }
            }
        }
    }

    // Turned by 100° the lens axis lies behind the output camera; by 60° it lands f·tan 60°
    // off the centre.
    for (const double degrees : {100.0, -100.0, 60.0}) {
        Scene scene;
        const vbase::Quat turn = vbase::rot_y(degrees * M_PI / 180.0);
        scene.smoothed = {{0, turn}, {2'000'000, turn}};
        const auto out = undistort_points(std::vector<Vec2f>{{960, 540}}, 500.0, 0, scene.make(), 1.0);
        if (std::abs(degrees) > 90.0) {
            EXPECT_EQ(out[0].x, kBeyondView) << degrees;
            EXPECT_EQ(out[0].y, kBeyondView) << degrees;
        } else {
            EXPECT_NEAR(std::abs(out[0].x - 960.0f), kFocal * std::tan(degrees * M_PI / 180.0), 0.5) << degrees;
        }
    }
}

// No render shows a ray at or past a right angle to the lens axis, nor one past the profile's
// radial limit: a point there lands where that edge lies in its direction from the lens
// centre, and says so, while the points inside it keep their places. A 200° circular fisheye
// (circle 500 px in radius) with its view pitched by 30°: the right angle below the axis comes
// to lie f · tan 60° below the centre, the one above it behind the output camera.
TEST(UndistortPoints, PointsPastWhatTheRenderShowsLandOnItsEdge) {
    const std::vector<double> k = {0.01, -0.002, 0.0003, 0.0};
    const auto radius_px = [&](double degrees) {
        const double theta = degrees * M_PI / 180.0, t2 = theta * theta;
        return theta * (1.0 + k[0] * t2 + k[1] * t2 * t2 + k[2] * t2 * t2 * t2);
    };
    Scene scene;
    scene.model = "opencv_fisheye";
    scene.coefficients = k;
    scene.focal = 500.0 / radius_px(100.0);
    const vbase::Quat pitch = vbase::rot_x(30.0 * M_PI / 180.0);
    scene.smoothed = {{0, pitch}, {2'000'000, pitch}};
    // Straight up and straight down from the centre, at these angles from the axis.
    const std::vector<double> degrees = {60.0, 89.9, 90.5, 96.0, 135.0};
    std::vector<Vec2f> up, down;
    for (const double d : degrees) {
        const auto r = static_cast<float>(scene.focal * radius_px(d));
        up.push_back({960.0f, 540.0f - r});
        down.push_back({960.0f, 540.0f + r});
    }
    const float edge = static_cast<float>(scene.focal * std::tan(60.0 * M_PI / 180.0));
    const ComputeParams params = scene.make();
    for (const auto& [side, points] : {std::pair{"up", up}, std::pair{"down", down}}) {
        SCOPED_TRACE(side);
        const auto outline = undistort_outline(points, 0.0, 0, params, 1.0);
        ASSERT_EQ(outline.points.size(), points.size());
        ASSERT_EQ(outline.at_shown_edge.size(), points.size());
        EXPECT_FALSE(outline.at_shown_edge[0] || outline.at_shown_edge[1]);
        EXPECT_TRUE(outline.at_shown_edge[2] && outline.at_shown_edge[3] && outline.at_shown_edge[4]);
        // Past the right angle: all on the one edge point.
        for (std::size_t i = 3; i < points.size(); ++i) {
            EXPECT_EQ(outline.points[i].x, outline.points[2].x) << degrees[i];
            EXPECT_EQ(outline.points[i].y, outline.points[2].y) << degrees[i];
        }
        // Which the point just inside the right angle nears.
        const Vec2f on_edge = outline.points[2];
        const Vec2f inside = outline.points[1];
        if (std::string(side) == "down") {
            EXPECT_NEAR(on_edge.x, 960.0f, 0.05f);
            EXPECT_NEAR(on_edge.y - 540.0f, edge, 0.05f);
            EXPECT_NEAR(inside.y, on_edge.y, 0.01f * edge);
            EXPECT_LT(inside.y, on_edge.y);
        } else {
            EXPECT_EQ(on_edge.x, kBeyondView);
            EXPECT_EQ(on_edge.y, kBeyondView);
        }
    }

    // Without any lens correction the edge lies on the view's own horizon: it limits nothing.
    const auto uncorrected = undistort_points(up, 0.0, 0, params, 0.0);
    for (std::size_t i = 2; i < up.size(); ++i) {
        EXPECT_EQ(uncorrected[i].x, kBeyondView) << degrees[i];
        EXPECT_EQ(uncorrected[i].y, kBeyondView) << degrees[i];
    }

    // A radial limit at x/z = 2 (63.4°) holds the points past it there, beyond the right angle
    // too; a still view shows that edge two focal lengths from the centre.
    Scene limited = scene;
    limited.smoothed = Scene{}.smoothed;
    limited.radial_limit = 2.0;
    const auto held = undistort_outline(up, 0.0, 0, limited.make(), 1.0);
    EXPECT_FALSE(held.at_shown_edge[0]);
    EXPECT_NEAR(540.0f - held.points[0].y, scene.focal * std::sqrt(3.0), 0.05f);
    for (std::size_t i = 1; i < up.size(); ++i) {
        EXPECT_TRUE(held.at_shown_edge[i]) << degrees[i];
        EXPECT_NEAR(held.points[i].x, 960.0f, 0.05f) << degrees[i];
        EXPECT_NEAR(540.0f - held.points[i].y, 2.0 * scene.focal, 0.05f) << degrees[i];
    }
}

}  // namespace
