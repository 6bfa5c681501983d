// The default gyro loader of a manager, with records placed in the process's cache under the
// file's key, so that no file is read: what each record field does to the manager.
#include "still_record_support.hpp"
#include "vantorix_core/core_manager.hpp"
#include "vantorix_core/gyro_source/file_loader.hpp"
#include "vbase/log.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

namespace gs = vantorix_core::gyro_source;
using vantorix_core::CoreError;
using vantorix_core::CoreManager;
using vantorix_core::ReadoutDirection;
using vantorix_core::TelemetryFileMetadata;
using Json = vbase::Json;
using still_record_support::still_record;

// The clip needs no file at this path. The cache belongs to the process and outlives a test, so a
// test that loads this path has to place its own record first, or it could pick up one left by an
// earlier test.
constexpr const char* kPath = "/nowhere/clip.mp4";
constexpr double kFps = 29.97;
constexpr std::uint64_t kWidth = 1920, kHeight = 1080;

// The key is built from the path, default options, the video size and the frame rate. It has to
// agree with what the manager asks for, so kWidth, kHeight and kFps serve both here and in
// clip_manager; a change on one side alone would miss the cache and send the loader to the file.
// Placing a second record under the same key replaces the first.
void place(const TelemetryFileMetadata& md, const std::string& path = kPath) {
    gs::file_metadata_cache().insert(path, std::nullopt,
                                     gs::file_metadata_cache_key(path, {}, {kWidth, kHeight}, kFps), md);
}

std::unique_ptr<CoreManager> clip_manager(double duration_ms = 1000.0) {
    auto m = std::make_unique<CoreManager>();
    auto p = m->params->write();
    p->fps = kFps;
    p->duration_ms = duration_ms;
    p->video_width = kWidth;
    p->video_height = kHeight;
    return m;
}

// The empty options match those used in the cache key. The default cancel flag is evaluated anew
// at each call, so a flag set by one load cannot reach another.
vbase::Result<void, CoreError> load(CoreManager& m, bool main = true, gs::CancelFlag cancel = gs::new_cancel_flag()) {
    return m.load_gyro_data(kPath, main, {}, cancel);
}

// Looks at the raw samples alone; recorded orientations would not count as motion here.
bool has_motion(const CoreManager& m) { return !m.gyro->read()->file_metadata->read()->raw_imu.empty(); }

TEST(FileGyroLoader, IsEveryManagersDefault) {
    const CoreManager m;
    EXPECT_NE(dynamic_cast<gs::FileGyroLoader*>(m.gyro_loader.get()), nullptr);
}

TEST(FileGyroLoader, GoProReadoutIsDropped) {
    auto md = still_record("GoPro HERO9 Black");
    md.frame_readout_time = 8.5;
    place(md);
    auto m = clip_manager();
    // 3.0 is neither the record's 8.5 nor the expected 0.0, so the check can tell a value that was
    // reset from one that was left alone or copied.
    m->params->write()->frame_readout_time = 3.0;
    ASSERT_TRUE(load(*m));
    EXPECT_EQ(m->params->read()->frame_readout_time, 0.0);
    EXPECT_TRUE(has_motion(*m));
    EXPECT_EQ(m->gyro->read()->filepath, kPath);

    // Another camera keeps its readout time and direction.
    md.detected_source = "Sony ILCE-7M4";
    md.frame_readout_direction = ReadoutDirection::BottomToTop;
    place(md);
    ASSERT_TRUE(load(*m));
    EXPECT_EQ(m->params->read()->frame_readout_time, 8.5);
    EXPECT_EQ(m->params->read()->frame_readout_direction, ReadoutDirection::BottomToTop);
}

TEST(FileGyroLoader, ANonMainVideoOnlyGivesItsMotion) {
    auto md = still_record("Sony ILCE-7M4");
    md.per_frame_time_offsets = {1.0, 2.0, 3.0};
    md.frame_readout_time = 12.0;
    // In a main video 60 against 29.97 would set fps_scale, and the readout time and lens profile
    // would be taken over too. Giving the record all of them makes the unchanged values below mean
    // something.
    md.frame_rate = 60.0;
    md.lens_profile = Json{{"calibrated_by", "file"}};
    place(md);
    auto m = clip_manager();
    const std::string lens_before = m->lens->read()->calibrated_by;
    vbase::log::ScopedCapture capture(vbase::log::Level::Info);
    ASSERT_TRUE(load(*m, false));
    EXPECT_EQ(capture.find("Not a main video, clearing 3 per-frame offsets").size(), 1u);
    EXPECT_TRUE(m->gyro->read()->file_metadata->read()->per_frame_time_offsets.empty());
    EXPECT_TRUE(has_motion(*m));
    EXPECT_EQ(m->lens->read()->calibrated_by, lens_before);
    EXPECT_FALSE(m->params->read()->fps_scale);
    EXPECT_EQ(m->params->read()->frame_readout_time, 0.0);
}

TEST(FileGyroLoader, FrameRateOverridesOnlyBeyondOneFrameASecond) {
    // 30 differs from 29.97 by 0.03, so no scale is set. 25 differs by 4.97, so the scale becomes
    // 25 / 29.97, about 0.834.
    for (const auto& [rate, scaled] : {std::pair{30.0, false}, std::pair{25.0, true}}) {
        auto md = still_record("DJI Avata");
        md.frame_rate = rate;
        place(md);
        auto m = clip_manager();
        ASSERT_TRUE(load(*m));
        const auto scale = m->params->read()->fps_scale;
        EXPECT_EQ(scale.has_value(), scaled) << rate;
        if (scale) {
            EXPECT_DOUBLE_EQ(*scale, rate / kFps);
        }
    }
}

