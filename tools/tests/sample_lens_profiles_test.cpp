// Lens profiles as real cameras have them, written from the lens model (camera matrix, model,
// coefficients, stretch, digital lens, interpolations), each loaded by the plug-in's lens load
// into the sample program's manager, and every frame of the bundled clip rendered under
// settings a user reaches. A frame is either a picture of more than one colour or refused,
// its output then its input; a view is refused as showing none of the input only where no
// output pixel maps inside the input.
#include "vantorix_core/stabilization/cpu_undistort/mapping.hpp"
#include "vantorix_core/stabilization/mod.hpp"
#include "vantorix_tools/png_io.hpp"
#include "vantorix_tools/sample_clip.hpp"
#include "vbase/json.hpp"

#include <fmt/format.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using vbase::Json;
namespace st = vantorix_core::stabilization;
using vantorix_core::DistortionModel;

// What a user sets beside the lens.
struct Settings {
    double fov = 1.0;
    double zoom_window_s = 4.0;  // below -0.9 a static zoom, up to 0.0001 none
    std::int32_t zoom_method = 1;
    std::optional<double> zoom_limit = 130.0;  // percent
    double lens_correction = 1.0;
    std::array<double, 3> rotation{};      // additional yaw, pitch and roll, degrees
    std::optional<double> horizon_roll = std::nullopt;  // horizon lock at 100 with this roll
    double readout_ms = 0.0;
};

enum class Expect {
    EveryFrame,         // all frames stabilised
    WhereTheInputShows, // refused only where no output pixel maps inside the input
    NoFrame,            // all frames refused
    NoZoom,             // all frames stabilised at the zoom of no zoom
    // All frames stabilised, never zoomed out past the view of no zoom, and picture on all but
    // a sliver of every frame that the zoom limit does not hold.
    PictureAllOver,
};

struct Row {
    std::string name;
    Json lens;
    Settings settings = {};
    Expect expect = Expect::EveryFrame;
    // The lens positions (mm) that the clip's telemetry names at its first and last frame, for
    // an interpolated profile.
    std::optional<std::pair<double, double>> lens_positions = std::nullopt;
};

// θ (1 + k0 θ² + k1 θ⁴ + k2 θ⁶ + k3 θ⁸): the distorted radius of the fisheye model, in focal
// lengths, of a ray at θ radians from the axis.
double fisheye_radius(double theta, const std::vector<double>& k) {
    const double t2 = theta * theta;
    return theta * (1.0 + k[0] * t2 + k[1] * t2 * t2 + k[2] * t2 * t2 * t2 + k[3] * t2 * t2 * t2 * t2);
}

// A profile of `model` calibrated at w × h with focal lengths fx, fy, centred.
Json lens(const std::string& name, const std::string& model, std::uint64_t w, std::uint64_t h, double fx, double fy,
          const std::vector<double>& k) {
    const double cx = static_cast<double>(w) / 2.0;
    const double cy = static_cast<double>(h) / 2.0;
    return Json{{"name", name},
                {"calibrated_by", "Vantorix"},
                {"camera_setting", fmt::format("{}x{} 30p", w, h)},
                {"calib_dimension", {{"w", w}, {"h", h}}},
                {"orig_dimension", {{"w", w}, {"h", h}}},
                {"fps", 30.0},
                {"fisheye_params",
                 {{"RMS_error", 0.3}, {"camera_matrix", {{fx, 0.0, cx}, {0.0, fy, cy}, {0.0, 0.0, 1.0}}},
                  {"distortion_coeffs", k}}},
                {"distortion_model", model},
                {"calibrator_version", "1.5.4"}};
}

Json lens(const std::string& name, const std::string& model, std::uint64_t w, std::uint64_t h, double f,
          const std::vector<double>& k) {
    return lens(name, model, w, h, f, f, k);
}

Json with(Json profile, const Json& members) {
    for (const auto& [key, value] : members.items()) profile[key] = value;
    return profile;
}

// An action camera's wide lens at 2.7K 4:3.
const std::vector<double> kGoProK = {0.0429, 0.0118, -0.0040, 0.0006};
Json gopro_wide() { return lens("GoPro wide 4:3", "opencv_fisheye", 2704, 2028, 1190.0, kGoProK); }

