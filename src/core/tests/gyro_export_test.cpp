// The camera path script: Euler angles, per-frame lookup times, the exported orientation,
// the zoom, the script text, and its locks.
#include "vantorix_core/gyro_export.hpp"
#include "vantorix_core/core_manager.hpp"
#include "vbase/json.hpp"
#include "vbase/log.hpp"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <map>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using vantorix_core::CoreManager;
using vantorix_core::LensParams;
using vantorix_core::gyro_export::euler_angles;
using vantorix_core::gyro_export::export_camera_data;
using vbase::Json;
using namespace std::chrono_literals;

constexpr double kDeg = std::numbers::pi / 180.0;
constexpr const char* kOriginalCamera = R"({"original":{"euler_angles":true},"stabilized":{},"zooming":{}})";
constexpr const char* kSmoothedCamera = R"({"original":{},"stabilized":{"euler_angles":true},"zooming":{}})";

vbase::Quat from_eigen(const Eigen::Quaterniond& q) {
    return vbase::Quat{.x = q.x(), .y = q.y(), .z = q.z(), .w = q.w()};
}

// Rz(c)·Ry(b)·Rx(a), angles in degrees.
Eigen::Quaterniond zyx(double a, double b, double c) {
    return Eigen::AngleAxisd(c * kDeg, Eigen::Vector3d::UnitZ()) *
           Eigen::AngleAxisd(b * kDeg, Eigen::Vector3d::UnitY()) *
           Eigen::AngleAxisd(a * kDeg, Eigen::Vector3d::UnitX());
}

vbase::Quat about_x(double degrees) { return from_eigen(zyx(degrees, 0.0, 0.0)); }

// The data object, taken out of the text as the host plug-in does.
Json data_of(const std::string& text) {
    EXPECT_TRUE(text.starts_with("var data = "));
    const std::size_t end = text.find(';');
    auto data = vbase::parse_json(text.substr(11, end - 11));
    EXPECT_TRUE(data) << data.error();
    return data ? *data : Json();
}

