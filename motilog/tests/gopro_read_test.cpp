// The GoPro reading over files of the GPMF fixture writer: ffmpeg clips with a GoPro metadata
// track in MP4 and MOV, HERO5 clips with a settings box, raw GPMF streams and hostile ones;
// checked against the writer's manifest and exiftool's view of the same files.
#include "gopro_fixtures.hpp"
#include "motilog/filesystem.hpp"
#include "motilog/gopro/gopro.hpp"
#include "motilog/gopro/klv.hpp"
#include "motilog/probe.hpp"
#include "motilog/tags_impl.hpp"
#include "motilog/util/imu_samples.hpp"
#include "probe_support.hpp"
#include "track_fixtures.hpp"
#include "support/gpmf_writer.hpp"
#include "vbase/log.hpp"
#include "vbase/numeric.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace {

using namespace motilog;
using namespace motilog::gopro_testing;
using namespace motilog::tags_impl;
using vbase::Json;

// GTEST_SKIP returns from the function it stands in, so this belongs in the body of the test
// itself and ahead of the first use of the fixtures, which need both tools to be made.
#define REQUIRE_FIXTURE_TOOLS() \
    if (!have_fixture_tools()) GTEST_SKIP() << "ffmpeg or python3 missing"

// The state is null when the file could not be opened, probed or taken for a GoPro's. The cancel
// flag is kept so that a test can see how the reading left it.
struct Read {
    TelemetryInput input;
    const GoProState* state = nullptr;
    CancelFlag cancel;
};

// The probe is told as_path instead of the fixture's real name, so a test chooses which name and
// extension it sees. Failures are recorded here and a usable but empty result is returned, so the
// callers assert on the state or the samples first.
Read probe(const std::string& name, const std::string& as_path, ParseOptions options = {}) {
    auto opened = filesystem::open_file((gpmf_fixtures() / name).string());
    EXPECT_TRUE(opened.has_value()) << name;
    Read out{TelemetryInput{GoProState{}, std::nullopt}, nullptr, new_cancel_flag()};
    if (!opened.has_value()) return out;
    auto result = detect_and_parse_stream(*opened->stream, opened->size, as_path, {}, out.cancel, std::move(options));
    EXPECT_TRUE(result.has_value()) << name;
    if (!result.has_value()) return out;
    out.input = std::move(result).value();
    EXPECT_EQ(out.input.camera_type.kind(), CameraType::GoPro);
    out.state = std::get_if<GoProState>(&out.input.camera_type.info());
    return out;
}

// A sample without a tag map and one without the group both give null. Callers that dereference
// the result directly rely on the group being there.
const TagTable* table_of(const TelemetrySample& sample, TagGroup group) {
    if (!sample.tag_map) return nullptr;
    const auto found = sample.tag_map->find(group);
    return found == sample.tag_map->end() ? nullptr : &found->second;
}

// These are the raw counts, before the division by the stream's scale, so they can be compared
// exactly with the integers of the manifest. No readings and no group look the same here.
std::vector<Vector3<std::int16_t>> gyro_of(const TelemetrySample& sample) {
    const TagTable* table = table_of(sample, TagGroup::Gyroscope);
    const auto* values = table ? table->get_vec_vector3_i16(TagKey::Data) : nullptr;
    return values ? *values : std::vector<Vector3<std::int16_t>>{};
}

std::vector<Vector3<std::int16_t>> triples_of(const Json& values) {
    std::vector<Vector3<std::int16_t>> out;
    for (const auto& v : values) out.push_back({v[0].get<std::int16_t>(), v[1].get<std::int16_t>(), v[2].get<std::int16_t>()});
    return out;
}

