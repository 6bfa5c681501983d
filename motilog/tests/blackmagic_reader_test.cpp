// Blackmagic RAW clips through the probe: ffmpeg clips whose frames lead with metadata
// blocks, with IMU tracks and the clip metadata box; frame times against ffprobe's packets.
#include "motilog/blackmagic/mod.hpp"
#include "motilog/probe.hpp"
#include "motilog/util/imu_samples.hpp"
#include "probe_support.hpp"
#include "track_fixtures.hpp"
#include "vbase/log.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using motilog::BlackmagicState;
using motilog::CameraType;
using motilog::MemoryStream;
using motilog::ParseOptions;
using motilog::TelemetryInput;
using motilog::tags_impl::TagGroup;
using motilog::tags_impl::TagKey;
using motilog::tags_impl::TagTable;
using motilog::tags_impl::TagValueKind;
using motilog::tags_impl::TimeVector3;
using Bytes = std::vector<std::uint8_t>;

std::filesystem::path fixtures() { return motilog::testing::writer_fixtures("blackmagic-fixtures", "blackmagic.py"); }

// Gives the expected values for the main clips, keyed by clip file name. Each call parses the file
// again and returns its own copy, so a test may hold on to parts of it only by value or through a
// named local.
vbase::Json braw_manifest() {
    std::ifstream in(fixtures() / "braw.json");
    return vbase::Json::parse(in);
}

// Gives the expected values for the clips in the imu subdirectory, again keyed by file name; the
// tests below take offsets, entry_size, times, readings and spread from it.
vbase::Json imu_manifest() {
    std::ifstream in(fixtures() / "imu" / "imu.json");
    return vbase::Json::parse(in);
}

// Runs a clip through detection and parsing from memory. A failed parse is recorded with EXPECT,
// since gtest's ASSERT macros can't be used in a function that returns a value. The caller then
// gets an input without samples, so each caller must assert input.samples before using it. The
// default cancel flag is made anew on every call, so one probe can't stop the next.
TelemetryInput probe(const std::filesystem::path& path, ParseOptions options = {},
                     motilog::CancelFlag cancel = motilog::new_cancel_flag()) {
    const Bytes bytes = motilog::probe_testing::read_file(path.string());
    MemoryStream stream(bytes);
    auto result = motilog::detect_and_parse_stream(stream, bytes.size(), path.string(), {}, cancel, std::move(options));
    EXPECT_TRUE(result) << path;
    return result ? std::move(*result) : TelemetryInput{BlackmagicState{}, std::nullopt};
}

// Looks up the IMU readings of one tag group. Null means that the Data tag is absent or holds
// another kind of value; a track without readings gives a pointer to an empty vector instead, and
// FirstSampleOnly relies on that difference. The caller doesn't own the result.
const std::vector<TimeVector3<double>>* readings(const TagTable& table) {
    const auto found = table.find(TagKey::Data);
    if (found == table.end()) return nullptr;
    const auto* lazy = found->second.value.get_if<TagValueKind::Vec_TimeVector3_f64>();
    return lazy ? &motilog::tags_impl::lazy_value_get(*lazy) : nullptr;
}

// Compares readings with manifest rows laid out as time, x, y, z. Times get a small tolerance,
// while the axis values must match exactly. The ASSERT leaves only this helper, so the calling
// test goes on after a size mismatch.
void expect_readings(const std::vector<TimeVector3<double>>& got, const vbase::Json& want) {
    // The sizes must agree before the loop, which uses the same index for both lists.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_NEAR(got[i].t, want[i][0].get<double>(), 1e-12) << i;
        EXPECT_EQ(got[i].x, want[i][1].get<double>()) << i;
        EXPECT_EQ(got[i].y, want[i][2].get<double>()) << i;
        EXPECT_EQ(got[i].z, want[i][3].get<double>()) << i;
    }
}

TEST(BlackmagicReader, DetectionNeedsTheMakerAndTheCodecItem) {
    const auto buffer = [](std::string_view text) { return Bytes(text.begin(), text.end()); };
    struct Case {
        std::string_view bytes;
        bool match;
    };
    // The first two rows hold both strings in opposite orders, so a match can't depend on which
    // comes first. The next two each hold one string without the other.
    for (const Case& c : std::vector<Case>{{"..Blackmagic Design..braw_codec_bitrate..", true},
                                           {"braw_codec_bitrate Blackmagic Design", true},
                                           {"Blackmagic Design only", false},
                                           {"braw_codec_bitrate only", false},
                                           {"Blackmagic Desig", false}}) {
        SCOPED_TRACE(c.bytes);
        const Bytes b = buffer(c.bytes);
        EXPECT_EQ(motilog::blackmagic::detect_file(b).has_value(), c.match);
    }
}

