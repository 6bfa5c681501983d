// The motion data of a project: which source the samples come from, the compact and JSON
// forms, the filter and axis settings, and the sync offsets.
#include "project_import_support.hpp"

#include "vantorix_core/gyro_source/file_metadata_compact.hpp"
#include "vantorix_core/project/motion_forms.hpp"
#include "vbase/log.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace project_test {
namespace {

using vantorix_core::OffsetMap;
using vantorix_core::OrientationMap;
using vbase::Quat;

// A record of `n` samples 1 ms apart, named by `source`.
TelemetryFileMetadata record_of(std::size_t n, const std::string& source) {
    // The times run from 0 to n - 1 ms. With n = 0 the record has a source name but no motion,
    // which the table below uses as a case of its own.
    TelemetryFileMetadata record;
    for (std::size_t i = 0; i < n; ++i) {
        record.raw_imu.push_back(motilog::IMUData{.timestamp_ms = static_cast<double>(i),
                                                  .gyro = motilog::Vector3d{1.0, 2.0, 3.0},
                                                  .accl = std::nullopt,
                                                  .magn = std::nullopt});
    }
    record.detected_source = source;
    return record;
}

// Gives a record in the form in which a project carries it, as the text of the "file_metadata"
// member.
std::string encoded(const TelemetryFileMetadata& record) {
    return *vantorix_core::gyro_source::encode_file_metadata(record);
}

// A document with a video, a rate and a duration (so that loads are taken) and the given
// gyro_source.
Json project(const std::string& video_url, Json gyro_source) {
    return Json{{"videofile", video_url},
                {"video_info", {{"fps", 30.0}, {"duration_ms", 10000.0}}},
                {"gyro_source", std::move(gyro_source)}};
}

std::optional<std::string> loaded_source(const CoreManager& m) {
    // The named guard keeps the gyro source locked while the record behind it is read under a
    // second guard. The text is returned as a copy, so nothing points into the manager after both
    // are gone.
    const auto g = m.gyro->read();
    return g->file_metadata->read()->detected_source;
}

std::size_t loaded_samples(const CoreManager& m) {
    const auto g = m.gyro->read();
    return g->file_metadata->read()->raw_imu.size();
}

// Which source the samples come from. The video and a separate log file exist on disk;
// the loader stands in for the file readers and loads a record named "file".
struct SourceCase {
    // Becomes part of the test's name, so it is limited to letters, digits and underscores.
    const char* name;
    // Members of "gyro_source"; "$video" and "$log" stand for the two files' URLs.
    const char* gyro_source;
    bool with_embedded;     // "file_metadata" holds `embedded_samples` samples, named "record"
    // Counts when with_embedded is set; 0 then means a record that is present but holds no motion,
    // which is not the same case as no record.
    std::size_t embedded_samples;
    // Expected: the loads asked for ("video"/"log", main video or not), the source of the
    // loaded record ("before" when the gyro source kept what it held) and its sample count.
    std::vector<std::pair<const char*, bool>> loads;
    const char* source;
    std::size_t samples;
};

void PrintTo(const SourceCase& c, std::ostream* os) { *os << c.name; }

class MotionSource : public ::testing::TestWithParam<SourceCase> {};

// Each possible origin has its own name and sample count: 2 samples "before", 5 from the "file",
// and as many in the "record" as the case says. Name and count together therefore show which one
// won, and the loader's list of calls shows whether a file was asked for.
TEST_P(MotionSource, PicksTheProjectTheRecordOrTheFile) {
    const SourceCase& c = GetParam();
    ScratchDir dir;
    // Both files have to exist, because the importer does not ask the loader for a missing one.
    dir.write("clip.mp4");
    dir.write("log.csv");
    const std::string video = dir.url("clip.mp4");
    const std::string log = dir.url("log.csv");
    std::string members = c.gyro_source;
    for (const auto& [from, to] : {std::pair{std::string("$video"), video}, std::pair{std::string("$log"), log}}) {
        // The search starts again from the front after each replacement, so it comes to an end
        // only if the inserted URL does not contain the placeholder itself.
        for (std::size_t at = members.find(from); at != std::string::npos; at = members.find(from)) {
            members.replace(at, from.size(), to);
        }
    }
    Json gyro = Json::parse(members);
    // Added after parsing, since the encoded text is made at run time and cannot stand in the
    // table.
    if (c.with_embedded) gyro["file_metadata"] = encoded(record_of(c.embedded_samples, "record"));

    CoreManager m;
    {
        // The block ends the write guard before the import needs the gyro source for itself.
        auto g = m.gyro->write();
        // The duration is in place before the load, as project() also gives its document one so
        // that loads are taken.
        g->duration_ms = 10.0;
        g->load_from_telemetry(record_of(2, "before"));
    }
    auto loader = install_loader(m);
    loader->record = record_of(5, "file");
    const Imported imported = import_json(m, project(video, gyro));

    std::vector<std::pair<std::string, bool>> expected_loads;
    // The table can name just "video" or "log"; the real URLs depend on the scratch directory and
    // are filled in here.
    for (const auto& [which, main] : c.loads) expected_loads.emplace_back(std::string(which) == "video" ? video : log, main);
    std::vector<std::pair<std::string, bool>> loads;
    for (const auto& call : loader->calls) loads.emplace_back(call.url, call.is_main_video);
    // Comparing whole lists checks the number of loads, their order and the main-video flag at
    // once.
    EXPECT_EQ(loads, expected_loads);
    EXPECT_EQ(loaded_source(m), c.source);
    EXPECT_EQ(loaded_samples(m), c.samples);
    // The bulky members never stay in the returned document.
    for (const char* removed : {"raw_imu", "quaternions", "smoothed_quaternions", "image_orientations",
                                "gravity_vectors", "file_metadata"}) {
        EXPECT_FALSE(imported.document["gyro_source"].contains(removed)) << removed;
    }
}

// Together the rows give the order of choice. With the video as motion file, a record with samples
// spares the load, while an empty or absent one leads to the file. With a separate log, the
// project's own samples are enough, and so is a record, even one of 0 samples; the log is loaded
// when neither is there. Samples beside a record with data win over it: the result is 1 sample
// named "Vantorix file", not 3 named "record".
INSTANTIATE_TEST_SUITE_P(
    Cases, MotionSource,
    ::testing::Values(
        SourceCase{"video_named_no_record", R"({"filepath": "$video"})", false, 0, {{"video", true}}, "file", 5},
        // The project's own samples do not count while its motion file is the video.
        SourceCase{"video_named_samples_ignored", R"({"filepath": "$video", "raw_imu": [[0, [1, 2, 3], null, null]]})",
                   false, 0, {{"video", true}}, "file", 5},
        SourceCase{"video_named_record_without_data", R"({"filepath": "$video"})", true, 0, {{"video", true}}, "file",
                   5},
        SourceCase{"video_named_record_with_data", R"({"filepath": "$video"})", true, 3, {}, "record", 3},
        SourceCase{"no_file_no_record", R"({"lpf": 0})", false, 0, {}, "before", 2},
        SourceCase{"log_named_project_samples", R"({"filepath": "$log", "raw_imu": [[0, [1, 2, 3], null, null],
                   {"timestamp_ms": 1, "gyro": [4, 5, 6]}]})",
                   false, 0, {}, "Vantorix file", 2},
        SourceCase{"log_named_source_named", R"({"filepath": "$log", "detected_source": "",
                   "raw_imu": [[0, [1, 2, 3], null, null]]})",
                   false, 0, {}, "", 1},
        // No samples: the orientations alone do not count, the log is parsed again.
        SourceCase{"log_named_quaternions_only", R"({"filepath": "$log", "raw_imu": [],
                   "quaternions": {"0": [0, 0, 0, 1], "1000": [0, 0, 0, 1]}})",
                   false, 0, {{"log", false}}, "file", 5},
        SourceCase{"project_samples_win_over_record", R"({"filepath": "$video", "raw_imu": [[0, [1, 2, 3], null, null]]})",
                   true, 3, {}, "Vantorix file", 1},
        SourceCase{"log_named_record_without_data", R"({"filepath": "$log"})", true, 0, {}, "record", 0},
        SourceCase{"log_named_nothing_else", R"({"filepath": "$log"})", false, 0, {{"log", false}}, "file", 5},
        // One bad element voids the whole array.
        SourceCase{"log_named_bad_sample", R"({"filepath": "$log", "raw_imu": [[0, [1, 2, 3], null, null],
                   {"gyro": [1, 2, 3]}]})",
                   false, 0, {{"log", false}}, "file", 5}),
    [](const auto& info) { return std::string(info.param.name); });

