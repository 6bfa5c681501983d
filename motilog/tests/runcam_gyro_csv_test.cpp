// The RunCam family's gyro CSVs: companion search beside videos, models from names and heads,
// and the rows of raw counts.
#include "motilog/filesystem.hpp"
#include "motilog/runcam/gyro_csv.hpp"
#include "probe_support.hpp"
#include "support/scoped_filesystem.hpp"
#include "support/reader_support.hpp"

#include <gtest/gtest.h>

namespace {

using namespace motilog;
using namespace motilog::tags_impl;
using motilog::probe_testing::TempDir;
using motilog::testing::bytes_of;
using motilog::testing::readings;
using motilog::testing::tag_value;
using motilog::testing::text_stream;
using Readings = std::vector<TimeVector3<double>>;

// One data row is enough to follow each column to its tag: time 1000 comes back as 1 in the
// readings, 1,2,3 are the gyro counts and 4,5,6 the accelerometer counts.
constexpr std::string_view kCsv = "time,x,y,z,ax,ay,az\n1000,1,2,3,4,5,6\n";

// Reads through a detection result and a stream together. When the detection carries data, the
// rows come from there; when its data is empty, they come from the text given here. Tests pick the
// source by filling one or the other.
IoResult<std::vector<TelemetrySample>> read(const RunCamDetection& d, std::string_view text = "") {
    auto stream = text_stream(text);
    return runcam::read_samples(d, stream, new_cancel_flag(), {});
}

TEST(RunCamDetect, CompanionBesideTheVideo) {
    struct Case {
        std::string video;
        std::vector<std::string> csvs;  // in the folder; the first is the one to be found
        std::optional<std::string> model;
    };
    // Where a row lists two CSVs, both are in the folder and both could pass for the companion, so
    // the row fixes which name wins: gyroDate before gyroData, and the name that keeps the video's
    // extension before the plain number. The two Thumb rows differ just in the case of the video's
    // extension.
    const std::vector<Case> cases{
        {"RC_0005_230101120000.MP4", {"RC_GyroData0005.csv"}, "Runcam 5 Orange"},
        {"RC_0005.mp4", {"RC_GyroData0005.mp4.csv", "RC_GyroData0005.csv"}, "Runcam 5 Orange"},
        {"IF-RC_0012.MP4", {"gyroDate0012.csv", "gyroData0012.csv"}, "iFlight GOCam GR"},
        {"IF-RC_0012.MP4", {"gyroData0012.csv"}, "iFlight GOCam GR"},
        {"IF-RC0012.mp4", {"gyroDate.csv", "gyroData.csv"}, "iFlight GOCam GR"},
        {"Thumb0003.mp4", {"Thumb0003.csv"}, "Thumb"},
        {"Thumb0003.MP4", {"Thumb0003.csv"}, "Thumb"},
    };
    for (const auto& c : cases) {
        // A fresh folder for each case. In a shared one, gyroDate0012.csv from the third case
        // would still be there in the fourth and be found ahead of gyroData0012.csv.
        TempDir dir;
        const std::string video = dir.file(c.video, "not a gyro file");
        // The runner-up gets different rows from kCsv, so the later check on the data shows which
        // file was read and not merely that some CSV was found.
        for (std::size_t i = 0; i < c.csvs.size(); ++i)
            dir.file(c.csvs[i], i == 0 ? std::string(kCsv) : "time,x,y,z\n9,9,9,9\n");
        EXPECT_EQ(runcam::find_gyro_csv(video, c.video), dir / c.csvs[0]) << c.video;
        // The bytes passed in are not a gyro CSV, so a result here can come from the companion
        // alone. Its contents travel back in the data field, because the caller's stream holds the
        // video.
        const auto found = runcam::detect_file(bytes_of("not a gyro file"), video, false);
        ASSERT_TRUE(found) << c.video;
        EXPECT_EQ(found->model, c.model) << c.video;
        EXPECT_EQ(found->data, bytes_of(kCsv)) << c.video;
        // With the search forbidden only the video's own bytes are tested.
        EXPECT_FALSE(runcam::detect_file(bytes_of("not a gyro file"), video, true)) << c.video;
    }
}

TEST(RunCamDetect, NoCompanion) {
    TempDir dir;
    dir.file("RC_GyroData0005.csv", kCsv);
    // The wrong case of a name, and a name without a rule, find nothing.
    EXPECT_FALSE(runcam::find_gyro_csv(dir / "rc_0005_1.mp4", "rc_0005_1.mp4"));
    // The folder has number 0005 and the video is 0006: the rule for RC_ names applies, but the
    // number has to match as well.
    EXPECT_FALSE(runcam::find_gyro_csv(dir / "RC_0006_1.mp4", "RC_0006_1.mp4"));
    EXPECT_FALSE(runcam::detect_file(bytes_of("ftyp"), dir / "RC_0006_1.mp4", false));
    // No companion: the video's own bytes still count.
    EXPECT_TRUE(runcam::detect_file(bytes_of(kCsv), dir / "RC_0006_1.mp4", false));
}

// Here the opened file is itself the CSV. The model can come from the name (RC_GyroData, gyroData,
// gyroDate, Thumb) or from the head: the rx,ry,rz columns with a closing temp give Mobius Maxi 4K
// even under an RC_ name, while the same head without temp gives no model.
TEST(RunCamDetect, HeadsAndModelsOfFilesOpenedDirectly) {
    struct Case {
        std::string path;
        std::string head;
        std::optional<std::string> model;  // "-" for not recognised
    };
    const std::string no = "-";
    // The heads marked as not recognised differ from a good one by a capital letter, a leading
    // byte order mark, an empty first line or a missing z column, so the match is exact from the
    // very first byte.
    const std::vector<Case> cases{
        {"/d/RC_GyroData0005.csv", "time,x,y,z,ax,ay,az\n", "Runcam 5 Orange"},
        {"/d/gyroData0012.csv", "time,x,y,z\n", "iFlight GOCam GR"},
        {"/d/gyroDate0012.csv", "time(ms),x,y,z\n", "iFlight GOCam GR"},
        {"/d/notes.csv", "time,x,y,z,ax,ay,az\n", std::nullopt},
        {"/d/RC_x.csv", "time,rx,ry,rz,ax,ay,az,temp\n", "Mobius Maxi 4K"},
        {"/d/notes.csv", "time,rx,ry,rz,ax,ay,az\n", std::nullopt},
        {"/d/Thumb1.csv", "time,x,y,z\n", "Thumb"},
        {"/d/notes.csv", "Time,x,y,z\n", no},
        {"/d/notes.csv", "\xEF\xBB\xBFtime,x,y,z\n", no},
        {"/d/notes.csv", "\ntime,x,y,z\n", no},
        {"/d/notes.csv", "time,x,y\n", no},
    };
    for (const auto& c : cases) {
        const auto found = runcam::detect_file(bytes_of(c.head), c.path, false);
        // An empty optional does not equal "-", so rows with nullopt pass this branch and are
        // checked below as recognised files without a model.
        if (c.model == no) {
            EXPECT_FALSE(found) << c.head;
            continue;
        }
        ASSERT_TRUE(found) << c.head;
        EXPECT_EQ(found->model, c.model) << c.path;
        // Empty data tells the reader to take the rows from the stream, which already is the CSV.
        EXPECT_TRUE(found->data.empty());
    }
}

// The readings stay raw counts, and the scale and orientation go beside them as tags. The model
// alters the accelerometer order in one case: for Runcam 5 Orange the columns 4,5,6 become 5,6,-4,
// that is y, z and minus x. Without a model the columns keep their order, but scale and
// orientation are the same as for that camera.
TEST(RunCamRead, ModelsGiveOrderScaleAndOrientation) {
    struct Case {
        std::optional<std::string> model;
        TimeVector3<double> accel;
        double gyro_scale;
        std::string orientation;
    };
    const std::vector<Case> cases{
        {"Runcam 5 Orange", {1, 5, 6, -4}, 65.536, "xzY"},
        {std::nullopt, {1, 4, 5, 6}, 65.536, "xzY"},
        {"iFlight GOCam GR", {1, 4, 5, 6}, 65.536, "xZy"},
        {"Mobius Maxi 4K", {1, 4, 5, 6}, 65.536, "yxz"},
        {"Thumb", {1, 4, 5, 6}, 32.768, "Yxz"},
    };
    for (const auto& c : cases) {
        // The stream text is not a CSV, so the correct readings below prove that the detection's
        // data took precedence.
        auto result = read(RunCamDetection{c.model, bytes_of(kCsv)}, "ignored");
        ASSERT_TRUE(result.has_value());
        const auto& s = result.value().at(0);
        EXPECT_EQ(readings(s, TagGroup::Gyroscope), (Readings{{1, 1, 2, 3}}));
        EXPECT_EQ(readings(s, TagGroup::Accelerometer), (Readings{c.accel}));
        EXPECT_EQ(*tag_value<TagValueKind::f64>(s, TagGroup::Gyroscope, TagKey::Scale), c.gyro_scale);
        EXPECT_EQ(*tag_value<TagValueKind::f64>(s, TagGroup::Accelerometer, TagKey::Scale), 16384.0);
        EXPECT_EQ(*tag_value<TagValueKind::String>(s, TagGroup::Accelerometer, TagKey::Orientation), c.orientation);
        EXPECT_EQ(*tag_value<TagValueKind::String>(s, TagGroup::Gyroscope, TagKey::Orientation), c.orientation);
        EXPECT_EQ(*tag_value<TagValueKind::String>(s, TagGroup::Gyroscope, TagKey::Unit), "deg/s");
    }
}

// Rows are judged by their column count. Four columns are enough for a gyro reading and seven for
// an accelerometer reading too, so "5,1,2" gives nothing and the six-column row at -20 gives gyro
// alone. Spaces and quotes around numbers are dropped, 1e1 reads as 10, and head lines repeated
// further down are passed over. Times need not rise and may be negative.
TEST(RunCamRead, RowsFromTheStream) {
    auto result = read(RunCamDetection{},
                       "time,x,y,z,ax,ay,az\n"
                       "0, 1 ,\"2\",3\n"
                       "5,1,2\n"
                       "time(ms),x,y,z\n"
                       "10,1,2,3,4,5,6,25.5\n"
                       "time,x,y,z,ax,ay,az\n"
                       "-20,1e1,2,3,4,5\n");
    ASSERT_TRUE(result.has_value());
    const auto& s = result.value().at(0);
    EXPECT_EQ(readings(s, TagGroup::Gyroscope), (Readings{{0, 1, 2, 3}, {0.01, 1, 2, 3}, {-0.02, 10, 2, 3}}));
    EXPECT_EQ(readings(s, TagGroup::Accelerometer), (Readings{{0.01, 4, 5, 6}}));

    // A log without rows is still a success: the tags are all written, with empty reading lists.
    auto head_only = read(RunCamDetection{}, "time,x,y,z,ax,ay,az\n");
    ASSERT_TRUE(head_only.has_value());
    EXPECT_EQ(motilog::testing::tag_count(head_only.value().at(0)), 8u);
    EXPECT_TRUE(readings(head_only.value().at(0), TagGroup::Gyroscope).empty());
}

// One bad line fails the whole read, even after good rows. A line of spaces counts as bad, and so
// does text in the seventh column, which holds the last accelerometer value. A byte that is not
// valid UTF-8 is reported as Other and not as InvalidData.
TEST(RunCamRead, FailuresDiscardTheRows) {
    struct Case {
        std::string text;
        IoErrorKind kind;
    };
    const std::vector<Case> cases{
        {"time,x,y,z\n1,2,3,4\nabc\n", IoErrorKind::InvalidData},
        {"time,x,y,z\n1,2,3,4\n   \n", IoErrorKind::InvalidData},
        {"time,x,y,z\n1,2,x,4\n", IoErrorKind::InvalidData},
        {"time,x,y,z\n1,2,3,4,5,6,z\n", IoErrorKind::InvalidData},
        {"time,x,y,z\n1,2,3,4\n2,\xFF,3,4\n", IoErrorKind::Other},
    };
    for (const auto& c : cases) {
        auto result = read(RunCamDetection{}, c.text);
        ASSERT_FALSE(result.has_value()) << c.text;
        EXPECT_EQ(result.error().kind, c.kind) << c.text;
    }
    // Values past the used columns are not looked at.
    EXPECT_TRUE(read(RunCamDetection{}, "time,x,y,z\n1,2,3,4,5\n1,2,3,4,5,6,7,x\n").has_value());
}

// The file functions replaced for this test alone.
TEST(RunCamDetect, UnreadableCompanionLeavesTheVideoUnrecognised) {
    const motilog::testing::ScopedFilesystemFunctions files(filesystem::FilesystemFunctions{
        .get_filename = [](std::string_view p) {
            const auto at = p.find_last_of('/');
            return std::string(at == std::string_view::npos ? p : p.substr(at + 1));
        },
        .get_folder = [](std::string_view) { return std::string("/videos"); },
        .list_folder = [](std::string_view) {
            return filesystem::FolderEntries{{"RC_GyroData0005.csv", "/videos/RC_GyroData0005.csv"}};
        },
        .open_file = [](std::string_view) -> IoResult<filesystem::OpenedFile> {
            // The folder listing still works and only opening fails, which separates finding a
            // companion from reading it.
            return vbase::err(IoError{IoErrorKind::PermissionDenied, "denied", {}});
        },
    });
    EXPECT_EQ(runcam::find_gyro_csv("/videos/RC_0005_1.MP4", "RC_0005_1.MP4"), "/videos/RC_GyroData0005.csv");
    // The bytes passed in are a good CSV, yet the result is empty: once a companion is found,
    // failing to open it does not fall back to the video's own bytes. The fallback applies when no
    // companion is found, or when the search is forbidden as in the next check.
    EXPECT_FALSE(runcam::detect_file(bytes_of(kCsv), "/videos/RC_0005_1.MP4", false));
    EXPECT_TRUE(runcam::detect_file(bytes_of(kCsv), "/videos/RC_0005_1.MP4", true));
}

TEST(RunCamRead, ThroughTheProbe) {
    TempDir dir;
    const std::string video = dir.file("RC_0005_230101120000.MP4", "no telemetry here");
    dir.file("RC_GyroData0005.csv", kCsv);
    auto stream = text_stream("no telemetry here");
    // 17 is the length of the stream's text. The stream has no telemetry, so the result depends on
    // the path leading to the CSV beside the video.
    auto result = detect_and_parse_stream(stream, 17, video, {}, new_cancel_flag(), {});
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result.value().camera_type.kind(), CameraType::RunCam);
    EXPECT_EQ(result.value().camera_type.model_name(), "Runcam 5 Orange");
    ASSERT_TRUE(result.value().samples);
    // The reordered 5,6,-4 shows that the model found at detection also reached the reader.
    EXPECT_EQ(readings(result.value().samples->at(0), TagGroup::Accelerometer), (Readings{{1, 5, 6, -4}}));
}

}  // namespace
