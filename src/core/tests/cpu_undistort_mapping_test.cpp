// The output-to-input mapping, step by step, on a pinhole camera whose identity row maps
// output pixels straight onto frame pixels (f = 1, c = 0), so that every case shows one
// step's effect.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <vector>

#include "vantorix_core/gyro_source/splines.hpp"
#include "vantorix_core/stabilization/cpu_undistort/mapping.hpp"
#include "vantorix_core/stabilization/cpu_undistort/undistort_pvt.hpp"

namespace {

namespace cu = vantorix_core::stabilization::cpu_undistort;
namespace flags = vantorix_core::stabilization::kernel_flags;
namespace splines = vantorix_core::gyro_source::splines;
using vantorix_core::DistortionModel;
using vantorix_core::stabilization::KernelParams;
using vantorix_core::stabilization::MatrixRow;
using vantorix_core::stabilization::Vec2f;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

MatrixRow identity_row() { return {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0}; }

KernelParams frame_640x480() {
    KernelParams p;
    p.width = p.output_width = 640;
    p.height = p.output_height = 480;
    p.output_rect = p.source_rect = {0, 0, 640, 480};
    p.matrix_count = 1;
    p.f = {1.0f, 1.0f};
    p.fov = 1.0f;
    p.lens_correction_amount = 1.0f;
    p.light_refraction_coefficient = 1.0f;
    return p;
}

struct Camera {
    KernelParams params = frame_640x480();
    std::vector<MatrixRow> rows{identity_row()};
    std::vector<double> mesh;
    DistortionModel::Id lens = DistortionModel::OpenCVFisheye;
    std::optional<DistortionModel::Id> digital_lens;
    float r_limit_sq = 0.0f;