// A plain TEST can share the name MotionSource with the parameterised class, because the cases run
// under "Cases/MotionSource".
TEST(MotionSource, AMissingFileIsNeitherLoadedNorReported) {
    CoreManager m;
    auto loader = install_loader(m);
    vbase::log::ScopedCapture capture(vbase::log::Level::Warn);
    // The motion file is the video itself, so if it existed this document would lead to a load, as
    // in the row "video_named_no_record".
    const Imported imported = import_json(m, project("file:///gone/clip.mp4", {{"filepath", "/gone/clip.mp4"}}));
    EXPECT_TRUE(loader->calls.empty());
    EXPECT_TRUE(capture.find("Failed to load gyro data").empty());
    // The plain path comes back as a file URL, in the returned document and in the gyro source
    // alike.
    EXPECT_EQ(imported.document["gyro_source"]["filepath"], "file:///gone/clip.mp4");
    EXPECT_EQ(m.gyro->read()->filepath, "file:///gone/clip.mp4");
}

TEST(MotionSource, AFailedLoadIsLoggedAndTheImportGoesOn) {
    ScratchDir dir;
    dir.write("clip.mp4");
    const std::string video = dir.url("clip.mp4");
    CoreManager m;
    auto loader = install_loader(m);
    loader->failure = vantorix_core::CoreError(vantorix_core::CoreError::InvalidData{});
    vbase::log::ScopedCapture capture(vbase::log::Level::Warn);
    import_json(m, {{"videofile", video},
                    {"gyro_source", {{"filepath", video}, {"lpf", 50.0}}},
                    {"stabilization", {{"fov", 1.5}}}});
    const auto warnings = capture.find("Failed to load gyro data from " + video + ": InvalidData");
    // Fatal, because warnings[0] is read below.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].level, vbase::log::Level::Warn);
    // The target is the plain library name and not "vantorix_core::project", so a filter for the
    // latter would miss this warning.
    EXPECT_EQ(warnings[0].target, "vantorix_core");
    // The filter setting and the field of view come from the same document as the failed load,
    // which shows that the import went on past it.
    EXPECT_EQ(m.gyro->read()->lpf, 50.0);
    EXPECT_EQ(m.params->read()->fov, 1.5);
}

