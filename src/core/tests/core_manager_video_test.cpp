// Loading a video file into a manager, with the video's facts handed in and its record placed
// in the loader's cache under the file's key, so that what each fact and record field does can
// be seen without a camera file. Each test has a data folder of its own.
#include "still_record_support.hpp"
#include "vantorix_core/core_manager.hpp"
#include "vantorix_core/gyro_source/file_loader.hpp"
#include "vantorix_core/project/export.hpp"
#include "vantorix_core/settings.hpp"
#include "vbase/log.hpp"
#include "vbase_test/scoped_env.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

namespace {

namespace gs = vantorix_core::gyro_source;
using vantorix_core::CoreManager;
using vantorix_core::ReadoutDirection;
using vantorix_core::TelemetryFileMetadata;
using vantorix_core::VideoMetadata;
using Json = vbase::Json;
using still_record_support::still_record;

constexpr const char* kPath = "/nowhere/video.mp4";

VideoMetadata facts(double fps, double duration_s, std::uint64_t w = 1920, std::uint64_t h = 1080) {
    return VideoMetadata{.rotation = 0, .width = w, .height = h, .fps = fps, .duration_s = duration_s};
}

void place(const TelemetryFileMetadata& md, const VideoMetadata& video) {
    gs::file_metadata_cache().insert(
        kPath, std::nullopt, gs::file_metadata_cache_key(kPath, {}, {video.width, video.height}, video.fps), md);
}

class LoadVideoFile : public ::testing::Test {
protected:
    LoadVideoFile()
        : root_(std::filesystem::temp_directory_path() / ("vantorix-video-" + std::to_string(::getpid()))),
          data_(make(root_ / "data")),
          env_("LOCALAPPDATA", data_.c_str()) {}
    ~LoadVideoFile() override {
        std::error_code error;
        std::filesystem::current_path(std::filesystem::temp_directory_path(), error);
        std::filesystem::remove_all(root_, error);
    }
    static std::string make(const std::filesystem::path& dir) {
        std::filesystem::create_directories(dir);
        return dir.string();
    }
    vbase::Result<VideoMetadata, vantorix_core::CoreError> load(CoreManager& m, const VideoMetadata& video) {
        std::optional<VideoMetadata> slot = video;
        return m.load_video_file(kPath, slot);
    }

    std::filesystem::path root_;
    std::string data_;
    vbase_test::ScopedEnv env_;
};

TEST_F(LoadVideoFile, SizesTheClipFromItsFacts) {
    struct Row {
        double fps, duration_s;
        std::uint64_t frames;
        std::size_t method;
        int step_ms = 1;
    };
    // Time-lapse and surveillance rates too: a frame every two seconds, and one an hour, the
    // slowest at which a camera takes frames.
    const Row rows[] = {{25.0, 9.5, 238, gs::kIntegrationComplementary},
                        {25.0, 10.0, 250, gs::kIntegrationNone},
                        {0.5, 40.0, 20, gs::kIntegrationNone, 10},
                        {1.0 / 3600.0, 7200.0, 2, gs::kIntegrationNone, 1000}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fps);
        CoreManager m;
        const auto video = facts(row.fps, row.duration_s);
        place(still_record("Sony ILCE-7M4", row.duration_s, row.step_ms), video);
        const auto loaded = load(m, video);
        ASSERT_TRUE(loaded) << loaded.error().debug_text();
        EXPECT_EQ(*loaded, video);
        const auto p = m.params->read();
        EXPECT_EQ(p->fps, row.fps);
        EXPECT_EQ(p->num_frames, row.frames);
        EXPECT_EQ(p->duration_ms, row.duration_s * 1000.0);
        EXPECT_EQ(p->video_width, 1920u);
        EXPECT_EQ(m.gyro->read()->integration_method, row.method) << row.duration_s;
        EXPECT_FALSE(m.gyro->read()->file_metadata->read()->raw_imu.empty());
        EXPECT_EQ(m.gyro->read()->filepath, kPath);
    }
}