    std::optional<Vec2f> map(Vec2f position) const {
        return cu::undistort_coord(position, params, rows, lens, digital_lens, r_limit_sq, mesh,
                                   cu::output_centre(params), cu::output_focal_length(params));
    }
};

void expect_position(const std::optional<Vec2f>& actual, Vec2f expected, float tolerance, const char* what) {
    ASSERT_TRUE(actual.has_value()) << what;
    EXPECT_NEAR(actual->x, expected.x, tolerance) << what;
    EXPECT_NEAR(actual->y, expected.y, tolerance) << what;
}

TEST(MappingBackgroundModes, EdgeRepeatAndMirrorOn640x480) {
    const struct {
        int mode;
        Vec2f position;
        Vec2f expected;
    } cases[] = {
        {1, {-10.0f, 100.0f}, {3.0f, 100.0f}},  {1, {900.0f, 100.0f}, {637.0f, 100.0f}},
        {1, {100.0f, 479.5f}, {100.0f, 477.0f}}, {2, {638.4f, 100.0f}, {636.0f, 100.0f}},
        {2, {1.2f, 100.0f}, {5.0f, 100.0f}},     {2, {3.4f, 100.0f}, {3.4f, 100.0f}},
        {2, {100.0f, -0.6f}, {100.0f, 7.0f}},    {0, {-10.0f, 900.0f}, {-10.0f, 900.0f}},
    };
    for (const auto& c : cases) {
        Camera s;
        s.params.background_mode = c.mode;
        const auto uv = s.map(c.position);
        ASSERT_TRUE(uv.has_value());
        EXPECT_EQ(uv->x, c.expected.x) << "mode " << c.mode << " at " << c.position.x << "," << c.position.y;
        EXPECT_EQ(uv->y, c.expected.y) << "mode " << c.mode << " at " << c.position.x << "," << c.position.y;
    }
}

// Frame pixels go into the source rectangle, except in margin mode, which gives frame pixels.
TEST(MappingSourceRect, MarginModeGivesFrameCoordinates) {
    Camera s;
    s.params.source_rect = {10, 20, 320, 240};
    expect_position(s.map({100.0f, 50.0f}), {60.0f, 45.0f}, 0.0f, "into the source rect");
    s.params.background_mode = 3;
    expect_position(s.map({100.0f, 50.0f}), {100.0f, 50.0f}, 0.0f, "margin mode");
}

TEST(MappingInputRotation, QuarterTurnOf640x480) {
    Camera s;
    s.params.input_rotation = 90.0f;
    s.params.background_mode = 3;  // frame coordinates, before the source rect
    expect_position(s.map({320.0f, 240.0f}), {240.0f, 320.0f}, 1e-3f, "centre");
    expect_position(s.map({420.0f, 240.0f}), {240.0f, 420.0f}, 1e-3f, "right of the centre");
    // Into a source rect the size of the rotated frame, unchanged.
    s.params.background_mode = 0;
    s.params.source_rect = {0, 0, 480, 640};
    expect_position(s.map({420.0f, 240.0f}), {240.0f, 420.0f}, 1e-3f, "into the source rect");
}

// Five rows over 480 lines; row r shifts by 1000 r (y with horizontal readout, else x), and
// the middle row also moves the line it reads.
TEST(MappingRollingShutter, RowFromTheOutputPositionRefinedByTheMiddleRow) {
    const auto rows_with = [](float middle_line_shift, float middle_w, bool horizontal) {
        std::vector<MatrixRow> rows;
        for (int r = 0; r < 5; ++r) {
            MatrixRow m = identity_row();
            m[horizontal ? 5 : 2] = 1000.0f * r;
            rows.push_back(m);
        }
        rows[2][horizontal ? 2 : 5] = middle_line_shift;
        rows[2][8] = middle_w;
        return rows;
    };
    const struct {
        const char* name;
        bool horizontal;
        float middle_line_shift;
        float middle_w;
        Vec2f position;
        int expected_row;
    } cases[] = {
        // The middle row puts line 1.2 at 479.6: sy = 480, row min(480, 4) = 4.
        {"refined to the last row", false, 478.4f, 1.0f, {10.0f, 1.2f}, 4},
        {"middle row behind the camera: the output line stands", false, 478.4f, -1.0f, {10.0f, 1.2f}, 1},
        {"horizontal readout reads the column", true, 0.0f, 1.0f, {3.4f, 200.0f}, 3},
        {"a negative line is row 0", false, 0.0f, 1.0f, {10.0f, -7.0f}, 0},
    };
    for (const auto& c : cases) {
        Camera s;
        s.params.matrix_count = 5;
        s.params.flags = c.horizontal ? flags::kHorizontalRollingShutter : 0;
        s.params.background_mode = 3;
        s.rows = rows_with(c.middle_line_shift, c.middle_w, c.horizontal);
        const auto uv = s.map(c.position);
        ASSERT_TRUE(uv.has_value()) << c.name;
        const float shifted = c.horizontal ? uv->y - c.position.y : uv->x - c.position.x;
        EXPECT_NEAR(shifted, 1000.0f * c.expected_row, 1e-3f) << c.name;
    }
    // One row: no middle pass, every line uses row 0.
    Camera single;
    MatrixRow far = identity_row();
    far[8] = -1.0f;
    single.rows = {identity_row(), far};
    single.params.matrix_count = 1;
    expect_position(single.map({10.0f, 300.0f}), {10.0f, 300.0f}, 0.0f, "matrix_count 1");
}

// Rows and mesh entries that are not there give no position; nothing past the lists is read
// (the sanitizer build shows a read past them).
TEST(MappingBounds, DataPastTheListsGivesNoPosition) {
    Camera rows;
    rows.params.matrix_count = 5;
    rows.rows = {identity_row(), identity_row()};
    rows.params.background_mode = 3;
    expect_position(rows.map({10.0f, 1.0f}), {10.0f, 1.0f}, 0.0f, "row 1 of 2");
    EXPECT_FALSE(rows.map({10.0f, 2.0f}).has_value()) << "row 2 of 2";
    EXPECT_FALSE(rows.map({10.0f, 300.0f}).has_value()) << "row 4 of 2";
    rows.params.matrix_count = 0;
    EXPECT_FALSE(rows.map({10.0f, 0.0f}).has_value()) << "no rows at all";
    rows.params.matrix_count = 1;
    rows.rows.clear();
    EXPECT_FALSE(rows.map({10.0f, 0.0f}).has_value()) << "an empty list";

    const struct {
        const char* name;
        std::vector<double> mesh;
        bool mapped;
    } meshes[] = {
        {"empty", {}, true},
        {"control 0", {0.0}, true},
        {"mesh switched on, list of 20", std::vector<double>(20, 30.0), false},
        {"mesh switched on, header cut short", {30.0, 3, 3, 640}, false},
        {"focal-plane block past the end", {5.0, 0, 0}, false},
        {"focal-plane slopes past the end", {9.0, 3, 3, 640, 480, 0, 0, 640, 480, 1.0, 0, 0, 0, 0.1}, false},
        {"focal-plane block switched off", {9.0, 3, 3, 640, 480, 0, 0, 640, 480, 0.0}, true},
        {"mesh grid larger than 9", {11.0, 12, 12, 640, 480, 0, 0, 640, 480, 0, 0, 0.0}, false},
    };
    for (const auto& c : meshes) {
        Camera s;
        s.mesh = c.mesh;
        EXPECT_EQ(s.map({100.0f, 100.0f}).has_value(), c.mapped) << c.name;
    }
}

TEST(MappingLensCorrection, OutputFocalLengthFactor) {
    const struct {
        float amount;
        float factor;
    } cases[] = {{1.0f, 0.001f}, {0.0f, 1.0f}, {0.5f, 0.5f}, {0.9995f, 0.001f}, {2.0f, 0.001f}, {kNaN, 0.001f}};
    for (const auto& c : cases) {
        KernelParams p;
        p.f = {1000.0f, 800.0f};
        p.fov = 2.0f;
        p.lens_correction_amount = c.amount;
        const Vec2f f = cu::output_focal_length(p);
        EXPECT_FLOAT_EQ(f.x, 500.0f / c.factor) << c.amount;
        EXPECT_FLOAT_EQ(f.y, 400.0f / c.factor) << c.amount;
    }
}

// With amount 0 the blend re-distorts the output position completely, and the projection then
// undoes that: the frame comes back as it was recorded, refraction included. With amount 1 the
// blend is left out.
TEST(MappingLensCorrection, AmountZeroGivesTheRecordedFrameBack) {
    for (const float refraction : {1.0f, 1.33f}) {
        Camera s;
        s.params.k = {0.05f, -0.01f, 0.003f, -0.0005f};
        s.params.f = {500.0f, 500.0f};
        s.params.c = {320.0f, 240.0f};
        s.params.light_refraction_coefficient = refraction;
        s.params.lens_correction_amount = 0.0f;
        // The output camera of the blend: f / fov / 1 and the output centre.
        s.rows = {{1 / 500.0f, 0, -320 / 500.0f, 0, 1 / 500.0f, -240 / 500.0f, 0, 0, 1, 0, 0, 0, 0, 0}};
        for (const Vec2f p : {Vec2f{320, 240}, Vec2f{100, 50}, Vec2f{600, 400}, Vec2f{30, 460}}) {
            expect_position(s.map(p), p, 2e-3f, refraction == 1.0f ? "no refraction" : "refraction 1.33");
        }
        s.params.lens_correction_amount = 1.0f;
        const auto undistorted = s.map({100, 50});
        ASSERT_TRUE(undistorted.has_value());
        EXPECT_GT(std::hypot(undistorted->x - 100.0f, undistorted->y - 50.0f), 1.0f) << "amount 1 moves the pixel";
    }
}

// A ray at angle θ leaves the projection at θ' with sin θ' = n sin θ; n = 1 or n ≤ 0 means none.
TEST(MappingRefraction, SnellsLawAndItsSwitch) {
    const double r = 1.0;  // 45 degrees off the axis
    const struct {
        float coefficient;
        double expected_radius;
    } cases[] = {
        {1.0f, r},
        {0.0f, r},
        {-1.0f, r},
        {1.33f, std::tan(std::asin(1.33 * std::sin(std::atan(r))))},
        {0.8f, std::tan(std::asin(0.8 * std::sin(std::atan(r))))},
    };
    for (const auto& c : cases) {
        Camera s;
        s.params.f = {100.0f, 100.0f};
        s.params.c = {320.0f, 240.0f};
        s.params.light_refraction_coefficient = c.coefficient;
        s.rows = {{0.01f, 0, -3.2f, 0, 0.01f, -2.4f, 0, 0, 1, 0, 0, 0, 0, 0}};
        expect_position(s.map({420.0f, 240.0f}), {float(320.0 + 100.0 * c.expected_radius), 240.0f}, 2e-3f,
                        "refraction");
    }
    // Past the critical angle there is no ray: no position rather than a NaN one.
    Camera s;
    s.params.f = {100.0f, 100.0f};
    s.params.light_refraction_coefficient = 2.0f;
    s.rows = {{0.01f, 0, -3.2f, 0, 0.01f, -2.4f, 0, 0, 1, 0, 0, 0, 0, 0}};
    EXPECT_FALSE(s.map({620.0f, 240.0f}).has_value());
}

// Slots 9-13: a rotation by minus the angle about (0, 0), between two shifts, before `c`.
TEST(MappingExtraTerms, RotationAndShiftsOfTheRow) {
    const float quarter = std::numbers::pi_v<float> / 2;
    const struct {
        const char* name;
        std::array<float, 5> slots;
        Vec2f expected;
    } cases[] = {
        {"none, whatever the flags hold", {0, 0, 0, 0, 0}, {110.0f, 50.0f}},
        {"rotation only", {0, 0, quarter, 0, 0}, {100.0f, 40.0f}},
        {"shifts only", {1, 2, 0, 5, 7}, {114.0f, 55.0f}},
        {"rotation between the shifts", {1, 2, quarter, 5, 7}, {104.0f, 45.0f}},
    };
    for (const auto& c : cases) {
        Camera s;
        s.params.c = {100.0f, 50.0f};
        s.params.flags = flags::kInCameraStabilization;
        MatrixRow row = identity_row();
        for (int i = 0; i < 5; ++i) row[9 + i] = c.slots[i];
        s.rows = {row};
        s.params.background_mode = 3;
        expect_position(s.map({10.0f, 0.0f}), c.expected, 1e-5f, c.name);
    }
}

// A mesh list as the mesh-correction writer lays it out, with every node moved by (dx, dy):
// the spline then moves every point by that much, in mesh coordinates.
std::vector<double> shifted_mesh(double dx, double dy) {
    const double width = 1280, height = 960;
    std::vector<double> mesh = {0, 3, 3, width, height, 0, 0, width, height};
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) {
            mesh.push_back(width * i / 2.0 + dx);
            mesh.push_back(height * j / 2.0 + dy);
        }
    EXPECT_TRUE(splines::append_row_splines(mesh, {3, 3}, width));
    mesh[0] = double(mesh.size());
    mesh.push_back(0.0);  // no focal-plane block
    return mesh;
}

