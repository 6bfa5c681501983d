// The Sony reading over files of the real-time metadata fixture writer: ffmpeg MP4 clips
// with an injected metadata track and ffmpeg MXF clips with ANC data elements, checked
// against the writer's manifest, and the same frames read from both containers.
#include "motilog/filesystem.hpp"
#include "motilog/probe.hpp"
#include "motilog/sony/sony.hpp"
#include "motilog/tags_impl.hpp"
#include "probe_support.hpp"
#include "sony_fixtures.hpp"
#include "vbase/log.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace {

using namespace motilog;
using namespace motilog::sony_testing;
using motilog::probe_testing::texts_of;
using namespace motilog::tags_impl;
using vbase::Json;

// A macro, because GTEST_SKIP returns from the function it stands in. Inside a helper function it
// would leave the helper and the test body would run on.
#define REQUIRE_FIXTURE_TOOLS() \
    if (!have_fixture_tools()) GTEST_SKIP() << "ffmpeg, ffprobe or python3 missing"

// Keeps the state next to the samples, since a reading changes both: the readout time ends up in
// the state.
struct Read {
    std::vector<TelemetrySample> samples;
    SonyState state;
};

// Reads one fixture with a state of its own, taken by value, so the caller's copy stays as it was.
// A failure is recorded with EXPECT and an empty sample list comes back, so callers that loop over
// the samples also need a check on their number.
Read read_file(const std::string& name, ParseOptions options = {}, SonyState state = {}) {
    auto opened = filesystem::open_file((rtmd_fixtures() / name).string());
    EXPECT_TRUE(opened.has_value()) << name;
    Read out{{}, std::move(state)};
    if (!opened) return out;
    auto samples = sony::read_samples(out.state, *opened->stream, opened->size, {}, new_cancel_flag(), options);
    EXPECT_TRUE(samples.has_value()) << name << ": " << (samples ? "" : samples.error().message);
    if (samples) out.samples = std::move(samples).value();
    return out;
}

// Gives the gyro triples in the manifest's form, [[x, y, z], ...]. A value of another kind gives
// an empty array, which then differs from a manifest entry that has triples.
Json gyro_json(const TelemetrySample& sample) {
    Json out = Json::array();
    const auto* values = sample.tag_map->at(TagGroup::Gyroscope).get_vec_vector3_i16(TagKey::Data);
    if (values)
        for (const auto& v : *values) out.push_back(Json::array({v.x, v.y, v.z}));
    return out;
}

TEST(SonyRead, Mp4ClipsGiveOneSamplePerBlock) {
    REQUIRE_FIXTURE_TOOLS();
    const Json manifest = rtmd_manifest();
    // The four clips go through the same checks; what differs between them, the sample count,
    // indices and rotation, comes from the manifest.
    for (const char* name : {"sony.mp4", "sony-odd-entries.mp4", "sony-track-first.mp4", "sony-no-track.mp4"}) {
        const Json& facts = manifest[name];
        const Read read = read_file(name);
        ASSERT_EQ(read.samples.size(), facts["samples"].get<std::size_t>()) << name;
        for (std::size_t k = 0; k < read.samples.size(); ++k) {
            const auto& sample = read.samples[k];
            EXPECT_EQ(sample.sample_index, facts["indices"][k].get<std::uint64_t>()) << name;
            // A null in the manifest means that the sample must carry no rotation at all, which is
            // not the same as a rotation of 0.
            if (facts["rotation"].is_null())
                EXPECT_FALSE(sample.video_rotation.has_value()) << name;
            else
                EXPECT_EQ(sample.video_rotation, facts["rotation"].get<int>()) << name;
            // Blocks are 40 ms apart, so sample k starts at 40 * k. In the clip with odd entries
            // the first sample is at 0 and a later one at 5 * 40 = 200 ms: the time follows the
            // place in the track, not the count of samples read. The name is turned into a
            // std::string so that the text is compared and not the pointer.
            EXPECT_DOUBLE_EQ(sample.timestamp_ms, 40.0 * static_cast<double>(std::string(name) == "sony-odd-entries.mp4"
                                                                                 ? (k == 0 ? 0 : 5)
                                                                                 : k))
                << name;
            EXPECT_DOUBLE_EQ(sample.duration_ms, 40.0) << name;
        }
    }
    const Read read = read_file("sony.mp4");
    for (std::size_t k = 0; k < read.samples.size(); ++k) {
        EXPECT_EQ(gyro_json(read.samples[k]), manifest["gyro"][k]) << k;
        EXPECT_EQ(read.samples[k].track_index, 1u);
    }
    EXPECT_EQ(read.state.frame_readout_time, 15.011);  // the last of 15.000 … 15.011 ms
}