TEST(MotionSource, TheDefaultLoaderReportsAFileItCannotRead) {
    ScratchDir dir;
    dir.write("clip.mp4");
    const std::string video = dir.url("clip.mp4");
    CoreManager m;
    vbase::log::ScopedCapture capture(vbase::log::Level::Warn);
    import_json(m, project(video, {{"filepath", video}}));
    const auto warnings = capture.find("Failed to load gyro data from " + video + ": IOError(IoError(Other");
    // On failure this prints the first captured warning; the check for an empty list keeps the
    // index valid.
    ASSERT_EQ(warnings.size(), 1u) << (capture.entries().empty() ? "" : capture.entries()[0].message);
    EXPECT_NE(warnings[0].message.find("Unsupported file format"), std::string::npos) << warnings[0].message;
}

TEST(MotionSource, APlainPathIsAFileUrlAndAMovedLogIsFoundBesideTheProject) {
    ScratchDir dir;
    dir.write("log.csv");
    CoreManager m;
    auto loader = install_loader(m);
    loader->record = record_of(5, "file");
    const Imported imported =
        import_json(m, project("file:///gone/clip.mp4", {{"filepath", "/gone/logs/log.csv"}}), dir.path("p.vantorix"));
    EXPECT_EQ(imported.document["gyro_source"]["filepath"], dir.url("log.csv"));
    ASSERT_EQ(loader->calls.size(), 1u);
    EXPECT_EQ(loader->calls[0].url, dir.url("log.csv"));
    // The log is not the project's video, so the loader is told that it does not read the main
    // video.
    EXPECT_FALSE(loader->calls[0].is_main_video);
    EXPECT_EQ(m.gyro->read()->filepath, dir.url("log.csv"));
}

TEST(MotionSource, AFilepathOfAnotherTypeBecomesTheEmptyText) {
    CoreManager m;
    m.gyro->write()->filepath = "file:///kept.csv";
    const Imported imported = import_json(m, project("file:///gone/clip.mp4", {{"filepath", 12}}));
    EXPECT_EQ(imported.document["gyro_source"]["filepath"], "");
    // The gyro source keeps its earlier path; the replacement for the wrong type goes into the
    // returned document alone.
    EXPECT_EQ(m.gyro->read()->filepath, "file:///kept.csv");
}

