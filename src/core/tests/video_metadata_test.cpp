// The facts of video files against what ffprobe reports of the same files (made by ffmpeg
// through scripts/telemetry_fixtures/video_facts.py), of crafted MXF headers, and of movies
// written here box by box.
#include "isoboxer/isoboxer.hpp"
#include "motilog/track_samples.hpp"
#include "support/byte_writer.hpp"
#include "support/fixture_writer.hpp"
#include "vantorix_core/core_manager.hpp"
#include "vantorix_core/video_metadata.hpp"
#include "vbase_test/command.hpp"
#include "vbase_test/scoped_env.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <limits>

namespace {

using vantorix_core::CoreError;
using vantorix_core::VideoMetadata;
using vantorix_core::read_video_metadata;
using Json = vbase::Json;

bool have_tools() {
    static const bool found = vbase_test::run_capture("ffmpeg -version").has_value() &&
                              vbase_test::run_capture("ffprobe -version").has_value();
    return found;
}

std::filesystem::path fixtures() { return motilog::testing::writer_fixtures("video-facts", "video_facts.py"); }

// A data folder of the test's own, with no presets of the user's, for the loads of a test;
// removed after it.
class DataFolderOfItsOwn {
public:
    explicit DataFolderOfItsOwn(const std::string& name)
        : path_(made(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid())))),
          env_("LOCALAPPDATA", path_.c_str()) {}
    ~DataFolderOfItsOwn() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }

private:
    static std::filesystem::path made(const std::filesystem::path& path) {
        std::filesystem::create_directories(path);
        return path;
    }
    std::filesystem::path path_;
    vbase_test::ScopedEnv env_;
};

class VideoFacts : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_tools()) GTEST_SKIP() << "ffmpeg or ffprobe missing";
        dir_ = fixtures();
        manifest_ = motilog::testing::writer_manifest(dir_);
    }
    std::string path(const char* name) const { return (dir_ / name).string(); }
    std::filesystem::path dir_;
    Json manifest_;
};

TEST_F(VideoFacts, AgreeWithFfprobe) {
    for (const char* name : {"clip.mp4", "rotate90.mov", "rotate180.mov", "rotate270.mov", "clip.mxf"}) {
        SCOPED_TRACE(name);
        const Json& probe = manifest_["probed"][name];
        const auto md = read_video_metadata(path(name));
        ASSERT_TRUE(md) << md.error().debug_text();
        EXPECT_EQ(md->width, probe["width"].get<std::uint64_t>());
        EXPECT_EQ(md->height, probe["height"].get<std::uint64_t>());
        EXPECT_NEAR(md->fps, probe["fps"].get<double>(), 1e-9 * probe["fps"].get<double>());
        EXPECT_NEAR(md->duration_s, probe["duration_s"].get<double>(), 1e-3);
        if (probe.contains("frames")) {
            EXPECT_EQ(md->frame_count(), probe["frames"].get<std::uint64_t>());
        }
        // ffprobe gives the display matrix's counter-clockwise turn; the record the clockwise.
        EXPECT_EQ(md->rotation, (360 - probe["rotation"].get<int>()) % 360);
    }
    // MXF: the descriptor's rate and frame count (ffprobe counts 2 s at 25 fps).
    const auto mxf = read_video_metadata(path("clip.mxf"));
    ASSERT_TRUE(mxf);
    EXPECT_EQ(mxf->frame_count(), 50u);
}

// ffmpeg's clips of lengths at which a rate or a count rounded once too often comes out a
// frame long: 30 fps at timescale 15360, 29.97 and 59.94 fps at 30000 and 60000.
TEST_F(VideoFacts, FrameCountsAgreeWithFfprobe) {
    const DataFolderOfItsOwn data("vantorix-frames");
    ASSERT_GE(manifest_["frame_counts"].size(), 8u);
    for (const Json& entry : manifest_["frame_counts"]) {
        const std::string name = entry.get<std::string>();
        SCOPED_TRACE(name);
        const Json& probe = manifest_["probed"][name];
        const auto frames = probe["frames"].get<std::uint64_t>();
        const auto md = read_video_metadata(path(name.c_str()));
        ASSERT_TRUE(md) << md.error().debug_text();
        // ffprobe's rate is the reduced ratio of timescale to frame ticks: the same double.
        EXPECT_EQ(md->fps, probe["fps"].get<double>()) << "timescale " << probe["timescale"];
        EXPECT_EQ(md->frame_count(), frames);
        // And the clip a manager loads has as many frames.
        vantorix_core::CoreManager manager;
        const auto loaded = manager.load_video_file(path(name.c_str()), std::nullopt);
        ASSERT_TRUE(loaded) << loaded.error().debug_text();
        EXPECT_EQ(manager.params->read()->num_frames, frames);
    }
}