// A circular fisheye of `degrees` across whose image circle, 108 px in radius, lies inside the
// 320 × 240 frame.
const std::vector<double> kCircularK = {0.01, -0.002, 0.0003, 0.0};
Json circular(double degrees, double radius_px = 108.0) {
    const double f = radius_px / fisheye_radius(degrees / 2.0 * std::numbers::pi / 180.0, kCircularK);
    return lens(fmt::format("circular fisheye {}°, circle {} px", degrees, radius_px), "opencv_fisheye", 320, 240, f,
                kCircularK);
}

// A 4:3 crop of a 24 mm lens on a 36 mm wide sensor, 320 px across.
constexpr double kRectilinearF = 24.0 / 36.0 * 320.0;

Json anamorphic(double squeeze) {
    return with(lens(fmt::format("anamorphic {}x", squeeze), "opencv_standard", 320, 240, 400.0,
                     {-0.05, 0.02, 0.0, 0.0, 0.0}),
                {{"input_horizontal_stretch", squeeze}, {"input_vertical_stretch", 1.0}});
}

Json superview() { return with(gopro_wide(), {{"name", "GoPro SuperView"}, {"digital_lens", "gopro_superview"}}); }

// Calibrated at 8:7, which the lens load widens to the digital lens's output.
Json hyperview() {
    return with(lens("GoPro HyperView", "opencv_fisheye", 2704, 2366, 1180.0, kGoProK), {{"digital_lens", "gopro_hyperview"}});
}

// A zoom from 14 to 35 mm, calibrated at ten focal lengths.
Json zoom_lens() {
    Json profile = lens("zoom 14-35 mm", "opencv_standard", 320, 240, 200.0, {-0.08, 0.03, 0.0, 0.0, 0.0});
    Json interpolations = Json::object();
    for (int i = 0; i < 10; ++i) {
        const double mm = 14.0 + 21.0 * i / 9.0;
        const double f = mm / 36.0 * 320.0;
        interpolations[fmt::format("{:.4f}", mm)] = {
            {"camera_matrix", {{f, 0.0, 160.0}, {0.0, f, 120.0}, {0.0, 0.0, 1.0}}},
            {"distortion_coeffs", {-0.12 + 0.01 * i, 0.03, 0.0, 0.0, 0.0}}};
    }
    profile["interpolations"] = interpolations;
    return profile;
}

std::vector<Row> sound_lenses() {
    std::vector<Row> rows = {
        {"GoPro wide", gopro_wide()},
        {"GoPro SuperView", superview()},
        {"GoPro HyperView", hyperview()},
        {"fisheye 190° on the diagonal", lens("fisheye 190° diagonal", "opencv_fisheye", 320, 240,
                                               200.0 / fisheye_radius(95.0 * std::numbers::pi / 180.0,
                                                                       {0.02, -0.004, 0.0005, 0.0}),
                                               {0.02, -0.004, 0.0005, 0.0})},
        {"24 mm, standard model",
         lens("24 mm", "opencv_standard", 320, 240, kRectilinearF, {-0.09, 0.05, 0.0004, -0.0003, -0.01})},
        {"24 mm, poly3", lens("24 mm", "poly3", 320, 240, kRectilinearF, {-0.035})},
        {"24 mm, poly5", lens("24 mm", "poly5", 320, 240, kRectilinearF, {-0.04, 0.008})},
        {"24 mm, ptlens", lens("24 mm", "ptlens", 320, 240, kRectilinearF, {0.003, -0.025, 0.002})},
        {"anamorphic 1.33x", anamorphic(1.33)},
        {"anamorphic 2x", anamorphic(2.0)},
        {"phone main camera", lens("phone main", "opencv_standard", 4032, 3024, 3100.0, {0.11, -0.38, 0.0002, -0.0001, 0.33})},
        {"phone ultra-wide", lens("phone ultra-wide", "opencv_standard", 4032, 3024, 1650.0, {-0.27, 0.09, 0.0, 0.0, -0.013})},
        {"Insta360", lens("Insta360", "insta360", 320, 240, 205.0, {-0.06, 0.012, -0.001, 0.0002, -0.0001, 1.0})},
        {"Sony", lens("Sony 16 mm", "sony", 320, 240, 144.0, {1.0, 0.0, 0.29, 0.0, 0.09, 0.0, 1.0, 1.0})},
        {"calibrated at half the footage size", lens("GoPro wide half", "opencv_fisheye", 160, 120, 70.4, kGoProK)},
        {"calibrated at double the footage size", lens("GoPro wide double", "opencv_fisheye", 640, 480, 281.6, kGoProK)},
        {"asymmetric centre",
         with(lens("asymmetric", "opencv_fisheye", 320, 240, 141.0, kGoProK),
              {{"asymmetrical", true},
               {"fisheye_params",
                {{"RMS_error", 0.3}, {"camera_matrix", {{141.0, 0.0, 168.0}, {0.0, 141.0, 113.0}, {0.0, 0.0, 1.0}}},
                 {"distortion_coeffs", kGoProK}}}})},
        {"zoom lens of 10 interpolations", zoom_lens(), {}, Expect::EveryFrame, std::pair{14.0, 35.0}},
        {"circle cropped by the frame", circular(200.0, 180.0)},
    };
    // Settings a user reaches, with a lens that copes with all of them.
    const auto set = [](std::string name, Settings settings) { return Row{"GoPro wide, " + name, gopro_wide(), settings}; };
    rows.push_back(set("FOV 0.1", {.fov = 0.1}));
    rows.push_back(set("FOV 3", {.fov = 3.0}));
    rows.push_back(set("zoom limit 51", {.zoom_limit = 51.0}));
    rows.push_back(set("zoom limit 300", {.zoom_limit = 300.0}));
    rows.push_back(set("no zoom limit", {.zoom_limit = std::nullopt}));
    rows.push_back(set("static zoom", {.zoom_window_s = -1.0}));
    rows.push_back(set("sliding zoom window 1 s", {.zoom_window_s = 1.0, .zoom_method = 0}));
    rows.push_back(set("horizon lock, roll 90", {.horizon_roll = 90.0}));
    rows.push_back(set("roll -90", {.rotation = {0.0, 0.0, -90.0}}));
    rows.push_back(set("lens correction 0", {.lens_correction = 0.0}));
    rows.push_back(set("lens correction 0.5", {.lens_correction = 0.5}));
    rows.push_back(set("readout 40 ms", {.readout_ms = 40.0}));
    return rows;
}

