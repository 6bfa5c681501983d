// The phone apps whose recordings are several files: Sensor Logger's Android folders and the
// OpenCamera Sensors files beside a video. The folders are held in memory behind the
// file-access layer, so the listing order is the test's; each test replaces the layer for
// its own scope.
#include "motilog/filesystem.hpp"
#include "motilog/phone_apps/mod.hpp"
#include "motilog/phone_apps/opencamera_sensors.hpp"
#include "motilog/phone_apps/sensor_logger_android.hpp"
#include "phone_apps_support.hpp"
#include "probe_support.hpp"
#include "support/scoped_filesystem.hpp"
#include "vbase/random.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace motilog {
namespace {

using namespace testing;
using namespace probe_testing;
namespace apps = phone_apps;
namespace fs = filesystem;

// Paths in listing order; a folder is an entry without contents.
struct Entry {
    std::string path;
    // Without contents an entry is still listed, but open_of passes it over, so it stands for a
    // folder or for a file that cannot be opened.
    std::optional<std::string> contents;
};
// The file functions below are plain functions that get a path and nothing else, so the entries
// have to be global. One UsedEntries may live at a time: a second would overwrite the first one's
// entries, and the end of either would clear them for both.
std::vector<Entry> g_entries;

// "/r/Gyroscope.csv" gives "Gyroscope.csv" here and "/r" in folder_of. Without a slash rfind
// returns npos, and npos + 1 wraps to 0, so the whole path is the name.
std::string name_of(std::string_view path) { return std::string(path.substr(path.rfind('/') + 1)); }
std::string folder_of(std::string_view path) { return std::string(path.substr(0, path.rfind('/'))); }
fs::FolderEntries list_of(std::string_view folder) {
    fs::FolderEntries out;
    // Entries come out in the order the test wrote them, with no sorting, because several cases
    // depend on which sibling is read first. Only direct children match: "/d/1/VID_1gyro.csv" has
    // the folder "/d/1" and is not listed for "/d".
    for (const Entry& e : g_entries)
        if (folder_of(e.path) == folder) out.emplace_back(name_of(e.path), e.path);
    return out;
}
IoResult<fs::OpenedFile> open_of(std::string_view path) {
    for (const Entry& e : g_entries)
        if (e.path == path && e.contents)
            return fs::OpenedFile{std::make_unique<MemoryStream>(bytes(*e.contents)), e.contents->size()};
    // An unlisted path and an entry without contents end in the same error.
    return vbase::err(IoError{IoErrorKind::NotFound, "no such file", {}});
}

// The folder of `entries` behind the file functions while the object lives.
class UsedEntries {
public:
    // The member functions_ is built before this body runs and destroyed after the destructor's
    // body, so the entries are set and cleared while the replaced functions are in place. Copying
    // is deleted because the end of a copy would empty the entries under the object still in use.
    explicit UsedEntries(std::vector<Entry> entries) { g_entries = std::move(entries); }
    ~UsedEntries() { g_entries.clear(); }
    UsedEntries(const UsedEntries&) = delete;
    UsedEntries& operator=(const UsedEntries&) = delete;

private:
    ScopedFilesystemFunctions functions_{{&name_of, &folder_of, &list_of, &open_of}};
};

// The caller must keep the result in a named variable; a dropped one would end at once and take
// the entries with it. Returning it works without a copy or move constructor because the object is
// built directly in the caller's variable.
[[nodiscard]] UsedEntries use_entries(std::vector<Entry> entries) { return UsedEntries(std::move(entries)); }

// ---- Sensor Logger Android

constexpr const char* kHeader = "time,seconds_elapsed,z,y,x\n";
// Rows at the given nanosecond times, each with x, y, z = n, n + 1, n + 2.
std::string sensor_file(std::initializer_list<std::pair<const char*, int>> rows) {
    // The columns run z, y, x, so {"1000000000", 1} becomes "1000000000,0,3,2,1", and a reader
    // that took them as x, y, z would give x = 3. The seconds_elapsed column is 0 in every row, so
    // expected times other than 0 can come only from the time column.
    std::string out = kHeader;
    for (const auto& [time, n] : rows)
        out += std::string(time) + ",0," + std::to_string(n + 2) + "," + std::to_string(n + 1) + "," +
               std::to_string(n) + "\n";
    return out;
}

// Opens the file as a caller would and passes its path along, from which the reader finds the
// siblings. The path must name an entry with contents.
IoResult<std::vector<TelemetrySample>> read_android(const std::string& opened) {
    auto file = open_of(opened);
    EXPECT_TRUE(file.has_value());
    return apps::sensor_logger_android::read_samples(*file->stream, opened, {});
}

struct AndroidCase {
    const char* name;
    std::vector<Entry> entries;  // the first is opened
    // Compared unscaled with the sample's timestamp_ms and duration_ms. The duration is negative
    // when the last row read is earlier than the first.
    double timestamp, duration;  // nanoseconds
    // Seconds from the sample's time origin. An empty list matches a sensor without readings as
    // well as one whose tag is missing, since times() gives an empty list for both.
    std::vector<double> accel_t, gyro_t, magnet_t;
    int first_gyro_x = -1;       // x of the first gyroscope reading, when it matters
};
// GoogleTest finds this by its name and prints the case's name in messages instead of the object's
// raw bytes.
void PrintTo(const AndroidCase& c, std::ostream* os) { *os << c.name; }

std::vector<AndroidCase> android_cases() {
    const auto gyro = sensor_file({{"1000000000", 1}, {"1010000000", 2}});
    // The value 50 marks the uncalibrated file: the x of the first gyroscope reading tells which
    // of the two files supplied the series, even where their first times are equal.
    const auto gyro_uncal = sensor_file({{"1000000000", 50}});
    const auto accel = sensor_file({{"1005000000", 10}});
    const auto magnet = sensor_file({{"1020000000", 20}});
    // The origin is the first time read that is not 0, and the duration is the last row read minus
    // that origin, not the largest time. With the accelerometer opened first (1.005e9) and the
    // uncalibrated gyroscope last (1.000e9), the duration is -5e6 and the gyroscope's time -0.005
    // s. In the Session case the row at 0 is passed over and 900000000 becomes the origin, so the
    // accelerometer's 1040000000 lands at 0.14 s. A time that does not parse counts as 0, which
    // gives -1 s from an origin of 1e9.
    return {
        {"three_sensors_from_one_folder",
         {{"/r/Gyroscope.csv", gyro}, {"/r/Accelerometer.csv", accel}, {"/r/Magnetometer.csv", magnet}},
         1e9, 2e7, {0.005}, {0, 0.01}, {0.02}, 1},
        {"uncalibrated_after_calibrated_replaces_it",
         {{"/r/Accelerometer.csv", accel}, {"/r/Gyroscope.csv", gyro}, {"/r/GyroscopeUncalibrated.csv", gyro_uncal}},
         1.005e9, -5e6, {0}, {-0.005}, {}, 50},
        // Once read, the uncalibrated series is the sensor's only one; the calibrated rows
        // still count for the times.
        {"uncalibrated_before_calibrated_keeps_the_uncalibrated",
         {{"/r/Accelerometer.csv", accel}, {"/r/GyroscopeUncalibrated.csv", gyro_uncal}, {"/r/Gyroscope.csv", gyro}},
         1.005e9, 5e6, {0}, {-0.005}, {}, 50},
        {"uncalibrated_opened_keeps_the_uncalibrated",
         {{"/r/GyroscopeUncalibrated.csv", gyro_uncal}, {"/r/Gyroscope.csv", gyro}, {"/r/Accelerometer.csv", accel}},
         1e9, 5e6, {0.005}, {0}, {}, 50},
        {"six_names_and_an_opened_file_without_a_sensor_word",
         {{"/r/Session.csv", sensor_file({{"0", 0}, {"900000000", 0}})},
          {"/r/Gyroscope.csv", gyro},
          {"/r/Magnetometer.csv", magnet},
          {"/r/Accelerometer.csv", accel},
          {"/r/GyroscopeUncalibrated.csv", gyro_uncal},
          {"/r/MagnetometerUncalibrated.csv", sensor_file({{"1030000000", 30}})},
          {"/r/AccelerometerUncalibrated.csv", sensor_file({{"1040000000", 40}})}},
         9e8, 1.4e8, {0.14}, {0.1}, {0.13}, 50},
        {"other_names_are_not_read",
         {{"/r/Gyroscope.csv", gyro}, {"/r/gyroscope.csv", gyro}, {"/r/Accelerometer.CSV", accel}, {"/r/Notes.csv", magnet}},
         1e9, 1e7, {}, {0, 0.01}, {}, 1},
        {"unparsed_time_is_minus_the_origin",
         {{"/r/Gyroscope.csv", sensor_file({{"1000000000", 1}, {"later", 2}})}}, 1e9, -1e9, {}, {0, -1}, {}, 1},
        {"empty_uncalibrated_file_empties_nothing",
         {{"/r/Gyroscope.csv", gyro}, {"/r/GyroscopeUncalibrated.csv", ""}}, 1e9, 1e7, {}, {0, 0.01}, {}, 1},
        {"sibling_that_cannot_be_opened_is_passed_over",
         {{"/r/Gyroscope.csv", gyro}, {"/r/Accelerometer.csv", std::nullopt}}, 1e9, 1e7, {}, {0, 0.01}, {}, 1},
    };
}

class AndroidFolders : public ::testing::TestWithParam<AndroidCase> {};

TEST_P(AndroidFolders, ReadOneSample) {
    const AndroidCase& c = GetParam();
    // Has to stand before the read and live through it, because the reader lists and opens the
    // siblings through the replaced functions.
    const auto listed = use_entries(c.entries);
    const auto result = read_android(c.entries.front().path);
    ASSERT_TRUE(result.has_value()) << result.error().debug_text();
    const TelemetrySample& s = result->front();
    EXPECT_DOUBLE_EQ(s.timestamp_ms, c.timestamp);
    EXPECT_DOUBLE_EQ(s.duration_ms, c.duration);
    expect_times(times(readings(s, TagGroup::Accelerometer)), c.accel_t, "accelerometer");
    expect_times(times(readings(s, TagGroup::Gyroscope)), c.gyro_t, "gyroscope");
    expect_times(times(readings(s, TagGroup::Magnetometer)), c.magnet_t, "magnetometer");
    const auto gyro = readings(s, TagGroup::Gyroscope);
    // The default of -1 leaves the check out. With n = 50 the row holds x = 50 and z = 52, so
    // checking both ends shows that the columns were not swapped.
    if (c.first_gyro_x >= 0 && gyro && !gyro->empty()) {
        EXPECT_EQ(gyro->front().x, c.first_gyro_x);
        EXPECT_EQ(gyro->front().z, c.first_gyro_x + 2);
    }
    // The count is nine in the cases with one sensor too, so the set of tags does not depend on
    // which files were found. The magnetometer's orientation is likewise there without any
    // magnetometer reading.
    EXPECT_EQ(tag_count(s), 9u);
    EXPECT_EQ(text_tag(s, TagGroup::Magnetometer, TagKey::Orientation), "XYZ");
}

// The case name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(PhoneApps, AndroidFolders, ::testing::ValuesIn(android_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AndroidFolderFailure, ASiblingRowOneFieldShortFailsTheRead) {
    // The header has five columns and the sibling's row four. Unlike a sibling that cannot be
    // opened, which is passed over, a malformed one makes the whole read fail although the opened
    // file is good.
    const auto listed = use_entries({{"/r/Gyroscope.csv", sensor_file({{"1", 1}})},
                 {"/r/Accelerometer.csv", std::string(kHeader) + "1,0,1,2\n"}});
    const auto result = read_android("/r/Gyroscope.csv");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, IoErrorKind::Other);
}