TEST(SonyRead, Mp4ClipsAgreeWithExiftool) {
    REQUIRE_FIXTURE_TOOLS();
    if (!vbase_test::run_capture("exiftool -ver")) GTEST_SKIP() << "exiftool missing";
    const std::string path = (rtmd_fixtures() / "sony.mp4").string();
    // With these options exiftool reads the embedded metadata (-ee), includes unknown tags (-u),
    // puts the document number in front of the names (-G3), and prints JSON (-j) with plain
    // numbers (-n).
    const auto text = vbase_test::run_capture("exiftool -ee -u -G3 -j -n -SampleTime -SampleDuration -FNumber "
                                              "-DateTime -PitchRollYaw '" + path + "'");
    ASSERT_TRUE(text);
    const Json tool = Json::parse(*text)[0];
    const Read read = read_file("sony.mp4");
    // Without this check an empty reading would skip the loop and the comparison would pass with
    // nothing compared.
    ASSERT_FALSE(read.samples.empty());
    for (const auto& sample : read.samples) {
        // exiftool counts its documents from 1 and sample_index from 0, so sample 0 is found under
        // "Doc1:".
        const std::string doc = "Doc" + std::to_string(sample.sample_index + 1) + ":";
        ASSERT_TRUE(tool.contains(doc + "PitchRollYaw")) << doc;
        // exiftool gives seconds and the samples hold milliseconds.
        EXPECT_DOUBLE_EQ(tool[doc + "SampleTime"].get<double>(), sample.timestamp_ms / 1000.0);
        EXPECT_DOUBLE_EQ(tool[doc + "SampleDuration"].get<double>(), sample.duration_ms / 1000.0);
        const auto& lens = sample.tag_map->at(TagGroup::Lens);
        EXPECT_FLOAT_EQ(tool[doc + "FNumber"].get<float>(), *lens.get_f32(TagKey::IrisFStop));
        // exiftool writes the date with colons, we with hyphens and the zone.
        std::string date = tool[doc + "DateTime"].get<std::string>();
        // Characters 4 and 7 are the two separators of the date, as in 2023:05:17; the colons of
        // the time stay.
        date[4] = date[7] = '-';
        EXPECT_EQ(date + " UTC", format_tag_value(sample.tag_map->at(TagGroup::Default).at(TagKey::CaptureTimestamp).value));
        std::string triples;
        // Joins the triples into one line, with a blank before every triple but the first, so (1,
        // 2, 3) and (-4, 5, 6) become "1 2 3 -4 5 6".
        for (const auto& v : gyro_json(sample)) triples += fmt::format("{}{} {} {}", triples.empty() ? "" : " ", v[0].get<int>(), v[1].get<int>(), v[2].get<int>());
        EXPECT_EQ(tool[doc + "PitchRollYaw"].get<std::string>(), triples) << doc;
    }
}

