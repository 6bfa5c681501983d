/*
 * Checks the per-frame data that FrameTransform::at_timestamp builds: row matrices, output scale,
 * kernel fields, stabiliser terms, mesh data and the recorded fault. A test fills a Clip, turns it
 * into ComputeParams with make() and asks for one timestamp and frame index. The matrices are
 * compared with ones composed separately in Eigen by expected_row and output_camera, through the
 * tolerance in same_matrix. Changes to a Clip take effect through a new make(), which is why some
 * tests call it again after altering a parameter. The last test covers pseudo_inverse directly.
 */
#include "stabilization_test_support.hpp"

#include "vantorix_core/stabilization/frame_transform.hpp"
#include "vbase/log.hpp"

#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <Eigen/QR>

#include <cmath>
#include <numbers>

namespace {

using vantorix_core::CameraStabData;
using vantorix_core::LensParams;
using vantorix_core::ReadoutDirection;
using vantorix_core::stabilization::FrameTransform;
using vantorix_core::stabilization::MatrixRow;
using vantorix_core::stabilization::pseudo_inverse;
using namespace stabilization_test;

constexpr double kPi = std::numbers::pi;

// The row matrix the frame transform should give, from first principles: the correction at
// the frame time times the camera's own turn from the frame time to the row time, about the
// optical axis by the video rotation, seen in image axes (y down, z forward), composed with the
// output camera and inverted.
Eigen::Matrix3d expected_row(const Clip& clip, const Eigen::Matrix3d& k_out, double tf, double ti, double rotation_deg,
                             bool inverted) {
    // For unit quaternions the conjugate is the inverse, so at ti equal to tf the two camera terms
    // cancel and the correction alone is left.
    const Eigen::Quaterniond q = clip.correction(tf) * clip.camera(tf).conjugate() * clip.camera(ti);
    const Eigen::Matrix3d rz = Eigen::AngleAxisd(rotation_deg * kPi / 180.0, Eigen::Vector3d::UnitZ()).toRotationMatrix();
    // The diagonal is its own inverse, so multiplying by it on both sides changes the axes of the
    // rotation. With (1, -1, -1) a turn about z changes its sense; with (1, 1, -1), for an
    // inverted buffer, it keeps it.
    const Eigen::Vector3d s = inverted ? Eigen::Vector3d(1, 1, -1) : Eigen::Vector3d(1, -1, -1);
    const Eigen::Matrix3d f = s.asDiagonal() * (rz * q.toRotationMatrix()) * s.asDiagonal();
    // k_out * f takes a camera ray to an output pixel; the engines need the way back, from output
    // pixel to ray, hence the inverse of the whole product.
    return (k_out * f).inverse();
}

// The principal point is the middle of the output, for example (960, 540) for 1920 by 1080.
Eigen::Matrix3d output_camera(double f, double out_w, double out_h) {
    Eigen::Matrix3d k = Eigen::Matrix3d::Identity();
    k(0, 0) = k(1, 1) = f;
    k(0, 2) = out_w / 2.0;
    k(1, 2) = out_h / 2.0;
    return k;
}

::testing::AssertionResult same_matrix(const MatrixRow& row, const Eigen::Matrix3d& expected) {
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            // The first nine floats hold the matrix row by row, so element (1, 2) is row[5]. The
            // slots after them are not compared here.
            const double got = row[3 * r + c];
            const double want = expected(r, c);
            // The allowance scales with the largest expected element but does not drop below 2e-6,
            // because the row holds single precision values while the expectation is in double.
            if (std::abs(got - want) > 2e-6 * std::max(1.0, expected.cwiseAbs().maxCoeff())) {
                return ::testing::AssertionFailure() << "element (" << r << ", " << c << "): " << got << " vs " << want;
            }
        }
    }
    return ::testing::AssertionSuccess();
}