// Facts that give no clip fail the load with an error naming them, and the manager keeps
// none. Before, the load reported success with nothing loaded.
TEST_F(LoadVideoFile, IncompleteFactsFailTheLoadNamingThemAndChangeNothing) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        VideoMetadata video;
        const char* said;
    } rows[] = {
        {facts(0.0, 10.0), "frame rate of 0 fps"},
        {facts(25.0, 0.0), "duration of 0 s holds no frame at 25 fps"},
        {facts(25.0, 10.0, 0, 1080), "picture size of 0 x 1080"},
        {facts(inf, 10.0), "frame rate of inf fps"},
        {facts(25.0, inf), "duration of inf s"},
        {facts(25.0, std::nan("")), "duration of nan s"},
        {facts(-25.0, 10.0), "frame rate of -25 fps"},
        {facts(1e300, 1e-298), "frame rate of 1e+300 fps"},  // no camera's rate, over ten frames
        {facts(1e-300, 1e301), "frame rate of 1e-300 fps"},  // as far below, over ten frames
        {facts(1.0 / 7200.0, 14400.0), "frame rate of 0.0001388888888888889 fps"},  // a frame every two hours
        {facts(25.0, 1e-300), "duration of 1e-300 s holds no frame"},               // no frame's time
        {facts(1000.0, 0.0004), "duration of 0.0004 s holds no frame"},             // less than half a frame
        {facts(1000.0, 10'001.0), "10001000 frames, more than any clip has (10000000)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.video.debug_text());
        CoreManager m;
        vbase::log::ScopedCapture capture(vbase::log::Level::Info);
        const auto loaded = load(m, row.video);
        ASSERT_FALSE(loaded) << "loaded";
        const std::string error = loaded.error().to_string();
        EXPECT_NE(error.find(row.said), std::string::npos) << error;
        EXPECT_EQ(m.params->read()->num_frames, 0u);
        EXPECT_EQ(m.params->read()->video_width, 0u);
        EXPECT_TRUE(m.gyro->read()->filepath.empty());
        EXPECT_EQ(capture.find("Loading video file: VideoMetadata {").size(), 1u);
    }
}

TEST_F(LoadVideoFile, TheSlotKeepsTheFactsReadOnce) {
    CoreManager m;
    std::optional<VideoMetadata> slot;
    const auto failed = m.load_video_file("/nowhere/missing.mp4", slot);
    ASSERT_FALSE(failed);
    EXPECT_FALSE(slot);
    slot = facts(30.0, 2.0);
    ASSERT_TRUE(m.load_video_file("/nowhere/missing.mp4", slot)) << "a file without motion data loads all the same";
    EXPECT_EQ(m.params->read()->fps, 30.0);
    EXPECT_TRUE(m.gyro->read()->file_metadata->read()->raw_imu.empty());
}

TEST_F(LoadVideoFile, RecordFieldsReachTheManager) {
    {
        SCOPED_TRACE("a GoPro readout is dropped");
        CoreManager m;
        const auto video = facts(30.0, 2.0);
        auto md = still_record("GoPro HERO11 Black", 2.0);
        md.frame_readout_time = 8.5;
        place(md, video);
        ASSERT_TRUE(load(m, video));
        EXPECT_EQ(m.params->read()->frame_readout_time, 0.0);
    }
    {
        SCOPED_TRACE("Blackmagic rotation 90");
        CoreManager m;
        const auto video = facts(24.0, 2.0);
        auto md = still_record("Blackmagic Pocket Cinema Camera 4K", 2.0);
        md.additional_data["rotation"] = 90;
        place(md, video);
        vbase::log::ScopedCapture capture(vbase::log::Level::Info);
        ASSERT_TRUE(load(m, video));
        EXPECT_EQ(capture.find("Using horizontal rolling shutter correction").size(), 1u);
        EXPECT_EQ(m.params->read()->frame_readout_direction, ReadoutDirection::RightToLeft);
        EXPECT_EQ(m.gyro->read()->imu_transforms.imu_orientation, "xYz");
    }
    for (const auto& [rate, scaled] : {std::pair{29.97, false}, std::pair{60.0, true}}) {
        SCOPED_TRACE(rate);
        CoreManager m;
        const auto video = facts(30.0, 2.0);
        auto md = still_record("DJI Avata", 2.0);
        md.frame_rate = rate;
        place(md, video);
        ASSERT_TRUE(load(m, video));
        EXPECT_EQ(m.params->read()->fps, 30.0);
        EXPECT_EQ(m.params->read()->fps_scale.has_value(), scaled);
    }
    {
        SCOPED_TRACE("a camera the database does not know");
        CoreManager m;
        const auto video = facts(30.0, 2.0);
        auto md = still_record("Sony ILCE-7M4", 2.0);
        vantorix_core::CameraIdentifier camera;
        camera.brand = "Sony";
        camera.identifier = "sony-no-such-camera";
        md.camera_identifier = camera;
        md.lens_profile = Json{{"calibrated_by", "the file"}};
        place(md, video);
        ASSERT_TRUE(load(m, video));
        EXPECT_EQ(m.lens->read()->calibrated_by, "the file");
        EXPECT_EQ((*m.camera_id->read())->identifier, "sony-no-such-camera");
        EXPECT_EQ(m.params->read()->output_width, 1920u);
        EXPECT_EQ(m.params->read()->output_height, 1080u);
    }
}

TEST_F(LoadVideoFile, NoPresetsDirectoryIsNoCauseForAWarning) {
    // A working directory without any presets directory, as most installations have it.
    const auto work = root_ / "empty";
    std::filesystem::create_directories(work);
    std::filesystem::current_path(work);
    if (vantorix_core::LensProfileDatabase::locate_profiles_directory())
        GTEST_SKIP() << "a presets directory stands beside the test program";
    CoreManager m;
    const auto video = facts(30.0, 2.0);
    place(still_record("Sony ILCE-7M4", 2.0), video);
    vbase::log::ScopedCapture capture(vbase::log::Level::Warn);
    ASSERT_TRUE(load(m, video));
    EXPECT_TRUE(capture.find("Unknown lens directory").empty());
    EXPECT_FALSE(m.input->read()->preset_name) << "no preset anywhere";
}

TEST_F(LoadVideoFile, TheDataFoldersPresetComesFirst) {
    vantorix_core::settings::reset_for_tests();  // the data folder of this test, not an earlier one
    const auto write = [](const std::filesystem::path& dir, const char* name) {
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "default.vantorix") << Json{{"name", name}}.dump();
    };
    // Beside the working directory, where the profile folder is looked for first.
    const auto work = root_ / "work";
    write(work / "lens_profiles", "beside the program");
    std::filesystem::current_path(work);
    {
        CoreManager m;
        const auto video = facts(30.0, 2.0);
        ASSERT_TRUE(load(m, video));
        EXPECT_EQ(m.input->read()->preset_name, "beside the program");
        EXPECT_FALSE(m.input->read()->project_file_path) << "a preset is no project";
    }
    write(std::filesystem::path(data_) / "Vantorix" / "lens_profiles", "from the data folder");
    CoreManager m;
    ASSERT_TRUE(load(m, facts(30.0, 2.0)));
    EXPECT_EQ(m.input->read()->preset_name, "from the data folder");
}

