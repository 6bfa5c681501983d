// Projects that are broken, of the wrong shape or hostile: each gets a clear error or the
// lenient fallback, and the manager stays usable for the next project.
#include "project_import_support.hpp"

#include "vbase/log.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <variant>

namespace project_test {
namespace {

// The macro has to come from the build as a string literal.
const std::string kSampleProject = std::string(VANTORIX_SOURCE_DIR) + "/samples/synthetic/clip.vantorix";

// The sample loads into the manager afterwards as into a new one.
void expect_sample_loads(CoreManager& m) {
    // The project's own path goes along, since the importer also looks for files beside the
    // project.
    const Imported imported = import_text(m, read_file(kSampleProject), kSampleProject);
    EXPECT_FALSE(imported.is_preset);
    const auto g = m.gyro->read();
    // The sample count and the width belong to the sample, so leftovers of an earlier import would
    // show here.
    EXPECT_EQ(g->file_metadata->read()->raw_imu.size(), 1601u);
    EXPECT_FALSE(g->smoothed_quaternions.empty());
    EXPECT_EQ(m.params->read()->video_width, 320u);
}

TEST(BadProjects, TextThatIsNoJsonGivesAJsonError) {
    // Among them are an object left open, a comma before the closing brace, bytes that are no
    // UTF-8, two documents in a row and a word cut short.
    for (const char* text : {"", "{", "{\"videofile\": \"a.mp4\",}", "\xff\xfe{}", "{} {}", "nul"}) {
        CoreManager m;
        bool is_preset = false;
        // The importer is called directly here, because the test needs the error value itself.
        auto result = vantorix_core::project::import_project_file(m, text, std::nullopt,
                                                                  vantorix_core::gyro_source::new_cancel_flag(), is_preset);
        ASSERT_FALSE(result) << text;
        EXPECT_TRUE(std::holds_alternative<vantorix_core::CoreError::JSONError>(result.error().value)) << text;
        expect_sample_loads(m);
    }
}

TEST(BadProjects, NestingBeyondTheParserLimitIsAJsonError) {
    // Each bracket is closed again, so depth is the one thing wrong with this text: 100000 arrays
    // inside the outer object.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    CoreManager m;
    bool is_preset = false;
    auto result = vantorix_core::project::import_project_file(
        m, R"({"stabilization": )" + deep + "}", std::nullopt, vantorix_core::gyro_source::new_cancel_flag(), is_preset);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().to_string().find("nested deeper"), std::string::npos) << result.error().to_string();
}

TEST(BadProjects, EverySectionOfTheWrongTypeIsPassedOver) {
    CoreManager m;
    // Set beforehand, so that a kept URL can be told from one that was reset.
    m.input->write()->video_url = "file:///kept.mp4";
    const Imported imported = import_text(m, R"({
        "videofile": ["a.mp4"], "calibration_data": 5, "image_sequence_start": "3", "image_sequence_fps": [],
        "background_color": "red", "background_mode": "1", "background_margin": {}, "background_margin_feather": true,
        "light_refraction_coefficient": null, "video_info": [1920, 1080], "stabilization": "smooth",
        "gyro_source": ["raw_imu"], "offsets": "none", "keyframes": 5, "trim_ranges_ms": {"a": 1},
        "trim_ranges": "all", "trim_start": "0", "trim_end": 1, "output": 1920, "name": ["preset"]})");
    // A videofile that is an array names no video, so the document counts as a preset.
    EXPECT_TRUE(imported.is_preset);
    EXPECT_EQ(imported.document["videofile"], "");
    // The offsets leave the returned document even when their type kept them from being applied.
    EXPECT_FALSE(imported.document.contains("offsets"));
    // Copies the parameters, so that no read guard is still open when expect_sample_loads writes
    // to the same manager.
    const auto p = *m.params->read();
    vantorix_core::StabilizationParams defaults;
    EXPECT_EQ(p.video_width, defaults.video_width);
    EXPECT_EQ(p.fov, defaults.fov);
    EXPECT_EQ(p.trim_ranges, defaults.trim_ranges);
    EXPECT_EQ(p.background_color, defaults.background_color);
    EXPECT_EQ(p.background_mode, defaults.background_mode);
    EXPECT_EQ(p.light_refraction_coefficient, defaults.light_refraction_coefficient);
    const auto input = *m.input->read();
    EXPECT_EQ(input.video_url, "file:///kept.mp4");
    EXPECT_EQ(input.preset_name, "Untitled");
    EXPECT_EQ(input.image_sequence_start, 0);
    expect_sample_loads(m);
}

// The sections have their right type here and the faults sit one level deeper. Video facts of the
// wrong type are expected as zero, while the stabilization settings stay at their defaults.
TEST(BadProjects, MembersOfTheWrongTypeInsideSections) {
    CoreManager m;
    import_text(m, R"({"videofile": "/a.mp4",
        "video_info": {"width": "1920", "height": null, "fps": [30], "duration_ms": {}, "num_frames": -1},
        "stabilization": {"fov": null, "method": 1, "smoothing_params": {"name": "smoothness", "value": 2},
                          "frame_readout_time": "fast", "adaptive_zoom_center_offset": "center", "max_zoom": [],
                          "horizon_lock_amount": "half", "additional_rotation": {"x": 1}},
        "gyro_source": {"filepath": {}, "lpf": [], "mf": "3", "rotation": {}, "raw_imu": {"0": 1},
                        "quaternions": [1, 2, 3, 4], "file_metadata": [], "imu_orientation": 5},
        "output": {"output_width": "1280", "output_height": 720, "interpolation": null}})");
    const auto p = *m.params->read();
    vantorix_core::StabilizationParams defaults;
    EXPECT_EQ(p.video_width, 0u);
    EXPECT_EQ(p.fps, 0.0);
    EXPECT_EQ(p.num_frames, 0u);
    EXPECT_EQ(p.fov, defaults.fov);
    EXPECT_EQ(p.max_zoom, defaults.max_zoom);
    EXPECT_EQ(p.additional_rotation, defaults.additional_rotation);
    // The method is a proper number among bad neighbours and still takes effect.
    EXPECT_EQ(m.smoothing->read()->current_id, 1u);
    // raw_imu is an object here and not an array, so it gives no samples.
    EXPECT_TRUE(m.gyro->read()->file_metadata->read()->raw_imu.empty());
    expect_sample_loads(m);
}