struct ReadoutCase {
    const char* name;
    ReadoutDirection direction;
    bool inverted;
    double readout_ms;
    std::size_t expected_rows;
    double row0_offset_ms;  // row 0's time minus the frame time
    // Shifts the frame time itself, and with it all the row times; cases that leave it out get no
    // shift.
    double frame_offset_ms = 0.0;
};

// googletest finds this by argument lookup and prints the case's name in place of the raw bytes of
// the struct.
void PrintTo(const ReadoutCase& c, std::ostream* os) { *os << c.name; }

class FrameTransformReadout : public ::testing::TestWithParam<ReadoutCase> {};

// Every row gets the orientation at its own readout time: row 0 half a readout before the
// frame time (after for the reversed directions), the middle row at the frame time.
TEST_P(FrameTransformReadout, RowsFollowTheOrientationAcrossTheReadout) {
    const ReadoutCase& c = GetParam();
    Clip clip;
    // The camera and the correction turn about different axes, so a wrong multiplication order or
    // a correction taken at the row time would change the matrices.
    clip.camera = steady_turn(90.0, {0.2, 1.0, 0.3});
    clip.correction = steady_turn(-40.0, {1.0, 0.0, 0.1});
    clip.params.frame_readout_time = c.readout_ms;
    clip.params.frame_readout_direction = c.direction;
    clip.params.framebuffer_inverted = c.inverted;
    clip.params.video_rotation = 12.0;
    const std::uint64_t frame = 3;
    // The list is indexed by frame, so frame 3 picks up the case's offset and the zeros belong to
    // frames 0 to 2.
    clip.metadata.per_frame_time_offsets = {0.0, 0.0, 0.0, c.frame_offset_ms};
    const ComputeParams params = clip.make();

    const double t = 400.0;
    const FrameTransform ft = FrameTransform::at_timestamp(params, t, frame);
    ASSERT_EQ(ft.matrices.size(), c.expected_rows);
    EXPECT_EQ(ft.kernel_params.matrix_count, static_cast<std::int32_t>(c.expected_rows));

    const double tf = t + c.frame_offset_ms;
    // The readout is centred on the frame time, so it spans twice row 0's offset. With -10 ms and
    // 1080 rows the step is 20 / 1080, about 0.0185 ms: row 540 falls on the frame time and row
    // 1079 one step short of +10 ms. For a reversed readout the step is negative.
    const double interval = c.expected_rows > 1 ? -2.0 * c.row0_offset_ms / static_cast<double>(c.expected_rows) : 0.0;
    const Eigen::Matrix3d k_out = output_camera(1000.0, 1920.0, 1080.0);
    // First, middle and last row; with a single matrix all three are row 0.
    for (const std::size_t row : {std::size_t{0}, c.expected_rows / 2, c.expected_rows - 1}) {
        const double ti = tf + c.row0_offset_ms + static_cast<double>(row) * interval;
        EXPECT_TRUE(same_matrix(ft.matrices[row], expected_row(clip, k_out, tf, ti, 12.0, c.inverted))) << "row " << row;
    }
    if (c.expected_rows > 1) {
        // A turn of 90°/s over the readout: the first and last rows differ visibly.
        EXPECT_FALSE(same_matrix(ft.matrices.front(), expected_row(clip, k_out, tf, tf, 12.0, c.inverted)));
    }
}

