// The two project probes: whether a project carries motion data of its own, and where a
// moved video lies now.
#include "project_import_support.hpp"

#include "vantorix_core/gyro_source/file_metadata_compact.hpp"
#include "vantorix_core/project/probes.hpp"
#include "vantorix_core/util/base91.hpp"
#include "vantorix_core/util/zlib_stream.hpp"
#include "vbase/log.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace project_test {
namespace {

using vantorix_core::project::first_frame_name;
using vantorix_core::project::get_new_videofile_url;
using vantorix_core::project::project_has_gyro_data;

// basE91 text of a zlib stream of `bytes`, as the compact members carry them.
std::string compact_text(const std::vector<std::uint8_t>& bytes) {
    return vantorix_core::util::base91_encode(*vantorix_core::util::zlib_deflate(bytes, 9));
}

// A compact sample list of `count` samples with a gyro vector each.
std::string compact_samples(std::uint64_t count) {
    // The layout is an 8-byte count, then 35 bytes a sample: 8 for the time, a 1 with 24 bytes of
    // gyro vector behind it, and two zero bytes where no further vector follows. Two samples make
    // 8 + 70 = 78 bytes before deflating.
    std::vector<std::uint8_t> bytes(8);
    std::memcpy(bytes.data(), &count, 8);
    for (std::uint64_t i = 0; i < count; ++i) {
        const double values[4] = {static_cast<double>(i), 1.0, 2.0, 3.0};
        const auto append = [&](const void* p, std::size_t n) {
            const auto* b = static_cast<const std::uint8_t*>(p);
            bytes.insert(bytes.end(), b, b + n);
        };
        append(&values[0], 8);
        bytes.push_back(1);
        // Copies values[1] to values[3] in one go, so each sample carries the vector (1, 2, 3);
        // the time is its index.
        append(&values[1], 24);
        bytes.push_back(0);
        bytes.push_back(0);
    }
    return compact_text(bytes);
}

// A compact quaternion list: the count, then 40 zero bytes an entry, so one entry makes 48 bytes.
// The entries' contents are all alike, and the tests built on it turn on the count.
std::string compact_quaternions(std::uint64_t count) {
    std::vector<std::uint8_t> bytes(8 + count * 40, 0);
    std::memcpy(bytes.data(), &count, 8);
    return compact_text(bytes);
}

// The text of an encoded metadata record with the given numbers of samples and quaternions. The
// samples have a time but no vectors, so the case record_with_samples also shows that a sample
// counts without any reading in it.
std::string record_text(std::size_t samples, std::size_t quaternions) {
    TelemetryFileMetadata record;
    for (std::size_t i = 0; i < samples; ++i) record.raw_imu.push_back(motilog::IMUData{.timestamp_ms = static_cast<double>(i), .gyro = {}, .accl = {}, .magn = {}});
    // The keys run from 0 upwards without repeats, so the map ends with exactly `quaternions`
    // entries.
    for (std::size_t i = 0; i < quaternions; ++i) record.quaternions[static_cast<std::int64_t>(i)] = vbase::Quat::identity();
    return *vantorix_core::gyro_source::encode_file_metadata(record);
}

// A whole project text and the answer expected for it. The name becomes part of the test's name,
// so it must be unique and hold only letters, digits and underscores.
struct MotionCase {
    const char* name;
    std::string text;
    bool expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the short name where it would
// otherwise dump the struct, project text included.
void PrintTo(const MotionCase& c, std::ostream* os) { *os << c.name; }

class MotionDataProbe : public ::testing::TestWithParam<MotionCase> {};

TEST_P(MotionDataProbe, AnswersFromTheProjectTextAlone) {
    EXPECT_EQ(project_has_gyro_data(GetParam().text), GetParam().expected);
}

// Wraps `members` as the project's gyro_source. Any JSON value will do, which is how one case
// makes gyro_source a plain string.
Json gyro(Json members) { return Json{{"gyro_source", std::move(members)}}; }

// The cases fix which member decides. A file_metadata string with a sample or a quaternion is
// enough; one that is not a string is passed over and raw_imu is read. Compact quaternions count
// only beside a compact raw_imu, even an empty one, as the pair of cases with
// compact_quaternions(1) shows.
INSTANTIATE_TEST_SUITE_P(
    Cases, MotionDataProbe,
    ::testing::Values(
        MotionCase{"not_json", "{\"gyro_source\": ", false},
        MotionCase{"top_level_array", "[{\"gyro_source\": {\"raw_imu\": [1]}}]", false},
        MotionCase{"gyro_source_a_string", gyro("raw_imu").dump(), false},
        MotionCase{"no_gyro_source", Json{{"raw_imu", Json::array({1})}}.dump(), false},
        MotionCase{"empty_gyro_source", gyro(Json::object()).dump(), false},
        // The JSON forms count by emptiness alone; their elements are not looked at.
        MotionCase{"json_raw_imu", gyro({{"raw_imu", Json::array({"anything"})}}).dump(), true},
        MotionCase{"empty_raw_imu_with_quaternions",
                   gyro({{"raw_imu", Json::array()}, {"quaternions", {{"x", 1}}}}).dump(), true},
        MotionCase{"empty_json_forms", gyro({{"raw_imu", Json::array()}, {"quaternions", Json::object()}}).dump(),
                   false},
        MotionCase{"compact_samples", gyro({{"raw_imu", compact_samples(2)}}).dump(), true},
        MotionCase{"compact_empty_samples_with_compact_quaternions",
                   gyro({{"raw_imu", compact_samples(0)}, {"quaternions", compact_quaternions(1)}}).dump(), true},
        // A compact raw_imu selects the compact forms: the JSON object is not looked at.
        MotionCase{"undecodable_compact_samples_with_json_quaternions",
                   gyro({{"raw_imu", "not basE91 of zlib"}, {"quaternions", {{"1000", {0, 0, 0, 1}}}}}).dump(),
                   false},
        MotionCase{"compact_quaternions_without_compact_samples",
                   gyro({{"quaternions", compact_quaternions(1)}}).dump(), false},
        MotionCase{"record_with_samples", gyro({{"file_metadata", record_text(3, 0)}}).dump(), true},
        MotionCase{"record_with_quaternions", gyro({{"file_metadata", record_text(0, 2)}}).dump(), true},
        MotionCase{"record_without_motion", gyro({{"file_metadata", record_text(0, 0)}}).dump(), false},
        MotionCase{"record_not_a_string_other_members_decide",
                   gyro({{"file_metadata", 5}, {"raw_imu", Json::array({1})}}).dump(), true},
        // Files made by an independent writer (scripts/make-test-projects.py).
        MotionCase{"fixture_compact_members", fixture("compact_members.vantorix"), true},
        MotionCase{"fixture_embedded_record", fixture("embedded_record.vantorix"), true},
        MotionCase{"fixture_corrupt_compact", fixture("corrupt_compact.vantorix"), false},
        // Usable data behind a stream that inflates beyond the cap, and lying counts.
        MotionCase{"fixture_capped_record", fixture("capped_record.vantorix"), false},
        MotionCase{"fixture_hostile_record", fixture("hostile_record.vantorix"), false},
        MotionCase{"fixture_deep_record", fixture("deep_record.vantorix"), false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MotionDataProbe, CappedDataWouldCountWithoutTheCap) {
    // The capped fixture holds a sample in front of its zeros: only the cap refuses it.
    const Json document = Json::parse(fixture("capped_record.vantorix"));
    const std::string text = document["gyro_source"]["file_metadata"];
    // Raises the limit on the inflated size to 1 GiB, so the same text that the probe refuses now
    // decodes.
    const auto record = vantorix_core::gyro_source::decode_file_metadata(text, std::size_t{1} << 30);
    ASSERT_TRUE(record) << record.error().message;
    // One sample is present, so the false expected for fixture_capped_record cannot come from an
    // empty record.
    EXPECT_EQ(record->raw_imu.size(), 1u);
}

struct FrameNameCase {
    const char* name;
    const char* stored;
    std::uint32_t start;
    const char* expected;
};

void PrintTo(const FrameNameCase& c, std::ostream* os) { *os << c.name; }

class FirstFrameName : public ::testing::TestWithParam<FrameNameCase> {};

// Only the name and the start number go in, so no frame has to exist on disk.
TEST_P(FirstFrameName, FillsThePlaceholderOrLeavesTheName) {
    EXPECT_EQ(first_frame_name(GetParam().stored, GetParam().start), GetParam().expected);
}

// The width must be one to five characters that read as a number. A leading plus is accepted, so
// %+3d with 3 gives 003, and 00004 is a width of 4, giving 0003. The first placeholder's exact
// text is replaced wherever it recurs: %03d is filled twice, while a later %04d stays. A number
// wider than its field is not cut, so 1234 in %02d stays 1234.
INSTANTIATE_TEST_SUITE_P(
    Cases, FirstFrameName,
    ::testing::Values(FrameNameCase{"width_5", "clip_%05d.png", 1, "clip_00001.png"},
                      FrameNameCase{"no_placeholder", "clip.mp4", 7, "clip.mp4"},
                      FrameNameCase{"empty_width", "clip_%d.png", 3, "clip_%d.png"},
                      FrameNameCase{"signed_width", "clip_%-4d.png", 3, "clip_%-4d.png"},
                      FrameNameCase{"plus_width", "clip_%+3d.png", 3, "clip_003.png"},
                      FrameNameCase{"lone_plus", "clip_%+d.png", 3, "clip_%+d.png"},
                      FrameNameCase{"six_characters", "clip_%123456d.png", 3, "clip_%123456d.png"},
                      FrameNameCase{"five_characters", "c%00004d", 3, "c0003"},
                      FrameNameCase{"two_placeholders", "a%03d_b%03d.png", 7, "a007_b007.png"},
                      FrameNameCase{"other_width_stays", "a%03d_b%04d.png", 7, "a007_b%04d.png"},
                      FrameNameCase{"number_longer_than_width", "f%02d.png", 1234, "f1234.png"},
                      FrameNameCase{"no_d_after_percent", "100%.png", 1, "100%.png"},
                      FrameNameCase{"largest_start", "f%3d", 4294967295u, "f4294967295"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VideoLocation, WithoutProjectTheStoredUrlComesBackUntouched) {
    vbase::log::ScopedCapture capture;
    EXPECT_EQ(get_new_videofile_url("file:///nowhere/a.mp4", std::nullopt, 0), "file:///nowhere/a.mp4");
    EXPECT_TRUE(capture.entries().empty()) << "the file system is not consulted";
}

// A file of the same name also lies beside the project. A search would return that one, so getting
// shots/a.mp4 back shows that the stored place is tried first.
TEST(VideoLocation, AnExistingFileIsKeptWithoutASearch) {
    ScratchDir dir;
    dir.write("shots/a.mp4");
    dir.write("a.mp4");
    vbase::log::ScopedCapture capture;
    EXPECT_EQ(get_new_videofile_url(dir.url("shots/a.mp4"), dir.path("p.vantorix"), 0), dir.url("shots/a.mp4"));
    EXPECT_TRUE(capture.find("get_new_videofile_url").empty());
}

TEST(VideoLocation, AMovedClipIsFoundBesideItsProject) {
    ScratchDir dir;
    dir.write("a.mp4");
    // The project given as a plain path; the result is a file URL all the same.
    vbase::log::ScopedCapture capture;
    const std::string found = get_new_videofile_url("/old/place/shots/a.mp4", dir.path("p.vantorix"), 0);
    EXPECT_EQ(found, dir.url("a.mp4"));
    // The move is logged once, under the stored location and not the new one.
    EXPECT_EQ(capture.find("get_new_videofile_url: /old/place/shots/a.mp4").size(), 1u);
}

TEST(VideoLocation, AClipFoundNowhereKeepsItsStoredUrl) {
    ScratchDir dir;
    EXPECT_EQ(get_new_videofile_url("file:///old/place/a.mp4", dir.url("p.vantorix"), 0), "file:///old/place/a.mp4");
    // An empty stored URL stays empty even with a project folder to search.
    EXPECT_EQ(get_new_videofile_url("", dir.url("p.vantorix"), 0), "");
}

TEST(VideoLocation, AnImageSequenceIsFoundByItsFirstFrameAndKeepsItsPattern) {
    ScratchDir dir;
    dir.write("clip_00001.png");
    // %25 is the URL escape of the percent sign, so the stored name reads clip_%05d.png. With
    // first frame 1 that becomes clip_00001.png, the one file in the folder.
    const std::string found = get_new_videofile_url("file:///old/frames/clip_%2505d.png", dir.url("p.vantorix"), 1);
    // The result carries the new folder but still the escaped pattern, not the name of the frame
    // that was found.
    EXPECT_EQ(found, dir.url("") + "clip_%2505d.png");
    // Another first frame is not there.
    EXPECT_EQ(get_new_videofile_url("file:///old/frames/clip_%2505d.png", dir.url("p.vantorix"), 2),
              "file:///old/frames/clip_%2505d.png");
}

TEST(VideoLocation, AnImageSequenceStillInItsFolderIsProbedBesideTheProject) {
    // The stored pattern names no file, so the existence test fails even though its frames
    // lie where they were; the search beside the project then decides.
    ScratchDir frames;
    frames.write("clip_00000.png");
    // A second folder keeps the frame away from the project, so the search beside the project
    // finds nothing and the stored URL comes back.
    ScratchDir project;
    const std::string stored = frames.url("") + "clip_%2505d.png";
    EXPECT_EQ(get_new_videofile_url(stored, project.url("p.vantorix"), 0), stored);
}

}  // namespace
}  // namespace project_test