// A file opened by its bare name, on the platform's file system: its siblings are those of
// the current folder.
TEST(AndroidFolderOnDisk, ABareNameFindsItsSiblingsInTheCurrentFolder) {
    namespace stdfs = std::filesystem;
    // A folder of its own made the current one for the test's scope.
    struct InFolder {
        // The random number keeps runs at the same time apart. Both members are set before the
        // constructor's body, so the old current folder is noted before it changes.
        stdfs::path dir = stdfs::temp_directory_path() / ("motilog-android-" + std::to_string(vbase::random_u64()));
        stdfs::path before = stdfs::current_path();
        InFolder() {
            stdfs::create_directories(dir);
            stdfs::current_path(dir);
        }
        ~InFolder() {
            // Leave the folder before removing it, since some platforms refuse to delete the
            // current folder. The removal takes an error code because an exception leaving a
            // destructor would end the program.
            stdfs::current_path(before);
            std::error_code ignored;
            stdfs::remove_all(dir, ignored);
        }
    } folder;
    // The names are relative, so the files land in the new current folder. Each stream is a
    // temporary that ends with its statement, so the contents are flushed and the file closed
    // before anything is opened for reading.
    for (const auto& [name, contents] : {std::pair{"Gyroscope.csv", sensor_file({{"1000000000", 1}})},
                                         std::pair{"Accelerometer.csv", sensor_file({{"1005000000", 10}})}})
        std::ofstream(name, std::ios::binary) << contents;
    // Declared after the folder object and so destroyed before it: the file is closed by the time
    // the folder is removed.
    auto opened = fs::open_file("Gyroscope.csv");
    ASSERT_TRUE(opened.has_value());
    const auto result = apps::sensor_logger_android::read_samples(*opened->stream, "Gyroscope.csv", {});
    ASSERT_TRUE(result.has_value()) << result.error().debug_text();
    // The time 0.005 can come only from the sibling, measured from the gyroscope's 1000000000.
    expect_times(times(readings(result->front(), TagGroup::Accelerometer)), {0.005}, "accelerometer");
    expect_times(times(readings(result->front(), TagGroup::Gyroscope)), {0}, "gyroscope");
}