// A circular fisheye of `degrees` in the "sony" model, θd = θ + 0.005 θ³, inside the same
// circle.
Json sony_circular(double degrees) {
    const double theta = degrees / 2.0 * std::numbers::pi / 180.0;
    return lens(fmt::format("Sony circular fisheye {}°", degrees), "sony", 320, 240,
                108.0 / (theta + 0.005 * theta * theta * theta), {1.0, 0.0, 0.005, 0.0, 0.0, 0.0, 1.0, 1.0});
}

// Circular fisheyes, whose frame borders lie beyond a right angle to the axis: no view of the
// output reaches them, so they limit no zoom.
std::vector<Row> circular_fisheyes() {
    std::vector<Row> rows;
    for (const double degrees : {190.0, 200.0, 220.0}) {
        rows.push_back({fmt::format("{}°", degrees), circular(degrees), {}, Expect::NoZoom});
    }
    // The frame's corners lie at 179°.
    rows.push_back({"Sony 200°", sony_circular(200.0), {}, Expect::NoZoom});
    rows.push_back({"196°, lens correction 0", circular(196.0), {.lens_correction = 0.0}, Expect::NoZoom});
    rows.push_back({"196°, static zoom", circular(196.0), {.zoom_window_s = -1.0}, Expect::NoZoom});
    rows.push_back({"196°, FOV 3", circular(196.0), {.fov = 3.0}, Expect::NoZoom});
    rows.push_back({"196°, no zoom limit", circular(196.0), {.zoom_limit = std::nullopt}, Expect::NoZoom});
    rows.push_back({"220°, yaw 90", circular(220.0), {.rotation = {90.0, 0.0, 0.0}}, Expect::WhereTheInputShows});
    return rows;
}