TEST(BlackmagicReader, ClipsThroughTheProbe) {
    MOTILOG_REQUIRE_MEDIA_TOOLS();
    // A named local, because the loop below walks the manifest's items and takes references into
    // them.
    const auto manifest = braw_manifest();
    for (const auto& [name, want] : manifest.items()) {
        SCOPED_TRACE(name);
        const auto path = fixtures() / name;
        const auto input = probe(path);
        // This has to stop the test on another camera type, since std::get below throws when the
        // variant holds something other than a BlackmagicState.
        ASSERT_EQ(input.camera_type.kind(), CameraType::Blackmagic);
        EXPECT_EQ(motilog::camera_type_name(input.camera_type), "Blackmagic");
        const auto& state = std::get<BlackmagicState>(input.camera_type.info());
        EXPECT_EQ(state.model, want["model"].get<std::string>());
        ASSERT_TRUE(state.frame_readout_time);
        EXPECT_DOUBLE_EQ(*state.frame_readout_time, want["frame_readout_time"].get<double>());
        ASSERT_TRUE(input.samples);

        // The clip sample.
        const auto& clip_sample = input.samples->front();
        // The first frame's sample has index 0 as well, so the clip sample is told apart by its
        // place at the front, not by its index.
        EXPECT_EQ(clip_sample.sample_index, 0u);
        EXPECT_EQ(clip_sample.timestamp_ms, 0.0);
        EXPECT_FALSE(clip_sample.video_rotation);
        ASSERT_TRUE(clip_sample.tag_map);
        const auto& clip = *clip_sample.tag_map;
        const auto& imager = clip.at(TagGroup::Imager);
        ASSERT_TRUE(imager.get_f32x2(TagKey::CaptureAreaOrigin));
        EXPECT_EQ(*imager.get_f32x2(TagKey::CaptureAreaOrigin), std::make_tuple(12.0f, -3.5f));
        ASSERT_TRUE(imager.get_f32x2(TagKey::CaptureAreaSize));
        EXPECT_EQ(std::get<0>(*imager.get_f32x2(TagKey::CaptureAreaSize)), 6144.0f);
        // A null in the manifest means that the tag must be missing altogether, not present with a
        // zero. Otherwise one number stands for both directions, so a pitch of 5 would be expected
        // as the pair (5, 5).
        if (want["pixel_pitch"].is_null()) {
            EXPECT_FALSE(imager.get_u32x2(TagKey::PixelPitch));
        } else {
            const std::uint32_t pitch = want["pixel_pitch"];
            ASSERT_TRUE(imager.get_u32x2(TagKey::PixelPitch));
            EXPECT_EQ(*imager.get_u32x2(TagKey::PixelPitch), std::make_tuple(pitch, pitch));
        }
        const auto& defaults = clip.at(TagGroup::Default);
        ASSERT_TRUE(defaults.get_json(TagKey::Metadata));
        EXPECT_EQ((*defaults.get_json(TagKey::Metadata))["braw_codec_bitrate"], 112000000);
        // The tag carries its own formatter; for this value it must give the same text as the JSON
        // object's plain dump.
        EXPECT_EQ(defaults.at(TagKey::Metadata).value.get_if<TagValueKind::Json>()->format_fn()(
                      *defaults.get_json(TagKey::Metadata)),
                  defaults.get_json(TagKey::Metadata)->dump());
        ASSERT_TRUE(defaults.get_f64(TagKey::FrameRate));
        EXPECT_DOUBLE_EQ(*defaults.get_f64(TagKey::FrameRate), want["frame_rate"].get<double>());

        // Both sensors share the clip's one orientation string; only the unit and the manifest
        // list depend on the group.
        for (const auto group : {TagGroup::Gyroscope, TagGroup::Accelerometer}) {
            const auto& table = clip.at(group);
            EXPECT_EQ(*table.get_string(TagKey::Orientation), want["orientation"].get<std::string>());
            EXPECT_EQ(*table.get_string(TagKey::Unit), group == TagGroup::Gyroscope ? "rad/s" : "m/s²");
            ASSERT_TRUE(readings(table));
            expect_readings(*readings(table), want[group == TagGroup::Gyroscope ? "gyro" : "accel"]);
        }

        // The frames, against ffprobe's packets of the video stream; a frame with a damaged
        // block gives no sample but uses up its index.
        const auto packets = motilog::probe_testing::ffprobe_json(
            "-select_streams v:0 -show_entries packet=pts_time,duration_time", path.string())["packets"];
        // Holds the indices of the undamaged frames. With three frames of which the middle one is
        // damaged it becomes {0, 2}: samples 1 and 2 then belong to packets 0 and 2.
        std::vector<std::uint64_t> indices;
        for (const auto& frame : want["frames"])
            if (!frame["damaged"].get<bool>()) indices.push_back(frame["index"]);
        // The extra one is the clip sample at the front. This is an ASSERT because the loop reads
        // samples up to i + 1.
        ASSERT_EQ(input.samples->size(), indices.size() + 1);
        for (std::size_t i = 0; i < indices.size(); ++i) {
            const auto& sample = (*input.samples)[i + 1];
            const auto index = indices[i];
            EXPECT_EQ(sample.sample_index, index);
            EXPECT_EQ(sample.track_index, 0u);
            EXPECT_EQ(sample.video_rotation, 0);
            // The packet is picked by the frame's own index and not by i, or every frame after a
            // damaged one would be compared with the wrong packet. ffprobe gives its times as text
            // in seconds, hence the conversion to milliseconds.
            EXPECT_NEAR(sample.timestamp_ms, std::stod(packets[index]["pts_time"].get<std::string>()) * 1000.0, 1e-9);
            EXPECT_NEAR(sample.duration_ms, std::stod(packets[index]["duration_time"].get<std::string>()) * 1000.0, 1e-9);
            ASSERT_TRUE(sample.tag_map);
            const auto& lens = sample.tag_map->at(TagGroup::Lens);
            ASSERT_TRUE(lens.get_f32(TagKey::FocalLength));
            // The frame's metadata block has the text "35mm", checked below; the lens tag has the
            // bare number, which also prints without the unit.
            EXPECT_EQ(*lens.get_f32(TagKey::FocalLength), 35.0f);
            EXPECT_EQ(motilog::tags_impl::format_tag_value(lens.at(TagKey::FocalLength).value), "35");
            const auto* block = sample.tag_map->at(TagGroup::Default).get_json(TagKey::Metadata);
            ASSERT_TRUE(block);
            EXPECT_EQ((*block)["iso"], 800);
            EXPECT_EQ((*block)["focal_length"], "35mm");
        }
    }
}