TEST(GoProRead, MovieClipsGiveOneSamplePerGpmfPayload) {
    REQUIRE_FIXTURE_TOOLS();
    const Json manifest = gpmf_manifest();
    for (const std::string name : {"gopro.mp4", "gopro.mov"}) {
        SCOPED_TRACE(name);
        const Json& facts = manifest[name];
        // The last three letters carry the container's extension over, so gopro.mov is probed as
        // clip.mov.
        const Read read = probe(name, "clip." + name.substr(name.size() - 3));
        ASSERT_NE(read.state, nullptr);
        EXPECT_EQ(read.state->model, facts["model"].get<std::string>());
        EXPECT_EQ(read.state->frame_readout_time, facts["readout_ms"].get<double>());
        EXPECT_FALSE(read.state->is_raw_gpmf);
        EXPECT_TRUE(read.state->has_quaternions);
        ASSERT_TRUE(read.input.samples);
        const auto& samples = *read.input.samples;
        const Json& payloads = facts["payloads"];
        // The extra one is the file-level block at index 0, which is why payload i of the manifest
        // is looked up at sample i + 1 below.
        ASSERT_EQ(samples.size(), 1 + payloads.size());

        // The file-level block first, untimed and without orientation.
        const TelemetrySample& first = samples[0];
        EXPECT_EQ(first.video_rotation, std::nullopt);
        EXPECT_EQ(first.timestamp_ms, 0.0);
        const TagTable* level = table_of(first, TagGroup::Default);
        ASSERT_NE(level, nullptr);
        EXPECT_EQ(*level->get_string(TagKey::unknown(0x4D494E46)), facts["model"].get<std::string>());

        for (std::size_t i = 0; i < payloads.size(); ++i) {
            SCOPED_TRACE(i);
            const TelemetrySample& sample = samples[i + 1];
            // The index is the position in the track and not in the result: samples of the track
            // that give no payload are counted too, so it can be larger than i.
            EXPECT_EQ(sample.sample_index, payloads[i]["sample_index"].get<std::uint64_t>());
            EXPECT_EQ(sample.track_index, 1u) << "the metadata track follows the video track";
            EXPECT_EQ(sample.video_rotation, facts["rotation"].get<int>());
            EXPECT_DOUBLE_EQ(sample.timestamp_ms, payloads[i]["timestamp_ms"].get<double>());
            EXPECT_DOUBLE_EQ(sample.duration_ms, payloads[i]["duration_ms"].get<double>());
            EXPECT_EQ(gyro_of(sample), triples_of(payloads[i]["gyro"]));
            EXPECT_EQ(*table_of(sample, TagGroup::Gyroscope)->get_string(TagKey::Orientation), facts["orientation"].get<std::string>());
            // One quaternion per video frame at 30 frames per second, counted over the file.
            const auto* quaternions = table_of(sample, TagGroup::Quaternion)->get_vec_time_quaternion_f64(TagKey::Data);
            ASSERT_NE(quaternions, nullptr);
            ASSERT_EQ(quaternions->size(), 3u);
            // Times run on by frame count over the whole file, with three quaternions a payload:
            // payload 2 starts at frame 6, which is 200 ms at 30 frames per second, whatever its
            // sample's own timestamp says.
            EXPECT_NEAR((*quaternions)[0].t, 3 * i * 1000.0 / 30.0, 1e-3);
        }
    }
}