TEST(MappingMesh, SplineInTheCropWithTheFlip) {
    // The crop spans the mesh, which is twice the frame: (6, -4) in the mesh is (3, -2) here.
    Camera s;
    s.mesh = shifted_mesh(6.0, -4.0);
    s.params.background_mode = 3;
    expect_position(s.map({100.0f, 100.0f}), {103.0f, 98.0f}, 1e-3f, "mesh");
    s.params.flags = flags::kFramebufferInverted;
    expect_position(s.map({100.0f, 100.0f}), {103.0f, 102.0f}, 1e-3f, "mesh, upside down");
    // A control value of 9 or less leaves the mesh out.
    s.params.flags = 0;
    s.mesh[0] = 9.0;
    s.mesh[9] = 0.0;
    expect_position(s.map({100.0f, 100.0f}), {100.0f, 100.0f}, 0.0f, "control 9");
}

// Control value 9: no mesh, the focal-plane block right after the header, its slopes from
// entry 13. Stripes are 480 / 8 = 60 high; the point's own stripe moves by slope × the depth
// into it, every stripe above by slope × 60.
TEST(MappingFocalPlane, StripesAboveAndTheDepthIntoTheOwnStripe) {
    std::vector<double> mesh = {9, 0, 0, 640, 480, 0, 0, 640, 480, 1, 0, 0, 0};
    for (int j = 0; j < 8; ++j) {
        mesh.push_back(0.01 * (j + 1));
        mesh.push_back(-0.02 * (j + 1));
    }
    Camera s;
    s.mesh = mesh;
    s.params.background_mode = 3;
    // v = 130: stripe 2, 10 deep. u -= 0.03·10 + 0.01·60 + 0.02·60; v -= -(0.06·10 + 0.02·60 + 0.04·60).
    expect_position(s.map({200.0f, 130.0f}), {197.9f, 134.2f}, 1e-4f, "stripe 2");
    // Upside down: v' = 350 lies in stripe 5, 50 deep; the shift of v' is undone by the flip.
    // u -= 0.06·50 + (0.01 + ... + 0.05)·60 = 3 + 9; v' -= -(0.12·50 + 0.3·60) = -24.
    s.params.flags = flags::kFramebufferInverted;
    expect_position(s.map({200.0f, 130.0f}), {188.0f, 106.0f}, 1e-4f, "stripe 5, upside down");
}