// Circular fisheyes whose view is turned a little: no render shows the image past a right
// angle to the axis, so the zoom keeps that band out as it keeps a frame's border out, and
// never zooms out into it.
std::vector<Row> turned_circular_fisheyes() {
    const auto turned = [](std::string name, Json profile, Settings settings) {
        return Row{std::move(name), std::move(profile), settings, Expect::PictureAllOver};
    };
    return {
        turned("190°, pitch 20", circular(190.0), {.rotation = {0.0, 20.0, 0.0}}),
        turned("200°, pitch 30, no zoom limit, static zoom", circular(200.0),
               {.zoom_window_s = -1.0, .zoom_limit = std::nullopt, .rotation = {0.0, 30.0, 0.0}}),
        // Held by the zoom limit: the band shows as a border would.
        turned("200°, yaw 45", circular(200.0), {.rotation = {45.0, 0.0, 0.0}}),
        turned("200°, yaw 45, zoom limit 300", circular(200.0), {.zoom_limit = 300.0, .rotation = {45.0, 0.0, 0.0}}),
        turned("220°, yaw 20", circular(220.0), {.rotation = {20.0, 0.0, 0.0}}),
        turned("Sony 220°, pitch 30", sony_circular(220.0), {.rotation = {0.0, 30.0, 0.0}}),
        turned("Sony 220°, pitch 30, zoom limit 300", sony_circular(220.0),
               {.zoom_limit = 300.0, .rotation = {0.0, 30.0, 0.0}}),
    };
}

// Views turned so far that the input fills a strip of them, or none of them.
std::vector<Row> turned_views() {
    const auto turned = [](std::string name, Json profile, double yaw, double pitch) {
        return Row{std::move(name), std::move(profile), {.rotation = {yaw, pitch, 0.0}}, Expect::WhereTheInputShows};
    };
    const Json rectilinear = lens("24 mm", "opencv_standard", 320, 240, kRectilinearF, {-0.09, 0.05, 0.0004, -0.0003, -0.01});
    return {
        turned("anamorphic 1.33x, yaw 55", anamorphic(1.33), 55.0, 0.0),
        turned("24 mm, yaw 70", rectilinear, 70.0, 0.0),
        turned("GoPro wide, yaw 75", gopro_wide(), 75.0, 0.0),
        turned("GoPro wide, pitch 90", gopro_wide(), 0.0, 90.0),
        turned("GoPro wide, pitch -90", gopro_wide(), 0.0, -90.0),
        turned("SuperView, yaw 90", superview(), 90.0, 0.0),
        turned("SuperView, yaw -90", superview(), -90.0, 0.0),
        turned("SuperView, pitch 90", superview(), 0.0, 90.0),
        turned("SuperView, pitch -90", superview(), 0.0, -90.0),
        turned("HyperView, pitch 90", hyperview(), 0.0, 90.0),
        turned("HyperView, pitch -90", hyperview(), 0.0, -90.0),
    };
}

// Views that a lens collapses to a line of the input, a few pixels long and under one across.
std::vector<Row> collapsed_views() {
    const auto focal_lengths = [](double fx, double fy) {
        return lens("line", "opencv_fisheye", 320, 240, fx, fy, {0.05, -0.02, 0.003, -0.0005});
    };
    return {
        {"fx 0.001, fy 1e5", focal_lengths(0.001, 1e5), {}, Expect::NoFrame},
        {"fx 1e5, fy 0.001", focal_lengths(1e5, 0.001), {}, Expect::NoFrame},
    };
}

struct Frames {
    vantorix_tools::SampleClip clip;
    std::vector<vantorix_tools::Image> inputs;
};

const Frames& sample() {
    static const Frames frames = [] {
        Frames f;
        auto clip = vantorix_tools::read_sample_clip(std::string(VANTORIX_SOURCE_DIR) + "/samples/synthetic");
        if (!clip) throw std::runtime_error(clip.error());
        f.clip = std::move(*clip);
        for (std::uint64_t i = 0; i < f.clip.frames; ++i) {
            auto input = vantorix_tools::read_png(f.clip.frame_path(i));
            if (!input) throw std::runtime_error(input.error());
            f.inputs.push_back(std::move(*input));
        }
        return f;
    }();
    return frames;
}

void apply(vantorix_core::CoreManager& manager, const Settings& s) {
    {
        auto p = manager.params->write();
        p->fov = s.fov;
        p->adaptive_zoom_window = s.zoom_window_s;
        p->adaptive_zoom_method = s.zoom_method;
        p->max_zoom = s.zoom_limit;
        p->lens_correction_amount = s.lens_correction;
        p->additional_rotation = s.rotation;
        p->frame_readout_time = s.readout_ms;
    }
    if (s.horizon_roll) manager.smoothing->write()->horizon_lock = {.amount = 100.0, .roll = *s.horizon_roll, .enabled = true};
}