// ffmpeg's time-lapse clips: a frame every two seconds and one an hour load as clips of their
// frames; one every two hours, slower than any camera takes frames, fails the load with an
// error that names its rate, and the manager keeps no clip. Before, a rate below a frame a
// second loaded nothing and reported success.
TEST_F(VideoFacts, TimeLapsesLoadDownToAFrameAnHourAndASlowerOneFailsNamingItsRate) {
    const DataFolderOfItsOwn data("vantorix-time-lapse");
    ASSERT_EQ(manifest_["time_lapses"].size(), 3u);
    for (const Json& entry : manifest_["time_lapses"]) {
        const std::string name = entry.get<std::string>();
        SCOPED_TRACE(name);
        const Json& probe = manifest_["probed"][name];
        const double fps = probe["fps"].get<double>();
        vantorix_core::CoreManager manager;
        const auto loaded = manager.load_video_file(path(name.c_str()), std::nullopt);
        const auto p = manager.params->read();
        if (fps >= 1.0 / 3600.0) {
            ASSERT_TRUE(loaded) << loaded.error().debug_text();
            EXPECT_EQ(p->fps, fps);
            EXPECT_EQ(p->num_frames, probe["frames"].get<std::uint64_t>());
            EXPECT_NEAR(p->duration_ms, probe["duration_s"].get<double>() * 1000.0, 1.0);
            EXPECT_EQ(p->video_width, probe["width"].get<std::uint64_t>());
        } else {
            ASSERT_FALSE(loaded) << "loaded";
            const std::string error = loaded.error().to_string();
            EXPECT_NE(error.find(fmt::format("frame rate of {} fps", fps)), std::string::npos) << error;
            EXPECT_EQ(p->num_frames, 0u);
            EXPECT_EQ(p->video_width, 0u);
            EXPECT_TRUE(manager.gyro->read()->filepath.empty());
        }
    }
}

// A last box of size 0 and bytes after the last box: the small files read as their twins
// above 10 MiB do, and as ffprobe reads all four.
TEST_F(VideoFacts, FilesEndingInASizeZeroBoxOrTrailingBytes) {
    ASSERT_EQ(manifest_["ends"].size(), 4u);
    for (const Json& entry : manifest_["ends"]) {
        const std::string name = entry.get<std::string>();
        SCOPED_TRACE(name);
        const Json& probe = manifest_["probed"][name];
        const auto md = read_video_metadata(path(name.c_str()));
        ASSERT_TRUE(md) << md.error().debug_text();
        EXPECT_EQ(md->width, probe["width"].get<std::uint64_t>());
        EXPECT_EQ(md->height, probe["height"].get<std::uint64_t>());
        EXPECT_EQ(md->fps, probe["fps"].get<double>());
        EXPECT_NEAR(md->duration_s, probe["duration_s"].get<double>(), 1e-3);
        EXPECT_EQ(md->frame_count(), probe["frames"].get<std::uint64_t>());
        const std::string twin = name.substr(0, name.size() - 4) + "-large.mp4";
        if (name.find("-large") == std::string::npos) {
            const auto large = read_video_metadata(path(twin.c_str()));
            ASSERT_TRUE(large) << large.error().debug_text();
            EXPECT_EQ(*md, *large);
        }
    }
}

TEST_F(VideoFacts, BlackmagicCropSizeReplacesTheTracksSize) {
    for (const auto& [name, crop] : manifest_["crop_size"].items()) {
        SCOPED_TRACE(name);
        const Json& probe = manifest_["probed"][name];
        const auto md = read_video_metadata(path(name.c_str()));
        ASSERT_TRUE(md) << md.error().debug_text();
        EXPECT_EQ(md->width, crop.is_null() ? probe["width"].get<std::uint64_t>() : crop[0].get<std::uint64_t>());
        EXPECT_EQ(md->height, crop.is_null() ? probe["height"].get<std::uint64_t>() : crop[1].get<std::uint64_t>());
        // The rest from the track.
        EXPECT_NEAR(md->fps, probe["fps"].get<double>(), 1e-9 * probe["fps"].get<double>());
        EXPECT_NEAR(md->duration_s, probe["duration_s"].get<double>(), 1e-3);
    }
}

TEST_F(VideoFacts, EndingsAreMatchedWithoutCaseOrDot) {
    const auto reference = read_video_metadata(path("clip.mp4"));
    ASSERT_TRUE(reference);
    for (const char* name : {"CLIP.MP4", "clipmp4"}) {
        const auto md = read_video_metadata(path(name));
        ASSERT_TRUE(md) << name;
        EXPECT_EQ(*md, *reference) << name;
    }
    const auto avi = read_video_metadata(path("clip.avi"));
    ASSERT_FALSE(avi);
    ASSERT_TRUE(std::holds_alternative<CoreError::UnsupportedFormat>(avi.error().value));
    EXPECT_EQ(std::get<CoreError::UnsupportedFormat>(avi.error().value).name, "clip.avi");
    // Nothing is opened: a missing file of another ending fails the same way.
    const auto missing = read_video_metadata(path("missing.mkv"));
    ASSERT_FALSE(missing);
    EXPECT_TRUE(std::holds_alternative<CoreError::UnsupportedFormat>(missing.error().value));
}