TEST(FileGyroLoader, BlackmagicRotationTurnsReadoutAndAxes) {
    struct Row {
        Json rotation;
        ReadoutDirection direction;
        std::optional<std::string> orientation;
        bool logged;
    };
    // Only the integers 90, 180 and 270 have an effect: 90.0 is stored as a floating-point number
    // and -90 is not among the accepted values, so both keep the default direction and the
    // letters. The log line belongs to the two horizontal directions, which is why 180 turns the
    // readout without it.
    const Row rows[] = {
        {Json(90), ReadoutDirection::RightToLeft, "xYz", true},
        {Json(270), ReadoutDirection::LeftToRight, "Xyz", true},
        {Json(180), ReadoutDirection::BottomToTop, "YXz", false},
        {Json(90.0), ReadoutDirection::TopToBottom, "XYZ", false},
        {Json(-90), ReadoutDirection::TopToBottom, "XYZ", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.rotation.dump());
        auto md = still_record("Blackmagic Pocket Cinema Camera 6K");
        md.imu_orientation = "XYZ";
        md.additional_data["rotation"] = row.rotation;
        place(md);
        // A new manager for each row keeps the direction and letters of the previous row from
        // passing as this row's result.
        auto m = clip_manager();
        vbase::log::ScopedCapture capture(vbase::log::Level::Info);
        ASSERT_TRUE(load(*m));
        EXPECT_EQ(m->params->read()->frame_readout_direction, row.direction);
        EXPECT_EQ(m->gyro->read()->imu_transforms.imu_orientation, row.orientation);
        EXPECT_EQ(capture.find("Using horizontal rolling shutter correction").size(), row.logged ? 1u : 0u);
    }
    // The name must begin with "Blackmagic " (the blank included).
    auto md = still_record("BlackmagicX");
    md.additional_data["rotation"] = 90;
    place(md);
    auto m = clip_manager();
    ASSERT_TRUE(load(*m));
    EXPECT_EQ(m->params->read()->frame_readout_direction, ReadoutDirection::TopToBottom);
}

TEST(FileGyroLoader, ACancelAfterTheParseLoadsNothingButTheCamera) {
    auto md = still_record("GoPro HERO9 Black");
    vantorix_core::CameraIdentifier camera;
    camera.brand = "GoPro";
    camera.identifier = "gopro-hero9";
    md.camera_identifier = camera;
    place(md);
    auto m = clip_manager();
    const auto cancel = gs::new_cancel_flag();
    // The flag is already set when the load starts. A cancelled load still returns success, with
    // the path and the camera stored and the motion left out.
    cancel->store(true);
    ASSERT_TRUE(load(*m, true, cancel));
    EXPECT_FALSE(has_motion(*m));
    EXPECT_EQ(m->gyro->read()->filepath, kPath);
    ASSERT_TRUE(m->camera_id->read()->has_value());
    EXPECT_EQ((*m->camera_id->read())->identifier, "gopro-hero9");
}

TEST(FileGyroLoader, ADurationOfZeroLoadsNoMotion) {
    place(still_record("Sony ILCE-7M4"));
    auto m = clip_manager(0.0);
    vbase::log::ScopedCapture capture(vbase::log::Level::Error);
    // The load as a whole succeeds even though the motion is refused; the error shows only in the
    // log.
    ASSERT_TRUE(load(*m));
    EXPECT_EQ(capture.find("Invalid duration_ms 0").size(), 1u);
    EXPECT_FALSE(has_motion(*m));
}

TEST(FileGyroLoader, AFileThatDoesNotOpenLeavesTheGyroSourceEmpty) {
    place(still_record("Sony ILCE-7M4"));
    auto m = clip_manager();
    ASSERT_TRUE(load(*m));
    // Motion has to be present first, otherwise the empty source after the failed load would prove
    // nothing.
    ASSERT_TRUE(has_motion(*m));
    // No record was placed under this path, so the loader has to open the file and fails. The
    // manager then names the new path and no longer holds the motion of the old one.
    const auto failed = m->load_gyro_data("/nowhere/other.mp4", true, {}, gs::new_cancel_flag());
    ASSERT_FALSE(failed);
    EXPECT_TRUE(std::holds_alternative<CoreError::FilesystemError>(failed.error().value));
    EXPECT_FALSE(has_motion(*m));
    EXPECT_EQ(m->gyro->read()->filepath, "/nowhere/other.mp4");
}

TEST(FileGyroLoader, AnUnknownLensProfileNameChangesNothing) {
    auto md = still_record("Sony ILCE-7M4");
    md.lens_profile = Json("no profile has this name");
    place(md);
    auto m = clip_manager();
    // Dereferencing copies the whole profile, so the later comparison is with the state before the
    // load and not with the live object.
    const vantorix_core::LensProfile before = *m->lens->read();
    ASSERT_TRUE(load(*m));
    EXPECT_TRUE(m->lens_db->read()->loaded()) << "the database was loaded for the lookup";
    EXPECT_EQ(m->lens->read()->calibrated_by, before.calibrated_by);
    EXPECT_EQ(m->lens->read()->path_to_file, before.path_to_file);

    // An object is read over the profile, which then names the file.
    md.lens_profile = Json{{"calibrated_by", "the file"}, {"calib_dimension", {{"w", 1920}, {"h", 1080}}}};
    // A string is looked up in the lens database, whereas an object is applied directly. The same
    // manager is used again, so the changed fields come from this second load.
    place(md);
    ASSERT_TRUE(load(*m));
    EXPECT_EQ(m->lens->read()->calibrated_by, "the file");
    EXPECT_EQ(m->lens->read()->path_to_file, kPath);
}

}  // namespace
