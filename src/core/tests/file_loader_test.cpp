// load_file_metadata on the readers' fixture files (made by the Python writers of
// scripts/telemetry_fixtures over ffmpeg clips), its cache, and the progress throttle.
#include "avionlog_test/blackbox_writer.hpp"
#include "gopro_fixtures.hpp"
#include "sony_fixtures.hpp"
#include "support/byte_writer.hpp"
#include "support/fixture_writer.hpp"
#include "vantorix_core/core_manager.hpp"
#include "vantorix_core/filesystem/access.hpp"
#include "vantorix_core/gyro_source/file_loader.hpp"
#include "vbase/log.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>

namespace {

namespace gs = vantorix_core::gyro_source;
using vantorix_core::CoreError;
using vantorix_core::ReadoutDirection;
using vantorix_core::TelemetryFileMetadata;

constexpr double kDegPerRad = 180.0 / std::numbers::pi;

// A private cache and an opener that counts the files it opens.
struct CountingEnvironment {
    gs::FileMetadataCache cache;
    std::shared_ptr<std::atomic<int>> opened = std::make_shared<std::atomic<int>>(0);

    gs::FileLoadEnvironment get() {
        return {&cache, [count = opened](std::string_view url) -> vbase::Result<gs::OpenedTelemetryFile,
                                                                                vantorix_core::FileAccessError> {
                    ++*count;
                    auto file = vantorix_core::filesystem::open_file(url, false);
                    if (!file) return vbase::err(file.error());
                    const auto size = file->size();
                    return gs::OpenedTelemetryFile{
                        std::make_unique<vantorix_core::FileWrapper>(std::move(file).value()), size};
                }};
    }
};

vbase::Result<TelemetryFileMetadata, CoreError> load(const std::string& path, const gs::FileLoadEnvironment& env,
                                                     const gs::CancelFlag& cancel = gs::new_cancel_flag()) {
    return gs::load_file_metadata(path, {}, {64, 48}, 30.0, nullptr, cancel, env);
}

class FileLoaderFixtures : public ::testing::Test {
protected:
    void SetUp() override {
        if (!motilog::sony_testing::have_fixture_tools()) GTEST_SKIP() << "ffmpeg, ffprobe or python3 missing";
        // The core's file access is what the readers use for URLs too.
        manager_ = std::make_unique<vantorix_core::CoreManager>();
    }
    std::unique_ptr<vantorix_core::CoreManager> manager_;
};

TEST_F(FileLoaderFixtures, GoProClipGivesItsRecord) {
    const auto dir = motilog::gopro_testing::gpmf_fixtures();
    const auto manifest = motilog::gopro_testing::gpmf_manifest()["gopro.mp4"];
    CountingEnvironment env;
    const auto md = load((dir / "gopro.mp4").string(), env.get());
    ASSERT_TRUE(md) << md.error().debug_text();

    EXPECT_EQ(md->detected_source, "GoPro " + manifest["model"].get<std::string>());
    // The camera's readout; the gyro load drops it for GoPro files, the record keeps it.
    EXPECT_EQ(md->frame_readout_time, manifest["readout_ms"].get<double>());
    EXPECT_EQ(md->frame_readout_direction, ReadoutDirection::TopToBottom);
    EXPECT_EQ(md->imu_orientation, manifest["orientation"].get<std::string>());
    ASSERT_TRUE(md->camera_identifier);
    EXPECT_EQ(md->camera_identifier->brand, "GoPro");
    EXPECT_EQ(md->camera_identifier->video_width, 64u);

    // Raw samples in the sensor's axes: the writer's readings ÷ SCAL, in degrees per second.
    const auto& payloads = manifest["payloads"];
    std::vector<std::array<double, 3>> expected;
    for (const auto& payload : payloads)
        for (const auto& g : payload["gyro"])
            expected.push_back({g[0].get<double>(), g[1].get<double>(), g[2].get<double>()});
    ASSERT_EQ(md->raw_imu.size(), expected.size());
    const double scale = manifest["gyro_scale"].get<double>();
    for (std::size_t i = 0; i < expected.size(); ++i) {
        ASSERT_TRUE(md->raw_imu[i].gyro) << i;
        for (int a = 0; a < 3; ++a)
            EXPECT_NEAR((*md->raw_imu[i].gyro)[a], expected[i][a] / scale * kDegPerRad, 1e-9) << i << " axis " << a;
        if (i) {
            EXPECT_GT(md->raw_imu[i].timestamp_ms, md->raw_imu[i - 1].timestamp_ms);
        }
    }
    // Three camera quaternions a payload, unit length.
    EXPECT_EQ(md->quaternions.size(), 3 * payloads.size());
    for (const auto& [key, q] : md->quaternions)
        EXPECT_NEAR(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z, 1.0, 1e-12) << key;
    EXPECT_TRUE(md->additional_data.is_object());
}

TEST_F(FileLoaderFixtures, SonyClipGivesItsRecord) {
    const auto dir = motilog::sony_testing::rtmd_fixtures();
    const auto manifest = motilog::sony_testing::rtmd_manifest();
    // The writer's MXF clip carries no camera XML, so the probe does not take it for Sony.
    for (const char* name : {"sony.mp4"}) {
        SCOPED_TRACE(name);
        CountingEnvironment env;
        const auto md = load((dir / name).string(), env.get());
        ASSERT_TRUE(md) << md.error().debug_text();
        ASSERT_TRUE(md->detected_source);
        EXPECT_TRUE(md->detected_source->starts_with("Sony")) << *md->detected_source;
        const std::size_t frames = manifest[name]["samples"].get<std::size_t>();
        // Four readings a frame, x = 10·frame + k and y = −(frame + k) in the sensor's units.
        ASSERT_EQ(md->raw_imu.size(), 4 * frames);
        for (std::size_t f = 0; f < frames; ++f) {
            const auto& g = *md->raw_imu[4 * f + 1].gyro;
            const auto& want = manifest["gyro"][f][1];
            EXPECT_NEAR(g[0] / g[2], want[0].get<double>() / want[2].get<double>(), 1e-9) << f;
            EXPECT_NEAR(g[1] / g[2], want[1].get<double>() / want[2].get<double>(), 1e-9) << f;
        }
        // Readout from the clip's last readout tag (15000 + 11 µs), scaled to the IMU's time base.
        ASSERT_TRUE(md->frame_readout_time);
        EXPECT_GT(*md->frame_readout_time, 0.0);
        EXPECT_TRUE(md->imu_orientation);
        ASSERT_TRUE(md->camera_identifier);
        EXPECT_EQ(md->camera_identifier->brand, "Sony");
    }
}

bool have_insta360_tools() {
    static const bool found = motilog::gopro_testing::have_fixture_tools() &&
                              vbase_test::run_capture("protoc --version").has_value() &&
                              vbase_test::run_capture("/usr/bin/python3 -c 'import google.protobuf'").has_value();
    return found;
}

std::filesystem::path insta360_fixtures() {
    return motilog::testing::writer_fixtures("insta360-fixtures", "insta360.py");
}

TEST_F(FileLoaderFixtures, Insta360ClipsGiveTheirRecords) {
    if (!have_insta360_tools()) GTEST_SKIP() << "protoc or python3-protobuf missing";
    const auto dir = insta360_fixtures();
    const auto manifest = motilog::testing::writer_manifest(dir);
    struct Row {
        std::string file;
        const vbase::Json& written;
        std::string source, model, letters;
        double to_deg_per_s;  // of the stored readings: rad/s for doubles, raw words ÷ scale
        bool lens;
    };
    const auto& x2 = manifest["x2"];
    const auto& go3 = manifest["go3"];
    const Row rows[] = {
        {"x2-indexed.mp4", x2, "Insta360 ONE X2", "ONE X2", "Xyz", kDegPerRad, true},
        {"go3-raw.mp4", go3, "Insta360 GO 3", "GO 3", "yXZ", 1.0 / go3["gyro_scale"].get<double>(), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        CountingEnvironment env;
        const auto md = load((dir / row.file).string(), env.get());
        ASSERT_TRUE(md) << md.error().debug_text();
        // The camera calls itself by the brand already: it is named once.
        EXPECT_EQ(md->detected_source, row.source);
        ASSERT_TRUE(md->camera_identifier);
        EXPECT_EQ(md->camera_identifier->brand, "Insta360");
        EXPECT_EQ(md->camera_identifier->model, row.model);
        EXPECT_EQ(md->imu_orientation, row.letters);

        // Raw samples in the sensor's axes, on the first frame's time base (the tag's times
        // are seconds).
        const auto& gyro = row.written["gyro_read"];
        ASSERT_EQ(md->raw_imu.size(), gyro.size());
        for (std::size_t i = 0; i < gyro.size(); ++i) {
            EXPECT_NEAR(md->raw_imu[i].timestamp_ms, gyro[i][0].get<double>() * 1000.0, 1e-6) << i;
            ASSERT_TRUE(md->raw_imu[i].gyro) << i;
            for (int a = 0; a < 3; ++a)
                EXPECT_NEAR((*md->raw_imu[i].gyro)[a], gyro[i][1 + a].get<double>() * row.to_deg_per_s, 1e-9)
                    << i << " axis " << a;
        }
        // One sample for the whole clip and no per-frame timing tags: no per-frame offsets,
        // and no readout of the camera's own (the lens profile carries it).
        EXPECT_TRUE(md->per_frame_time_offsets.empty());
        EXPECT_FALSE(md->frame_readout_time);
        EXPECT_TRUE(md->camera_stab_data.empty());
        ASSERT_EQ(md->lens_profile.has_value(), row.lens);
        if (row.lens) {
            EXPECT_EQ((*md->lens_profile)["camera_model"], x2["lens"]["camera_model"]);
            EXPECT_EQ((*md->lens_profile)["frame_readout_time"], x2["lens"]["frame_readout_time"]);
        }
    }
}

TEST_F(FileLoaderFixtures, AnInsta360LensProfileReachesTheManager) {
    if (!have_insta360_tools()) GTEST_SKIP() << "protoc or python3-protobuf missing";
    const auto path = (insta360_fixtures() / "x2-indexed.mp4").string();
    const auto lens = motilog::testing::writer_manifest(insta360_fixtures())["x2"]["lens"];
    std::optional<vantorix_core::VideoMetadata> facts;
    const auto loaded = manager_->load_video_file(path, facts);
    ASSERT_TRUE(loaded) << loaded.error().debug_text();
    const auto profile = manager_->lens->read();
    EXPECT_EQ(profile->distortion_model, "insta360");
    EXPECT_EQ(profile->camera_model, lens["camera_model"].get<std::string>());
    EXPECT_EQ(profile->output_dimension->w, lens["output_dimension"]["w"].get<std::uint64_t>());
    EXPECT_EQ(profile->output_dimension->h, lens["output_dimension"]["h"].get<std::uint64_t>());
    ASSERT_EQ(profile->fisheye_params.camera_matrix.size(), 3u);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(profile->fisheye_params.camera_matrix[r][c], lens["camera_matrix"][r][c].get<double>(), 1e-9);
    ASSERT_EQ(profile->fisheye_params.distortion_coeffs.size(), lens["distortion_coeffs"].size());
    for (std::size_t i = 0; i < profile->fisheye_params.distortion_coeffs.size(); ++i)
        EXPECT_NEAR(profile->fisheye_params.distortion_coeffs[i], lens["distortion_coeffs"][i].get<double>(), 1e-12);
    EXPECT_EQ(profile->frame_readout_time, lens["frame_readout_time"].get<double>());
    EXPECT_EQ(profile->path_to_file, path) << "a profile the file carries names the file";
}

TEST_F(FileLoaderFixtures, ASecondLoadIsACacheHitThatOpensNoFile) {
    const std::string path = (motilog::gopro_testing::gpmf_fixtures() / "gopro.mov").string();
    CountingEnvironment env;
    const auto first = load(path, env.get());
    ASSERT_TRUE(first);
    EXPECT_EQ(*env.opened, 1);
    EXPECT_EQ(env.cache.size(), 1u);
    const auto second = load(path, env.get());
    ASSERT_TRUE(second);
    EXPECT_EQ(*env.opened, 1) << "served by the cache";
    EXPECT_EQ(*second, *first);

    // Another video size or frame rate is another key: the camera identification depends on it.
    ASSERT_TRUE(gs::load_file_metadata(path, {}, {1920, 1080}, 30.0, nullptr, gs::new_cancel_flag(), env.get()));
    ASSERT_TRUE(gs::load_file_metadata(path, {}, {64, 48}, 25.0, nullptr, gs::new_cancel_flag(), env.get()));
    ASSERT_TRUE(gs::load_file_metadata(path, {.sample_index = 1}, {64, 48}, 30.0, nullptr, gs::new_cancel_flag(),
                                       env.get()));
    EXPECT_EQ(*env.opened, 4);
    EXPECT_EQ(env.cache.size(), 4u);
}

// The records of a file's loads hold its samples once, with the cache's entry; a load that
// changes its record's samples changes no other record's.
TEST_F(FileLoaderFixtures, RecordsOfAFileShareTheirSamplesUntilOneChangesThem) {
    const std::string path = (motilog::gopro_testing::gpmf_fixtures() / "gopro.mov").string();
    CountingEnvironment env;
    auto first = load(path, env.get());
    ASSERT_TRUE(first);
    ASSERT_FALSE(first->raw_imu.empty());
    auto second = load(path, env.get());
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->raw_imu.shares_with(first->raw_imu));
    const TelemetryFileMetadata unchanged = *first;

    second->raw_imu.edit()[0].timestamp_ms = -1.0;
    EXPECT_FALSE(second->raw_imu.shares_with(first->raw_imu));
    EXPECT_EQ(*first, unchanged);
    const auto third = load(path, env.get());
    ASSERT_TRUE(third);
    EXPECT_EQ(*third, unchanged) << "the cache's entry is as the file gave it";
    EXPECT_EQ(*env.opened, 1);
}

TEST_F(FileLoaderFixtures, ACancelledLoadIsNotCached) {
    const std::string path = (motilog::gopro_testing::gpmf_fixtures() / "gopro.mp4").string();
    CountingEnvironment env;
    const auto cancel = gs::new_cancel_flag();
    cancel->store(true);
    const auto cut = load(path, env.get(), cancel);
    ASSERT_TRUE(cut) << "a cancelled parse is no failure";
    EXPECT_EQ(env.cache.size(), 0u);
    const auto whole = load(path, env.get());
    ASSERT_TRUE(whole);
    EXPECT_EQ(*env.opened, 2) << "the later load parses the file again";
    EXPECT_GT(whole->raw_imu.size(), cut->raw_imu.size());
    EXPECT_EQ(env.cache.size(), 1u);
}

TEST_F(FileLoaderFixtures, FailuresOfOpeningAndOfTheProbe) {
    CountingEnvironment env;
    const auto missing = load((motilog::gopro_testing::gpmf_fixtures() / "no-such-file.mp4").string(), env.get());
    ASSERT_FALSE(missing);
    EXPECT_TRUE(std::holds_alternative<CoreError::FilesystemError>(missing.error().value));

    const auto source = motilog::gopro_testing::gpmf_fixtures() / "manifest.json";
    const auto unsupported = load(source.string(), env.get());
    ASSERT_FALSE(unsupported);
    ASSERT_TRUE(std::holds_alternative<CoreError::IOError>(unsupported.error().value));
    EXPECT_EQ(std::get<CoreError::IOError>(unsupported.error().value).error.message, "Unsupported file format");
    EXPECT_EQ(env.cache.size(), 0u);
}

TEST_F(FileLoaderFixtures, ARecognisedFileWithoutMotionFailsItsLoadNamingTheFileAndWhy) {
    // A Sony clip (its camera XML) without a metadata track: the reading fails, the camera is
    // still known.
    const std::string path = (motilog::sony_testing::rtmd_fixtures() / "sony-no-track.mp4").string();
    CountingEnvironment env;
    vbase::log::ScopedCapture capture(vbase::log::Level::Warn);
    const auto md = load(path, env.get());
    ASSERT_FALSE(md) << "a load without motion";
    ASSERT_TRUE(std::holds_alternative<CoreError::IOError>(md.error().value)) << md.error().debug_text();
    EXPECT_EQ(std::get<CoreError::IOError>(md.error().value).error.message,
              path + " gives no usable IMU reading: its Sony telemetry holds no samples");
    EXPECT_EQ(env.cache.size(), 0u);
    const auto warnings = capture.find("was recognised but its telemetry could not be read");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].message.starts_with("Sony file " + path)) << warnings[0].message;

    // The video load says so too, rather than giving a clip that renders unsteadied frames.
    std::optional<vantorix_core::VideoMetadata> facts;
    const auto video = manager_->load_video_file(path, facts);
    ASSERT_FALSE(video);
    EXPECT_NE(video.error().to_string().find(path + " gives no usable IMU reading: its Sony telemetry holds no samples"),
              std::string::npos)
        << video.error().to_string();
    ASSERT_TRUE(facts) << "the video's own facts were read";
    EXPECT_FALSE(manager_->gyro->read()->has_motion_data());
}