TEST_F(VideoFacts, ReadFailures) {
    struct Row {
        const char* name;
        std::optional<motilog::IoErrorKind> kind;  // none: the file does not open
        const char* says = "";                      // in the error's text
    };
    const Row rows[] = {
        {"tiny.mp4", motilog::IoErrorKind::UnexpectedEof},
        {"audio-only.mp4", motilog::IoErrorKind::Other},
        {"missing.mp4", std::nullopt},
        // A picture descriptor that claims 30 GiB of a 4 KiB file, and one that claims 2 GiB
        // of holes: more than any set holds, a damaged length refused without reading it.
        {"descriptor-past-the-end.mxf", motilog::IoErrorKind::UnexpectedEof},
        {"descriptor-over-large-hole.mxf", motilog::IoErrorKind::InvalidData,
         "The picture descriptor set at 0x00000019 claims 2147483648 bytes, more than a header metadata set holds "
         "(16777216)"},
        // Samples in movie fragments, which are not read: all of them, or all after the
        // first fragment's, are no clip of fps 0 and no frames, nor a short one.
        {"fragmented.mp4", motilog::IoErrorKind::Unsupported, "fragmented MP4"},
        {"fragmented-first-in-moov.mp4", motilog::IoErrorKind::Unsupported, "fragmented MP4"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto md = read_video_metadata(path(row.name));
        ASSERT_FALSE(md);
        if (!row.kind) {
            EXPECT_TRUE(std::holds_alternative<CoreError::FilesystemError>(md.error().value));
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<CoreError::IOError>(md.error().value)) << md.error().debug_text();
        EXPECT_EQ(std::get<CoreError::IOError>(md.error().value).error.kind, *row.kind);
        EXPECT_NE(md.error().to_string().find(row.says), std::string::npos) << md.error().to_string();
        // The video loading gives the same error rather than a clip that loads as nothing.
        vantorix_core::CoreManager manager;
        const auto loaded = manager.load_video_file(path(row.name), std::nullopt);
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error().to_string(), md.error().to_string());
    }
}

TEST_F(VideoFacts, CraftedMxfHeaders) {
    for (const auto& [name, want] : manifest_["crafted"].items()) {
        SCOPED_TRACE(name);
        const auto md = read_video_metadata(path(name.c_str()));
        ASSERT_TRUE(md) << md.error().debug_text();
        EXPECT_EQ(md->width, want["width"].get<std::uint64_t>());
        EXPECT_EQ(md->height, want["height"].get<std::uint64_t>());
        EXPECT_NEAR(md->fps, want["fps"].get<double>(), 1e-12);
        if (want["duration_s"].is_string()) {
            EXPECT_EQ(md->duration_s, std::numeric_limits<double>::infinity());
        } else {
            EXPECT_NEAR(md->duration_s, want["duration_s"].get<double>(), 1e-12);
        }
        EXPECT_EQ(md->rotation, 0);
    }
}

// A movie of one video track of `frames` samples, `delta` ticks each at `timescale`, with
// the boxes ffmpeg writes for it (written here, apart from the parser).
motilog::testing::Bytes one_track_movie(std::uint32_t timescale, std::uint32_t delta, std::uint32_t frames) {
    using motilog::testing::box;
    using motilog::testing::ByteWriter;
    using motilog::testing::full_box;
    const auto matrix = [](ByteWriter& w) -> ByteWriter& {
        return w.u32_be(0x10000).u32_be(0).u32_be(0).u32_be(0).u32_be(0x10000).u32_be(0).u32_be(0).u32_be(0).u32_be(
            0x40000000);
    };
    const std::uint32_t duration = frames * delta;
    ByteWriter mvhd;
    matrix(mvhd.u32_be(0).u32_be(0).u32_be(1000).u32_be(duration / timescale * 1000).u32_be(0x10000).u16_be(0x100).zeros(10))
        .zeros(24)
        .u32_be(2);
    ByteWriter tkhd;
    matrix(tkhd.u32_be(0).u32_be(0).u32_be(1).u32_be(0).u32_be(duration / timescale * 1000).zeros(8).zeros(8))
        .u32_be(1920u << 16)
        .u32_be(1080u << 16);
    const auto mdhd = ByteWriter().u32_be(0).u32_be(0).u32_be(timescale).u32_be(duration).u16_be(0x55c4).u16_be(0).take();
    const auto hdlr = ByteWriter().u32_be(0).text("vide").zeros(12).text("VideoHandler").u8(0).take();
    const auto stts = ByteWriter().u32_be(1).u32_be(frames).u32_be(delta).take();
    return motilog::testing::cat(
        {box("ftyp", ByteWriter().text("isom").u32_be(512).text("isomiso2mp41").take()),
         box("moov", {full_box("mvhd", 0, 0, mvhd.take()),
                      box("trak", {full_box("tkhd", 0, 3, tkhd.take()),
                                   box("mdia", {full_box("mdhd", 0, 0, mdhd), full_box("hdlr", 0, 0, hdlr),
                                                box("minf", box("stbl", full_box("stts", 0, 0, stts)))})})})});
}