TEST(MotionSource, NoGyroSourceLoadsNothingButTheOffsetsStillApply) {
    CoreManager m;
    {
        auto g = m.gyro->write();
        g->duration_ms = 10.0;
        g->load_from_telemetry(record_of(2, "before"));
    }
    // The gyro_source is a text, so that section is skipped as a whole, but the offsets stand
    // beside it at the top level and are read on their own.
    import_json(m, {{"videofile", "/clips/a.mp4"}, {"gyro_source", "x"}, {"offsets", {{"1000", 5}}}});
    EXPECT_EQ(loaded_source(m), "before");
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(m.gyro->read()->offsets, (OffsetMap{{1000, 5.0}}));
}

TEST(CompactMembers, AnIndependentlyWrittenProjectGivesItsSamplesAndMaps) {
    CoreManager m;
    const Imported imported = import_text(m, fixture("compact_members.vantorix"));
    const auto g = m.gyro->read();
    // Copies the record, so the metadata guard is released at once; g stays open for the settings
    // checked further down.
    const auto record = *g->file_metadata->read();
    ASSERT_EQ(record.raw_imu.size(), 3u);
    EXPECT_EQ(record.raw_imu[0], (motilog::IMUData{0.0, motilog::Vector3d{1, 2, 3}, motilog::Vector3d{0, 9.81, 0},
                                                   std::nullopt}));
    // A sensor that gave nothing stays unset. Comparing the whole sample would catch a zero vector
    // in its place.
    EXPECT_EQ(record.raw_imu[1], (motilog::IMUData{1.0, motilog::Vector3d{4, 5, 6}, std::nullopt, std::nullopt}));
    EXPECT_EQ(record.raw_imu[2], (motilog::IMUData{2.0, motilog::Vector3d{7, 8, 9}, motilog::Vector3d{0.5, 9.5, 0.25},
                                                   motilog::Vector3d{30, 40, 50}}));
    // A repeated timestamp: the later entry stays.
    EXPECT_EQ(record.quaternions, (OrientationMap{{0, Quat{.x = 0, .y = 0, .z = 0, .w = 1}},
                                                  {1000, Quat{.x = 1, .y = 0, .z = 0, .w = 0}}}));
    EXPECT_EQ(record.image_orientations, (OrientationMap{{500, Quat{.x = 0, .y = 1, .z = 0, .w = 0}}}));
    EXPECT_EQ(record.gravity_vectors,
              (vantorix_core::Vector3Map{{0, {0.0, 0.0, -9.81}}, {2000, {3.0, 4.0, 5.0}}}));
    EXPECT_EQ(record.detected_source, "Vantorix file");
    EXPECT_EQ(record.imu_orientation, "XYZ");
    EXPECT_EQ(g->integration_method, 1u);
    // The named log does not exist, so the samples can come from nowhere but the document.
    EXPECT_EQ(g->filepath, "file:///nonexistent/log.csv");
    EXPECT_FALSE(imported.document["gyro_source"].contains("smoothed_quaternions"));
}

// Three forms of a map that cannot be used beside compact samples: a JSON object where a text is
// due, a member that is missing, and a text that does not decode. None of them costs the samples.
TEST(CompactMembers, AJsonQuaternionObjectBesideCompactSamplesIsNotRead) {
    Json document = Json::parse(fixture("compact_members.vantorix"));
    // The nested braces make an object with the key "0" and an array of four numbers. That form is
    // read beside JSON samples, as JsonQuaternionsGoWithProjectSamples shows, but not beside
    // compact ones.
    document["gyro_source"]["quaternions"] = {{"0", {0, 0, 0, 1}}};
    document["gyro_source"].erase("image_orientations");
    document["gyro_source"]["gravity_vectors"] = "not a compact text";
    CoreManager m;
    import_json(m, document);
    const auto record = *m.gyro->read()->file_metadata->read();
    EXPECT_EQ(record.raw_imu.size(), 3u);
    // The quaternions are a plain map and so end up empty, while the two maps below are optional
    // and stay unset.
    EXPECT_TRUE(record.quaternions.empty());
    EXPECT_FALSE(record.image_orientations.has_value());
    EXPECT_FALSE(record.gravity_vectors.has_value());
}

TEST(EmbeddedRecord, AnIndependentlyWrittenRecordIsLoadedWithoutTheVideo) {
    CoreManager m;
    // Installed just to show that no load is asked for.
    auto loader = install_loader(m);
    import_text(m, fixture("embedded_record.vantorix"));
    EXPECT_TRUE(loader->calls.empty());
    const auto g = m.gyro->read();
    const auto record = *g->file_metadata->read();
    ASSERT_EQ(record.raw_imu.size(), 4u);
    EXPECT_EQ(record.raw_imu[3].timestamp_ms, 3.0);
    // Written as a product because the comparison is exact: 0.1 * 3 is 0.30000000000000004 in
    // binary and not 0.3.
    EXPECT_EQ(record.raw_imu[3].gyro, (motilog::Vector3d{0.1 * 3, 0.2, 0.3}));
    EXPECT_EQ(record.detected_source, "Synthetic logger");
    EXPECT_EQ(record.frame_rate, 30.0);
    EXPECT_EQ(g->imu_transforms.imu_orientation, "yxz");
    EXPECT_EQ(g->integration_method, 1u);
    // The orientations of the gyro source itself, which are computed from the samples once the
    // record is in place.
    EXPECT_FALSE(g->quaternions.empty()) << "integrated";
}