TEST(GoProRead, AZeroTimescaleOfTheGpmfTrackIsRepairedAtEverySize) {
    // The box tree of a small file is parsed whole, that of one over 10 MiB from its head and
    // tail: either way the track's timescale of 0 becomes GoPro's 1000, and the payloads
    // their times.
    REQUIRE_FIXTURE_TOOLS();
    const Json facts = gpmf_manifest()["met-timescale-0.mp4"];
    using probe_testing::Bytes;
    const Bytes small = probe_testing::read_file((gpmf_fixtures() / "met-timescale-0.mp4").string());
    Bytes large = small;
    // A box's size includes its header, so the eight header bytes count towards the 11 MiB. The
    // resize then pads the file to exactly its old length plus this size, and the box ends where
    // the file does.
    const std::uint32_t filler = 11u << 20;
    for (const std::uint8_t b : motilog::testing::ByteWriter().u32_be(filler).text("free").take()) large.push_back(b);
    large.resize(small.size() + filler, 0);
    // The cast gives both entries the same pointer type, which the braced list needs in order to
    // have one element type.
    for (const Bytes* file : {&small, static_cast<const Bytes*>(&large)}) {
        SCOPED_TRACE(file->size());
        MemoryStream stream{Bytes(*file)};
        const auto input = detect_and_parse_stream(stream, file->size(), "clip.mp4", {}, new_cancel_flag(), {});
        ASSERT_TRUE(input.has_value()) << input.error().debug_text();
        ASSERT_EQ(input->camera_type.kind(), CameraType::GoPro);
        ASSERT_TRUE(input->samples);
        const Json& payloads = facts["payloads"];
        ASSERT_EQ(input->samples->size(), 1 + payloads.size());
        for (std::size_t i = 0; i < payloads.size(); ++i) {
            SCOPED_TRACE(i);
            const TelemetrySample& sample = (*input->samples)[i + 1];
            // The manifest's times hold for both sizes, so a repair made on just one of the two
            // ways of parsing would show here as wrong times in the other file.
            EXPECT_DOUBLE_EQ(sample.timestamp_ms, payloads[i]["timestamp_ms"].get<double>());
            EXPECT_DOUBLE_EQ(sample.duration_ms, payloads[i]["duration_ms"].get<double>());
            EXPECT_EQ(gyro_of(sample), triples_of(payloads[i]["gyro"]));
        }
    }
}

TEST(GoProRead, AFileCutShortKeepsThePayloadsWhollyInsideIt) {
    // The movie box ahead of five payloads that end the file, cut as a flat battery cuts a
    // recording: at and around the end of each payload, as ffprobe places them.
    MOTILOG_REQUIRE_MEDIA_TOOLS();
    using probe_testing::Bytes;
    const std::string path = (gpmf_fixtures() / "moov-first.mp4").string();
    const Json payloads = gpmf_manifest()["moov-first.mp4"]["payloads"];
    const Bytes whole = probe_testing::read_file(path);
    std::vector<std::uint64_t> ends;
    const Json packets = probe_testing::ffprobe_json("-select_streams d -show_entries packet=pos,size", path)["packets"];
    for (const Json& packet : packets)
        ends.push_back(std::stoull(packet["pos"].get<std::string>()) + std::stoull(packet["size"].get<std::string>()));
    // The cuts below rest on two facts, checked here first: ffprobe reports one packet per
    // payload, and the last payload ends the file.
    ASSERT_EQ(ends.size(), payloads.size());
    ASSERT_EQ(ends.back(), whole.size());
    // At this first cut none of the payloads is whole, so the reading has to succeed with an empty
    // list.
    std::vector<std::uint64_t> cuts{ends.front() - 400};  // just past the movie box
    // One byte before an end loses that payload. A cut at the end, or one byte past it, keeps it.
    for (const std::uint64_t end : ends) cuts.insert(cuts.end(), {end - 1, end, end + 1});
    // The last cut would lie one byte past the end of the file, so it is dropped. The cut before
    // it is the whole file, the one case that expects no warning.
    cuts.pop_back();
    for (const std::uint64_t cut : cuts) {
        SCOPED_TRACE(cut);
        MemoryStream stream{Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut))};
        vbase::log::ScopedCapture capture;
        // The size handed over is that of the cut file, so the movie box describes samples that
        // lie beyond it.
        const auto input = detect_and_parse_stream(stream, cut, "clip.mp4", {}, new_cancel_flag(), {});
        ASSERT_TRUE(input.has_value()) << input.error().debug_text();
        ASSERT_EQ(input->camera_type.kind(), CameraType::GoPro);
        ASSERT_TRUE(input->samples) << "a cut file keeps what lies before the cut";
        const auto whole_payloads = static_cast<std::size_t>(std::count_if(ends.begin(), ends.end(), [&](std::uint64_t end) { return end <= cut; }));
        // There is no file-level block in this clip, so sample i is payload i here, without the
        // shift by one of the other clips.
        ASSERT_EQ(input->samples->size(), whole_payloads);
        for (std::size_t i = 0; i < whole_payloads; ++i) {
            EXPECT_DOUBLE_EQ((*input->samples)[i].timestamp_ms, payloads[i]["timestamp_ms"].get<double>());
            EXPECT_EQ(gyro_of((*input->samples)[i]), triples_of(payloads[i]["gyro"]));
        }
        EXPECT_EQ(capture.find("only the metadata samples wholly inside it are read").size(), cut < whole.size() ? 1u : 0u);
        const auto imu = util::normalise_imu_samples(*input, std::nullopt);
        ASSERT_TRUE(imu.has_value());
        // A payload holds four readings, so the whole file gives 20 and the first cut gives none.
        EXPECT_EQ(imu->size(), 4 * whole_payloads);
    }
}