TEST(SonyRead, MxfClipsAreTimedByTheirFrameRate) {
    REQUIRE_FIXTURE_TOOLS();
    const Json manifest = rtmd_manifest();
    const Read read = read_file("sony.mxf");
    ASSERT_EQ(read.samples.size(), manifest["sony.mxf"]["samples"].get<std::size_t>());
    for (std::size_t k = 0; k < read.samples.size(); ++k) {
        const auto& sample = read.samples[k];
        EXPECT_EQ(sample.sample_index, k);
        EXPECT_EQ(sample.track_index, 0u);
        EXPECT_FALSE(sample.video_rotation.has_value());
        EXPECT_DOUBLE_EQ(sample.timestamp_ms, 20.0 * static_cast<double>(k));  // the descriptor's 50 fps
        EXPECT_DOUBLE_EQ(sample.duration_ms, 20.0);
        EXPECT_EQ(gyro_json(sample), manifest["gyro"][k]) << k;
    }
    // A clip whose rate changes cannot be checked with one step per frame, so the whole list of
    // start times is compared with the manifest, its length included.
    const Read changed = read_file("sony-rate-change.mxf");
    std::vector<double> times;
    for (const auto& sample : changed.samples) times.push_back(sample.timestamp_ms);
    EXPECT_EQ(Json(times), manifest["sony-rate-change.mxf"]["timestamps_ms"]);
    EXPECT_DOUBLE_EQ(changed.samples.back().duration_ms, 20.0);
}

// The writer's MXF clip damaged the two common ways: one ANC element whose packet count
// claims more than it holds, and the file cut off inside a later element, as a full card or
// a flat battery leaves it. The frames before and after the bad element stay.
TEST(SonyRead, MxfClipWithABadElementAndACutEndKeepsTheOtherFrames) {
    REQUIRE_FIXTURE_TOOLS();
    const Json manifest = rtmd_manifest();
    auto opened = filesystem::open_file((rtmd_fixtures() / "sony.mxf").string());
    ASSERT_TRUE(opened.has_value());
    std::vector<std::uint8_t> file(opened->size);
    ASSERT_TRUE(opened->stream->read_exact(file).has_value());
    // The ANC elements, found by their key; each value follows a 4-byte length.
    const std::uint8_t key[] = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01,
                                0x0D, 0x01, 0x03, 0x01, 0x17, 0x01, 0x02, 0x01};
    std::vector<std::size_t> elements;
    // After a hit the search goes on one byte further; starting at the hit itself would find it
    // again without end.
    for (auto at = file.begin(); (at = std::search(at, file.end(), std::begin(key), std::end(key))) != file.end(); ++at)
        elements.push_back(static_cast<std::size_t>(at - file.begin()));
    // The count has to match before the offsets are used: it shows that the key was found once per
    // frame and not by chance elsewhere, and that elements 3 and 8 exist.
    ASSERT_EQ(elements.size(), manifest["sony.mxf"]["samples"].get<std::size_t>());
    constexpr std::size_t kBad = 3, kCut = 8;
    // 0x83 is a BER length with three more bytes, so the value starts at 16 + 4 = 20 bytes after
    // the key. The packet count written below sits in its first two bytes: 0x01F4 = 500.
    ASSERT_EQ(file[elements[kBad] + 16], 0x83);
    file[elements[kBad] + 20] = 0x01;  // 500 packets
    file[elements[kBad] + 21] = 0xF4;
    // Keeps the key, the length and ten bytes of element 8, so its head is whole and the value is
    // cut.
    file.resize(elements[kCut] + 16 + 4 + 10);

    MemoryStream stream(file);
    SonyState state;
    vbase::log::ScopedCapture capture(vbase::log::Level::Warn);
    const auto samples = sony::read_samples(state, stream, file.size(), {}, new_cancel_flag(), {});
    ASSERT_TRUE(samples.has_value()) << samples.error().message;
    // Elements 0 to 7 are complete and element 3 is unusable, which leaves 8 - 1 = 7 samples.
    ASSERT_EQ(samples->size(), kCut - 1);
    for (std::size_t k = 0; k < samples->size(); ++k) {
        // Maps a sample back to its frame: samples 0 to 2 are frames 0 to 2, sample 3 is frame 4
        // and sample 6 is frame 7.
        const std::size_t frame = k < kBad ? k : k + 1;
        EXPECT_EQ((*samples)[k].sample_index, k);
        // Index and time run on without a gap, so frame 4 takes the place of the bad one at 3 * 20
        // = 60 ms.
        EXPECT_DOUBLE_EQ((*samples)[k].timestamp_ms, 20.0 * static_cast<double>(k));
        EXPECT_EQ(gyro_json((*samples)[k]), manifest["gyro"][frame]) << k;
    }
    // Two different warnings are expected, once each: one for the element that is skipped and one
    // for the cut end, which finishes the reading without making it an error.
    EXPECT_EQ(capture.find("ANC element at 0x").size(), 1u);
    EXPECT_EQ(capture.find("reading stops there").size(), 1u);
}

