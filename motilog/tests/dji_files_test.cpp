// DJI files made by ffmpeg with a metadata track of messages from Google's protobuf encoder,
// and flight-record CSVs of the same motion, read through the probe.
#include "motilog/dji/mod.hpp"
#include "motilog/dji/product_meta.hpp"
#include "motilog/probe.hpp"
#include "support/fixture_writer.hpp"
#include "track_fixtures.hpp"
#include "vbase/log.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

using motilog::CameraType;
using motilog::MemoryStream;
using motilog::ParseOptions;
using motilog::TelemetryInput;
using motilog::probe_testing::ffprobe_json;
using motilog::probe_testing::run_capture;
using motilog::tags_impl::TagGroup;
using motilog::tags_impl::TagKey;

// The static result is computed on the first call, so the external commands run at most once per
// process. The checks stop at the first tool that is missing.
bool have_protobuf_tools() {
    static const bool found = motilog::probe_testing::have_media_tools() && run_capture("protoc --version") &&
                              run_capture("/usr/bin/python3 -c 'import google.protobuf'");
    return found;
}

// A macro and not a function, because GTEST_SKIP returns from the function it stands in and has to
// leave the test itself. The do-while makes the call a single statement.
#define REQUIRE_DJI_TOOLS()                                                                  \
    do {                                                                                     \
        if (!have_protobuf_tools()) GTEST_SKIP() << "ffmpeg, protoc or python3-protobuf missing"; \
    } while (false)

// Made once per build tree, and again when the writer has changed.
std::filesystem::path fixtures() { return motilog::testing::writer_fixtures("dji-fixtures", "dji.py", "dji.json"); }

// The values the fixture writer noted down for its files. Tests compare the parsed samples with
// these, so the expected numbers do not come from the code under test.
vbase::Json manifest() {
    std::ifstream in(fixtures() / "dji.json");
    return vbase::Json::parse(in);
}

// Stream buffer iterators copy the raw bytes without skipping white space. A file that cannot be
// opened gives an empty vector.
std::vector<std::uint8_t> file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Runs detection and parsing over a file held in memory. The path is passed along too, which the
// sidecar test needs. The default cancel flag is made anew for each call, so a flag raised by one
// probe does not reach the next.
TelemetryInput probe(const std::filesystem::path& path, ParseOptions options = {},
                     motilog::CancelFlag cancel = motilog::new_cancel_flag()) {
    MemoryStream stream(file_bytes(path));
    const std::uint64_t size = file_bytes(path).size();
    auto result = motilog::detect_and_parse_stream(stream, size, path.string(), {}, cancel, std::move(options));
    EXPECT_TRUE(result) << path;
    // After a failure the test continues with an empty DJI state, and its own assertions on the
    // samples then end it.
    return result ? std::move(*result) : TelemetryInput{motilog::DjiState{}, std::nullopt};
}