// A flight controller's file of four logs: two that fly, one without a single main frame and
// one of a single frame. Times in microseconds, chosen so that the milliseconds are exact.
std::string four_flight_logs() {
    using namespace avionlog_test;
    LogLayout layout;
    for (const char* name : {"loopIteration", "time", "gyroADC[0]", "gyroADC[1]", "gyroADC[2]"})
        layout.main.push_back(MainField{name, true, PNone, SignedVB, Previous, SignedVB});
    layout.extra = {{"Firmware revision", "Test 4.5.0"}};
    std::string file;
    const auto add = [&](const std::vector<std::vector<std::int64_t>>& frames) {
        BlackboxWriter w(layout);
        for (std::size_t i = 0; i < frames.size(); ++i) i == 0 ? w.intra(frames[i]) : w.inter(frames[i]);
        if (frames.empty()) w.event_u(14, {1, 2});
        w.event_log_end();
        file.append(w.bytes().begin(), w.bytes().end());
    };
    add({{0, 500'000, 1, 2, 3}, {1, 1'250'000, 4, 5, 6}, {2, 2'000'000, 7, 8, 9}});  // 500 ms for 1500 ms
    add({});                                                                       // no data
    add({{0, 3'000'000, 1, 1, 1}});                                                // no duration
    add({{0, 1'000'000, 2, 2, 2}, {1, 1'062'500, 3, 3, 3}});                       // 1000 ms for 62.5 ms
    return file;
}

TEST(FileLoaderLogs, ABlackBoxFileNamesItsUsableLogs) {
    const auto dir = std::filesystem::temp_directory_path() / ("vantorix-logs-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto path = (dir / "flight.bbl").string();
    std::ofstream(path, std::ios::binary) << four_flight_logs();
    CountingEnvironment env;
    const auto md = load(path, env.get());
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(md) << md.error().debug_text();

    EXPECT_EQ(md->detected_source, "BlackBox");
    EXPECT_EQ(md->imu_orientation, "ZYx");
    EXPECT_EQ(md->raw_imu.size(), 6u) << "the readings of every log";
    // Index from 0, start and duration in milliseconds, in their shortest decimal digits.
    EXPECT_EQ(md->additional_data["usable_logs"], vbase::Json::parse(R"(["0;500;1500", "3;1000;62.5"])"));
    EXPECT_EQ(md->additional_data["Firmware revision"], "Test 4.5.0") << "the header values stay beside it";
}

TEST(FileLoaderLogs, OnlyBlackBoxRecordsNameLogs) {
    // A CSV export is one log without times; other sources have no such member.
    const auto dir = std::filesystem::temp_directory_path() / ("vantorix-logs-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto path = (dir / "flight.csv").string();
    std::ofstream(path) << "\"Firmware revision\",\"Test 4.5.0\"\n"
                           "loopIteration,time,gyroADC[0],gyroADC[1],gyroADC[2]\n"
                           "0,1000,1,2,3\n1,2000,4,5,6\n";
    CountingEnvironment env;
    const auto csv = load(path, env.get());
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(csv) << csv.error().debug_text();
    EXPECT_EQ(csv->detected_source, "BlackBox");
    EXPECT_EQ(csv->additional_data["usable_logs"], vbase::Json::array());

    if (!motilog::sony_testing::have_fixture_tools()) GTEST_SKIP() << "ffmpeg, ffprobe or python3 missing";
    const auto gopro = load((motilog::gopro_testing::gpmf_fixtures() / "gopro.mp4").string(), env.get());
    ASSERT_TRUE(gopro);
    EXPECT_FALSE(gopro->additional_data.contains("usable_logs"));
}

// One segment of a RED clip: a header atom naming the camera and its frame rate, then one
// atom of two motion records (each a time in µs and six 16-bit readings, accelerometer in
// hundredths and gyroscope in tenths). Atoms are padded to 4096 bytes.
std::string red_segment() {
    using motilog::testing::ByteWriter;
    using motilog::testing::Bytes;
    const auto padded = [](std::string_view type, const Bytes& body) {
        Bytes out = ByteWriter().u32_be(static_cast<std::uint32_t>(8 + body.size())).text(type).append(body).take();
        out.resize((out.size() + 4095) / 4096 * 4096, 0);
        return out;
    };
    ByteWriter items;
    items.u16_be(4 + 5).u8(0x10).u8(160).text("Raven");                   // camera model
    items.u16_be(4 + 4).u8(0x20).u8(102).f32_be(24.0f);                   // frame rate
    const Bytes marker{0x72, 0x64, 0x78, 0x02, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x52, 0x45, 0x44, 0x20};
    ByteWriter header;
    header.zeros(60).append(marker).u16_be(static_cast<std::uint16_t>(items.size())).append(items.bytes());
    ByteWriter records;
    records.zeros(4088);
    for (const auto& [us, gx] : {std::pair<std::uint64_t, std::int16_t>{1'000'000, 15}, {1'010'000, -20}})
        records.u64_be(us).i16_be(100).i16_be(-200).i16_be(1000).i16_be(gx).i16_be(-10).i16_be(0);
    Bytes file = padded("RED2", header.bytes());
    const Bytes motion = padded(std::string_view("RDX\x02", 4), records.bytes());
    file.insert(file.end(), motion.begin(), motion.end());
    return {file.begin(), file.end()};
}

// Lens data of a Cooke /i lens as text records: the lens header and one record of two raw
// gyroscope readings in rad/s, spread over its 300 ticks of 1/150000 s.
std::string cooke_text() {
    return "RecordType: rt.header.lens.info\nLens: Zoom\n\n"
           "RecordType: rt.temporal.lens.gyro.raw\nTimestamp: 300\n"
           "Datavals:\n  - {X: 0.5, Y: -1, Z: 2}\n  - {X: 1, Y: 0, Z: -0.25}\n";
}

TEST_F(FileLoaderFixtures, CinemaCamerasAndLensDataGiveTheirRecords) {
    const auto braw_dir = motilog::testing::writer_fixtures("blackmagic-fixtures", "blackmagic.py");
    std::ifstream braw_manifest(braw_dir / "braw.json");
    const auto braw = vbase::Json::parse(braw_manifest)["pocket6k.braw"];
    const auto dir = std::filesystem::temp_directory_path() / ("vantorix-cinema-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "A001_C001_0101XY_001.R3D", std::ios::binary) << red_segment();
    std::ofstream(dir / "lens.yaml") << cooke_text();

    struct Row {
        std::string path, source, letters;
        std::optional<double> frame_rate, readout_ms;
        std::vector<std::array<double, 4>> gyro;  // ms, then deg/s in the sensor's axes
    };
    std::vector<std::array<double, 4>> braw_gyro;
    for (const auto& g : braw["gyro"])
        braw_gyro.push_back({g[0].get<double>() * 1000.0, g[1].get<double>() * kDegPerRad,
                             g[2].get<double>() * kDegPerRad, g[3].get<double>() * kDegPerRad});
    const Row rows[] = {
        {(braw_dir / "pocket6k.braw").string(), "Blackmagic " + braw["model"].get<std::string>(),
         braw["orientation"].get<std::string>(), braw["frame_rate"].get<double>(),
         braw["frame_readout_time"].get<double>(), braw_gyro},
        {(dir / "A001_C001_0101XY_001.R3D").string(), "RED Raven", "zyx", 24.0, std::nullopt,
         {{0.0, 1.5, -1.0, 0.0}, {10.0, -2.0, -1.0, 0.0}}},
        {(dir / "lens.yaml").string(), "Cooke /i YAML metadata", "XYZ", std::nullopt, std::nullopt,
         {{0.0, 0.5 * kDegPerRad, -kDegPerRad, 2.0 * kDegPerRad}, {1.0, kDegPerRad, 0.0, -0.25 * kDegPerRad}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        CountingEnvironment env;
        const auto md = load(row.path, env.get());
        ASSERT_TRUE(md) << md.error().debug_text();
        EXPECT_EQ(md->detected_source, row.source);
        EXPECT_EQ(md->imu_orientation, row.letters);
        EXPECT_EQ(md->frame_rate.has_value(), row.frame_rate.has_value());
        if (md->frame_rate && row.frame_rate) {
            EXPECT_NEAR(*md->frame_rate, *row.frame_rate, 1e-9);
        }
        EXPECT_EQ(md->frame_readout_time, row.readout_ms);
        EXPECT_EQ(md->frame_readout_direction, ReadoutDirection::TopToBottom);
        ASSERT_TRUE(md->camera_identifier);
        std::vector<std::array<double, 4>> gyro;
        for (const auto& s : md->raw_imu)
            if (s.gyro) gyro.push_back({s.timestamp_ms, (*s.gyro)[0], (*s.gyro)[1], (*s.gyro)[2]});
        ASSERT_EQ(gyro.size(), row.gyro.size());
        for (std::size_t i = 0; i < gyro.size(); ++i)
            for (int k = 0; k < 4; ++k) EXPECT_NEAR(gyro[i][k], row.gyro[i][k], 1e-6) << i << " " << k;
    }
    std::filesystem::remove_all(dir);
}

// A relative path, as a host or a command line may give it, reaches the readers resolved
// against the current folder: a RunCam clip finds the gyro log that lies beside it by listing
// the folder, and no file function fails on the way.
TEST_F(FileLoaderFixtures, ARelativePathIsResolvedWhereItEnters) {
    const auto root = std::filesystem::temp_directory_path() / ("vantorix-relative-" + std::to_string(::getpid()));
    const auto folder = root / "card";
    std::filesystem::create_directories(folder);
    const auto video = motilog::testing::writer_fixtures("video-facts", "video_facts.py") / "clip.mp4";
    std::filesystem::copy_file(video, folder / "Thumb0001.mp4", std::filesystem::copy_options::overwrite_existing);
    std::ofstream(folder / "Thumb0001.csv") << "time,x,y,z,ax,ay,az\n0,1,2,3,0,0,1\n10,1,2,3,0,0,1\n20,1,2,3,0,0,1\n";
    const auto was = std::filesystem::current_path();
    std::filesystem::current_path(root);
    const std::string absolute = (root / "card" / "Thumb0001.mp4").string();

    const auto cancel = gs::new_cancel_flag();
    struct Load {
        const char* how;
        std::function<bool(vantorix_core::CoreManager&)> run;
    };
    const Load loads[] = {
        {"video file", [](vantorix_core::CoreManager& m) { return m.load_video_file("card/Thumb0001.mp4", std::nullopt).has_value(); }},
        {"gyro data", [&](vantorix_core::CoreManager& m) { return m.load_gyro_data("card/Thumb0001.mp4", true, {}, cancel).has_value(); }},
    };
    for (const Load& load_one : loads) {
        SCOPED_TRACE(load_one.how);
        vantorix_core::CoreManager m;
        {
            auto p = m.params->write();
            p->fps = 25.0;
            p->duration_ms = 2000.0;
            p->video_width = 160;
            p->video_height = 90;
        }
        vbase::log::ScopedCapture errors(vbase::log::Level::Error);
        ASSERT_TRUE(load_one.run(m));
        for (const auto& e : errors.entries()) ADD_FAILURE() << e.target << ": " << e.message;
        const auto g = m.gyro->read();
        EXPECT_EQ(g->filepath, absolute);
        EXPECT_EQ(g->file_metadata->read()->detected_source, "Runcam Thumb");
        EXPECT_EQ(g->file_metadata->read()->raw_imu.size(), 3u);
    }
    std::filesystem::current_path(was);
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}

TEST(FileMetadataCacheKey, HoldsPathOptionsSizeAndRate) {
    EXPECT_EQ(gs::file_metadata_cache_key("/a/clip.mp4", {}, {1920, 1080}, 29.97),
              "/a/clip.mp4FileLoadOptions { sample_index: None }(1920, 1080)29.97");
    EXPECT_EQ(gs::file_metadata_cache_key("c.bbl", {.sample_index = 3}, {0, 0}, 30.0),
              "c.bblFileLoadOptions { sample_index: Some(3) }(0, 0)30.0");
    EXPECT_EQ(gs::file_metadata_cache_key("/a/clip.mp4", {}, {1920, 1080}, 29.97,
                                          vbase::platform::FileStamp{1048576, 1700000000123456789,
                                                                     1700000000223456789, 2049, 131074}),
              "/a/clip.mp4FileLoadOptions { sample_index: None }(1920, 1080)29.97 [1048576 bytes, modified "
              "1700000000123456789, changed 1700000000223456789, file 2049:131074]");
}

// Camera file names repeat from card to card: a clip replaced at the same path is read again,
// told apart by its size or, at the same size, by its modification time; a copy that keeps
// both (touch -r, cp -p, rsync -t), by its status-change time or, renamed over the path, by
// its identity. A file left as it is comes from the cache. The new clip's record takes the
// place of the old one's: the cache holds one record for the path, and loads of one clip
// for other video sizes are kept beside each other until it is replaced.
TEST(FileMetadataCache, AClipReplacedAtTheSamePathIsReadAfresh) {
    namespace fs = std::filesystem;
    const auto dir = fs::temp_directory_path() / ("vantorix-replaced-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const auto file = dir / "GX010001.vcsv";
    const std::string path = file.string();
    const auto now = fs::file_time_type::clock::now();
    const auto write = [](const fs::path& to, const std::string& rows, fs::file_time_type modified) {
        std::ofstream(to, std::ios::binary | std::ios::trunc) << "VANTORIX IMU LOG\nt,gx,gy,gz\n" << rows;
        fs::last_write_time(to, modified);
    };
    // A change of status within the file system's clock tick would keep the time: the clock
    // moves on before a copy lands.
    const auto after_a_tick = [&] {
        const auto before = vbase::platform::file_stamp(path);
        const auto probe = dir / "tick";
        for (int i = 0; i < 100000; ++i) {
            std::ofstream(probe) << i;
            const auto stamp = vbase::platform::file_stamp(probe.string());
            if (!before || !stamp || stamp->changed_ns > before->changed_ns) return;
        }
    };
    enum class How { Unchanged, InPlace, RenamedOver };
    const struct {
        const char* what;
        How how;
        std::string rows;
        fs::file_time_type modified;
        int opened;  // files opened by the loads so far
    } steps[] = {
        {"first clip", How::InPlace, "0,1,0,0\n10,1,0,0\n", now - std::chrono::hours(3), 1},
        {"unchanged: from the cache", How::Unchanged, "", {}, 1},
        {"same size, modified later", How::InPlace, "0,2,0,0\n10,2,0,0\n", now - std::chrono::hours(2), 2},
        {"other size, same modification time", How::InPlace, "0,3,0,0\n10,3,0,0\n20,3,0,0\n",
         now - std::chrono::hours(2), 3},
        {"copied over it, size and modification time kept", How::InPlace, "0,4,0,0\n10,4,0,0\n20,4,0,0\n",
         now - std::chrono::hours(2), 4},
        {"renamed over it, size and modification time kept", How::RenamedOver, "0,5,0,0\n10,5,0,0\n20,5,0,0\n",
         now - std::chrono::hours(2), 5},
        {"unchanged again", How::Unchanged, "", {}, 5},
    };
    const auto first_gyro_x = [](const vbase::Result<TelemetryFileMetadata, CoreError>& md) {
        return md && !md->raw_imu.empty() && md->raw_imu[0].gyro ? (*md->raw_imu[0].gyro)[0] : -1.0;
    };
    CountingEnvironment env;
    double previous_x = 0.0;
    int opened_before = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.how == How::InPlace) {
            after_a_tick();
            write(file, step.rows, step.modified);
        } else if (step.how == How::RenamedOver) {
            // Written beside it first, as a copy that keeps the times is.
            const auto copy = dir / "copy.vcsv";
            write(copy, step.rows, step.modified);
            fs::rename(copy, file);
        }
        const auto md = load(path, env.get());
        ASSERT_TRUE(md) << md.error().debug_text();
        EXPECT_EQ(*env.opened, step.opened);
        if (step.opened == opened_before) {
            EXPECT_EQ(first_gyro_x(md), previous_x);
        } else if (opened_before > 0) {
            EXPECT_NE(first_gyro_x(md), previous_x) << "the new clip's motion";
        }
        previous_x = first_gyro_x(md);
        opened_before = *env.opened;
        EXPECT_EQ(env.cache.size(), 1u);
    }
    ASSERT_TRUE(gs::load_file_metadata(path, {}, {32, 24}, 30.0, nullptr, gs::new_cancel_flag(), env.get()));
    EXPECT_EQ(env.cache.size(), 2u);
    after_a_tick();
    write(file, "0,6,0,0\n10,6,0,0\n", now - std::chrono::hours(1));
    ASSERT_TRUE(load(path, env.get()));
    EXPECT_EQ(env.cache.size(), 1u);
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

TEST(ProgressThrottle, PassesOneReportAfterMoreThan100WholeMilliseconds) {
    using namespace std::chrono;
    steady_clock::time_point now{};
    gs::ProgressThrottle throttle([&] { return now; });
    struct Step {
        microseconds advance;  // before the report
        bool passes;
    };
    const Step steps[] = {
        {microseconds(100'000), false},  // exactly 100 ms
        {microseconds(999), false},      // 100.999 ms: 100 whole milliseconds
        {microseconds(1), true},         // 101 ms
        {microseconds(50'000), false},
        {microseconds(-200'000), false},  // the clock went back: no time passed
        {microseconds(101'000), false},   // 101 ms after the earlier time but before the kept one
        {microseconds(300'000), true},
    };
    for (const Step& step : steps) {
        now += step.advance;
        EXPECT_EQ(throttle.report(0.5), step.passes) << duration_cast<microseconds>(now.time_since_epoch()).count();
    }
    EXPECT_EQ(throttle.last_report(), now);
}

}  // namespace