TEST(MappingDigitalLensAndStretch, SwitchedByTheFlagAndTheThreshold) {
    const struct {
        const char* name;
        bool flag;
        std::optional<DistortionModel::Id> lens;
        float horizontal, vertical;
        Vec2f expected;
    } cases[] = {
        {"digital lens without its flag", false, DistortionModel::DigitalStretch, 0, 0, {100, 60}},
        {"digital lens", true, DistortionModel::DigitalStretch, 0, 0, {200, 30}},
        {"flag without a digital lens", true, std::nullopt, 0, 0, {100, 60}},
        {"flag with no digital lens named", true, DistortionModel::NoDigitalLens, 0, 0, {100, 60}},
        {"stretch", false, std::nullopt, 2.0f, 0.5f, {50, 120}},
        {"stretch at the threshold", false, std::nullopt, 0.001f, 0.0005f, {100, 60}},
    };
    for (const auto& c : cases) {
        Camera s;
        s.params.flags = c.flag ? flags::kHasDigitalLens : 0;
        s.params.digital_lens_params = {2.0f, 0.5f, 0.0f, 0.0f};
        s.digital_lens = c.lens;
        s.params.input_horizontal_stretch = c.horizontal;
        s.params.input_vertical_stretch = c.vertical;
        s.params.background_mode = 3;
        expect_position(s.map({100.0f, 60.0f}), c.expected, 1e-4f, c.name);
    }
}