TEST(DjiFiles, MetadataTrackThroughTheProbe) {
    REQUIRE_DJI_TOOLS();
    const auto m = manifest();
    // The capture must exist before the probe runs, as the warning is logged during parsing.
    vbase::log::ScopedCapture log(vbase::log::Level::Warn);
    const auto input = probe(fixtures() / "dji-clip.mp4");
    ASSERT_EQ(input.camera_type.kind(), CameraType::Dji);
    const auto& state = std::get<motilog::DjiState>(input.camera_type.info());
    EXPECT_EQ(state.model, m["model"].get<std::string>());
    ASSERT_TRUE(state.frame_readout_time);
    EXPECT_DOUBLE_EQ(*state.frame_readout_time, m["readout_ms"].get<double>());
    // The literal pins the value itself; the comparison with the manifest alone would follow a
    // change in the fixture writer.
    EXPECT_EQ(*state.frame_readout_time, 32.0);

    // The undecodable sample is warned about, counted and left out.
    const auto warnings = log.find("Failed to parse protobuf: ");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].target, "motilog::dji");
    EXPECT_NE(warnings[0].message.find("delimited length exceeded"), std::string::npos) << warnings[0].message;

    ASSERT_TRUE(input.samples);
    const auto& expected = m["samples"];
    // The manifest lists the samples that can be decoded, so equal sizes show that the broken one
    // was left out and no other.
    ASSERT_EQ(input.samples->size(), expected.size());
    // ffprobe's packet times of the metadata stream give each sample's time and duration.
    const auto packets = ffprobe_json("-select_streams 1 -show_entries packet=pts_time,duration_time",
                                      (fixtures() / "dji-clip.mp4").string())["packets"];
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& sample = (*input.samples)[i];
        const auto& want = expected[i];
        // The sample's index in the track, which can be larger than i once the undecodable sample
        // has been left out. The packet times are looked up by this index, because ffprobe still
        // lists the broken packet.
        const std::uint64_t index = want["sample_index"];
        EXPECT_EQ(sample.sample_index, index);
        EXPECT_EQ(sample.track_index, 1u);
        EXPECT_EQ(sample.video_rotation, 0);
        // ffprobe prints times as strings in seconds, so they are parsed and scaled to
        // milliseconds.
        EXPECT_NEAR(sample.timestamp_ms, std::stod(packets[index]["pts_time"].get<std::string>()) * 1000.0, 1e-9);
        EXPECT_NEAR(sample.duration_ms, std::stod(packets[index]["duration_time"].get<std::string>()) * 1000.0, 1e-9);
        ASSERT_TRUE(sample.tag_map);
        const auto& tags = *sample.tag_map;
        // The Default group carries the clip metadata, so it must be present in exactly those
        // samples the manifest marks with clip.
        EXPECT_EQ(tags.count(TagGroup::Default) == 1, want["clip"].get<bool>());
        const auto* list = tags.at(TagGroup::Quaternion).get_vec_time_quaternion_f64(TagKey::Data);
        ASSERT_TRUE(list);
        ASSERT_EQ(list->size(), want["quaternions"].size());
        for (std::size_t k = 0; k < list->size(); ++k) {
            // An entry is laid out as time, w, x, y, z.
            const auto& q = want["quaternions"][k];
            EXPECT_NEAR((*list)[k].t, q[0].get<double>(), 1e-9) << i << " " << k;
            EXPECT_NEAR((*list)[k].v.w, q[1].get<double>(), 1e-12) << i << " " << k;
            EXPECT_NEAR((*list)[k].v.x, q[2].get<double>(), 1e-12);
            EXPECT_NEAR((*list)[k].v.y, q[3].get<double>(), 1e-12);
            EXPECT_NEAR((*list)[k].v.z, q[4].get<double>(), 1e-12);
        }
    }

    // The clip metadata and the lens profile of the first sample; the clip is 160 x 120.
    const auto& first = *input.samples->front().tag_map;
    const auto* meta = first.at(TagGroup::Default).get_json(TagKey::Metadata);
    ASSERT_TRUE(meta);
    EXPECT_EQ((*meta)["clip_meta_header"]["product_sn"], "SN0001");
    EXPECT_EQ((*meta)["sensor_readout_time"]["readout_time"], 16000000);
    const auto& lens_tag = first.at(TagGroup::Lens).at(TagKey::Data);
    EXPECT_EQ(lens_tag.description, "Lens profile");
    const auto* lens = first.at(TagGroup::Lens).get_json(TagKey::Data);
    ASSERT_TRUE(lens);
    // The calibration keeps the clip's width of 160, while the output height is that of a 16:9
    // picture: 160 * 9 / 16 = 90, not the clip's 120.
    EXPECT_EQ((*lens)["calib_dimension"]["w"], 160);
    EXPECT_EQ((*lens)["output_dimension"]["h"], 90);
    EXPECT_EQ((*lens)["camera_model"], m["model"]);
    // The top left element of the camera matrix is the horizontal focal length in pixels.
    EXPECT_EQ((*lens)["fisheye_params"]["camera_matrix"][0][0].get<double>(), m["focal_length"].get<double>());
    EXPECT_EQ((*lens)["fisheye_params"]["distortion_coeffs"], m["coefficients"]);
    const std::string text = motilog::tags_impl::lazy_value_get(*lens_tag.value.get_if<motilog::tags_impl::TagValueKind::Json>()).dump();
    // rfind with position 0 tests for a prefix. This pins the order of the keys: sorted by name,
    // calib_dimension would come before calibrated_by.
    EXPECT_EQ(text.rfind(R"({"calibrated_by":"DJI","camera_brand":"DJI",)", 0), 0u) << text;
}