// The GPMF track is the one of "gpmd" samples, wherever another timed-metadata track stands.
TEST(GoProRead, AnotherMetadataTrackBesideTheGpmfTrack) {
    REQUIRE_FIXTURE_TOOLS();
    const Json manifest = gpmf_manifest();
    for (const std::string name : {"other-track-before.mp4", "other-track-after.mp4"}) {
        SCOPED_TRACE(name);
        const Json& facts = manifest[name];
        const Read read = probe(name, "clip.mp4");
        ASSERT_TRUE(read.input.samples);
        const auto& samples = *read.input.samples;
        const Json& payloads = facts["payloads"];
        ASSERT_EQ(samples.size(), 1 + payloads.size());
        for (std::size_t i = 0; i < payloads.size(); ++i) {
            const TelemetrySample& sample = samples[i + 1];
            // The expected index comes from the manifest because it moves with the other track: a
            // metadata track placed ahead pushes the GPMF track back by one.
            EXPECT_EQ(sample.track_index, facts["gpmf_track"].get<std::uint64_t>());
            EXPECT_EQ(sample.sample_index, payloads[i]["sample_index"].get<std::uint64_t>());
            EXPECT_DOUBLE_EQ(sample.timestamp_ms, payloads[i]["timestamp_ms"].get<double>());
            EXPECT_EQ(sample.video_rotation, facts["rotation"].get<int>());
            EXPECT_EQ(gyro_of(sample), triples_of(payloads[i]["gyro"]));
        }
    }
}

TEST(GoProRead, MovieClipsAgreeWithExiftool) {
    REQUIRE_FIXTURE_TOOLS();
    if (!vbase_test::run_capture("exiftool -ver")) GTEST_SKIP() << "exiftool missing";
    const std::string path = (gpmf_fixtures() / "gopro.mp4").string();
    // The -ee option takes out the embedded samples and -G3 puts the document number in front of
    // the tag names, which gives keys such as Doc3:Gyroscope. With -n the values are plain
    // numbers.
    const auto text = vbase_test::run_capture("exiftool -ee -G3 -j -n -b -SampleTime -SampleDuration -Gyroscope '" + path + "'");
    ASSERT_TRUE(text);
    const Json tool = Json::parse(*text)[0];
    const Read read = probe("gopro.mp4", "clip.mp4");
    ASSERT_TRUE(read.input.samples);
    std::size_t compared = 0;
    for (const auto& sample : *read.input.samples) {
        // The file-level block has no gyroscope table and no counterpart among the numbered
        // documents.
        if (!table_of(sample, TagGroup::Gyroscope)) continue;
        // exiftool numbers every sample of the track from 1, the small ones included.
        // Every sample of the clip lasts one second.
        const std::string doc = "Doc" + std::to_string(static_cast<int>(sample.timestamp_ms / 1000.0) + 1) + ":";
        // The number is the timestamp in seconds plus one, so a sample at 2000 ms is looked up as
        // Doc3. This holds because samples of the clip last one second.
        ASSERT_TRUE(tool.contains(doc + "Gyroscope")) << doc;
        EXPECT_DOUBLE_EQ(tool[doc + "SampleTime"].get<double>(), sample.timestamp_ms / 1000.0);
        EXPECT_DOUBLE_EQ(tool[doc + "SampleDuration"].get<double>(), sample.duration_ms / 1000.0);
        std::istringstream values(tool[doc + "Gyroscope"].get<std::string>());
        // exiftool gives values that are already divided by the scale, while ours are raw counts,
        // so the division is done here before the two are compared.
        const double scale = *table_of(sample, TagGroup::Gyroscope)->get_i16(TagKey::Scale);
        for (const auto& v : gyro_of(sample))
            for (const double ours : {v.x / scale, v.y / scale, v.z / scale}) {
                // If the text runs out of numbers, the failed read leaves NAN in place and the
                // comparison fails, where a value left from the round before might have passed.
                double theirs = NAN;
                values >> theirs;
                EXPECT_NEAR(theirs, ours, 1e-9);
            }
        ++compared;
    }
    // Without this count the test would pass even if the loop had skipped every sample.
    EXPECT_EQ(compared, 5u);
}