// Vertical readouts give one matrix per output line, 1080, and horizontal ones one per column,
// 1920; no readout gives a single matrix. An inverted buffer turns the -10 ms of top_to_bottom
// into +10, while a negative readout time gives the same times as a positive one. In
// frame_time_offset the frame time becomes 407.5 ms and row 0 is at 397.5.
INSTANTIATE_TEST_SUITE_P(
    Directions, FrameTransformReadout,
    ::testing::Values(ReadoutCase{"global", ReadoutDirection::TopToBottom, false, 0.0, 1, 0.0},
                      ReadoutCase{"top_to_bottom", ReadoutDirection::TopToBottom, false, 20.0, 1080, -10.0},
                      ReadoutCase{"bottom_to_top", ReadoutDirection::BottomToTop, false, 20.0, 1080, 10.0},
                      ReadoutCase{"inverted_top_to_bottom", ReadoutDirection::TopToBottom, true, 20.0, 1080, 10.0},
                      ReadoutCase{"negative_readout", ReadoutDirection::TopToBottom, false, -20.0, 1080, -10.0},
                      ReadoutCase{"left_to_right", ReadoutDirection::LeftToRight, false, 20.0, 1920, -10.0},
                      ReadoutCase{"right_to_left_inverted", ReadoutDirection::RightToLeft, true, 20.0, 1920, 10.0},
                      ReadoutCase{"frame_time_offset", ReadoutDirection::TopToBottom, false, 20.0, 1080, -10.0, 7.5}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FrameTransform, SensorCropScalesTheReadout) {
    Clip clip;
    clip.camera = steady_turn(90.0, {0.0, 1.0, 0.0});
    clip.params.frame_readout_time = 20.0;
    LensParams crop;
    crop.capture_area_size = std::pair{3000.0f, 2160.0f};
    crop.sensor_size_px = std::pair{4000u, 3000u};
    // The key is in microseconds and matches the 400 ms asked for below.
    clip.metadata.lens_params[400000] = crop;
    const FrameTransform ft = FrameTransform::at_timestamp(clip.make(), 400.0, 0);
    ASSERT_EQ(ft.matrices.size(), 1080u);
    // 2160 of 3000 sensor lines are read: 0.72 × 20 ms.
    const Eigen::Matrix3d k_out = output_camera(1000.0, 1920.0, 1080.0);
    // The scaled readout is 14.4 ms, so row 0 lies 7.2 ms before the frame time, at 392.8 ms;
    // unscaled it would be 10 ms before.
    EXPECT_TRUE(same_matrix(ft.matrices[0], expected_row(clip, k_out, 400.0, 400.0 - 7.2, 0.0, false)));
}

// f0 is the expected FrameTransform::fov and f1 the expected kernel_params.fov. They differ where
// the overview or the lens's optimal field of view enters.
struct FovCase {
    const char* name;
    std::uint64_t video_w, video_h, output_w, output_h;
    double fov;
    bool overview;
    std::vector<double> fovs;
    std::optional<double> optimal_fov;
    double f0, f1;
};

void PrintTo(const FovCase& c, std::ostream* os) { *os << c.name; }

class FrameTransformFov : public ::testing::TestWithParam<FovCase> {};

TEST_P(FrameTransformFov, OutputCameraScale) {
    const FovCase& c = GetParam();
    Clip clip;
    clip.width = c.video_w;
    clip.height = c.video_h;
    clip.params.output_width = c.output_w;
    clip.params.output_height = c.output_h;
    clip.params.fov = c.fov;
    clip.params.fov_overview = c.overview;
    // Zoom values per frame; the test asks for frame 0, so the first one applies, and an empty
    // list means no zoom.
    clip.params.fovs = c.fovs;
    clip.lens.optimal_fov = c.optimal_fov;
    const FrameTransform ft = FrameTransform::at_timestamp(clip.make(), 0.0, 0);
    EXPECT_NEAR(ft.fov, c.f0, 1e-12);
    EXPECT_FLOAT_EQ(ft.kernel_params.fov, static_cast<float>(c.f1));
    // The output camera: the lens's focal length over the kernel's scale, centred.
    const Eigen::Matrix3d k_out = output_camera(1000.0 / c.f1, double(c.output_w), double(c.output_h));
    EXPECT_TRUE(same_matrix(ft.matrices[0], expected_row(clip, k_out, 0.0, 0.0, 0.0, false)));
}

// The scale starts from input width over output width, 3840 / 1920 = 2, and the overview doubles
// just the kernel's value, to 4. A frame's zoom multiplies the fov, 1.2 * 0.5 = 0.6, and a zero
// zoom is raised to 0.001 so that the division by the scale stays finite. With an optimal fov of
// 0.5 and a zoom of 0.8 the fov is 0.8 / 0.5 = 1.6 and the kernel gets 1.6 * 0.5 = 0.8; without
// zoom the fov stays 1 and the kernel gets 0.5.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameTransformFov,
    ::testing::Values(FovCase{"half_size_output", 3840, 2160, 1920, 1080, 1.0, false, {}, {}, 2.0, 2.0},
                      FovCase{"overview", 3840, 2160, 1920, 1080, 1.0, true, {}, {}, 2.0, 4.0},
                      FovCase{"zoom_of_the_frame", 1920, 1080, 1920, 1080, 1.2, false, {0.5}, {}, 0.6, 0.6},
                      FovCase{"zero_zoom_never_zero", 1920, 1080, 1920, 1080, 1.0, false, {0.0}, {}, 0.001, 0.001},
                      FovCase{"optimal_fov_with_zoom", 1920, 1080, 1920, 1080, 1.0, false, {0.8}, 0.5, 1.6, 0.8},
                      FovCase{"optimal_fov_without_zoom", 1920, 1080, 1920, 1080, 1.0, false, {}, 0.5, 1.0, 0.5}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FrameTransform, BlockFields) {
    Clip clip;
    // Fractions of the output size: 0.1 * 1920 = 192 px and 0.05 * 1080 = 54 px in the checks
    // below.
    clip.params.adaptive_zoom_center_offset = {0.1, 0.05};
    clip.params.background_mode = 3;
    clip.params.background_margin = 0.2;
    clip.lens.digital_lens = "digital_stretch";
    // One parameter is given for a block of several; the places after it must read 0, not leftover
    // values.
    clip.lens.digital_lens_params = std::vector<double>{1.33};
    clip.params.minimal_fovs = {0.7, 0.9};
    clip.keyframes.set(vantorix_core::keyframes::KeyframeType::LensCorrectionStrength, 0, 0.25);
    const FrameTransform ft = FrameTransform::at_timestamp(clip.make(), 0.0, 1);
    const auto& k = ft.kernel_params;
    EXPECT_FLOAT_EQ(k.translation2d.x, 192.0f);
    EXPECT_FLOAT_EQ(k.translation2d.y, 54.0f);
    EXPECT_FLOAT_EQ(k.digital_lens_params.x, 1.33f);
    EXPECT_EQ(k.digital_lens_params.y, 0.0f);
    EXPECT_EQ(k.digital_lens_params.w, 0.0f);
    EXPECT_EQ(k.background_mode, 3);
    EXPECT_FLOAT_EQ(k.background_margin, 0.2f);
    EXPECT_FLOAT_EQ(k.lens_correction_amount, 0.25f);  // the keyframe wins over the parameter
    EXPECT_FLOAT_EQ(k.f.x, 1000.0f);
    EXPECT_FLOAT_EQ(k.c.x, 960.0f);
    EXPECT_FLOAT_EQ(k.c.y, 540.0f);
    EXPECT_EQ(k.distortion_model, 1);
    EXPECT_EQ(k.digital_lens, 1);
    EXPECT_EQ(k.width, 0);  // left to the parameter building
    // The list is indexed by frame: frame 1 takes its second entry, and frame 2, past the end,
    // falls back to 1.
    EXPECT_DOUBLE_EQ(ft.minimal_fov, 0.9);
    EXPECT_DOUBLE_EQ(FrameTransform::at_timestamp(clip.make(), 0.0, 2).minimal_fov, 1.0);

    clip.params.framebuffer_inverted = true;
    // An inverted buffer counts lines from the other end, so the vertical shift changes sign.
    EXPECT_FLOAT_EQ(FrameTransform::at_timestamp(clip.make(), 0.0, 0).kernel_params.translation2d.y, -54.0f);
}

TEST(FrameTransform, InCameraStabiliserTerms) {
    Clip clip;
    CameraStabData stab;
    stab.sensor_size = {4000, 3000};
    stab.crop_area = {0.0f, 0.0f, 3840.0f, 2160.0f};
    stab.pixel_pitch = {2, 2};
    stab.offset = 0.0;
    // Constant terms over the whole sensor (the last point itself gives no value).
    for (const double line : {0.0, 1000.0, 2000.0, 3000.0, 4000.0}) {
        // The first two values of a point are shifts and the third an angle; the checks below find
        // them in slots 9, 10 and kRotationAngle. The other spline supplies slots 12 and 13.
        stab.ibis_spline.points.push_back({line, {4.0, -2.0, 500.0}});
        stab.ois_spline.points.push_back({line, {1.0, 3.0, 0.0}});
    }
    // A single entry, so frame 0 has stabiliser data and frame 1, asked for at the end, has none.
    clip.metadata.camera_stab_data = {stab};
    const FrameTransform ft = FrameTransform::at_timestamp(clip.make(), 0.0, 0);
    using vantorix_core::stabilization::matrix_slot::kRotationAngle;
    const MatrixRow& row = ft.matrices[0];
    // Scales: 1920 / 3840 / 2 and 1080 / 2160 / 2.
    EXPECT_FLOAT_EQ(row[9], 4.0f * 0.25f);
    EXPECT_FLOAT_EQ(row[10], -2.0f * 0.25f);
    // 500 thousandths are 0.5 degrees, and 0.5 * pi / 180 = 0.0087266 radians.
    EXPECT_NEAR(row[kRotationAngle], 0.0087266, 1e-7);  // 500 thousandths of a degree
    EXPECT_FLOAT_EQ(row[12], 0.25f);
    EXPECT_FLOAT_EQ(row[13], 0.75f);

    // Mirroring the lines reverses the sense of the rotation and the vertical shift: -2 * 0.25
    // becomes +0.5.
    clip.params.framebuffer_inverted = true;
    const MatrixRow inverted = FrameTransform::at_timestamp(clip.make(), 0.0, 0).matrices[0];
    EXPECT_NEAR(inverted[kRotationAngle], -0.0087266, 1e-7);
    EXPECT_FLOAT_EQ(inverted[10], 2.0f * 0.25f);

    // A frame without an entry has none of these terms.
    const MatrixRow other = FrameTransform::at_timestamp(clip.make(), 0.0, 1).matrices[0];
    for (std::size_t i = 9; i < 14; ++i) EXPECT_EQ(other[i], 0.0f);
}

TEST(FrameTransform, MeshDataIsTheFramesEntry) {
    Clip clip;
    // Each entry pairs a list in double with one in single precision, and the transform hands out
    // the single precision one. Frame 2 lies past the two entries and gets an empty list.
    clip.metadata.mesh_correction = {{{9.0, 1.0}, {9.0f, 1.0f}}, {{12.0, 2.0, 3.0}, {12.0f, 2.0f, 3.0f}}};
    EXPECT_EQ(FrameTransform::at_timestamp(clip.make(), 0.0, 1).mesh_data, (std::vector<float>{12.0f, 2.0f, 3.0f}));
    EXPECT_TRUE(FrameTransform::at_timestamp(clip.make(), 0.0, 2).mesh_data.empty());
}

// The rows of a camera that cannot be inverted are 0 and the frame keeps the cause, once,
// for the frame entry to report: the transform itself logs nothing, however often a frame is
// built.
TEST(FrameTransform, UninvertibleCameraKeepsItsCauseOncePerFrame) {
    Clip clip;
    // A NaN focal length spoils the matrix of each row, and the readout time set next gives 1080
    // such rows, enough to show a cause recorded more than once.
    clip.focal = std::nan("");
    clip.params.frame_readout_time = 20.0;
    // Must be in place before the transform is built, or a message logged on the way would be
    // missed.
    vbase::log::ScopedCapture capture;
    const FrameTransform ft = FrameTransform::at_timestamp(clip.make(), 0.0, 0);
    ASSERT_EQ(ft.matrices.size(), 1080u);
    for (const MatrixRow& row : ft.matrices) {
        for (std::size_t i = 0; i < 9; ++i) ASSERT_EQ(row[i], 0.0f);
    }
    EXPECT_TRUE(ft.failure.starts_with("Failed to multiply matrices: [[")) << ft.failure;
    // The search starts at position 1 to pass over the match at the start of the text; finding no
    // other shows that the cause was not appended per row.
    EXPECT_EQ(ft.failure.find("Failed to multiply", 1), std::string::npos) << ft.failure;
    // The rows are all zeros and so finite; it is the stored failure that makes fault() report
    // this frame.
    EXPECT_EQ(ft.fault(), ft.failure);
    EXPECT_TRUE(capture.find("Failed to multiply").empty());
}

// What the frame entry asks before it renders: a sound frame has no fault; a row that is
// finite in double but not in single precision, or not finite at all, is one.
TEST(FrameTransform, FaultNamesARowThatIsNotFinite) {
    Clip clip;
    FrameTransform ft = FrameTransform::at_timestamp(clip.make(), 0.0, 0);
    EXPECT_TRUE(ft.failure.empty());
    EXPECT_EQ(ft.fault(), "");
    // Without a readout there is one matrix; copies of it give three sound rows, so the row number
    // in the message can be told from 0.
    ft.matrices.resize(3, ft.matrices[0]);
    // Slot 12 lies outside the 3 by 3 matrix, which shows that the check covers the extra terms as
    // well.
    ft.matrices[2][12] = std::numeric_limits<float>::infinity();
    EXPECT_EQ(ft.fault(), "row 2 of the frame's matrices is not finite in single precision");
    // Row 2 is made finite again so that row 1 is the sole cause. The text changes with it, so
    // fault() looks at the rows as they are at the call.
    ft.matrices[2][12] = 0.0f;
    ft.matrices[1][4] = std::nanf("");
    EXPECT_EQ(ft.fault(), "row 1 of the frame's matrices is not finite in single precision");
}

TEST(PseudoInverse, AgreesWithAnIndependentDecomposition) {
    Eigen::Matrix3d invertible;
    invertible << 800, 3, 960, -2, 790, 540, 0.01, 0.02, 1;
    const auto inverse = pseudo_inverse(invertible);
    ASSERT_TRUE(inverse);
    EXPECT_TRUE(inverse->isApprox(invertible.inverse(), 1e-12));

    Eigen::Matrix3d rank_two;
    // The second row is twice the first, so the rank is 2 and no ordinary inverse exists. Eigen's
    // complete orthogonal decomposition gives the Moore-Penrose inverse to compare with.
    rank_two << 1, 2, 3, 2, 4, 6, 1, 0, 1;
    const auto pinv = pseudo_inverse(rank_two);
    ASSERT_TRUE(pinv);
    const Eigen::Matrix3d reference = rank_two.completeOrthogonalDecomposition().pseudoInverse();
    EXPECT_TRUE(pinv->isApprox(reference, 1e-9));

    // Singular values of 1e-6 or less count as 0.
    const auto clipped = pseudo_inverse(Eigen::Vector3d(1.0, 2.0, 1e-7).asDiagonal());
    ASSERT_TRUE(clipped);
    EXPECT_TRUE(clipped->isApprox(Eigen::Matrix3d(Eigen::Vector3d(1.0, 0.5, 0.0).asDiagonal())));

    // One infinite element is enough for an empty result, so callers must test the result before
    // they use it.
    Eigen::Matrix3d broken = invertible;
    broken(1, 1) = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(pseudo_inverse(broken));
}

}  // namespace