// Every length up to 20,000 frames at the timescales of camera rates: the rate is the exact
// ratio and the count the track's sample count (the clips of FrameCountsAgreeWithFfprobe
// show that ffprobe counts the same).
TEST(FrameCount, EveryLengthAtTheTimescalesOfCameraRates) {
    struct Rate {
        std::uint32_t timescale, delta;
    };
    for (const Rate rate : {Rate{15360, 512}, Rate{30000, 1001}, Rate{60000, 1001}}) {
        SCOPED_TRACE(rate.timescale);
        const double fps = static_cast<double>(rate.timescale) / rate.delta;
        std::vector<std::uint32_t> wrong;
        for (std::uint32_t n = 1; n <= 20000; ++n) {
            const auto bytes = one_track_movie(rate.timescale, rate.delta, n);
            const auto movie = isoboxer::read_movie(std::span<const std::uint8_t>(bytes));
            ASSERT_TRUE(movie) << movie.error().debug_text();
            const auto info = motilog::video_track_info(movie->tracks.at(0));
            ASSERT_TRUE(info);
            const VideoMetadata md{.rotation = 0, .width = 1920, .height = 1080, .fps = info->frame_rate,
                                   .duration_s = info->duration_s};
            if (md.fps != fps || md.frame_count() != n) wrong.push_back(n);
        }
        EXPECT_TRUE(wrong.empty()) << wrong.size() << " lengths off, the first " << wrong.front();
    }
}

TEST(FrameCount, ProductsAwayFromWholeNumbersRoundUp) {
    const struct {
        double fps, duration_s;
        std::uint64_t frames;
    } rows[] = {
        {25.0, 9.5, 238},  // a clip that ends inside its last frame keeps it
        {25.0, 10.0, 250},
        {30000.0 / 1001.0, 10.0, 300},  // 299.7
        {30.0, 0.01, 1},
        {30.0, 0.0, 0},
        {std::numeric_limits<double>::quiet_NaN(), 1.0, 0},
        {1e30, 1.0, std::numeric_limits<std::uint64_t>::max()},
    };
    for (const auto& row : rows) {
        const VideoMetadata md{.rotation = 0, .width = 1, .height = 1, .fps = row.fps, .duration_s = row.duration_s};
        EXPECT_EQ(md.frame_count(), row.frames) << row.fps << " × " << row.duration_s;
    }
}

TEST(VideoMetadataRecord, DebugFormAndCropSize) {
    EXPECT_EQ((VideoMetadata{.rotation = 0, .width = 3840, .height = 2160, .fps = 50.0, .duration_s = 12.5}).debug_text(),
              "VideoMetadata { width: 3840, height: 2160, fps: 50.0, duration_s: 12.5, rotation: 0 }");

    const auto Items = [](std::initializer_list<std::pair<const char*, Json>> members) {
        Json items = Json::object();
        for (const auto& [key, value] : members) items[key] = value;
        return items;
    };
    using Size = std::pair<std::uint64_t, std::uint64_t>;
    EXPECT_EQ(vantorix_core::crop_size_of(Items({{"crop_size", Json::array({4096, 2160})}})), (Size{4096, 2160}));
    EXPECT_EQ(vantorix_core::crop_size_of(Items({{"crop_size", Json::array({4096.7, -3})}})), (Size{4096, 0}));
    EXPECT_EQ(vantorix_core::crop_size_of(Items({{"crop_size", Json::array({1e30, 2})}})),
              (Size{std::numeric_limits<std::uint64_t>::max(), 2}));
    EXPECT_FALSE(vantorix_core::crop_size_of(Items({{"crop_size", Json::array({1, 2, 3})}})));
    EXPECT_FALSE(vantorix_core::crop_size_of(Items({{"crop_size", Json::array({"1", "2"})}})));
    EXPECT_FALSE(vantorix_core::crop_size_of(Items({{"other", Json::array({1, 2})}})));
}

}  // namespace