TEST(GoProRead, GyroscopeComesBackInDegreesPerSecondInTheNamedAxes) {
    REQUIRE_FIXTURE_TOOLS();
    const Read read = probe("gopro.mp4", "clip.mp4");
    auto imu = util::normalise_imu_samples(read.input, std::nullopt);
    ASSERT_TRUE(imu.has_value());
    // Five payloads of four readings each, so index 4 below is the first reading of the second
    // payload, at one second.
    ASSERT_EQ(imu->size(), 20u);
    // Raw (10, -11, 100) at SCAL 100 in rad/s; "YXz" puts sensor y first and negates z.
    const auto& at_one_second = (*imu)[4];
    EXPECT_DOUBLE_EQ(at_one_second.timestamp_ms, 1000.0);
    ASSERT_TRUE(at_one_second.gyro);
    // The raw values divided by 100 are 0.10, -0.11 and 1.00 rad/s. Y comes first, X second and z
    // last with its sign turned, which gives -0.11, 0.10 and -1.00, or about -6.30, 5.73 and
    // -57.30 degrees per second.
    EXPECT_NEAR((*at_one_second.gyro)[0], -0.11 * vbase::kRadToDeg, 1e-9);
    EXPECT_NEAR((*at_one_second.gyro)[1], 0.10 * vbase::kRadToDeg, 1e-9);
    EXPECT_NEAR((*at_one_second.gyro)[2], -1.00 * vbase::kRadToDeg, 1e-9);
    ASSERT_TRUE(at_one_second.accl);
    EXPECT_NEAR((*at_one_second.accl)[0], 1.0, 1e-9) << "no matrix and no model entry: the sensor's own axes";
    EXPECT_NEAR((*at_one_second.accl)[1], 0.0, 1e-9);
    EXPECT_NEAR((*at_one_second.accl)[2], -1.0, 1e-9);
}

TEST(GoProRead, FirstSampleOnly) {
    REQUIRE_FIXTURE_TOOLS();
    ParseOptions options;
    options.first_sample_only = true;
    const Read movie = probe("gopro.mp4", "clip.mp4", options);
    ASSERT_TRUE(movie.input.samples);
    // The file-level block does not count as the first sample: it comes with one payload after it,
    // and the raw stream below does the same with the detector's tags.
    EXPECT_EQ(movie.input.samples->size(), 2u);
    EXPECT_TRUE(movie.cancel->load()) << "the flag stays set for the caller";
    const Read raw = probe("three.gpmf", "clip.gpmf", options);
    ASSERT_TRUE(raw.input.samples);
    EXPECT_EQ(raw.input.samples->size(), 2u);
    // The raw reading stops after its first payload without setting the flag, unlike the movie's.
    EXPECT_FALSE(raw.cancel->load());
}