struct HostileCase {
    const char* fixture;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// HostileCase; without it a failing case would be printed as raw bytes.
void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.fixture; }

class HostileRecords : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileRecords, YieldNoDataAndLeaveTheManagerUsable) {
    CoreManager m;
    auto loader = install_loader(m);
    // The capture has to be open before the import, or the warning would be missed.
    vbase::log::ScopedCapture capture(vbase::log::Level::Warn);
    const Imported imported = import_text(m, fixture(GetParam().fixture));
    EXPECT_EQ(capture.find("The project's file_metadata record does not decode, as ").size(), 1u);
    EXPECT_FALSE(imported.is_preset);
    // Nothing usable came from the project; its motion files do not exist.
    EXPECT_TRUE(loader->calls.empty());
    EXPECT_TRUE(m.gyro->read()->file_metadata->read()->raw_imu.empty());
    // A record that does not decode is still taken out of the returned document.
    EXPECT_FALSE(imported.document["gyro_source"].contains("file_metadata"));
    EXPECT_EQ(m.params->read()->video_width, 1920u) << "the other sections still apply";
    expect_sample_loads(m);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, HostileRecords,
                         ::testing::Values(HostileCase{"capped_record.vantorix"}, HostileCase{"hostile_record.vantorix"},
                                           HostileCase{"deep_record.vantorix"}, HostileCase{"corrupt_compact.vantorix"}),
                         [](const auto& info) {
                             std::string name = info.param.fixture;
                             // Test names may hold letters, digits and underscores but no dot, so
                             // "deep_record.vantorix" becomes "deep_record".
                             return name.substr(0, name.find('.'));
                         });

TEST(BadProjects, AHostileRecordOverTheSampleKeepsTheSampleMotion) {
    // A record that fails to decode is no record: with the video named as the motion file
    // and that file gone, the gyro source keeps what it held.
    CoreManager m;
    // Fills the manager with the 1601 samples that the second import must leave alone.
    expect_sample_loads(m);
    import_text(m, fixture("capped_record.vantorix"));
    EXPECT_EQ(m.gyro->read()->file_metadata->read()->raw_imu.size(), 1601u);
}

// One to three damaged bytes in the CBOR of a record that holds the clip's only motion: each
// document keeps its samples (the damage fell in a value) or says, once, that the record does
// not decode and what failed. Before, 145 of the 300 imported as a success with no motion and
// no word.
TEST(BadProjects, ADamagedRecordThatGivesNoMotionIsSaidToAndWhy) {
    // Owns the generated files, so it has to outlive the loop that reads them.
    ScratchDir dir;
    // The script has to leave the files 0.vantorix to 299.vantorix in the directory; without them
    // the loop has nothing to test, hence the fatal assertion.
    ASSERT_EQ(std::system(("/usr/bin/python3 " VANTORIX_TEST_DATA_DIR "/make_damaged_records.py " + dir.path()).c_str()),
              0);
    std::map<std::string, std::size_t> failures;
    std::size_t kept = 0;
    for (int i = 0; i < 300; ++i) {
        SCOPED_TRACE(i);
        CoreManager m;
        vbase::log::ScopedCapture capture(vbase::log::Level::Warn);
        const Imported imported = import_text(m, read_file(dir.path(std::to_string(i) + ".vantorix")));
        const auto said = capture.find("The project's file_metadata record does not decode, as ");
        if (!m.gyro->read()->file_metadata->read()->raw_imu.empty()) {
            ++kept;
            // said[0] is evaluated when the expectation fails, and then the list has an entry.
            EXPECT_TRUE(said.empty()) << said[0].message;
            continue;
        }
        // Fatal, because the next lines read said[0].
        ASSERT_EQ(said.size(), 1u) << "no motion, and no word of why";
        const std::string& message = said[0].message;
        EXPECT_TRUE(message.ends_with(": nothing of it is read")) << message;
        // What failed, the offset left out.
        const std::size_t from = message.find('(');
        const std::string what = from == std::string::npos ? message : message.substr(from + 1);
        // find gives npos, the largest value, for a mark that is missing, so min picks the mark
        // that is there or the earlier of two. A reason of the form "X at offset 12: Y" is counted
        // under "X"; with neither mark the whole rest is the key.
        ++failures[what.substr(0, std::min(what.find(" at offset"), what.find(':')))];
    }
    for (const auto& [what, count] : failures) std::printf("%4zu %s\n", count, what.c_str());
    std::printf("%4zu kept their samples\n", kept);
    // How the 300 documents divide is printed and not asserted; the test asks just that some
    // damage leaves the samples readable.
    EXPECT_GT(kept, 0u);
}

}  // namespace
}  // namespace project_test