// ---- OpenCamera Sensors

// A header-less sensor file padded with empty lines to the 200 bytes that its search reads.
std::string numeric(std::string rows) {
    // "1,2,3,100" and its line end are 10 bytes and get 190 empty lines; rows of 200 bytes or more
    // stay as they are.
    if (rows.size() < 200) rows.append(200 - rows.size(), '\n');
    return rows;
}
const std::string kVideo(300, 'v');

std::vector<std::string> found(std::string_view path) { return apps::opencamera_sensors::find_sensor_files(path); }

TEST(OpenCameraSearch, VideoFolderBeforeTheFilesBesideIt) {
    const std::string g = numeric("1,2,3,100\n");
    // Once the folder "1", named like the part after "VID_", holds the video's files, the
    // gyroscope file beside the video is not added to them. VID_2gyro.csv in that folder belongs
    // to another video and is left out.
    const auto listed = use_entries({{"/d/VID_1.mp4", kVideo},
                 {"/d/VID_1gyro.csv", g},
                 {"/d/1", std::nullopt},
                 {"/d/1/VID_1accel.csv", g},
                 {"/d/1/VID_1gyro.csv", g},
                 {"/d/1/VID_1magnetic.csv", g},
                 {"/d/1/VID_2gyro.csv", g}});
    EXPECT_EQ(found("/d/VID_1.mp4"),
              (std::vector<std::string>{"/d/1/VID_1accel.csv", "/d/1/VID_1gyro.csv", "/d/1/VID_1magnetic.csv"}));
}