TEST(GoProRead, RawStreams) {
    REQUIRE_FIXTURE_TOOLS();
    const Json facts = gpmf_manifest()["three.gpmf"];
    const Read read = probe("three.gpmf", "clip.gpmf");
    ASSERT_NE(read.state, nullptr);
    EXPECT_TRUE(read.state->is_raw_gpmf);
    EXPECT_EQ(read.state->model, facts["model"].get<std::string>());
    EXPECT_EQ(read.state->frame_readout_time, facts["readout_ms"].get<double>());
    ASSERT_TRUE(read.input.samples);
    const auto& samples = *read.input.samples;
    ASSERT_EQ(samples.size(), facts["samples"].get<std::size_t>());
    // Index 0 is skipped because it holds the detector's tags, which have no time of their own.
    for (std::size_t i = 1; i < samples.size(); ++i) {
        // Timed by their STMP, one second apart; the last lasts as long as the one before.
        EXPECT_EQ(samples[i].timestamp_ms, i * 1000.0);
        EXPECT_EQ(samples[i].duration_ms, 1000.0);
        EXPECT_EQ(samples[i].video_rotation, std::nullopt);
        EXPECT_EQ(*table_of(samples[i], TagGroup::Gyroscope)->get_string(TagKey::Orientation), facts["orientation"].get<std::string>());
        // Quaternions spread over the STMP of the next payload, from the first's STMP.
        const auto* quaternions = table_of(samples[i], TagGroup::Quaternion)->get_vec_time_quaternion_f64(TagKey::Data);
        ASSERT_NE(quaternions, nullptr);
        // Unlike the sample times, these are counted from the first payload's stamp. The step is
        // 333333 µs, a third of a second cut to whole microseconds, so for i = 2 the second
        // quaternion lies at 1333.333 ms.
        EXPECT_DOUBLE_EQ((*quaternions)[1].t, (i - 1) * 1000.0 + 333.333);
    }
    // The detector's tags of the whole stream come first, all in one group.
    ASSERT_TRUE(samples[0].tag_map);
    // A single group means that the readings are not split off into a gyroscope table here, so
    // this sample adds no second copy of them.
    EXPECT_EQ(samples[0].tag_map->size(), 1u);
    EXPECT_EQ(*table_of(samples[0], TagGroup::Default)->get_string(TagKey::unknown(0x4D494E46)), facts["model"].get<std::string>());
}

TEST(GoProRead, Hero5SettingsBox) {
    REQUIRE_FIXTURE_TOOLS();
    const Json manifest = gpmf_manifest();
    for (const std::string name : {"hero5.mp4", "hero5-no-samples.mp4", "hero5-sett-too-long.mp4"}) {
        SCOPED_TRACE(name);
        const Json& facts = manifest[name];
        vbase::log::ScopedCapture capture(vbase::log::Level::Debug);
        const Read read = probe(name, "clip.mp4");
        // The lens byte 0x7A is none of the known ones.
        EXPECT_EQ(capture.find("Unknown lens byte 00 00 00 00 00 02 00 7a ").size(), facts["vfov"].is_null() && facts["eisa"] == "N" ? 1u : 0u);
        ASSERT_NE(read.state, nullptr);
        EXPECT_EQ(read.state->model, facts["model"].get<std::string>());
        ASSERT_TRUE(read.input.samples) << "a settings box that cannot be read keeps the samples";
        // The count is checked before front is called below, which needs at least one sample.
        ASSERT_EQ(read.input.samples->size(), facts["samples"].get<std::size_t>());
        const TagTable* settings = table_of(read.input.samples->front(), TagGroup::Default);
        // A missing table and a missing text both become JSON null, the value the manifest holds
        // for a setting that should not be found. One comparison then covers the present and the
        // absent settings.
        const auto setting = [&](std::uint32_t code) -> Json {
            if (!settings) return nullptr;
            const auto* text = settings->get_string(TagKey::unknown(code));
            return text ? Json(*text) : Json(nullptr);
        };
        EXPECT_EQ(setting(0x45495341), facts["eisa"]);
        EXPECT_EQ(setting(0x56464F56), facts["vfov"]);
    }
}