struct QuaternionMapCase {
    const char* name;
    const char* object;
    // No value means that no entry was usable; the parser does not give an empty map for that.
    std::optional<OrientationMap> expected;
};

void PrintTo(const QuaternionMapCase& c, std::ostream* os) { *os << c.name; }

class QuaternionMap : public ::testing::TestWithParam<QuaternionMapCase> {};

TEST_P(QuaternionMap, KeepsTheValidEntriesNormalised) {
    // Calls the parser alone, without a manager, so a failing case points at the map rules and not
    // at the import around them.
    EXPECT_EQ(vantorix_core::project::parse_quaternion_map(Json::parse(GetParam().object)), GetParam().expected);
}

// Defined above the table, since objects at namespace scope in one source are initialised in the
// order they are written.
const Quat kIdentity{.x = 0, .y = 0, .z = 0, .w = 1};

// A key has to be a whole decimal number within 64 bits, with one sign at most; leading zeros are
// accepted, blanks, fractions and exponents are not. From the array the numbers are picked out,
// booleans and texts passed over, and exactly four must remain. They are then divided by their
// length: [0, 3, 0, 4] has length 5 and gives y = 0.6 and w = 0.8. A bad entry is dropped by
// itself and the others stay.
INSTANTIATE_TEST_SUITE_P(
    Cases, QuaternionMap,
    ::testing::Values(
        QuaternionMapCase{"normalised", R"({"1000": [0, 0, 0, 2]})", OrientationMap{{1000, kIdentity}}},
        QuaternionMapCase{"three_numbers", R"({"1000": [1, 2, 3]})", std::nullopt},
        QuaternionMapCase{"bad_key", R"({"abc": [0, 0, 0, 1]})", std::nullopt},
        QuaternionMapCase{"non_numbers_passed_over", R"({"+1000": [0, "a", 0, 0, 1]})", OrientationMap{{1000, kIdentity}}},
        QuaternionMapCase{"five_numbers", R"({"1000": [0, 0, 0, 0, 1]})", std::nullopt},
        QuaternionMapCase{"not_an_array", R"({"1000": {"w": 1}})", std::nullopt},
        // No direction: skipped rather than stored as NaN.
        QuaternionMapCase{"zero_length", R"({"1000": [0, 0, 0, 0], "2000": [0, 3, 0, 4]})",
                          OrientationMap{{2000, Quat{.x = 0, .y = 0.6, .z = 0, .w = 0.8}}}},
        QuaternionMapCase{"later_wins_and_order", R"({"2000": [0, 0, 1, 0], "-5": [1, 0, 0, 0], "2000": [0, 1, 0, 0]})",
                          OrientationMap{{-5, Quat{.x = 1, .y = 0, .z = 0, .w = 0}},
                                         {2000, Quat{.x = 0, .y = 1, .z = 0, .w = 0}}}},
        QuaternionMapCase{"fraction_key", R"({"1.5": [0, 0, 0, 1], "7": [0, 0, 0, 1]})", OrientationMap{{7, kIdentity}}},
        QuaternionMapCase{"leading_zeros_and_signs", R"({"0012": [0, 0, 0, 1], "+5": [0, 0, 0, 1], "-07": [0, 0, 0, 1]})",
                          OrientationMap{{-7, kIdentity}, {5, kIdentity}, {12, kIdentity}}},
        QuaternionMapCase{"int64_bounds",
                          R"({"9223372036854775807": [0, 0, 0, 1], "-9223372036854775808": [0, 0, 0, 1]})",
                          OrientationMap{{std::numeric_limits<std::int64_t>::min(), kIdentity},
                                         {std::numeric_limits<std::int64_t>::max(), kIdentity}}},
        QuaternionMapCase{"one_above_the_largest", R"({"9223372036854775808": [0, 0, 0, 1]})", std::nullopt},
        QuaternionMapCase{"signs_alone_and_other_forms",
                          R"({"-": [0, 0, 0, 1], "+": [0, 0, 0, 1], "": [0, 0, 0, 1], "1e3": [0, 0, 0, 1], "0x10": [0, 0, 0, 1], "+-1": [0, 0, 0, 1]})",
                          std::nullopt},
        QuaternionMapCase{"blanks_around_digits", R"({" 5": [0, 0, 0, 1], "5 ": [0, 0, 0, 1], "\t5": [0, 0, 0, 1]})",
                          std::nullopt},
        QuaternionMapCase{"booleans_among_the_numbers", R"({"1": [true, 0, 0, 0, 1], "2": [1, false, 0, 0, 0]})",
                          OrientationMap{{1, kIdentity}, {2, Quat{.x = 1, .y = 0, .z = 0, .w = 0}}}},
        // 2^53 + 1 becomes 2^53 before the division: the quaternion is exactly (1, 0, 0, 0).
        QuaternionMapCase{"integers_beyond_2_53", R"({"3": [9007199254740993, 0, 0, 0]})",
                          OrientationMap{{3, Quat{.x = 1, .y = 0, .z = 0, .w = 0}}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The log differs from the video, so the project's samples count and the quaternions are read with
// them. [0, 0, 0, 2] is scaled to the identity, and the entry with the key "x" is dropped.
TEST(GyroSettings, JsonQuaternionsGoWithProjectSamples) {
    CoreManager m;
    import_json(m, project("file:///clip.mp4", {{"filepath", "file:///log.csv"},
                                                {"raw_imu", Json::parse(R"([[0, [1, 2, 3], null, null]])")},
                                                {"quaternions", {{"0", {0, 0, 0, 2}}, {"x", {1, 0, 0, 0}}}}}));
    EXPECT_EQ(m.gyro->read()->file_metadata->read()->quaternions, (OrientationMap{{0, kIdentity}}));
}

// The settings of "gyro_source", read after the motion data is in place.
struct SettingsCase {
    const char* name;
    const char* members;
    // Gets the gyro source as the import left it.
    std::function<void(const vantorix_core::gyro_source::GyroSource&)> check;
};

void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }

class GyroSettings : public ::testing::TestWithParam<SettingsCase> {};

// The settings start from values that are recognisable, so a case can tell a setting that was kept
// from one that was cleared or set to something new.
TEST_P(GyroSettings, AreTakenOnlyFromTheirOwnKindOfValue) {
    CoreManager m;
    {
        // Values the cases can see kept: every setting differs from its default.
        auto g = m.gyro->write();
        g->lpf = 7.0;
        g->mf = 9;
        g->integration_method = 2;
        g->imu_transforms.imu_orientation = "Xyz";
        vantorix_core::gyro_source::GyroSource::set_imu_rotation(g->imu_transforms, 1, 2, 3);
        vantorix_core::gyro_source::GyroSource::set_acc_rotation(g->imu_transforms, 4, 5, 6);
        g->imu_transforms.gyro_bias = std::array<double, 3>{0.1, 0.2, 0.3};
    }
    import_json(m, project("file:///clip.mp4", Json::parse(GetParam().members)));
    // The temporary guard lasts until the end of this statement, so the whole check runs under it
    // and must not write to the gyro source.
    GetParam().check(*m.gyro->read());
}

using GS = vantorix_core::gyro_source::GyroSource;
using Angles = std::optional<std::array<double, 3>>;

// There are two answers to a value of the wrong kind. The filter, method and orientation settings
// keep what they had, but a rotation or bias that is present in the wrong form is cleared, and
// only an absent one is kept. The method also refuses a negative number, while mf keeps the low 32
// bits of a large one: 4294967301 is 2^32 + 5 and gives 5.
INSTANTIATE_TEST_SUITE_P(
    Cases, GyroSettings,
    ::testing::Values(
        SettingsCase{"absent_keep", "{}",
                     [](const GS& g) {
                         EXPECT_EQ(g.lpf, 7.0);
                         EXPECT_EQ(g.mf, 9);
                         EXPECT_EQ(g.integration_method, 2u);
                         EXPECT_EQ(g.imu_transforms.imu_orientation, "Xyz");
                         EXPECT_EQ(g.imu_transforms.imu_rotation_angles, (Angles{{1, 2, 3}}));
                         EXPECT_EQ(g.imu_transforms.acc_rotation_angles, (Angles{{4, 5, 6}}));
                         EXPECT_EQ(g.imu_transforms.gyro_bias, (Angles{{0.1, 0.2, 0.3}}));
                     }},
        SettingsCase{"numbers", R"({"lpf": 50, "mf": -3, "integration_method": 3})",
                     [](const GS& g) {
                         // A whole number is accepted for a setting that holds a fraction; the
                         // reverse is refused in "floats_are_no_integers".
                         EXPECT_EQ(g.lpf, 50.0);
                         EXPECT_EQ(g.mf, -3);
                         EXPECT_EQ(g.integration_method, 3u);
                     }},
        SettingsCase{"mf_narrowed", R"({"mf": 4294967301})", [](const GS& g) { EXPECT_EQ(g.mf, 5); }},
        SettingsCase{"floats_are_no_integers", R"({"mf": 2.0, "integration_method": 3.5, "lpf": "5"})",
                     [](const GS& g) {
                         // Written as 2.0 the value is a float in JSON, although it is whole, so
                         // the 9 set before the import stays.
                         EXPECT_EQ(g.mf, 9);
                         EXPECT_EQ(g.integration_method, 2u);
                         EXPECT_EQ(g.lpf, 7.0);
                     }},
        SettingsCase{"negative_method", R"({"integration_method": -1})",
                     [](const GS& g) { EXPECT_EQ(g.integration_method, 2u); }},
        SettingsCase{"rotations_set", R"({"rotation": [90, 0, 0], "acc_rotation": [0, 0, 45.5]})",
                     [](const GS& g) {
                         EXPECT_EQ(g.imu_transforms.imu_rotation_angles, (Angles{{90, 0, 0}}));
                         // The angles alone are not enough: the rotation that goes with them has
                         // to be set as well.
                         EXPECT_TRUE(g.imu_transforms.imu_rotation.has_value());
                         EXPECT_EQ(g.imu_transforms.acc_rotation_angles, (Angles{{0, 0, 45.5}}));
                     }},
        // Anything but three numbers is the zero rotation, which is none.
        SettingsCase{"rotations_cleared", R"({"rotation": [90, 0], "acc_rotation": null})",
                     [](const GS& g) {
                         EXPECT_FALSE(g.imu_transforms.imu_rotation_angles.has_value());
                         EXPECT_FALSE(g.imu_transforms.imu_rotation.has_value());
                         EXPECT_FALSE(g.imu_transforms.acc_rotation_angles.has_value());
                     }},
        SettingsCase{"rotation_four_numbers", R"({"rotation": [90, 0, 0, 0], "acc_rotation": "x"})",
                     [](const GS& g) {
                         EXPECT_FALSE(g.imu_transforms.imu_rotation_angles.has_value());
                         EXPECT_FALSE(g.imu_transforms.acc_rotation_angles.has_value());
                     }},
        SettingsCase{"bias_set", R"({"gyro_bias": [1, 2, 3]})",
                     [](const GS& g) { EXPECT_EQ(g.imu_transforms.gyro_bias, (Angles{{1, 2, 3}})); }},
        SettingsCase{"bias_two_numbers_clears", R"({"gyro_bias": [1, 2]})",
                     [](const GS& g) { EXPECT_FALSE(g.imu_transforms.gyro_bias.has_value()); }},
        SettingsCase{"bias_null_clears", R"({"gyro_bias": null})",
                     [](const GS& g) { EXPECT_FALSE(g.imu_transforms.gyro_bias.has_value()); }},
        SettingsCase{"orientation_set", R"({"imu_orientation": "ZYx"})",
                     [](const GS& g) { EXPECT_EQ(g.imu_transforms.imu_orientation, "ZYx"); }},
        SettingsCase{"orientation_of_another_type", R"({"imu_orientation": null})",
                     [](const GS& g) { EXPECT_EQ(g.imu_transforms.imu_orientation, "Xyz"); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GyroSettings, AnInvalidOrientationKeepsThePreviousOneAndIsReported) {
    // The texts fail in different ways, such as one wrong letter among three, one letter too few,
    // or no axis letter at all.
    for (const char* bad : {"XQz", "XY", "", "abc"}) {
        CoreManager m;
        // A valid orientation is in place first, so keeping it can be told from clearing it.
        m.gyro->write()->imu_transforms.imu_orientation = "Zyx";
        vbase::log::ScopedCapture capture(vbase::log::Level::Warn);
        import_json(m, project("file:///clip.mp4", {{"imu_orientation", bad}}));
        EXPECT_EQ(m.gyro->read()->imu_transforms.imu_orientation, "Zyx") << bad;
        EXPECT_EQ(capture.find("Invalid orientation").size(), 1u) << bad;
    }
}

TEST(GyroSettings, AnInvalidOrientationNeverReachesProjectSamples) {
    // The record built from the project's samples would carry the text into the gyro source.
    CoreManager m;
    import_json(m, project("file:///clip.mp4", {{"filepath", "file:///log.csv"},
                                                {"imu_orientation", "XQz"},
                                                {"raw_imu", Json::parse(R"([[0, [1, 2, 3], null, null]])")}}));
    const auto g = m.gyro->read();
    EXPECT_EQ(g->file_metadata->read()->raw_imu.size(), 1u);
    // The samples are accepted without the bad text. No orientation was set before, so the record
    // and the gyro source both stay without one.
    EXPECT_FALSE(g->file_metadata->read()->imu_orientation.has_value());
    EXPECT_FALSE(g->imu_transforms.imu_orientation.has_value());
}

struct OffsetsCase {
    const char* name;
    // Kept as text and pasted into the document, so the importer sees the members just as they are
    // written, in this order.
    const char* offsets;
    OffsetMap expected;
};

void PrintTo(const OffsetsCase& c, std::ostream* os) { *os << c.name; }

class SyncOffsets : public ::testing::TestWithParam<OffsetsCase> {};

TEST_P(SyncOffsets, ReplaceTheOffsetsAndTheKeyframeCopy) {
    CoreManager m;
    // Both copies start with the key 5, which is in none of the expected maps, so an import that
    // merged instead of replacing would show.
    m.gyro->write()->offsets = OffsetMap{{5, 1.0}};
    m.keyframes->write()->gyro_offsets = OffsetMap{{5, 1.0}};
    // The document holds nothing but offsets, so they apply without a video and without a
    // gyro_source section.
    const Imported imported = import_text(m, std::string(R"({"offsets": )") + GetParam().offsets + "}");
    EXPECT_EQ(m.gyro->read()->offsets, GetParam().expected);
    EXPECT_EQ(m.keyframes->read()->gyro_offsets, GetParam().expected);
    EXPECT_FALSE(imported.document.contains("offsets"));
}

// The keys follow the same number rules as the quaternion map: "1e3" is dropped and not read as
// 1000, and 9223372036854775808 is one too large. "1000" and "01000" are the same key, so the
// later value, 2, stays. A value has to be a number, which drops the text "7".
INSTANTIATE_TEST_SUITE_P(
    Cases, SyncOffsets,
    ::testing::Values(OffsetsCase{"skips_bad_members", R"({"2000": 15.5, "1000": 10, "x": 3, "3000": "7"})",
                                  OffsetMap{{1000, 10.0}, {2000, 15.5}}},
                      OffsetsCase{"leading_zeros_same_key_last_wins", R"({"1000": 1, "01000": 2})",
                                  OffsetMap{{1000, 2.0}}},
                      OffsetsCase{"signs", R"({"+1000": 1, "-2000": 2, "1e3": 3, "1.5": 4})",
                                  OffsetMap{{-2000, 2.0}, {1000, 1.0}}},
                      OffsetsCase{"empty_empties", "{}", OffsetMap{}},
                      OffsetsCase{"beyond_64_bits", R"({"9223372036854775808": 1, "-9223372036854775808": 2})",
                                  OffsetMap{{std::numeric_limits<std::int64_t>::min(), 2.0}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SyncOffsets, OtherTypesChangeNothingButAreRemoved) {
    CoreManager m;
    m.gyro->write()->offsets = OffsetMap{{5, 1.0}};
    // An array, even an empty one, is the wrong type and leaves the map alone, whereas the empty
    // object in "empty_empties" clears it.
    const Imported imported = import_text(m, R"({"offsets": [], "name": "x"})");
    EXPECT_EQ(m.gyro->read()->offsets, (OffsetMap{{5, 1.0}}));
    EXPECT_FALSE(imported.document.contains("offsets"));
}

TEST(SyncOffsets, TheVideoTimeLookupFollows) {
    CoreManager m;
    import_text(m, R"({"offsets": {"1000": 10, "3000": 30}})");
    const auto g = m.gyro->read();
    EXPECT_EQ(g->offsets_by_video_time.size(), 2u);
    // The lookup goes by video time, which is the key in milliseconds plus its offset: 1 + 10 = 11
    // and 3 + 30 = 33. The time 22 lies halfway between them, so the offset is halfway between 10
    // and 30.
    EXPECT_DOUBLE_EQ(GS::offset_at_timestamp(g->offsets_by_video_time, 22.0), 20.0);
}

}  // namespace
}  // namespace project_test