// The default preset as our own export of a manager without a clip writes it, a rate, a
// duration and a count of 0 among its facts: laid over the clip the video gives, its settings
// and lens apply and the clip keeps its facts. Before, the preset was refused whole ("The
// duration_ms 0 is no duration").
TEST_F(LoadVideoFile, OurExportOfAManagerWithoutAClipAppliesAsTheDefaultPreset) {
    vantorix_core::settings::reset_for_tests();
    CoreManager source;
    source.params->write()->fov = 1.7;
    source.lens->write()->name = "Exported lens";
    const auto preset = vantorix_core::project::export_project_data(source);
    ASSERT_TRUE(preset);
    ASSERT_NE(preset->find(R"("duration_ms": 0.0)"), std::string::npos) << *preset;
    const auto dir = std::filesystem::path(data_) / "Vantorix" / "lens_profiles";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "default.vantorix") << *preset;

    CoreManager m;
    vbase::log::ScopedCapture capture(vbase::log::Level::Warn);
    ASSERT_TRUE(load(m, facts(30.0, 10.0)));
    for (const auto& e : capture.entries()) {
        if (e.target == "vantorix_core::project") ADD_FAILURE() << e.message;
    }
    const auto p = m.params->read();
    EXPECT_EQ(p->fps, 30.0);
    EXPECT_EQ(p->duration_ms, 10'000.0);
    EXPECT_EQ(p->num_frames, 300u);
    EXPECT_EQ(p->video_width, 1920u);
    EXPECT_EQ(p->fov, 1.7);
    EXPECT_EQ(m.lens->read()->name, "Exported lens");
    EXPECT_EQ(m.input->read()->preset_name, "default");
}

}  // namespace