TEST(GoProRead, RawStreamsAreCutAtEveryDevcText) {
    using namespace motilog::testing;
    const auto gyro = [](std::uint64_t stmp) {
        return container("STRM", {u64_item("STMP", stmp), i16_item("SCAL", 1), i16_triples("GYRO", {{1, 2, 3}})});
    };
    // The second item names its device "DEVC": its block ends where that text begins, and
    // neither piece decodes.
    const Bytes file = cat({container("DEVC", {text_item("DVNM", "One"), gyro(0)}),
                            container("DEVC", {text_item("DVNM", "DEVC"), gyro(1000)}),
                            container("DEVC", {text_item("DVNM", "Three"), gyro(2000)})});
    MemoryStream stream(file);
    GoProState state;
    // No detection runs in this test, so the raw flag is set by hand. The state has no tags of the
    // whole stream either, and the result starts with the first payload.
    state.is_raw_gpmf = true;
    const auto samples = gopro::read_samples(state, stream, file.size(), {}, new_cancel_flag(), {});
    ASSERT_TRUE(samples.has_value());
    // The text occurs four times and makes four pieces. The second item is cut into two of them
    // and gives nothing, which leaves the first and the third item. A bad piece does not end the
    // reading.
    ASSERT_EQ(samples->size(), 2u);
    EXPECT_EQ(*table_of((*samples)[0], TagGroup::Default)->get_string(TagKey::Name), "One");
    EXPECT_EQ(*table_of((*samples)[1], TagGroup::Default)->get_string(TagKey::Name), "Three");
}

TEST(GoProRead, HostileRawStreamsGiveNoSamples) {
    REQUIRE_FIXTURE_TOOLS();
    for (const std::string name : {"truncated-header.gpmf", "payload-too-long.gpmf", "nested-10000.gpmf"}) {
        SCOPED_TRACE(name);
        auto opened = filesystem::open_file((gpmf_fixtures() / name).string());
        ASSERT_TRUE(opened.has_value());
        GoProState state;
        state.is_raw_gpmf = true;
        const auto samples = gopro::read_samples(state, *opened->stream, opened->size, {}, new_cancel_flag(), {});
        // Bytes that do not decode are no reading error: the call succeeds with an empty list.
        ASSERT_TRUE(samples.has_value());
        EXPECT_TRUE(samples->empty());
    }
}

using motilog::testing::Bytes;

// A raw stream of one DEVC item of `readings` gyroscope readings for each of `stamps`, each
// stamped with its own (microseconds) unless it is none.
Bytes raw_gyro_stream(std::size_t readings, const std::vector<std::optional<std::uint64_t>>& stamps) {
    using namespace motilog::testing;
    // The third value is the reading's index, so the readings differ from one another. The count
    // goes into a 16-bit field, and a reading is three 16-bit values, hence the structure size of
    // 6.
    ByteWriter values;
    for (std::size_t i = 0; i < readings; ++i) values.i16_be(1).i16_be(2).i16_be(static_cast<std::int16_t>(i));
    const Bytes gyro = gpmf_item("GYRO", 's', 6, static_cast<std::uint16_t>(readings), values.take());
    Bytes file;
    for (const auto& stamp : stamps) {
        // A device without a stamp gets no STMP item at all, which is different from a stamp of 0.
        Bytes stream = stamp ? cat({u64_item("STMP", *stamp), i16_item("SCAL", 1), gyro}) : cat({i16_item("SCAL", 1), gyro});
        const Bytes device = container("DEVC", {text_item("DVNM", "Camera"), container("STRM", stream)});
        file.insert(file.end(), device.begin(), device.end());
    }
    return file;
}

// `devices` such items, stamped one second apart from 0 when `stamped`.
Bytes raw_gyro_stream(std::size_t devices, std::size_t readings, bool stamped) {
    // The stamps start as none, and that is how they stay for an unstamped stream. For three
    // stamped devices they become 0, 1000000 and 2000000 microseconds.
    std::vector<std::optional<std::uint64_t>> stamps(devices);
    if (stamped)
        for (std::size_t d = 0; d < devices; ++d) stamps[d] = d * 1'000'000;
    return raw_gyro_stream(readings, stamps);
}