// The output pixels of frame `index` whose mapping lands inside the input, of every `step`-th
// row and column (pixel by pixel at 1).
std::uint64_t pixels_mapped_inside(const vantorix_core::CoreManager& manager, const vantorix_tools::SampleClip& clip,
                                   std::uint64_t index, std::uint64_t step = 1) {
    namespace gpu = vantorix_core::gpu;
    std::vector<std::uint8_t> in(clip.width * clip.height * 4), out(in.size());
    gpu::FrameBuffers buffers;
    buffers.input.size = {clip.width, clip.height, clip.width * 4};
    buffers.input.data = gpu::FrameBufferKind::Cpu{in};
    buffers.output.size = buffers.input.size;
    buffers.output.data = gpu::FrameBufferKind::Cpu{out};
    const std::int64_t t = manager.params->read()->clip_timestamp(vantorix_tools::frame_timestamp_us(clip, index));
    const auto s = manager.stabilization->read();
    const st::FrameTransform frame = st::build_kernel_params<st::RGBA8>(*s, t, buffers);
    const st::KernelParams& k = frame.kernel_params;
    const DistortionModel::Id digital = s->compute_params.digital_lens;
    const std::vector<double> mesh(frame.mesh_data.begin(), frame.mesh_data.end());
    std::uint64_t inside = 0;
    for (std::uint64_t y = 0; y < clip.height; y += step) {
        for (std::uint64_t x = 0; x < clip.width; x += step) {
            const auto p = st::cpu_undistort::undistort_coord(
                {static_cast<float>(x), static_cast<float>(y)}, k, frame.matrices, s->compute_params.distortion_model,
                digital == DistortionModel::NoDigitalLens ? std::nullopt : std::optional(digital), k.r_limit * k.r_limit,
                mesh, st::cpu_undistort::output_centre(k), st::cpu_undistort::output_focal_length(k));
            if (p && p->x >= 0.0f && p->x < static_cast<float>(clip.width) && p->y >= 0.0f &&
                p->y < static_cast<float>(clip.height)) {
                ++inside;
            }
        }
    }
    return inside;
}

// The zoom of a frame as a field-of-view scale, and whether the zoom limit holds it there.
struct FrameZoom {
    double fov = 1.0;
    bool held_by_limit = false;
};

FrameZoom frame_zoom(const vantorix_core::CoreManager& manager, const Settings& settings, std::uint64_t index) {
    const auto p = manager.params->read();
    const double fov = index < p->fovs.size() ? p->fovs[index] : 1.0;
    // The least scale that the limit (in percent) allows; the clip's output is its input's size.
    constexpr double kRounding = 1e-9;
    return {fov, settings.zoom_limit && fov <= 100.0 / *settings.zoom_limit * (1.0 + kRounding)};
}

bool one_colour(const vantorix_tools::Image& image) {
    for (std::size_t i = 4; i < image.rgba.size(); i += 4) {
        if (!std::equal(image.rgba.begin() + i, image.rgba.begin() + i + 4, image.rgba.begin())) return false;
    }
    return true;
}

// The first few of a list of frames, and how many more there are.
std::string listed(const std::vector<std::string>& frames) {
    constexpr std::size_t kShown = 8;
    const std::size_t shown = std::min(frames.size(), kShown);
    std::string text = fmt::format("{}", fmt::join(frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(shown), ", "));
    if (frames.size() > shown) text += fmt::format(" and {} more", frames.size() - shown);
    return text;
}

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class SampleLensProfiles : public testing::TestWithParam<Row> {};

