// Which phone app made a file, from the probe's head-and-tail bytes, and the dispatch from the
// app's name to its reader.
#include "motilog/phone_apps/gf_recorder.hpp"
#include "motilog/phone_apps/mod.hpp"
#include "phone_apps_support.hpp"
#include "probe_support.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace motilog {
namespace {

using namespace testing;
using namespace probe_testing;
namespace apps = phone_apps;

constexpr const char* kLogger = "SamplingTime, AccelerationX, AccelerationY, AccelerationZ, GyroX, GyroY, GyroZ";
constexpr const char* kGf = "Time Xg Yg Zg Pitch Roll Yaw";
constexpr const char* kGyro = "Time, Rotation Rate (X), Rotation Rate (Y), Rotation Rate (Z)";
constexpr const char* kAndroid = "time,seconds_elapsed";
constexpr const char* kRecord = "Timestamp,Milliseconds,X,Y,Z";

// The app is the exact name that detection must return; nullopt means that the buffer belongs to
// no app.
struct DetectCase {
    const char* name;
    std::string buffer;
    std::optional<std::string> app;
};
void PrintTo(const DetectCase& c, std::ostream* os) { *os << c.name; }

std::string at(std::size_t offset, const std::string& text) { return std::string(offset, '.') + text; }

// Detection needs the exact mark: the logger header without blanks is not recognised here,
// although the CSV reader takes such a header. When a buffer holds the marks of two apps, the
// order of the checks decides and not the position: in both such cases the losing app's header
// comes first.
std::vector<DetectCase> detect_cases() {
    // The length is given because the literal starts with a zero byte, at which a plain character
    // pointer would already end the string.
    const std::string film = std::string("\0\0\0\x40", 4) + "mettapplication/gyro";
    return {
        {"sensor_logger_in_the_tail", at(5000, std::string("\n") + kLogger + "\n1, 2"), "Sensor Logger"},
        {"sensor_logger_without_blanks",
         "SamplingTime,AccelerationX,AccelerationY,AccelerationZ,GyroX,GyroY,GyroZ\n", std::nullopt},
        {"gf_recorder", std::string(kGf) + "\n1 2 3 4 5 6 7\n", "GF Recorder"},
        {"gf_recorder_words_at_byte_201", at(201, kGf) + "\n", std::nullopt},
        {"gyro", std::string(kGyro) + "\n", "Gyro"},
        {"sensor_logger_android", std::string(kAndroid) + ",z,y,x\n", "Sensor Logger Android"},
        {"sensor_record", at(100, kRecord), "Sensor Record"},
        {"android_before_record", std::string(kRecord) + "\n" + kAndroid, "Sensor Logger Android"},
        {"logger_before_gf", std::string(kGf) + "\n" + kLogger, "Sensor Logger"},
        {"film_it", at(40, film), "Film it"},
        {"film_it_with_bytes_between", at(40, std::string("mett\0\0\0\0application/gyro", 24)), std::nullopt},
        {"film_it_case", at(40, "mettapplication/Gyro"), std::nullopt},
        {"nothing", "just some text\n", std::nullopt},
        {"empty", "", std::nullopt},
    };
}

class PhoneAppDetection : public ::testing::TestWithParam<DetectCase> {};

// The folder in the path is not meant to exist, so the answers rest on the buffer, and the path
// has to come back unchanged.
TEST_P(PhoneAppDetection, NamesTheFirstAppWhoseMarksItHolds) {
    const DetectCase& c = GetParam();
    const auto info = apps::detect_file(bytes(c.buffer), "/no/such/folder/rec.csv", false);
    ASSERT_EQ(info.has_value(), c.app.has_value());
    if (!info) return;
    EXPECT_EQ(info->app, c.app);
    EXPECT_EQ(info->path, "/no/such/folder/rec.csv");
}

INSTANTIATE_TEST_SUITE_P(PhoneApps, PhoneAppDetection, ::testing::ValuesIn(detect_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The search stops before byte 200, and in a shorter buffer before its last byte. In a long buffer
// Yaw at 197 fills bytes 197 to 199 and is found; at 198 it reaches byte 200 and is not. The seven
// words may stand in any order without blanks between them; the dot that ends that case serves as
// the byte left out.
TEST(PhoneAppDetect, GfHeaderLooksAtTheFirst200BytesButTheLast) {
    const struct {
        const char* name;
        std::string buffer;
        bool found;
    } cases[] = {
        {"150 bytes ending in Yaw", at(150 - 27, "Time Xg Yg Zg Pitch Roll Ya") + "w", false},
        {"151 bytes, Yaw before the last", at(150 - 27, "Time Xg Yg Zg Pitch Roll Yaw") + "\n", true},
        {"Yaw at 198", "Time Xg Yg Zg Pitch Roll" + std::string(198 - 24, ' ') + "Yaw" + std::string(100, ' '), false},
        {"Yaw at 197", "Time Xg Yg Zg Pitch Roll" + std::string(197 - 24, ' ') + "Yaw" + std::string(100, ' '), true},
        {"any order, overlaps", "YawRollPitchTimeXgYgZg.", true},
        {"one byte", "T", false},
    };
    for (const auto& c : cases) EXPECT_EQ(apps::gf_recorder::has_header(bytes(c.buffer)), c.found) << c.name;
    // With no bytes there is no last one to leave out; an unsigned length of zero less one would
    // wrap to a huge number.
    EXPECT_FALSE(apps::gf_recorder::has_header({}));
}

// The byte 0xFF never occurs in UTF-8. Only the path is lost and the app is still named, so code
// that uses the result must expect an empty path.
TEST(PhoneAppDetect, PathThatIsNotUtf8IsKeptEmpty) {
    const auto info = apps::detect_file(bytes(std::string(kGyro)), "/rec\xFF.csv", false);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->path, "");
    EXPECT_EQ(info->app, "Gyro");
}

// Names are compared whole and with case: a trailing blank, or "Film It" for "Film it", is refused
// just like a missing name.
TEST(PhoneAppDispatch, OnlyExactNamesReachAReader) {
    const std::string text = std::string(kRecord) + "\n0,1000,1,2,3\n";
    for (const std::optional<std::string>& app :
         {std::optional<std::string>("gyro"), std::optional<std::string>("Gyro "),
          std::optional<std::string>("Film It"), std::optional<std::string>(), std::optional<std::string>("")}) {
        CountingStream stream(100);
        const auto result = apps::read_samples({"/x.csv", app}, stream, 100, {}, nullptr, {});
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind, IoErrorKind::InvalidInput);
        EXPECT_EQ(result.error().message, "");
        // The name is checked before the stream is touched, so a refusal leaves its position as it
        // was.
        EXPECT_EQ(stream.reads + stream.seeks, 0u);
    }

    // "Sensor Logger" and "Sensor Record" are as long and read differently.
    MemoryStream record(bytes(text));
    const auto as_record = apps::read_samples({"/x.csv", "Sensor Record"}, record, text.size(), {}, nullptr, {});
    ASSERT_TRUE(as_record.has_value());
    EXPECT_EQ(readings(as_record->front(), TagGroup::Gyroscope)->size(), 1u);
    MemoryStream logger(bytes(text));
    // This reader finds none of its columns in the text and still succeeds: the gyroscope tag is
    // there with an empty list, so choosing the wrong reader need not give an error.
    const auto as_logger = apps::read_samples({"/x.csv", "Sensor Logger"}, logger, text.size(), {}, nullptr, {});
    ASSERT_TRUE(as_logger.has_value());
    EXPECT_TRUE(readings(as_logger->front(), TagGroup::Gyroscope)->empty());
}

// Runs the whole path from bytes through detection and dispatch to the sample. Row times 100 and
// 100.5 come out as 0 and 0.5, relative to the first.
TEST(PhoneAppProbe, TheProbeRecognisesAndReadsARecording) {
    const TempDir dir;
    const std::string text = std::string(kLogger) + "\n100, 1, 2, 3, 4, 5, 6\n100.5, 1, 2, 3, 4, 5, 6\n";
    const std::string path = dir.file("Recording.csv", text);
    MemoryStream stream(bytes(text));
    const auto result = detect_and_parse_stream(stream, text.size(), path, {}, new_cancel_flag(), {});
    ASSERT_TRUE(result.has_value()) << result.error().debug_text();
    ASSERT_EQ(result->camera_type.kind(), CameraType::PhoneApps);
    EXPECT_EQ(camera_type_name(result->camera_type), "Mobile app");
    ASSERT_TRUE(result->samples.has_value());
    ASSERT_EQ(result->samples->size(), 1u);
    expect_times(times(readings(result->samples->front(), TagGroup::Gyroscope)), {0, 0.5}, "gyroscope");
}

}  // namespace
}  // namespace motilog