TEST(SonyRead, SameFramesGiveTheSameTagsInBothContainers) {
    REQUIRE_FIXTURE_TOOLS();
    SonyState state;
    // The lens name is set by hand because read_file skips the detection that would find it in the
    // device XML. Both readings start from equal copies of this state.
    state.lens_model = "FE 24-70mm F2.8 GM";
    const Read movie = read_file("sony.mp4", {}, state);
    const Read mxf = read_file("sony.mxf", {}, state);
    ASSERT_EQ(movie.samples.size(), mxf.samples.size());
    for (std::size_t k = 0; k < movie.samples.size(); ++k) {
        const auto texts = texts_of(movie.samples[k]);
        // Compares the tags in text form under "Group/Key" names, so a tag present in just one
        // container fails as well as a different value.
        EXPECT_EQ(texts, texts_of(mxf.samples[k])) << k;
        EXPECT_EQ(texts.at("Imager/CaptureAreaOrigin"), "(50.0, 30.0)");  // halved by the crop scaler
        EXPECT_EQ(texts.at("Accelerometer/Unit"), "g");
        EXPECT_EQ(texts.at("Lens/IrisFStop"), "f/2.0");
        EXPECT_EQ(texts.count("Lens/DisplayName"), k == 0 ? 1u : 0u);
        const auto* cooke = movie.samples[k].tag_map->at(TagGroup::Cooke).get_json(TagKey::Data2);
        ASSERT_NE(cooke, nullptr);
        // Frame k carries its own serial, SN0000000 for the first, so frames in the wrong order
        // would show here.
        EXPECT_EQ((*cooke)[0]["SerialNumber"], fmt::format("SN{:07d}", k));
    }
    EXPECT_EQ(movie.state.frame_readout_time, mxf.state.frame_readout_time);
}

TEST(SonyRead, FirstSampleOnlyStopsAfterOneSampleInBothContainers) {
    REQUIRE_FIXTURE_TOOLS();
    ParseOptions options;
    options.first_sample_only = true;
    // The option has to hold in both readers, as the two containers are walked in different ways.
    for (const char* name : {"sony.mp4", "sony.mxf"}) EXPECT_EQ(read_file(name, options).samples.size(), 1u) << name;
}

TEST(SonyRead, ProbeDetectsTheClipAndNamesCameraAndLens) {
    REQUIRE_FIXTURE_TOOLS();
    auto opened = filesystem::open_file((rtmd_fixtures() / "sony.mp4").string());
    ASSERT_TRUE(opened.has_value());
    // This goes through the general entry point, so the detection fills the state that the reading
    // then uses and completes.
    auto result = detect_and_parse_stream(*opened->stream, opened->size, "clip.mp4", {}, new_cancel_flag(), {});
    ASSERT_TRUE(result.has_value());
    ASSERT_EQ(result->camera_type.kind(), CameraType::Sony);
    // get_if gives null when the camera info holds another type, so it is checked before the
    // fields are read.
    const auto* state = std::get_if<SonyState>(&result->camera_type.info());
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->model, "ILCE-7SM3");
    EXPECT_EQ(state->lens_model, "FE 24-70mm F2.8 GM");
    // The same value as in the direct reading: the state returned with the camera type is the one
    // updated by the samples, not the one left by the detection.
    EXPECT_EQ(state->frame_readout_time, 15.011);
    ASSERT_TRUE(result->samples);
    EXPECT_EQ(result->samples->size(), 12u);
}

}  // namespace