// A clip whose first sample holds the clip metadata alone: the attitude times count from
// the first frame that has a time, not from 0.
TEST(DjiFiles, AttitudeTimesStartAtTheFirstFrameAfterAClipOnlySample) {
    REQUIRE_DJI_TOOLS();
    // The clip has its own list in the manifest, with null for the quaternions of a sample that
    // holds no attitude.
    const auto expected = manifest()["clip_meta_first"];
    const auto input = probe(fixtures() / "dji-clip-meta-first.mp4");
    ASSERT_TRUE(input.samples);
    ASSERT_EQ(input.samples->size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& sample = (*input.samples)[i];
        const auto& want = expected[i];
        EXPECT_EQ(sample.sample_index, want["sample_index"].get<std::uint64_t>());
        ASSERT_TRUE(sample.tag_map);
        const auto& tags = *sample.tag_map;
        EXPECT_EQ(tags.count(TagGroup::Default) == 1, want["clip"].get<bool>()) << i;
        if (want["quaternions"].is_null()) {
            // Such a sample must not have the group at all; an empty list would not pass.
            EXPECT_FALSE(tags.count(TagGroup::Quaternion)) << i;
            continue;
        }
        const auto* list = tags.at(TagGroup::Quaternion).get_vec_time_quaternion_f64(TagKey::Data);
        ASSERT_TRUE(list);
        ASSERT_EQ(list->size(), want["quaternions"].size());
        for (std::size_t k = 0; k < list->size(); ++k) {
            // The times are the point of this test, so of the rotation only w is compared, enough
            // to notice a shifted entry.
            EXPECT_NEAR((*list)[k].t, want["quaternions"][k][0].get<double>(), 1e-9) << i << " " << k;
            EXPECT_NEAR((*list)[k].v.w, want["quaternions"][k][1].get<double>(), 1e-12) << i << " " << k;
        }
    }
    // The lens profile is attached to the first sample even though that one has no frame data of
    // its own.
    EXPECT_TRUE(input.samples->front().tag_map->count(TagGroup::Lens));
}

// Cuts the first sample out of the file and decodes it twice, with protoc and with ProductMeta.
// protoc works without a schema here and prints field numbers, so the comparison also checks that
// the decoder's members are tied to the right numbers.
TEST(DjiFiles, SamplesDecodeLikeProtocDecodeRaw) {
    REQUIRE_DJI_TOOLS();
    const auto m = manifest();
    const auto data = file_bytes(fixtures() / "dji-clip.mp4");
    // Byte offset and length of sample 0 in the file, as noted in the manifest.
    const std::size_t at = m["offsets"][0], size = m["sizes"][0];
    const std::vector<std::uint8_t> sample(data.begin() + at, data.begin() + at + size);
    // The process id keeps test processes that share the fixture directory from writing the same
    // file.
    const auto cut = fixtures() / ("sample0." + std::to_string(::getpid()));
    // The stream is a temporary and closes at the end of this statement, so protoc sees the
    // complete file.
    std::ofstream(cut, std::ios::binary).write(reinterpret_cast<const char*>(sample.data()), sample.size());
    const auto raw = run_capture("protoc --decode_raw < '" + cut.string() + "'");
    // Removed before the result is checked, so a failed run of protoc leaves no file behind.
    std::filesystem::remove(cut);
    ASSERT_TRUE(raw);
    const auto decoded = motilog::dji::ProductMeta::decode(sample);
    ASSERT_TRUE(decoded);
    // protoc shows field 1 (clip_meta) > 1 (header) > 10 (product_name) and 5 (product_sn).
    EXPECT_NE(raw->find("10: \"" + decoded->clip_meta->clip_meta_header->product_name + "\""), std::string::npos) << *raw;
    EXPECT_NE(raw->find("5: \"" + decoded->clip_meta->clip_meta_header->product_sn + "\""), std::string::npos);
    // The reads through frame_meta rely on sample 0 holding a frame next to the clip metadata.
    EXPECT_NE(raw->find("2: " + std::to_string(decoded->frame_meta->frame_meta_header->frame_timestamp)),
              std::string::npos);
    EXPECT_EQ(decoded->frame_meta->imu_frame_meta->imu_attitude_after_fusion->attitude.size(), 8u);
}