TEST(GoProRead, RawStreamsOfAnySizeAreReadInOnePass) {
    // Over 8 MiB, the probe's buffer is the head and tail joined; the head decides.
    const Bytes file = raw_gyro_stream(9000, 170, true);
    // The readings alone take 9000 × 170 × 6 = 9180000 bytes, and the item headers and stamps lift
    // the file over 9 MiB. Fewer devices or readings could bring it below the size this test is
    // about.
    ASSERT_GT(file.size(), 9u << 20);
    MemoryStream stream(file);
    const auto input = detect_and_parse_stream(stream, file.size(), "clip.gpmf", {}, new_cancel_flag(), {});
    ASSERT_TRUE(input.has_value()) << input.error().debug_text();
    ASSERT_EQ(input->camera_type.kind(), CameraType::GoPro);
    ASSERT_TRUE(input->samples);
    const auto& samples = *input->samples;
    // The detector's tags come first, then one sample per device. Sample 4500 is therefore device
    // 4499, stamped 4499 seconds.
    ASSERT_EQ(samples.size(), 9001u);
    EXPECT_EQ(samples[4500].timestamp_ms, 4499 * 1000.0);
    // The last payload has no next stamp to measure against and takes over the spacing of the one
    // before.
    EXPECT_EQ(samples.back().duration_ms, 1000.0);
    const auto imu = util::normalise_imu_samples(*input, std::nullopt);
    ASSERT_TRUE(imu.has_value());
    // Head and tail joined would lack the middle of the file, so the full count shows that the
    // payloads were read from the stream and not from the probe's buffer.
    EXPECT_EQ(imu->size(), 9000u * 170u);

    // A set cancel flag stops the reading before its first payload.
    GoProState state;
    state.is_raw_gpmf = true;
    const CancelFlag cancel = new_cancel_flag();
    cancel->store(true);
    // The reading starts on a stream of its own, because the first one has already been read
    // through.
    MemoryStream again(file);
    const auto cancelled = gopro::read_samples(state, again, file.size(), {}, cancel, {});
    // Being cancelled is not an error: the result holds a value, and the list in it is empty.
    ASSERT_TRUE(cancelled.has_value());
    EXPECT_TRUE(cancelled->empty());
}

TEST(GoProRead, RawReadingsWithoutTimesFail) {
    struct Case {
        const char* name;
        Bytes file;
        std::size_t imu_samples;  // 0: the reading fails
    };
    // Several readings in a payload need a spacing, and that takes stamps that rise somewhere. Two
    // payloads one second apart give 2 × 196 = 392 readings. A lone payload, equal stamps and
    // falling stamps give no spacing, so the reading fails. Stamps that rise once and then stand
    // still keep all 3 × 200 = 600, and a single reading has nothing to spread.
    const Case cases[] = {
        {"one stamped payload states no rate", raw_gyro_stream(1, 392, true), 0},
        {"payloads without stamps", raw_gyro_stream(2, 196, false), 0},
        {"two stamped payloads", raw_gyro_stream(2, 196, true), 392},
        {"equal stamps", raw_gyro_stream(200, {5'000'000, 5'000'000, 5'000'000}), 0},
        {"descending stamps", raw_gyro_stream(200, {3'000'000, 2'000'000, 1'000'000}), 0},
        // One payload that does not move on costs only its own readings' spread.
        {"stamps that rise, then stand", raw_gyro_stream(200, {0, 1'000'000, 1'000'000}), 600},
        {"a single reading needs no time", raw_gyro_stream(1, 1, false), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GoProState state;
        state.is_raw_gpmf = true;
        MemoryStream stream(c.file);
        auto samples = gopro::read_samples(state, stream, c.file.size(), {}, new_cancel_flag(), {});
        if (c.imu_samples == 0) {
            ASSERT_FALSE(samples.has_value());
            // Both the kind and the text are checked, so a failure for some other reason does not
            // pass for this one.
            EXPECT_EQ(samples.error().kind, IoErrorKind::InvalidData);
            EXPECT_NE(samples.error().message.find("no times"), std::string::npos) << samples.error().message;
            continue;
        }
        ASSERT_TRUE(samples.has_value()) << samples.error().debug_text();
        // The state the reading returns, as the probe hands it on: a raw stream's.
        const TelemetryInput input{CameraType(state), std::move(samples).value()};
        const auto imu = util::normalise_imu_samples(input, std::nullopt);
        ASSERT_TRUE(imu.has_value());
        EXPECT_EQ(imu->size(), c.imu_samples);
    }
}

}  // namespace