// Runs the script in Node.js against a stand-in for the host's composition and checks which
// camera properties it set; a script that throws prints nothing.
void expect_script_runs(const std::string& script, bool per_frame_zoom) {
    if (std::system("node --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
    const auto path = std::filesystem::temp_directory_path() / ("camera-" + std::to_string(::getpid()) + ".js");
    {
        std::ofstream out(path);
        out << "var calls = [];\n"
               "function property(name) {\n"
               "  return { setValue: function (v) { calls.push(name + ' value'); },\n"
               "           setValuesAtTimes: function (t, v) { calls.push(name + ' ' + v.length + ' keys'); } };\n"
               "}\n"
               "var camera = { property: property };\n"
               "var app = { project: { activeItem: { layers: { addCamera: function (name) {\n"
               "  calls.push('camera ' + name); return camera; } } } } };\n"
            << script << "\nconsole.log(calls.join('|'));\n";
    }
    std::string output;
    if (std::FILE* pipe = ::popen(("node '" + path.string() + "' 2>/dev/null").c_str(), "r")) {
        char buffer[4096];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
        ::pclose(pipe);
    }
    std::filesystem::remove(path);
    const Json data = data_of(script);
    std::string expected = "camera VantorixCamera|orientation " + std::to_string(data["orientations"].size()) +
                           " keys|zoom value";
    if (per_frame_zoom && data.contains("zooms") && !data["zooms"].empty())
        expected += "|zoom " + std::to_string(data["zooms"].size()) + " keys";
    EXPECT_EQ(output, expected + "\n");
}

struct Clip {
    double fps = 30.0;
    std::optional<double> fps_scale;
    std::uint64_t frames = 4;
    double readout_ms = 20.0;
    std::vector<double> frame_offsets;
};

template <typename Change>
Clip clip_with(Change change) {
    Clip c;
    change(c);
    return c;
}

// A clip whose camera turns about X by 0.1° per millisecond, so that each frame's pitch
// tells the time at which it was looked up.
void set_up(CoreManager& m, const Clip& clip) {
    {
        auto p = m.params->write();
        p->fps = clip.fps;
        p->fps_scale = clip.fps_scale;
        p->num_frames = clip.frames;
        p->duration_ms = 133.4;
        p->frame_readout_time = clip.readout_ms;
        p->video_width = 1920;
        p->video_height = 1080;
    }
    auto g = m.gyro->write();
    g->duration_ms = 2000.0;
    for (int ms = 0; ms <= 2000; ++ms) g->quaternions[ms * 1000] = about_x(0.1 * ms);
    vantorix_core::TelemetryFileMetadata record;
    record.per_frame_time_offsets = clip.frame_offsets;
    g->file_metadata = vantorix_core::new_shared_file_metadata(std::move(record));
}

TEST(GyroExport, EulerAnglesOfKnownRotations) {
    const struct {
        double pitch, yaw, roll;
    } cases[] = {{0, 0, 0},    {30, 0, 0},      {0, 45, 0},       {0, 0, -60},
                 {10, 20, 30}, {-170, 80, 120}, {179, -89, -179}, {-45, -30, 90}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.pitch << " " << c.yaw << " " << c.roll);
        const auto a = euler_angles(from_eigen(zyx(c.pitch, c.yaw, c.roll)));
        EXPECT_NEAR(a.pitch, c.pitch, 1e-9);
        EXPECT_NEAR(a.yaw, c.yaw, 1e-9);
        EXPECT_NEAR(a.roll, c.roll, 1e-9);
    }
}

// Any rotation, the two gimbal-lock ends included, is rebuilt from its angles.
TEST(GyroExport, EulerAnglesRebuildTheRotation) {
    std::vector<vbase::Quat> rotations = {
        vbase::Quat{.x = 0.5, .y = 0.5, .z = -0.5, .w = 0.5},  // yaw +90° exactly
        vbase::Quat{.x = 0.5, .y = -0.5, .z = 0.5, .w = 0.5},  // yaw -90° exactly
    };
    std::srand(7);
    for (int i = 0; i < 500; ++i) rotations.push_back(from_eigen(Eigen::Quaterniond::UnitRandom()));
    for (const auto& q : rotations) {
        const auto a = euler_angles(q);
        const Eigen::Matrix3d rebuilt = zyx(a.pitch, a.yaw, a.roll).toRotationMatrix();
        const Eigen::Matrix3d original = Eigen::Quaterniond(q.w, q.x, q.y, q.z).toRotationMatrix();
        EXPECT_LT((rebuilt - original).cwiseAbs().maxCoeff(), 1e-9) << q.x << " " << q.y << " " << q.z << " " << q.w;
    }
    EXPECT_EQ(euler_angles(rotations[0]).yaw, 90.0);
    EXPECT_EQ(euler_angles(rotations[0]).roll, 0.0);
    EXPECT_EQ(euler_angles(rotations[1]).yaw, -90.0);
}

TEST(GyroExport, LookupTimePerFrame) {
    const struct {
        const char* name;
        Clip clip;
        std::vector<double> lookup_ms;
        std::vector<double> frame_times;
    } cases[] = {
        // Frame i at i / 30 s, the time of its middle row, whatever its 20 ms readout.
        {"30_fps", Clip{}, {0.0, 33.0 + 1.0 / 3.0, 66.0 + 2.0 / 3.0, 100.0}, {0.0, 1.0 / 30.0, 2.0 / 30.0, 0.1}},
        {"half_speed",
         clip_with([](Clip& c) { c.fps_scale = 0.5; }),
         {0.0, 66.0 + 2.0 / 3.0, 133.0 + 1.0 / 3.0, 200.0},
         {0.0, 1.0 / 15.0, 2.0 / 15.0, 0.2}},
        {"per_frame_offsets",
         clip_with([](Clip& c) {
             c.frame_offsets = {0.0, -3.0, 0.0, 5.0};
         }),
         {0.0, 30.0 + 1.0 / 3.0, 66.0 + 2.0 / 3.0, 105.0},
         {0.0, 1.0 / 30.0, 2.0 / 30.0, 0.1}},
        {"fewer_offsets_than_frames",
         clip_with([](Clip& c) { c.frame_offsets = {2.5}; }),
         {2.5, 33.0 + 1.0 / 3.0, 66.0 + 2.0 / 3.0, 100.0},
         {0.0, 1.0 / 30.0, 2.0 / 30.0, 0.1}},
        {"global_shutter",
         clip_with([](Clip& c) { c.readout_ms = 0.0; }),
         {0.0, 33.0 + 1.0 / 3.0, 66.0 + 2.0 / 3.0, 100.0},
         {0.0, 1.0 / 30.0, 2.0 / 30.0, 0.1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CoreManager m;
        set_up(m, c.clip);
        const Json data = data_of(export_camera_data("camera.jsx", kOriginalCamera, m));
        EXPECT_DOUBLE_EQ(data["duration_s"].get<double>(), 0.1334);
        ASSERT_EQ(data["orientations"].size(), c.lookup_ms.size());
        ASSERT_EQ(data["frame_times"].size(), c.frame_times.size());
        for (std::size_t i = 0; i < c.lookup_ms.size(); ++i) {
            SCOPED_TRACE(i);
            const Json& o = data["orientations"][i];
            // Lookups resolve to whole microseconds.
            EXPECT_NEAR(o[0].get<double>(), 0.1 * std::round(c.lookup_ms[i] * 1000.0) / 1000.0, 1e-9);
            EXPECT_NEAR(o[1].get<double>(), 0.0, 1e-9);
            EXPECT_NEAR(o[2].get<double>(), 0.0, 1e-9);
            EXPECT_DOUBLE_EQ(data["frame_times"][i].get<double>(), c.frame_times[i]);
        }
    }
}

// A host that shows other clip times at the keys' times (a layer played at half speed): each
// key holds the frame shown, its host time mapped onto the clip as a render maps it (through
// the frame offset), with that frame's own time offset, at the key's own time.
TEST(GyroExport, KeysHoldTheFrameTheHostShowsAtTheirTime) {
    const struct {
        const char* name;
        std::int32_t frame_offset;
        std::vector<double> lookup_ms;
    } cases[] = {
        // Shown at 0, 16.667, 33.333 and 50 ms: frames 0, 1, 1 and 2 (halves away from zero).
        {"no_frame_offset", 0, {0.0, 16.667 - 3.0, 33.333 - 3.0, 50.0}},
        // 100 ms later: frames 3, 4, 4 and 5, of which only frame 3 has an offset.
        {"three_frames_offset", 3, {105.0, 116.667, 133.333, 150.0}},
    };
    // Keys a comp frame apart from 0.5 s on, each showing the clip at half its time.
    std::vector<vantorix_core::gyro_export::ShownKey> keys;
    for (int i = 0; i < 4; ++i) keys.push_back({0.5 + i / 30.0, std::llround(i / 30.0 * 0.5 * 1e6)});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CoreManager m;
        set_up(m, clip_with([](Clip& clip) { clip.frame_offsets = {0.0, -3.0, 0.0, 5.0}; }));
        m.params->write()->frame_offset = c.frame_offset;
        const Json data = data_of(export_camera_data("camera.jsx", kOriginalCamera, m, keys));
        ASSERT_EQ(data["orientations"].size(), c.lookup_ms.size());
        for (std::size_t i = 0; i < c.lookup_ms.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_NEAR(data["orientations"][i][0].get<double>(), 0.1 * c.lookup_ms[i], 1e-9);
            EXPECT_DOUBLE_EQ(data["frame_times"][i].get<double>(), keys[i].seconds);
        }
    }
}

// The measured orientation O or the stabilised one, O with the smoothed one S taken out.
TEST(GyroExport, OptionsChooseTheOrientation) {
    CoreManager m;
    {
        auto p = m.params->write();
        p->fps = 30.0;
        p->num_frames = 2;
    }
    {
        auto g = m.gyro->write();
        g->duration_ms = 1000.0;
        g->quaternions = {{0, from_eigen(zyx(0, 0, 30))}, {1000000, from_eigen(zyx(0, 0, 30))}};
        g->smoothed_quaternions = {{0, about_x(10.0)}, {1000000, about_x(10.0)}};
    }
    // O = Rz(30°); O·conj(S) = Rz(30°)·Rx(-10°). As [pitch, -roll, yaw]:
    const std::array<double, 3> measured = {0.0, -30.0, 0.0};
    const std::array<double, 3> stabilized = {-10.0, -30.0, 0.0};
    const struct {
        const char* name;
        const char* options;
        std::array<double, 3> expected;
    } cases[] = {
        {"original_camera", kOriginalCamera, measured},
        {"smoothed_camera", kSmoothedCamera, stabilized},
        {"both_flags", R"({"original":{"euler_angles":true},"stabilized":{"euler_angles":true},"zooming":{}})",
         measured},
        {"no_flag", R"({"original":{},"stabilized":{},"zooming":{}})", measured},
        {"explicit_false", R"({"original":{"euler_angles":false},"stabilized":{"euler_angles":true},"zooming":{}})",
         stabilized},
        {"stabilized_as_1", R"({"original":{},"stabilized":{"euler_angles":1},"zooming":{}})", measured},
        {"stabilized_as_text", R"({"original":{},"stabilized":{"euler_angles":"true"},"zooming":{}})", measured},
        {"original_as_1", R"({"original":{"euler_angles":1},"stabilized":{"euler_angles":true},"zooming":{}})",
         stabilized},
        {"original_as_text", R"({"original":{"euler_angles":"true"},"stabilized":{"euler_angles":true},"zooming":{}})",
         stabilized},
        {"not_json", "{original", measured},
        {"not_an_object", "[true]", measured},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Json data = data_of(export_camera_data("camera.jsx", c.options, m));
        ASSERT_EQ(data["orientations"].size(), 2u);
        for (const Json& o : data["orientations"]) {
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(o[k].get<double>(), c.expected[k], 1e-9) << k;
        }
    }
}

LensParams pixel_focal(float px) {
    LensParams l;
    l.pixel_focal_length = px;
    return l;
}

TEST(GyroExport, ZoomAndPerFrameZooms) {
    const struct {
        const char* name;
        std::uint64_t frames;
        std::map<std::int64_t, LensParams> lens_params;
        double zoom;
        std::optional<std::vector<double>> zooms;
    } cases[] = {
        {"profile_only", 4, {}, 1500.0, std::nullopt},
        // One instant keeps one constant zoom.
        {"one_entry", 4, {{0, pixel_focal(1000.0f)}}, 1000.0, std::nullopt},
        // Frame 1 is at 33.333 ms, the instant 33333 µs; frames without an entry take the
        // profile's focal length.
        {"two_entries",
         4,
         {{0, pixel_focal(1000.0f)}, {33333, pixel_focal(1200.0f)}},
         1000.0,
         std::vector<double>{1000.0, 1200.0, 1500.0, 1500.0}},
        {"no_frames", 0, {{0, pixel_focal(1000.0f)}, {33333, pixel_focal(1200.0f)}}, 1000.0, std::vector<double>{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CoreManager m;
        set_up(m, clip_with([&](Clip& clip) { clip.frames = c.frames; }));
        {
            auto lens = m.lens->write();
            lens->calib_dimension = {1920, 1080};
            lens->fisheye_params.camera_matrix = {{1500.0, 0.0, 960.0}, {0.0, 1500.0, 540.0}, {0.0, 0.0, 1.0}};
        }
        {
            auto g = m.gyro->write();
            vantorix_core::TelemetryFileMetadata record;
            record.lens_params = c.lens_params;
            g->file_metadata = vantorix_core::new_shared_file_metadata(std::move(record));
        }
        const std::string script = export_camera_data("camera.jsx", kSmoothedCamera, m);
        const Json data = data_of(script);
        expect_script_runs(script, c.zooms.has_value());
        EXPECT_EQ(data["zoom"], c.zoom);
        EXPECT_EQ(data["frame_times"].size(), c.frames);
        EXPECT_EQ(data["orientations"].size(), c.frames);
        if (!c.zooms) {
            EXPECT_FALSE(data.contains("zooms"));
            continue;
        }
        ASSERT_TRUE(data.contains("zooms"));
        EXPECT_EQ(data["zooms"], Json(*c.zooms));
    }
}

// A host that shows frames for another length than the clip's (a remapped layer at half speed
// over 0.1 or 0.2 s): keys at its frames run to the last frame it shows, past the clip's own
// frames too, each with the orientation and the zoom of the frame shown at its time.
TEST(GyroExport, KeysRunToTheLastFrameTheHostShows) {
    const struct {
        const char* name;
        std::size_t keys;
        std::vector<double> zooms;  // the zoom of the frame shown at each key's time
    } cases[] = {
        {"the clip's frames", 4, {1000.0, 1500.0, 1200.0, 1500.0}},
        {"shorter than the clip", 3, {1000.0, 1500.0, 1200.0}},
        {"longer than the clip", 6, {1000.0, 1500.0, 1200.0, 1500.0, 1500.0, 1500.0}},
        {"nothing shown", 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CoreManager m;
        set_up(m, clip_with([](Clip& clip) { clip.readout_ms = 0.0; }));
        {
            auto lens = m.lens->write();
            lens->calib_dimension = {1920, 1080};
            lens->fisheye_params.camera_matrix = {{1500.0, 0.0, 960.0}, {0.0, 1500.0, 540.0}, {0.0, 0.0, 1.0}};
            auto g = m.gyro->write();
            vantorix_core::TelemetryFileMetadata record;
            record.lens_params = {{0, pixel_focal(1000.0f)}, {33333, pixel_focal(1200.0f)}};
            g->file_metadata = vantorix_core::new_shared_file_metadata(std::move(record));
        }
        const auto half_speed = [](double key_seconds) { return static_cast<std::int64_t>(std::llround(key_seconds * 0.5 * 1e6)); };
        std::vector<vantorix_core::gyro_export::ShownKey> keys;
        for (std::size_t i = 0; i < c.keys; ++i) keys.push_back({static_cast<double>(i) / 30.0, half_speed(static_cast<double>(i) / 30.0)});
        const Json data = data_of(export_camera_data("camera.jsx", kOriginalCamera, m, keys));
        ASSERT_EQ(data["frame_times"].size(), c.keys);
        ASSERT_EQ(data["orientations"].size(), c.keys);
        EXPECT_EQ(data["zooms"], Json(c.zooms));
        for (std::size_t i = 0; i < c.keys; ++i) {
            SCOPED_TRACE(i);
            EXPECT_DOUBLE_EQ(data["frame_times"][i].get<double>(), static_cast<double>(i) / 30.0);
            const double shown_ms = static_cast<double>(half_speed(static_cast<double>(i) / 30.0)) / 1000.0;
            EXPECT_NEAR(data["orientations"][i][0].get<double>(), 0.1 * shown_ms, 1e-9);
        }
    }
}

TEST(GyroExport, ScriptText) {
    CoreManager m;
    set_up(m, Clip{});
    const std::string text = export_camera_data("camera.jsx", kOriginalCamera, m);
    const std::size_t end = text.find(';');
    const std::string data = text.substr(11, end - 11);
    EXPECT_EQ(data.find_first_of(" \n\t"), std::string::npos);
    EXPECT_EQ(text.size() - data.size(), 576u);

    const char* const lines[] = {
        "var comp = app.project.activeItem;",
        "var VantorixCamera = comp.layers.addCamera(\"VantorixCamera\",[0,0]);",
        "VantorixCamera.inPoint = 0.0;",
        "VantorixCamera.outPoint = data[\"duration_s\"];",
        "VantorixCamera.property(\"orientation\").setValuesAtTimes(data[\"frame_times\"], data[\"orientations\"]);",
        "VantorixCamera.property(\"zoom\").setValue(data[\"zoom\"]);",
        "if (data[\"zooms\"] && data[\"zooms\"].length)",
        "    VantorixCamera.property(\"zoom\").setValuesAtTimes(data[\"frame_times\"], data[\"zooms\"]);",
    };
    std::string tail = ";";
    for (const char* line : lines) tail += std::string("\n") + std::string(12, ' ') + line;
    EXPECT_EQ(text, "var data = " + data + tail);

    // Only the host script is known.
    EXPECT_EQ(export_camera_data("camera.csv", kOriginalCamera, m), "");
    EXPECT_EQ(export_camera_data("jsx", kOriginalCamera, m), "");
}

// A frame count that no clip has (a project may name any number) is cut, not allocated.
TEST(GyroExport, FrameCountIsBounded) {
    CoreManager m;
    set_up(m, Clip{});
    m.params->write()->num_frames = std::numeric_limits<std::uint64_t>::max();
    {
        vantorix_core::TelemetryFileMetadata record;
        record.lens_params = {{0, pixel_focal(1000.0f)}, {33333, pixel_focal(1200.0f)}};
        m.gyro->write()->file_metadata = vantorix_core::new_shared_file_metadata(std::move(record));
    }
    vbase::log::ScopedCapture capture;
    const Json data =
        data_of(vantorix_core::gyro_export::detail::export_camera_data("camera.jsx", kOriginalCamera, m, 10));
    EXPECT_EQ(data["frame_times"].size(), 10u);
    EXPECT_EQ(data["orientations"].size(), 10u);
    EXPECT_EQ(data["zooms"].size(), 10u);
    EXPECT_EQ(capture.find("Camera path limited to 10 of 18446744073709551615 frames").size(), 1u);
}

// The lens snapshot takes the parameters' read lock again; the export must not still hold
// it then, or a writer that queues in between waits for the export, which waits behind the
// writer.
TEST(GyroExport, HoldsNoLockWhileTakingTheLensSnapshot) {
    CoreManager m;
    set_up(m, Clip{});
    std::optional lens = m.lens->write();
    auto exporting =
        std::async(std::launch::async, [&] { return export_camera_data("camera.jsx", kOriginalCamera, m); });
    std::this_thread::sleep_for(100ms);  // the export now waits for the lens profile
    EXPECT_TRUE(m.params->try_write_for(10s).has_value());
    EXPECT_TRUE(m.gyro->try_write_for(10s).has_value());
    lens.reset();
    EXPECT_FALSE(exporting.get().empty());
}

}  // namespace