TEST(DjiFiles, FirstSampleOnlyStopsAfterOneAndRaisesTheFlag) {
    REQUIRE_DJI_TOOLS();
    ParseOptions options;
    options.first_sample_only = true;
    const auto cancel = motilog::new_cancel_flag();
    // The flag goes in lowered and has to come back raised: the parser sets the caller's flag
    // itself once it has its one sample.
    const auto input = probe(fixtures() / "dji-clip.mp4", options, cancel);
    ASSERT_TRUE(input.samples);
    EXPECT_EQ(input.samples->size(), 1u);
    EXPECT_TRUE(cancel->load());
    // A cancel before the walk: no samples, so no lens profile either.
    const auto cancelled = motilog::new_cancel_flag();
    cancelled->store(true);
    // Detection still succeeds with a raised flag. The sample list is present but empty, which
    // differs from having no list.
    const auto none = probe(fixtures() / "dji-clip.mp4", {}, cancelled);
    ASSERT_TRUE(none.samples);
    EXPECT_TRUE(none.samples->empty());
}

// The same flight record is reached in two ways: by its own path, and through a video in the
// sidecar directory. Both must end in the same single sample, so one set of expected values serves
// for both.
TEST(DjiFiles, FlightRecordCsvDirectlyAndAsSidecar) {
    REQUIRE_DJI_TOOLS();
    const auto m = manifest()["csv"];
    for (const auto& path : {fixtures() / "dji-flight.csv", fixtures() / "sidecar" / "clip.mp4"}) {
        const auto input = probe(path);
        ASSERT_EQ(input.camera_type.kind(), CameraType::Dji) << path;
        const auto& state = std::get<motilog::DjiState>(input.camera_type.info());
        // The fixed model text shows that the data came from the CSV even when the path given is
        // that of the video.
        EXPECT_EQ(state.model, "CSV flight log");
        EXPECT_FALSE(state.frame_readout_time);
        ASSERT_TRUE(input.samples);
        ASSERT_EQ(input.samples->size(), 1u);
        const auto& sample = input.samples->front();
        // Time and duration come from the manifest's csv section, which also holds the quaternions
        // as time, w, x, y, z.
        EXPECT_DOUBLE_EQ(sample.timestamp_ms, m["timestamp"].get<double>());
        EXPECT_DOUBLE_EQ(sample.duration_ms, m["duration"].get<double>());
        const auto* quats = sample.tag_map->at(TagGroup::Quaternion).get_vec_time_quaternion_f64(TagKey::Data);
        ASSERT_TRUE(quats);
        ASSERT_EQ(quats->size(), m["quaternions"].size());
        for (std::size_t k = 0; k < quats->size(); ++k) {
            EXPECT_NEAR((*quats)[k].t, m["quaternions"][k][0].get<double>(), 1e-9);
            EXPECT_NEAR((*quats)[k].v.w, m["quaternions"][k][1].get<double>(), 1e-12);
            EXPECT_NEAR((*quats)[k].v.z, m["quaternions"][k][4].get<double>(), 1e-12);
        }
    }
}

}  // namespace