TEST(BlackmagicReader, FirstSampleOnly) {
    MOTILOG_REQUIRE_MEDIA_TOOLS();
    ParseOptions options;
    options.first_sample_only = true;
    // Made here rather than left to the default argument, so that the test can look at the flag
    // after the probe. It is passed by value, yet the change shows here, because the copies share
    // one flag.
    const auto cancel = motilog::new_cancel_flag();
    const auto input = probe(fixtures() / "pocket6k.braw", options, cancel);
    ASSERT_TRUE(input.samples);
    // One clip sample and one frame.
    ASSERT_EQ(input.samples->size(), 2u);
    EXPECT_EQ((*input.samples)[1].sample_index, 0u);
    EXPECT_TRUE(cancel->load());
    // The frame stopped the reading before the IMU tracks; their tags are made all the same.
    const auto& clip = *input.samples->front().tag_map;
    for (const auto group : {TagGroup::Gyroscope, TagGroup::Accelerometer}) {
        ASSERT_TRUE(readings(clip.at(group)));
        // The list is there but empty, so code that looks up the tag needs no special case for a
        // reading that stopped early.
        EXPECT_TRUE(readings(clip.at(group))->empty());
        EXPECT_TRUE(clip.at(group).get_string(TagKey::Orientation));
    }
}