// Output rect and translation: the rect's span is scaled onto the output size first.
TEST(MappingOutputRect, ScaledOntoTheOutputThenShifted) {
    Camera s;
    s.params.output_rect = {20, 10, 1280, 960};
    s.params.translation2d = {5.0f, -3.0f};
    s.params.background_mode = 3;
    expect_position(s.map({20.0f, 10.0f}), {5.0f, -3.0f}, 0.0f, "rect origin");
    expect_position(s.map({1300.0f, 970.0f}), {645.0f, 477.0f}, 0.0f, "rect end");
}

// The view test's look at every pixel, on the scalar and the vector mapping stages, with one
// matrix and with one a row: a view shifted by 639 pixels puts only its first column into the
// 640-pixel source, one shifted by 640 none of it, whatever the edge rule would make of it.
TEST(FirstPixelInSource, FindsAOneColumnStripOnEveryPathAndNoneBeyondIt) {
    const auto shifted = [](float shift) { return MatrixRow{1, 0, shift, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0}; };
    std::vector<cu::RowPaths> paths = {cu::RowPaths::Scalar};
    if (cu::cpu_has_avx2()) paths.push_back(cu::RowPaths::Avx2);
    if (cu::cpu_has_avx512()) paths.push_back(cu::RowPaths::Fastest);
    for (const cu::RowPaths path : paths) {
        for (const int matrices : {1, 480}) {
            for (const std::int32_t mode : {0, 1, 2}) {
                SCOPED_TRACE(::testing::Message() << "paths " << static_cast<int>(path) << ", " << matrices
                                                  << " matrices, background mode " << mode);
                KernelParams params = frame_640x480();
                params.background_mode = mode;
                params.matrix_count = matrices;
                const std::vector<MatrixRow> strip(static_cast<std::size_t>(matrices), shifted(639.0f));
                const auto found = cu::first_pixel_in_source(params, strip, DistortionModel::OpenCVFisheye,
                                                             cu::kNoDigitalLens, {}, path);
                ASSERT_TRUE(found.has_value());
                EXPECT_EQ(found->x, 639.0f);
                EXPECT_GE(found->y, 0.0f);
                EXPECT_LT(found->y, 480.0f);
                const std::vector<MatrixRow> beyond(static_cast<std::size_t>(matrices), shifted(640.0f));
                EXPECT_FALSE(cu::first_pixel_in_source(params, beyond, DistortionModel::OpenCVFisheye,
                                                       cu::kNoDigitalLens, {}, path));
            }
        }
    }
}

}  // namespace