TEST(OpenCameraSearch, FilesBesideTheVideoAndTheirNeeds) {
    const std::string g = numeric("1,2,3,100\n");
    const auto listed = use_entries({{"/d/VID_1.mp4", kVideo},
                 {"/d/VID_1accel.csv", g},
                 {"/d/VID_1gyro.csv", g},
                 {"/d/VID_2.mp4", kVideo},
                 {"/d/VID_2accel.csv", g},
                 {"/d/VID_3.mp4", "short"},
                 {"/d/VID_3gyro.csv", g},
                 {"/d/x_imu_timestamps.csv", numeric("100\n")},
                 {"/d/xmagnetic.csv", g},
                 {"/d/sci_gyro.csv", numeric("1.5E3,-2e-1,3,100\n")},
                 {"/d/plus_gyro.csv", numeric("+1,2,3,100\n")},
                 {"/d/word_gyro.csv", numeric("1,2,3,100\nnan\n")},
                 {"/d/tiny_gyro.csv", "1,2,3,100\n"}});
    EXPECT_EQ(found("/d/VID_1.mp4"), (std::vector<std::string>{"/d/VID_1accel.csv", "/d/VID_1gyro.csv"}));
    // A sensor file leads to the same set as its video and is itself part of it.
    EXPECT_EQ(found("/d/VID_1accel.csv"), (std::vector<std::string>{"/d/VID_1accel.csv", "/d/VID_1gyro.csv"}));
    EXPECT_TRUE(found("/d/VID_2.mp4").empty()) << "a video needs its gyroscope file";
    EXPECT_TRUE(found("/d/VID_3.mp4").empty()) << "a video of fewer than 200 bytes";
    // The part before "_imu_timestamps.csv" is the shared prefix, here "x". The time stamp file is
    // not in the result, and unlike a video it needs no gyroscope file.
    EXPECT_EQ(found("/d/x_imu_timestamps.csv"), (std::vector<std::string>{"/d/xmagnetic.csv"}));
    EXPECT_EQ(found("/d/sci_gyro.csv"), (std::vector<std::string>{"/d/sci_gyro.csv"}));
    // A leading plus sign, a word such as nan on a later line, or a size below 200 bytes each rule
    // a file out, while exponents and minus signs pass.
    EXPECT_TRUE(found("/d/plus_gyro.csv").empty());
    EXPECT_TRUE(found("/d/word_gyro.csv").empty());
    EXPECT_TRUE(found("/d/tiny_gyro.csv").empty());
    EXPECT_TRUE(found("/d/VID_1.MP4").empty());
    EXPECT_TRUE(found("/d/missing.mp4").empty());
}