TEST(BlackmagicReader, AnImuEntryBeyondTheFileIsPassedOverWithOneWarning) {
    MOTILOG_REQUIRE_MEDIA_TOOLS();
    Bytes bytes = motilog::probe_testing::read_file((fixtures() / "pocket6k.braw").string());
    // The gyroscope track's last sample size, made 4 GiB − 16.
    motilog::probe_testing::set_last_sample_size(bytes, "Gyro", 0xFFFFFFF0u);

    // Calls the reader directly instead of going through detection, with a state that starts out
    // empty and the true file size, which the enlarged entry overruns.
    BlackmagicState state;
    MemoryStream stream(bytes);
    // Has to exist before the reading starts, or the warning would be missed.
    vbase::log::ScopedCapture capture;
    const auto read = motilog::blackmagic::read_samples(state, stream, bytes.size(), {}, motilog::new_cancel_flag(), {});
    // The error text is only evaluated when the assertion fails, so calling error() here doesn't
    // touch a successful result.
    ASSERT_TRUE(read.has_value()) << read.error().debug_text();
    const auto* gyro = readings(read->front().tag_map->at(TagGroup::Gyroscope));
    ASSERT_TRUE(gyro);
    // Copied by value, since the manifest it comes from is a temporary that is gone after this
    // statement.
    const auto want = braw_manifest()["pocket6k.braw"]["gyro"];
    // Only the enlarged entry is lost; the readings before it are kept.
    EXPECT_EQ(gyro->size(), want.size() - 1);
    EXPECT_EQ(capture.find("before 1 of its IMU entries end").size(), 1u);
}

TEST(BlackmagicReader, AnImuEntryIsReadOnlyAsFarAsItsReading) {
    MOTILOG_REQUIRE_MEDIA_TOOLS();
    // The gyroscope track's last entry inside a sparse file of 1 GiB more, as written and
    // then 512 MiB long: the bytes read differ by no more than the IMU pass's buffer.
    const auto read_with = [](std::optional<std::uint32_t> entry_size, std::uint64_t& bytes_read) {
        // The entry size is changed before the hole is put in, while the clip is still one plain
        // run of bytes.
        Bytes bytes = motilog::probe_testing::read_file((fixtures() / "pocket6k.braw").string());
        if (entry_size) motilog::probe_testing::set_last_sample_size(bytes, "Gyro", *entry_size);
        auto stream = motilog::probe_testing::with_hole_before_moov(bytes, 1ULL << 30);
        BlackmagicState state;
        auto read = motilog::blackmagic::read_samples(state, stream, bytes.size() + (1ULL << 30), {},
                                                      motilog::new_cancel_flag(), {});
        // The stream ends with this lambda, so its count is handed out through the reference
        // parameter. The result is inspected only after the stream and the state are gone.
        bytes_read = stream.bytes_read;
        return read;
    };
    std::uint64_t plain = 0, long_entry = 0;
    // The unchanged clip runs first and sets the baseline for the byte count.
    ASSERT_TRUE(read_with(std::nullopt, plain).has_value());
    // 512 MiB is half of the 1 GiB hole, so the entry still ends inside the file and isn't passed
    // over as in the test before.
    const auto read = read_with(512u << 20, long_entry);
    ASSERT_TRUE(read.has_value()) << read.error().debug_text();
    ASSERT_FALSE(read->empty());
    const auto* gyro = readings(read->front().tag_map->at(TagGroup::Gyroscope));
    ASSERT_TRUE(gyro);
    // The full count, with no reading lost: the long entry still gives its reading.
    EXPECT_EQ(gyro->size(), braw_manifest()["pocket6k.braw"]["gyro"].size());
    // The allowance is 65,536 bytes, tiny beside the 536,870,912 the entry claims, so reading the
    // entry whole would fail here.
    EXPECT_LT(long_entry, plain + (64u << 10));
}