TEST_P(SampleLensProfiles, FramesArePicturesOrRefusedOnlyWhereNoneOfTheInputShows) {
    const Row& row = GetParam();
    const Frames& frames = sample();
    vantorix_tools::SampleClip clip = frames.clip;
    clip.lens_json = row.lens.dump();
    auto made = vantorix_tools::make_manager(clip);
    ASSERT_TRUE(made) << made.error();
    vantorix_core::CoreManager& manager = **made;
    if (row.lens_positions) {
        const auto g = manager.gyro->read();
        auto metadata = g->file_metadata->write();
        const auto [first, last] = *row.lens_positions;
        for (std::uint64_t i = 0; i < clip.frames; ++i) {
            metadata->lens_positions[vantorix_tools::frame_timestamp_us(clip, i)] =
                first + (last - first) * static_cast<double>(i) / static_cast<double>(clip.frames - 1);
        }
    }
    apply(manager, row.settings);
    manager.recompute_all();

#ifdef __SANITIZE_ADDRESS__
    constexpr std::uint64_t kFrameStep = 4;  // a quarter of the frames
#else
    constexpr std::uint64_t kFrameStep = 1;
#endif
    std::uint64_t rendered = 0, stabilised = 0;
    std::vector<std::string> refused_with_picture, zoomed, without_picture;
    // A share of a frame that the sampling of the outline may leave without picture.
    constexpr double kSliver = 0.005;
    for (std::uint64_t i = 0; i < clip.frames; i += kFrameStep) {
        vantorix_tools::Image input = frames.inputs[i], output;
        const auto frame = vantorix_tools::stabilize_frame(manager, clip, i, input, output);
        ASSERT_TRUE(frame) << frame.error();
        ++rendered;
        if (*frame) {
            ++stabilised;
            EXPECT_FALSE(one_colour(output)) << "frame " << i << " is of one colour";
            const FrameZoom zoom = frame_zoom(manager, row.settings, i);
            if ((row.expect == Expect::NoZoom && zoom.fov != 1.0) ||
                (row.expect == Expect::PictureAllOver && zoom.fov > 1.0 + 1e-9)) {
                zoomed.push_back(fmt::format("{} (x{:.4f})", i, zoom.fov));
            }
            if (row.expect == Expect::PictureAllOver && !zoom.held_by_limit) {
                constexpr std::uint64_t kStep = 2;  // a quarter of the pixels tells a share
                const auto sampled = [](std::uint64_t n) { return static_cast<double>((n + kStep - 1) / kStep); };
                const double inside = static_cast<double>(pixels_mapped_inside(manager, clip, i, kStep));
                const double without = 1.0 - inside / (sampled(clip.width) * sampled(clip.height));
                if (without > kSliver) {
                    without_picture.push_back(fmt::format("{} ({:.1f} % at x{:.3f})", i, 100.0 * without, zoom.fov));
                }
            }
            continue;
        }
        EXPECT_TRUE(output.rgba == frames.inputs[i].rgba) << "frame " << i << " refused but not its input";
        if (row.expect == Expect::WhereTheInputShows) {
            if (const std::uint64_t inside = pixels_mapped_inside(manager, clip, i); inside > 0) {
                refused_with_picture.push_back(fmt::format("{} ({} px)", i, inside));
            }
        }
    }
    EXPECT_TRUE(zoomed.empty()) << "zoomed out, or not at the zoom of no zoom: frames " << listed(zoomed);
    EXPECT_TRUE(without_picture.empty()) << "without picture: frames " << listed(without_picture);
    switch (row.expect) {
        case Expect::EveryFrame:
        case Expect::NoZoom:
        case Expect::PictureAllOver: EXPECT_EQ(stabilised, rendered) << *manager.unstabilised_cause.read(); break;
        case Expect::NoFrame: EXPECT_EQ(stabilised, 0u); break;
        case Expect::WhereTheInputShows:
            EXPECT_TRUE(refused_with_picture.empty())
                << "refused though their mapping reaches the input: frames " << listed(refused_with_picture)
                << " of " << rendered << " (" << stabilised << " stabilised)";
            break;
    }
}

std::string row_name(const testing::TestParamInfo<Row>& info) {
    std::string name;
    const std::string& text = info.param.name;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (std::isalnum(static_cast<unsigned char>(c))) {
            name += c;
        } else if (c == '-' && i + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1]))) {
            name += "minus";
        } else if (!name.empty() && name.back() != '_') {
            name += '_';
        }
    }
    while (!name.empty() && name.back() == '_') name.pop_back();
    return name;
}

INSTANTIATE_TEST_SUITE_P(Sound, SampleLensProfiles, testing::ValuesIn(sound_lenses()), row_name);
INSTANTIATE_TEST_SUITE_P(Circular, SampleLensProfiles, testing::ValuesIn(circular_fisheyes()), row_name);
INSTANTIATE_TEST_SUITE_P(TurnedCircular, SampleLensProfiles, testing::ValuesIn(turned_circular_fisheyes()), row_name);
INSTANTIATE_TEST_SUITE_P(Turned, SampleLensProfiles, testing::ValuesIn(turned_views()), row_name);
INSTANTIATE_TEST_SUITE_P(Collapsed, SampleLensProfiles, testing::ValuesIn(collapsed_views()), row_name);

}  // namespace