TEST(OpenCameraRead, SensorsShareTheFirstTimeStamp) {
    // The gyroscope's first record sets the origin, 123456789000 ns. The accelerometer's first is
    // 2000000 ns later, at 0.002 s, and "soon" counts as 0, at -123.456789 s. Spaces around the
    // gyroscope's fields are dropped.
    const auto listed = use_entries({{"/d/VID_1.mp4", kVideo},
                 {"/d/VID_1gyro.csv", numeric("0.01,-0.02,0.03,123456789000\n 1 , 2 , 3 , 123466789000 \n")},
                 {"/d/VID_1accel.csv", numeric("4,5,6,123458789000\n7,8,9,soon\n")},
                 {"/d/VID_1magnetic.csv", numeric("1,2,123456789000\n1,2,3\n")}});
    const auto result = apps::opencamera_sensors::read_samples("/d/VID_1.mp4", {});
    ASSERT_TRUE(result.has_value()) << result.error().debug_text();
    const TelemetrySample& s = result->front();
    const auto gyro = readings(s, TagGroup::Gyroscope);
    ASSERT_EQ(gyro->size(), 2u);
    EXPECT_DOUBLE_EQ(gyro->front().t, 0.0);
    EXPECT_EQ(gyro->front().x, 0.01);
    EXPECT_EQ(gyro->front().y, -0.02);
    EXPECT_EQ(gyro->front().z, 0.03);
    EXPECT_NEAR((*gyro)[1].t, 0.01, 1e-9);
    EXPECT_EQ((*gyro)[1].x, 1.0);
    expect_times(times(readings(s, TagGroup::Accelerometer)), {0.002, -123.456789}, "accelerometer");
    EXPECT_TRUE(readings(s, TagGroup::Magnetometer)->empty()) << "records of three fields add nothing";
    EXPECT_DOUBLE_EQ(s.timestamp_ms, 123.456789);
    EXPECT_NEAR(s.duration_ms, -123.456789, 1e-9) << "the last record's time counts, as read";
    EXPECT_EQ(tag_count(s), 9u);
}

TEST(OpenCameraRead, FailuresAndNoFiles) {
    const auto listed =
        use_entries({{"/d/VID_1.mp4", kVideo}, {"/d/VID_1gyro.csv", numeric("1,2,3,100\n1,2,3,4,200\n")}});
    const auto broken = apps::opencamera_sensors::read_samples("/d/VID_1.mp4", {});
    ASSERT_FALSE(broken.has_value());
    EXPECT_EQ(broken.error().kind, IoErrorKind::Other);

    // Finding no sensor files is not an error: the sample has its usual nine tags and a duration
    // of 0.
    const auto none = apps::opencamera_sensors::read_samples("/d/other.mp4", {});
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(tag_count(none->front()), 9u);
    EXPECT_EQ(none->front().duration_ms, 0.0);
}

TEST(OpenCameraRead, DispatchReadsFromThePathAloneAndDetectionFindsTheFiles) {
    const auto listed = use_entries({{"/d/VID_1.mp4", kVideo}, {"/d/VID_1gyro.csv", numeric("1,2,3,100\n")}});
    const Bytes buffer = bytes(kVideo);
    const auto info = apps::detect_file(buffer, "/d/VID_1.mp4", false);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->app, "OpenCamera Sensors");
    EXPECT_FALSE(apps::detect_file(buffer, "/d/VID_1.mp4", true).has_value()) << "the files beside are not looked at";

    CountingStream stream(1000);
    // No path is passed here, so it has to come from the detected info. The stream holds only
    // zeros and its counters stay at 0, so the reading was taken from the file beside the video.
    const auto result = apps::read_samples(*info, stream, 1000, {}, nullptr, {});
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(readings(result->front(), TagGroup::Gyroscope)->size(), 1u);
    EXPECT_EQ(stream.reads, 0u);
    EXPECT_EQ(stream.seeks, 0u);
}

}  // namespace
}  // namespace motilog