// A recording cut short, as a flat battery or a full card leaves it: its movie box ahead of
// 50 gyroscope entries that end the file, cut at every byte from the first entry's start to
// the end. Each cut keeps the readings of the entries wholly before it, and says once that
// the file ends early.
TEST(BlackmagicReader, AClipCutAnywhereInItsEntriesKeepsTheReadingsBeforeTheCut) {
    MOTILOG_REQUIRE_MEDIA_TOOLS();
    const auto want = imu_manifest()["moov-first.braw"];
    const Bytes whole = motilog::probe_testing::read_file((fixtures() / "imu" / "moov-first.braw").string());
    const std::vector<std::uint64_t> offsets = want["offsets"];
    const std::uint64_t entry = want["entry_size"];
    // The loop below counts on the last entry ending exactly at the end of the file; only then is
    // every cut short of the full length a cut into the entries.
    ASSERT_EQ(offsets.back() + entry, whole.size());
    // The first cut leaves no entry at all, and the last is the whole file, which must give every
    // reading and no warning.
    for (std::uint64_t cut = offsets.front(); cut <= whole.size(); ++cut) {
        MemoryStream stream(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)));
        // A fresh capture for each cut, so that warnings don't add up from one pass to the next.
        vbase::log::ScopedCapture capture;
        const auto input = motilog::detect_and_parse_stream(stream, cut, "clip.braw", {}, motilog::new_cancel_flag(), {});
        ASSERT_TRUE(input.has_value()) << cut;
        ASSERT_EQ(input->camera_type.kind(), CameraType::Blackmagic) << cut;
        ASSERT_TRUE(input->samples) << "a cut clip keeps what lies before the cut: " << cut;
        const auto* gyro = readings(input->samples->front().tag_map->at(TagGroup::Gyroscope));
        ASSERT_TRUE(gyro);
        // An entry counts once its last byte is in. If an entry of 24 bytes started at 1000, a cut
        // at 1023 would leave it out and a cut at 1024 would take it in.
        const auto inside = static_cast<std::size_t>(
            std::count_if(offsets.begin(), offsets.end(), [&](std::uint64_t at) { return at + entry <= cut; }));
        // Stops the test on a mismatch, since the loop below reads that many elements.
        ASSERT_EQ(gyro->size(), inside) << cut;
        for (std::size_t k = 0; k < inside; ++k) {
            EXPECT_NEAR((*gyro)[k].t, want["times"][k].get<double>(), 1e-12) << cut;
            EXPECT_EQ((*gyro)[k].x, want["readings"][k][0].get<double>()) << cut;
            EXPECT_EQ((*gyro)[k].z, want["readings"][k][2].get<double>()) << cut;
        }
        // One warning is expected however many entries are lost, and none when nothing was cut.
        EXPECT_EQ(capture.find("only the IMU entries wholly inside it are read").size(), cut < whole.size() ? 1u : 0u)
            << cut;
    }
}

// Entries that share one time would be one reading in the clip's motion: spread over the
// track's second (100 entries of one time), or over the 40 ms to the next burst (bursts of
// five, the last one up to the track's end); where the table gives no span (a track of no
// duration), a warning names the file.
TEST(BlackmagicReader, ReadingsOfOneTimeAreSpreadOverTheSpanTheTrackGives) {
    MOTILOG_REQUIRE_MEDIA_TOOLS();
    const auto manifest = imu_manifest();
    for (const char* name : {"one-time.braw", "bursts.braw", "no-span.braw"}) {
        SCOPED_TRACE(name);
        const auto& want = manifest[name];
        const auto path = fixtures() / "imu" / name;
        vbase::log::ScopedCapture capture;
        const auto input = probe(path);
        ASSERT_TRUE(input.samples);
        const auto* gyro = readings(input.samples->front().tag_map->at(TagGroup::Gyroscope));
        ASSERT_TRUE(gyro);
        ASSERT_EQ(gyro->size(), want["readings"].size());
        for (std::size_t k = 0; k < gyro->size(); ++k) {
            EXPECT_NEAR((*gyro)[k].t, want["times"][k].get<double>(), 1e-12) << k;
            EXPECT_EQ((*gyro)[k].x, want["readings"][k][0].get<double>()) << k;
        }
        const bool spread = want["spread"];
        const auto warnings = capture.find("IMU readings share their time with the one before them");
        // An ASSERT, because the message check below takes the first warning.
        ASSERT_EQ(warnings.size(), spread ? 0u : 1u);
        if (!spread) {
            // The first reading has none before it to share a time with, so a run of 100 equal
            // times is counted as 99.
            EXPECT_NE(warnings[0].message.find(path.string() + ": 99 IMU readings"), std::string::npos)
                << warnings[0].message;
        }
        // Shows what the spreading is for: distinct times keep every reading through
        // normalisation, while readings left on one time collapse into a single sample.
        const auto imu = motilog::util::normalise_imu_samples(input, std::nullopt);
        ASSERT_TRUE(imu.has_value());
        EXPECT_EQ(imu->size(), spread ? gyro->size() : 1u);
    }
}

}  // namespace
