// The record that the loader builds from a probe's samples, for hand-made tag maps.
#include "sony_test_support.hpp"
#include "motilog/util/imu_samples.hpp"
#include "vantorix_core/gyro_source/file_loader.hpp"
#include "vbase/log.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

using namespace sony_test;
using motilog::tags_impl::Quaternion;
using motilog::tags_impl::TimeQuaternion;
using motilog::tags_impl::Vector3;
using vantorix_core::ReadoutDirection;
using vantorix_core::TelemetryFileMetadata;
using vantorix_core::gyro_source::build_file_metadata;

// The tags come by value and are moved in, so a test that passes a named map hands over a copy. It
// can go on changing its own map and build again, as the zoom and lens profile tests do.
motilog::TelemetrySample sample_at(double ms, GroupedTags tags) {
    motilog::TelemetrySample s;
    s.timestamp_ms = ms;
    s.tag_map = std::move(tags);
    return s;
}

motilog::TelemetryInput input_of(motilog::CameraType type, std::vector<motilog::TelemetrySample> samples) {
    return motilog::TelemetryInput{std::move(type), std::move(samples)};
}

// One sample holding `n` quaternions 10 ms apart from `t0`, and optional 16-bit streams.
GroupedTags orientation_tags(std::size_t quats, double t0, std::size_t gravity, bool gravity_zero,
                             std::size_t image_orientations) {
    // A count of 0 leaves that tag out of the map altogether instead of putting an empty vector,
    // so a row can stand for a file without the stream.
    GroupedTags tags;
    std::vector<TimeQuaternion<double>> q;
    // The scalar part is 2, not 1, on purpose: the result equals the identity only if the builder
    // normalises. With t0 = 5, entry 0 lies at 5 ms and entry 1 at 15 ms.
    for (std::size_t i = 0; i < quats; ++i) q.push_back({t0 + 10.0 * double(i), {2.0, 0.0, 0.0, 0.0}});
    if (quats) put(tags, TagGroup::Quaternion, TagKey::Data, q);
    // 32767 is the largest 16-bit value, and the builder is expected to bring it back as 1.0. With
    // gravity_zero the stream keeps its length but has no direction in any entry.
    std::vector<Vector3<std::int16_t>> g(gravity, Vector3<std::int16_t>{0, 0, std::int16_t(gravity_zero ? 0 : 32767)});
    if (gravity) put(tags, TagGroup::GravityVector, TagKey::Data, g);
    // A quarter turn about z: (w, x, y, z) = (cos 45°, 0, 0, sin 45°).
    std::vector<Quaternion<std::int16_t>> io(image_orientations, Quaternion<std::int16_t>{23170, 0, 0, 23170});
    // 23170 / 32767 is about 0.70711, which is cos 45° to 16-bit precision.
    if (image_orientations) put(tags, TagGroup::ImageOrientation, TagKey::Data, io);
    return tags;
}

// Frame size and rate are fixed because no check in these tests depends on them. What varies is
// the camera type and the samples.
TelemetryFileMetadata build(motilog::CameraType type, std::vector<motilog::TelemetrySample> samples) {
    return build_file_metadata(input_of(std::move(type), std::move(samples)), 1920, 1080, 30.0);
}

// The brand goes in front unless the name already starts with it as a separate word. "Insta360 GO
// 3" stays as it is, while "ONE X2" gains the prefix. An empty model leaves the brand alone, with
// no trailing space.
TEST(FileMetadataBuilder, DetectedSourceNamesTheBrandOnce) {
    struct Row {
        motilog::CameraType type;
        const char* source;
    };
    const Row rows[] = {
        {motilog::Insta360State{.camera_type = "Insta360 GO 3"}, "Insta360 GO 3"},
        {motilog::Insta360State{.camera_type = "Insta360"}, "Insta360"},
        {motilog::Insta360State{.camera_type = "ONE X2"}, "Insta360 ONE X2"},
        {motilog::Insta360State{.camera_type = "Insta360X3"}, "Insta360 Insta360X3"},  // no word of its own
        {motilog::Insta360State{}, "Insta360"},
        {motilog::GoProState{.model = "HERO9 Black"}, "GoPro HERO9 Black"},
        {motilog::SonyState{.model = "ILCE-7SM3"}, "Sony ILCE-7SM3"},
        {motilog::BlackmagicState{.model = "Pocket Cinema Camera 6K"}, "Blackmagic Pocket Cinema Camera 6K"},
        {motilog::RunCamDetection{.model = "Mobius Maxi 4K"}, "Mobius Maxi 4K"},
        {motilog::RunCamDetection{.model = "Thumb Pro"}, "Runcam Thumb Pro"},
        {motilog::CookeInfo{.model = "YAML metadata"}, "Cooke /i YAML metadata"},
        {motilog::BlackBoxInfo{}, "BlackBox"},
    };
    // No samples are passed, so the name has to come from the camera type alone.
    for (const Row& row : rows) EXPECT_EQ(build(row.type, {}).detected_source, row.source);
}