// The default preset saved with other clips, over videos of every rate (a time-lapse and slow
// motion among them): a preset is settings, so the clip keeps the size, rate, count, duration,
// turn and scale it loads with alone, and the preset's field of view and lens apply, in
// silence. Before, the preset's facts re-timed and resized the clip, one without its count was
// dropped at every load, and one claiming ten million frames took minutes.
TEST_F(LoadVideoFile, APresetOfAnotherClipAppliesItsSettingsAndTheClipKeepsItsFacts) {
    vantorix_core::settings::reset_for_tests();
    const auto dir = std::filesystem::path(data_) / "Vantorix" / "lens_profiles";
    std::filesystem::create_directories(dir);
    // What our export writes of a clip of 3840 x 2160 at 59.94 fps for 60 s, turned 90
    // degrees, and of clips that claim more.
    const Json another = {{"width", 3840},        {"height", 2160},      {"rotation", 90.0},
                          {"num_frames", 3600},   {"fps", 59.94},        {"duration_ms", 60060.0},
                          {"fps_scale", nullptr}, {"vfr_fps", 59.94},    {"vfr_duration_ms", 60060.0}};
    const auto with = [&](Json changes) {
        Json info = another;
        for (const auto& [key, value] : changes.items()) info[key] = value;
        return info;
    };
    Json without_count = another;
    without_count.erase("num_frames");
    const std::pair<const char*, Json> presets[] = {
        {"another clip", another},
        {"another clip without its count", without_count},
        {"600,000 frames", with({{"fps", 10'000.0}, {"duration_ms", 60'000.0}, {"num_frames", 600'000}})},
        {"10,000,000 frames", with({{"fps", 10'000.0}, {"duration_ms", 1e6}, {"num_frames", 10'000'000}})},
        {"slow motion", with({{"fps", 30.0}, {"duration_ms", 80'000.0}, {"num_frames", 2400}, {"fps_scale", 8.0}})},
    };
    struct Clip {
        VideoMetadata video;
        std::optional<double> recorded_rate;  // slow motion: the camera's own rate
        int step_ms;
    };
    const Clip clips[] = {
        {facts(0.5, 40.0, 320, 240), std::nullopt, 10},
        {facts(23.976, 10.01), std::nullopt, 1},
        {facts(29.97, 20.0 / 29.97, 320, 240), std::nullopt, 1},
        {facts(59.94, 10.01, 3840, 2160), std::nullopt, 1},
        {facts(239.76, 10.01, 2704, 1520), std::nullopt, 1},
        {facts(30.0, 80.0), 240.0, 1},
    };
    for (const Clip& clip : clips) {
        auto record = still_record("Sony ILCE-7M4", clip.video.duration_s, clip.step_ms);
        record.frame_rate = clip.recorded_rate;
        place(record, clip.video);
        std::filesystem::remove(dir / "default.vantorix");
        CoreManager alone;
        ASSERT_TRUE(load(alone, clip.video));
        const auto own = *alone.params->read();
        for (const auto& [name, info] : presets) {
            SCOPED_TRACE(clip.video.debug_text() + " under the preset of " + name);
            std::ofstream(dir / "default.vantorix")
                << Json{{"videofile", ""},
                        {"video_info", info},
                        {"stabilization", {{"fov", 1.5}}},
                        {"calibration_data", {{"name", "Preset lens"}, {"calib_dimension", {{"w", 3840}, {"h", 2160}}}}}}
                       .dump();
            CoreManager m;
            vbase::log::ScopedCapture capture(vbase::log::Level::Warn);
            const auto loaded = load(m, clip.video);
            ASSERT_TRUE(loaded) << loaded.error().debug_text();
            for (const auto& e : capture.entries()) {
                if (e.target == "vantorix_core::project" || e.target == "vantorix_core") ADD_FAILURE() << e.message;
            }
            const auto p = m.params->read();
            EXPECT_EQ(p->fps, own.fps);
            EXPECT_EQ(p->num_frames, own.num_frames);
            EXPECT_EQ(p->duration_ms, own.duration_ms);
            EXPECT_EQ(p->fps_scale, own.fps_scale);
            EXPECT_EQ(p->video_width, own.video_width);
            EXPECT_EQ(p->video_height, own.video_height);
            EXPECT_EQ(p->video_rotation, own.video_rotation);
            EXPECT_EQ(m.keyframes->read()->fps_scale, own.fps_scale);
            EXPECT_EQ(p->fov, 1.5);
            EXPECT_EQ(m.lens->read()->name, "Preset lens");
            EXPECT_EQ(m.input->read()->preset_name, "default");
        }
    }
}

// A default preset that is refused is said to be, with the file and why; the clip loads
// without it. Before, it was dropped in silence at every load.
TEST_F(LoadVideoFile, ADefaultPresetThatIsRefusedIsSaidToWithItsFileAndWhy) {
    vantorix_core::settings::reset_for_tests();
    const auto dir = std::filesystem::path(data_) / "Vantorix" / "lens_profiles";
    std::filesystem::create_directories(dir);
    const std::pair<std::string, const char*> rows[] = {
        {R"({"videofile": "", "video_info": {"fps": 30.0, "duration_ms": 1e-300}, "stabilization": {"fov": 1.5}})",
         "The duration_ms 1e-300 at 30 fps holds no frame"},
        {"{broken", "JSON error"},
    };
    const auto video = facts(30.0, 10.0);
    place(still_record("Sony ILCE-7M4", 10.0), video);
    for (const auto& [text, why] : rows) {
        SCOPED_TRACE(text);
        std::ofstream(dir / "default.vantorix") << text;
        CoreManager m;
        vbase::log::ScopedCapture capture(vbase::log::Level::Warn);
        ASSERT_TRUE(load(m, video));
        const auto said = capture.find("is not applied");
        ASSERT_EQ(said.size(), 1u);
        EXPECT_NE(said[0].message.find((dir / "default.vantorix").string()), std::string::npos) << said[0].message;
        EXPECT_NE(said[0].message.find(why), std::string::npos) << said[0].message;
        EXPECT_EQ(m.params->read()->fov, 1.0);
        EXPECT_EQ(m.params->read()->num_frames, 300u);
    }
}