TEST(FileMetadataBuilder, OrientationStreamsPairWithTheQuaternionsByPosition) {
    struct Row {
        const char* what;
        std::size_t quats, gravity;
        bool zero;
        std::size_t image;
        std::size_t expect_gravity;  // 0: absent
        std::size_t expect_image;    // 0: absent
    };
    // The two streams treat a length mismatch differently. Gravity is dropped as a whole when its
    // count differs from the quaternions' (99 against 100), while surplus image orientations are
    // cut off (7 against 5 gives 5).
    const Row rows[] = {
        {"no orientation stream", 0, 0, false, 0, 0, 0},
        {"99 gravity vectors for 100 quaternions", 100, 99, false, 0, 0, 0},
        {"every vector zero", 100, 100, true, 0, 0, 0},
        {"100 of each", 100, 100, false, 100, 100, 100},
        {"7 image orientations for 5 quaternions", 5, 0, false, 7, 0, 5},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const auto md = build(motilog::GoProState{.model = "HERO9 Black"},
                              {sample_at(0.0, orientation_tags(row.quats, 0.0, row.gravity, row.zero, row.image))});
        EXPECT_EQ(md.quaternions.size(), row.quats);
        // An absent map counts as 0 here, which is why the rows write 0 for it.
        EXPECT_EQ(md.gravity_vectors ? md.gravity_vectors->size() : 0, row.expect_gravity);
        EXPECT_EQ(md.image_orientations ? md.image_orientations->size() : 0, row.expect_image);
        for (const auto& [key, q] : md.quaternions) {
            EXPECT_EQ(q, vbase::Quat::identity()) << "normalised";
            // Keys are whole microseconds. Entries 10 ms apart from 0 get the keys 0, 10000, 20000
            // and so on, so each is a multiple of 10000.
            EXPECT_EQ(key % 10'000, 0) << "ms × 1000";
        }
        // The guard also protects the dereference below, since the optional is empty in the rows
        // that expect no gravity.
        if (row.expect_gravity) {
            // (0, 0, 1) turned about z stays; the keys are the quaternions'.
            const auto& [key, v] = *md.gravity_vectors->begin();
            EXPECT_EQ(key, md.quaternions.begin()->first);
            EXPECT_NEAR(v[2], 1.0, 1e-9);
        }
    }
}

// Uses a vector that the turn really moves. The z vectors of the previous test would look the same
// if the image orientation were ignored.
TEST(FileMetadataBuilder, GravityTurnsByTheImageOrientationOfItsIndex) {
    GroupedTags tags = orientation_tags(1, 5.0, 0, false, 1);
    // The helper was asked for no gravity, so this one vector is the whole stream and matches the
    // single quaternion in count, without which it would be dropped.
    put(tags, TagGroup::GravityVector, TagKey::Data, std::vector<Vector3<std::int16_t>>{{32767, 0, 0}});
    const auto md = build(motilog::GoProState{}, {sample_at(0.0, tags)});
    ASSERT_TRUE(md.gravity_vectors);
    // The quaternion's time of 5 ms becomes the key 5000. The lookup throws if gravity was stored
    // under another key.
    const auto& v = md.gravity_vectors->at(5000);
    // x turned a quarter about z is y.
    EXPECT_NEAR(v[0], 0.0, 1e-4);
    // The 16-bit components only approximate a 45° half angle, hence the wider tolerance for x and
    // y. A turn about z leaves z at 0, so that check can be strict.
    EXPECT_NEAR(v[1], 1.0, 1e-4);
    EXPECT_NEAR(v[2], 0.0, 1e-9);
}

TEST(FileMetadataBuilder, LensParamsBeginOnceEveryMemberIsKnown) {
    std::vector<motilog::TelemetrySample> samples;
    for (int i = 0; i < 5; ++i) {
        GroupedTags tags;
        put(tags, TagGroup::Lens, TagKey::FocalLength, 24.0f);
        put_f32x2(tags, TagGroup::Imager, TagKey::CaptureAreaSize, 6000.0f, 3376.0f);
        // Pixel pitch is the last member to arrive. Samples 0 and 1 lack it, so lens parameters
        // start at sample 2, which lies at 2 × 40 = 80 ms, key 80000, and samples 2, 3 and 4 make
        // three entries.
        if (i >= 2) put_u32x2(tags, TagGroup::Imager, TagKey::PixelPitch, 3760, 3760);
        samples.push_back(sample_at(40.0 * i, tags));
    }
    const auto md = build(motilog::SonyState{}, samples);
    ASSERT_EQ(md.lens_params.size(), 3u);
    EXPECT_EQ(md.lens_params.begin()->first, 80'000);
    EXPECT_EQ(md.lens_params.begin()->second.focal_length, 24.0f);
    EXPECT_EQ(md.lens_positions.size(), 5u) << "every focal length, whatever the rest";
}

TEST(FileMetadataBuilder, ReadoutValueAndDigitalZoom) {
    struct Row {
        std::optional<double> readout;
        std::optional<double> time;
        ReadoutDirection direction;
    };
    // One number carries both time and direction. The sign tells which way the readout runs, and
    // 10000 added to the magnitude marks a horizontal one: -10020 is 20 ms from right to left,
    // -15.5 is 15.5 ms from bottom to top. Zero means no readout time, like an absent value, and
    // the direction stays at top to bottom.
    const Row rows[] = {
        {-10020.0, 20.0, ReadoutDirection::RightToLeft},
        {10020.0, 20.0, ReadoutDirection::LeftToRight},
        {-15.5, 15.5, ReadoutDirection::BottomToTop},
        {15.5, 15.5, ReadoutDirection::TopToBottom},
        {0.0, std::nullopt, ReadoutDirection::TopToBottom},
        {std::nullopt, std::nullopt, ReadoutDirection::TopToBottom},
    };
    for (const Row& row : rows) {
        const auto md = build(motilog::DesktopImuLogInfo{.frame_readout = row.readout}, {});
        // The -1 is just a label in the failure message for the row without a value.
        EXPECT_EQ(md.frame_readout_time, row.time) << row.readout.value_or(-1);
        EXPECT_EQ(md.frame_readout_direction, row.direction) << row.readout.value_or(-1);
        EXPECT_EQ(md.detected_source, "vcsv");
    }
    // Every reader state that holds a readout hands it over.
    const motilog::CameraType carriers[] = {motilog::GoProState{.frame_readout_time = 9.0},
                                            motilog::SonyState{.frame_readout_time = 9.0},
                                            motilog::DjiState{.frame_readout_time = 9.0},
                                            motilog::BlackmagicState{.frame_readout_time = 9.0},
                                            motilog::CammState{.frame_readout_time = 9.0}};
    for (const auto& type : carriers) EXPECT_EQ(build(type, {}).frame_readout_time, 9.0) << int(type.kind());

    GroupedTags tags;
    put(tags, TagGroup::Default, TagKey::unknown(0x445a5354), std::uint32_t{50});
    const auto zoomed = build(motilog::GoProState{}, {sample_at(0.0, tags)});
    ASSERT_TRUE(zoomed.digital_zoom);
    // The stored 50 acts as a fraction of 0.5 between 1.0 and 1.4, giving about 1.2. The expected
    // value starts from the float 1.4f because it differs from the double 1.4 by more than this
    // comparison allows.
    EXPECT_DOUBLE_EQ(*zoomed.digital_zoom, 1.0 + 0.5 * (double(1.4f) - 1.0));
    // Zero means no digital zoom, so the field stays empty instead of holding 1.0.
    put(tags, TagGroup::Default, TagKey::unknown(0x445a5354), std::uint32_t{0});
    EXPECT_FALSE(build(motilog::GoProState{}, {sample_at(0.0, tags)}).digital_zoom);
}

TEST(FileMetadataBuilder, AdditionalDataMergesTheSamplesMetadata) {
    // The two maps cover the merge rules: objects are joined member by member, arrays are appended
    // in sample order, and for other values the later sample wins, even with a different type (1
    // becomes "two").
    GroupedTags first, second;
    put(first, TagGroup::Default, TagKey::Metadata,
        Json{{"a", {{"x", 1}}}, {"list", {1}}, {"n", 1}, {"has_accurate_timestamps", "yes"}});
    put(second, TagGroup::Default, TagKey::Metadata, Json{{"a", {{"y", 2}}}, {"list", {2, 3}}, {"n", "two"}});
    put(second, TagGroup::Exposure, TagKey::ISOValue, std::uint32_t{800});
    // A camera type whose timestamps count as reconstructed.
    const motilog::CameraType kandao = motilog::KandaoInfo{};
    // The checks on the flag below need a type that starts out as not accurate. Otherwise a true
    // result would not show that the metadata had set it.
    ASSERT_FALSE(motilog::util::has_accurate_timestamps(kandao));
    const auto md = build(kandao, {sample_at(0.0, first), sample_at(40.0, second)});
    // Comparing the text also fixes the types: the ISO value goes in as the integer 800 and comes
    // out as a string under recording_settings.
    EXPECT_EQ(md.additional_data.dump(),
              R"({"a":{"x":1,"y":2},"list":[1,2,3],"n":"two","recording_settings":{"ISO":"800"}})");
    EXPECT_FALSE(md.has_accurate_timestamps) << "\"yes\" is no true value, and the member goes all the same";

    GroupedTags flagged;
    put(flagged, TagGroup::Default, TagKey::Metadata, Json{{"has_accurate_timestamps", "true"}});
    const auto accurate = build(kandao, {sample_at(0.0, flagged)});
    EXPECT_TRUE(accurate.has_accurate_timestamps);
    // The flag is taken out once it has been read, so nothing remains and an empty object is left.
    EXPECT_EQ(accurate.additional_data, Json::object());
}

TEST(FileMetadataBuilder, ALensThatCannotBeReportedIsMarked) {
    using Entries = std::vector<motilog::tags_impl::TimeVector3<std::int32_t>>;
    struct Row {
        Entries entries;
        bool marked;
    };
    // The mark needs exactly one entry with -1 in all four fields. A single 0 among them prevents
    // it, and so does a second entry, even an identical one.
    const Row rows[] = {
        {{{-1, -1, -1, -1}}, true}, {{{-1, -1, -1, 0}}, false}, {{{-1, -1, -1, -1}, {-1, -1, -1, -1}}, false}};
    for (const Row& row : rows) {
        GroupedTags tags;
        put(tags, TagGroup::LensOSS, TagKey::Data, row.entries);
        const auto md = build(motilog::SonyState{}, {sample_at(0.0, tags)});
        EXPECT_EQ(md.additional_data.contains("unsupported_lens"), row.marked) << row.entries.size();
    }
}

TEST(FileMetadataBuilder, LensProfileNameReplacesItsData) {
    GroupedTags tags;
    put(tags, TagGroup::Lens, TagKey::Data, Json{{"calib_dimension", {{"w", 4}, {"h", 3}}}});
    auto md = build(motilog::GoProState{}, {sample_at(0.0, tags)});
    ASSERT_TRUE(md.lens_profile);
    EXPECT_TRUE(md.lens_profile->is_object());
    // The data object is still in the map, so this build shows that the name wins when both are
    // present.
    put(tags, TagGroup::Lens, TagKey::Name, std::string("Some profile"));
    md = build(motilog::GoProState{}, {sample_at(0.0, tags)});
    EXPECT_EQ(md.lens_profile, Json("Some profile"));
}

TEST(FileMetadataBuilder, FramesWithoutATimeOffsetKeepTheirPlacesAtZero) {
    // Frame 1's exposure time is not a number, so its offset cannot be computed; frame 3 has
    // no timing at all. The list stays indexed by frame, with 0 ms for both and one warning.
    const auto timed = [](double exposure) {
        // NaN is passed through the exposure alone, so the other three timing values of that frame
        // remain valid.
        GroupedTags tags;
        put(tags, TagGroup::Imager, TagKey::FirstFrameTimestamp, 12.0);
        put(tags, TagGroup::Imager, TagKey::ExposureTime, exposure);
        put(tags, TagGroup::Gyroscope, TagKey::TimeOffset, 2.5);
        put(tags, TagGroup::Gyroscope, TagKey::Frequency, std::int32_t{2000});
        return tags;
    };
    // The capture has to exist before the build runs, or the warning would be missed.
    vbase::log::ScopedCapture capture(vbase::log::Level::Warn);
    const auto md = build(motilog::SonyState{.model = "ILCE-7M4", .frame_readout_time = 20.0},
                          {sample_at(0.0, timed(2.0)), sample_at(40.0, timed(std::nan(""))),
                           sample_at(80.0, timed(2.0)), sample_at(120.0, GroupedTags{})});
    // The offsets of frames 0 and 2 are computed and come to 0 with these values. A NaN left in
    // the list would fail the comparison, because NaN is not equal to anything.
    EXPECT_EQ(md.per_frame_time_offsets, std::vector<double>(4, 0.0));
    EXPECT_EQ(capture.find("no time offset").size(), 1u);

    // A file whose frames carry no timing at all has no list.
    EXPECT_TRUE(build(motilog::GoProState{}, {sample_at(0.0, GroupedTags{})}).per_frame_time_offsets.empty());
}

}  // namespace
