// The per-sample steps of the DJI metadata-track reading, on decoded messages: attitude
// conversion and sign continuity, the attitude times, the readout scaling with its frame
// rates, the model text, and the lens profile with its conditions and text.
#include "motilog/dji/lens_profile.hpp"
#include "motilog/dji/mod.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using motilog::DjiState;
using motilog::ParseOptions;
using motilog::dji::MetaTrackReading;
using motilog::dji::ProductMeta;
using motilog::tags_impl::GroupedTags;
using motilog::tags_impl::TagGroup;
using motilog::tags_impl::TagKey;
using Q = motilog::tags_impl::Quaternion<double>;
using TimeQ = motilog::tags_impl::TimeQuaternion<double>;

// frame() narrows this to float, where it is still not a number.
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// Product a ⊗ b, written out as a reference that does not depend on the code under test. The order
// of the arguments matters, since quaternion products do not commute.
Q hamilton(const Q& a, const Q& b) {
    return {a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z, a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
            a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x, a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w};
}

// Builds a sample with a frame header and an attitude list, which may be empty. The timestamp is
// in microseconds; the offset counts in list positions, so 0.5 is half the distance between two
// entries.
ProductMeta frame(std::uint64_t timestamp, std::vector<Q> attitude, float offset = 0.0f) {
    ProductMeta m;
    auto& f = m.frame_meta.emplace();
    f.frame_meta_header.emplace().frame_timestamp = timestamp;
    auto& a = f.imu_frame_meta.emplace().imu_attitude_after_fusion.emplace();
    a.offset = offset;
    for (const Q& q : attitude)
        a.attitude.push_back({static_cast<float>(q.w), static_cast<float>(q.x), static_cast<float>(q.y),
                              static_cast<float>(q.z)});
    return m;
}

// Values for clip(). An unset field leaves its message part out altogether, which the reading
// treats differently from a part holding 0 or an empty text.
struct Clip {
    std::optional<std::string> product_name = std::nullopt;
    std::optional<std::uint64_t> readout_ns = std::nullopt;
    std::optional<float> sensor_fps = std::nullopt;
    std::optional<float> video_fps = std::nullopt;
    std::optional<float> focal_length = std::nullopt;
    std::optional<std::vector<float>> coefficients = std::nullopt;
};

// clip_meta is created even when every value is unset.
ProductMeta clip(const Clip& c) {
    ProductMeta m;
    auto& meta = m.clip_meta.emplace();
    if (c.product_name) meta.clip_meta_header.emplace().product_name = *c.product_name;
    if (c.readout_ns) meta.sensor_readout_time.emplace().readout_time = *c.readout_ns;
    if (c.sensor_fps) meta.sensor_fps.emplace().sensor_frame_rate = *c.sensor_fps;
    if (c.focal_length) meta.digital_focal_length.emplace().focal_length = *c.focal_length;
    if (c.coefficients) meta.distortion_coefficients.emplace().coeffients = *c.coefficients;
    // The video rate belongs to the stream description, beside clip_meta and not inside it. A test
    // that needs this rate without clip metadata has to build the message by hand.
    if (c.video_fps) m.stream_meta.emplace().video_stream_meta.emplace().framerate = *c.video_fps;
    return m;
}

// The group is looked up with at(), so a test that expects it may be missing checks count() first.
// An empty result stands for a missing list as well as for a list without entries.
std::vector<TimeQ> quaternions(const GroupedTags& tags) {
    const auto* list = tags.at(TagGroup::Quaternion).get_vec_time_quaternion_f64(TagKey::Data);
    return list ? *list : std::vector<TimeQ>{};
}

TEST(DjiTrack, AttitudeConversionBothForms) {
    struct Case {
        Q stored, converted;
    };
    // The components are all 0 or 1 and the results halves, which doubles hold exactly, so plain
    // equality works. For the stored {0, 1, 0, 0} the formulas give w = 1/2, x = -1/2, y = 1/2, z
    // = -1/2.
    const std::vector<Case> cases = {
        {{1, 0, 0, 0}, {0.5, 0.5, 0.5, 0.5}},
        {{0, 1, 0, 0}, {0.5, -0.5, 0.5, -0.5}},
        {{0, 0, 0, 1}, {0.5, 0.5, -0.5, -0.5}},
    };
    for (const auto& c : cases) {
        const Q p = motilog::dji::camera_attitude(c.stored.w, c.stored.x, c.stored.y, c.stored.z);
        EXPECT_EQ(p, c.converted);
    }
    // J ⊗ q ⊗ R by plain Hamilton products, and the four component formulas, for random q.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int i = 0; i < 100; ++i) {
        // The random quaternions are not scaled to length 1. They need not be, because both forms
        // are linear in q and agree for any length.
        const Q q{u(rng), u(rng), u(rng), u(rng)};
        const Q p = motilog::dji::camera_attitude(q.w, q.x, q.y, q.z);
        // Traced for q = {1, 0, 0, 0}: the left product gives {0, 0, 1, 0}, and multiplying that
        // by the right factor gives {0.5, 0.5, 0.5, 0.5}, the first case above.
        const Q product = hamilton(hamilton({0, 0, 1, 0}, q), {0.5, -0.5, -0.5, 0.5});
        const Q formulas{(q.w + q.x - q.y + q.z) / 2, (q.w - q.x + q.y + q.z) / 2, (q.w + q.x + q.y - q.z) / 2,
                         (q.w - q.x - q.y - q.z) / 2};
        for (const Q& other : {product, formulas}) {
            // The forms add their terms in different orders, so the last bits may differ. The
            // tolerance allows for that rounding and no more.
            EXPECT_NEAR(p.w, other.w, 1e-15);
            EXPECT_NEAR(p.x, other.x, 1e-15);
            EXPECT_NEAR(p.y, other.y, 1e-15);
            EXPECT_NEAR(p.z, other.z, 1e-15);
        }
    }
}

TEST(DjiTrack, SignFlipsAreRemovedAndTwoCancel) {
    DjiState state;
    // One reading handles all three samples, because the sign in use has to carry over from the
    // last attitude of one sample to the first of the next.
    MetaTrackReading reading(state, ParseOptions{});
    const Q q{1, 0, 0, 0}, minus{-1, 0, 0, 0};
    const Q out = motilog::dji::camera_attitude(1, 0, 0, 0);
    // q and -q describe the same rotation, so this is as valid an attitude as out. Which of the
    // two appears depends on the first attitude stored.
    const Q negated{-out.w, -out.x, -out.y, -out.z};
    // q, then -q (a flip: shown as q), then -q again (no jump: still q), then q (flips back).
    const auto a = quaternions(reading.handle(frame(0, {q, minus}), 0));
    const auto b = quaternions(reading.handle(frame(1000, {minus}), 1));
    const auto c = quaternions(reading.handle(frame(2000, {q, q}), 2));
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[0].v, out);
    EXPECT_EQ(a[1].v, out);
    EXPECT_EQ(b[0].v, out);
    EXPECT_EQ(c[0].v, out);
    EXPECT_EQ(c[1].v, out);
    // A single stored flip that stays: every later attitude is negated back.
    DjiState other_state;
    MetaTrackReading other(other_state, ParseOptions{});
    (void)other.handle(frame(0, {minus}), 0);
    // The first attitude, -q, is passed on with its own sign and sets the reference. The q after
    // it is a jump and is negated, so the output stays at -0.5 in each component instead of
    // returning to out.
    EXPECT_EQ(quaternions(other.handle(frame(10, {q}), 1))[0].v, negated);
}

TEST(DjiTrack, AttitudeTimes) {
    DjiState state;
    {
        MetaTrackReading reading(state, ParseOptions{});
        const auto list = quaternions(reading.handle(frame(123456, {{1, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}}), 0));
        ASSERT_EQ(list.size(), 4u);
        // With offset 0 in the first frame, the time of entry k is k / 4 of a sensor frame divided
        // by the ratio of video to sensor rate. The sensor rate cancels out: entry 1 is at 250 /
        // 59.94 = 4.1708 ms. These figures are rounded to four places, hence the tolerance; the
        // full formula is compared below.
        const double expected[] = {0.0, 4.1708, 8.3417, 12.5125};
        for (int k = 0; k < 4; ++k) {
            EXPECT_NEAR(list[k].t, expected[k], 5e-5);
            EXPECT_DOUBLE_EQ(list[k].t, (k / 4.0 * 1000.0 / 59.969295501708984) / (59.94 / 59.969295501708984));
        }
        // Offset 0.5, 10 ms after the first frame; the second entry is not a number but
        // keeps its place, so the third is still at position 2.
        const auto later = quaternions(
            reading.handle(frame(133456, {{1, 0, 0, 0}, {kNan, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}}, 0.5f), 1));
        ASSERT_EQ(later.size(), 3u);
        // step is the length of a sensor frame in ms, about 16.675, and ratio is the starting
        // video rate divided by the starting sensor rate, about 0.9995.
        const double step = 1000.0 / 59.969295501708984, ratio = 59.94 / 59.969295501708984;
        // The offset is subtracted from the position: 2 - 0.5 = 1.5 of 4 entries, about 6.25 ms.
        // Adding the 10 ms between the frames and dividing by the ratio gives about 16.26 ms. Had
        // the skipped entry given up its place, the position would be 0.5 instead.
        EXPECT_DOUBLE_EQ(later[1].t, (1.5 / 4.0 * step + 10.0) / ratio);
    }
    {
        // Equal rates of 30, two entries with offset 1, 33 333 µs after the first frame.
        MetaTrackReading reading(state, ParseOptions{});
        (void)reading.handle(clip({.sensor_fps = 30.0f, .video_fps = 30.0f}), 0);
        (void)reading.handle(frame(1000, {}), 0);
        // The frame without attitudes has already set the origin, so this one lies 33.333 ms after
        // it. Entry 0 is at (0 - 1) / 2 of 33.3333 ms plus 33.333, about 16.666 ms; for entry 1
        // the offset cancels the position and leaves 33.333 ms. The ratio of equal rates is 1.
        const auto list = quaternions(reading.handle(frame(34333, {{1, 0, 0, 0}, {1, 0, 0, 0}}, 1.0f), 1));
        ASSERT_EQ(list.size(), 2u);
        EXPECT_NEAR(list[0].t, 16.6663, 1e-3);
        EXPECT_NEAR(list[1].t, 33.333, 1e-9);
    }
    {
        // The first frame time read is the origin, also after a sample that did not decode
        // (counted 0) or one of clip metadata alone; a frame without a header sets none. The
        // time difference wraps as the camera's counter does.
        const double ratio = 59.94 / 59.969295501708984;
        MetaTrackReading reading(state, ParseOptions{});
        (void)reading.handle(clip({.product_name = "DJI Mini"}), 1);
        // This frame part has no header and therefore no timestamp. Taking 0 as its time would put
        // the origin far before the next frame.
        ProductMeta headless;
        headless.frame_meta.emplace();
        (void)reading.handle(headless, 2);
        // This is the fourth argument-numbered sample, yet its time is 0: the origin depends on
        // the first timestamp read, not on a sample index of 0.
        EXPECT_EQ(quaternions(reading.handle(frame(1'000'488'000, {{1, 0, 0, 0}}), 3))[0].t, 0.0);
        // 1'000'521'366 - 1'000'488'000 = 33'366 µs, or 33.366 ms before division by the ratio.
        EXPECT_NEAR(quaternions(reading.handle(frame(1'000'521'366, {{1, 0, 0, 0}}), 4))[0].t, 33.366 / ratio, 1e-9);
        // The timestamp 0 is smaller than the origin. The unsigned difference has to be taken as a
        // negative number; read as unsigned it would give an enormous positive time.
        EXPECT_LT(quaternions(reading.handle(frame(0, {{1, 0, 0, 0}}), 5))[0].t, 0.0);
    }
}

TEST(DjiTrack, FramesWithoutHeaderOrAttitude) {
    DjiState state;
    MetaTrackReading reading(state, ParseOptions{});
    ProductMeta m = clip({.product_name = "DJI Mini"});
    // The attitude itself is valid, but without a frame header it cannot be given a time, so no
    // quaternion group appears. The clip metadata of the same sample is still reported.
    m.frame_meta.emplace().imu_frame_meta.emplace().imu_attitude_after_fusion.emplace().attitude.push_back({1, 0, 0, 0});
    const auto tags = reading.handle(m, 0);
    EXPECT_TRUE(tags.count(TagGroup::Default));
    EXPECT_FALSE(tags.count(TagGroup::Quaternion));
    // All-zero and NaN entries are skipped; the tag stays, empty.
    const auto empty = reading.handle(frame(5, {{0, 0, 0, 0}, {kNan, kNan, kNan, kNan}}), 1);
    // An empty list differs from the case above: here the frame had a header and an attitude part,
    // and just its entries were unusable. The group must exist before quaternions() looks it up.
    ASSERT_TRUE(empty.count(TagGroup::Quaternion));
    EXPECT_TRUE(quaternions(empty).empty());
}

TEST(DjiTrack, ReadoutScalingAndFrameRates) {
    struct Case {
        const char* name;
        Clip clip;
        // Expected time in ms; no value means that the state must stay unset.
        std::optional<double> readout;
    };
    // The readout in ns is divided by 1e6 and by the ratio of video to sensor rate, with the rates
    // of the same sample already in force: 16 ms / (25 / 50) = 32 ms. Without rates the starting
    // ones apply, and 8 / (59.94 / 59.969...) is about 8.0039 ms.
    const std::vector<Case> cases = {
        {"sensor 50, video 25", {.readout_ns = 16'000'000, .sensor_fps = 50.0f, .video_fps = 25.0f}, 32.0},
        {"the start rates", {.readout_ns = 8'000'000}, 8.003909976871403},
        {"equal rates", {.readout_ns = 8'000'000, .sensor_fps = 50.0f, .video_fps = 50.0f}, 8.0},
        {"sensor twice video", {.readout_ns = 8'000'000, .sensor_fps = 50.0f, .video_fps = 25.0f}, 16.0},
        // Rates that cannot divide are not taken: the running values stay.
        {"video rate 0", {.readout_ns = 8'000'000, .video_fps = 0.0f}, 8.003909976871403},
        {"sensor rate 0", {.readout_ns = 8'000'000, .sensor_fps = 0.0f}, 8.003909976871403},
        {"sensor rate NaN", {.readout_ns = 8'000'000, .sensor_fps = std::nanf("")}, 8.003909976871403},
        {"video rate infinite",
         {.readout_ns = 8'000'000, .video_fps = std::numeric_limits<float>::infinity()},
         8.003909976871403},
        {"no readout", {.sensor_fps = 50.0f}, std::nullopt},
    };
    for (const auto& c : cases) {
        // Each case needs a fresh state and reading, since rates taken in one case would scale the
        // readout of the next.
        DjiState state;
        MetaTrackReading reading(state, ParseOptions{});
        (void)reading.handle(clip(c.clip), 0);
        // Stops before the value is read below, which must not happen on an empty optional.
        ASSERT_EQ(state.frame_readout_time.has_value(), c.readout.has_value()) << c.name;
        if (c.readout) {
            EXPECT_DOUBLE_EQ(*state.frame_readout_time, *c.readout) << c.name;
        }
    }
    // Rates carry over; a stream description without clip metadata is not looked at.
    DjiState state;
    MetaTrackReading reading(state, ParseOptions{});
    (void)reading.handle(clip({.sensor_fps = 50.0f}), 0);
    // This message has no clip_meta, so its rate of 25 must be passed over even though it is a
    // usable number.
    ProductMeta stream_only;
    stream_only.stream_meta.emplace().video_stream_meta.emplace().framerate = 25.0f;
    (void)reading.handle(stream_only, 1);
    (void)reading.handle(clip({.readout_ns = 10'000'000}), 2);
    // The sensor rate 50 comes from the first sample and the video rate is still the starting one,
    // giving about 8.34 ms. With the passed-over rate of 25 the result would be 20 ms.
    EXPECT_DOUBLE_EQ(*state.frame_readout_time, 10.0 / (59.94 / 50.0));
}

TEST(DjiTrack, ModelLosesEveryDjiPrefix) {
    struct Case {
        std::optional<std::string> product_name = std::nullopt;
        std::optional<std::string> model;
    };
    // What is removed is the text "DJI" with the space after it, wherever it occurs, so the second
    // name loses it twice. "DJIMini" has no space and "Mavic DJI" ends without one, and both stay
    // whole. An empty name gives an empty model, which is not the same as none.
    const std::vector<Case> cases = {
        {"DJI Osmo Action 4", "Osmo Action 4"},
        {"DJI Mini DJI 3", "Mini 3"},
        {"DJIMini", "DJIMini"},
        {"Mavic DJI", "Mavic DJI"},
        {"", ""},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        DjiState state;
        // An earlier model is set so that the last case shows it being cleared: clip metadata
        // without a header resets the model instead of leaving the old one.
        state.model = "earlier";
        MetaTrackReading reading(state, ParseOptions{});
        (void)reading.handle(clip({.product_name = c.product_name}), 0);
        EXPECT_EQ(state.model, c.model);
    }
}

TEST(DjiTrack, ClipMetadataIsATagOnlyWhereItChanges) {
    // A camera may repeat its clip metadata in every sample; the model follows every one.
    const ProductMeta a = clip({.product_name = "DJI Osmo Action 4", .readout_ns = 8'000'000});
    const ProductMeta b = clip({.product_name = "DJI Osmo Pocket 3", .readout_ns = 8'000'000});
    // A rate that is not a number differs from itself, but its JSON, null, does not.
    const ProductMeta c = clip({.product_name = "DJI Osmo Pocket 3", .sensor_fps = std::nanf("")});
    const struct {
        // A reference, so a, b and c have to outlive the steps.
        const ProductMeta& message;
        bool tagged;
        const char* model;
    } steps[] = {
        {a, true, "Osmo Action 4"}, {a, false, "Osmo Action 4"}, {a, false, "Osmo Action 4"},
        {b, true, "Osmo Pocket 3"}, {a, true, "Osmo Action 4"}, {a, false, "Osmo Action 4"},
        {c, true, "Osmo Pocket 3"},  {c, false, "Osmo Pocket 3"},
    };
    DjiState state;
    MetaTrackReading reading(state, ParseOptions{});
    // Each message is compared with the one just before it, not with all earlier ones: a is tagged
    // again at step 4 because b came between. Step 7 repeats the NaN rate, and comparing the
    // floats themselves would tag it a second time.
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        const GroupedTags tags = reading.handle(steps[i].message, i);
        // The group may be missing when the metadata has not changed, so it is searched for
        // without assuming that it exists.
        const auto defaults = tags.find(TagGroup::Default);
        const auto* json = defaults == tags.end() ? nullptr : defaults->second.get_json(TagKey::Metadata);
        ASSERT_EQ(json != nullptr, steps[i].tagged);
        if (json) {
            EXPECT_EQ(*json, motilog::dji::meta_to_json(*steps[i].message.clip_meta));
        }
        // Checked at untagged steps too, since leaving out the tag must not stop the model from
        // being updated.
        EXPECT_EQ(state.model, steps[i].model);
    }
}

TEST(DjiLensProfile, ConditionsOfTheProfile) {
    const std::vector<float> four{0.1f, 0.2f, 0.3f, 0.4f};
    struct Case {
        const char* name;
        // Handled in order by one reading, and the profile is asked for after the last of them.
        std::vector<Clip> clips;
        bool profile;
    };
    // A profile needs a focal length and at least four coefficients; eight coefficients do not
    // make up for a missing focal length. In the last case the newer clip metadata replaces the
    // older as a whole, so the focal length of 1000 is not carried over.
    const std::vector<Case> cases = {
        {"focal length and four coefficients", {{.focal_length = 1000.0f, .coefficients = four}}, true},
        {"three coefficients", {{.focal_length = 1000.0f, .coefficients = std::vector<float>{1, 2, 3}}}, false},
        {"no focal length", {{.coefficients = std::vector<float>(8, 0.1f)}}, false},
        {"a later clip without focal length",
         {{.focal_length = 1000.0f, .coefficients = four}, {.coefficients = four}},
         false},
    };
    for (const auto& c : cases) {
        DjiState state;
        MetaTrackReading reading(state, ParseOptions{});
        for (const auto& one : c.clips) (void)reading.handle(clip(one), 0);
        EXPECT_EQ(reading.lens_profile(4000, 3000).has_value(), c.profile) << c.name;
    }
}

TEST(DjiLensProfile, OutputHeights) {
    struct Case {
        std::uint32_t w, h, out;
    };
    // Sizes close to 4:3 get the height of a 16:9 picture: 4000 x 9 / 16 = 2250, and for 3990 the
    // 2244.375 becomes 2244. At 4020 x 3000 the ratio is 1.34 instead of 1.33, and the height is
    // kept, as it is for a picture that is already 16:9. A height of 0 stays 0.
    const std::vector<Case> cases = {
        {4000, 3000, 2250}, {1440, 1080, 810}, {4096, 3072, 2304}, {3840, 2880, 2160}, {3990, 3000, 2244},
        {4020, 3000, 3000}, {3840, 2160, 2160}, {100, 0, 0},       {0, 0, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(motilog::dji::output_height(c.w, c.h), c.out) << c.w << " x " << c.h;
}

TEST(DjiLensProfile, CompactText) {
    const auto profile = motilog::dji::build_lens_profile(8.003909976871403, std::string("Osmo Action 4"), 3840, 3000,
                                                          2000.0, std::vector<float>{0.1f, -0.25f, 0.0f, 1.0f});
    // The matrix has the focal length in its first two diagonal places and half the width and
    // height, 1920 and 1500, as the centre. Numbers held as double keep a decimal point even when
    // whole, as in 2000.0, while sizes and counts print as integers. A size of 3840 x 3000 is not
    // near 4:3, so the output height equals the input height.
    EXPECT_EQ(motilog::dji::format_json_value(profile),
              R"({"calibrated_by":"DJI","camera_brand":"DJI","camera_model":"Osmo Action 4",)"
              R"("calib_dimension":{"w":3840,"h":3000},"orig_dimension":{"w":3840,"h":3000},)"
              R"("output_dimension":{"w":3840,"h":3000},"frame_readout_time":8.003909976871403,"official":true,)"
              R"("fisheye_params":{"camera_matrix":[[2000.0,0.0,1920.0],[0.0,2000.0,1500.0],[0.0,0.0,1.0]],)"
              R"("distortion_coeffs":[0.10000000149011612,-0.25,0.0,1.0]},)"
              R"("sync_settings":{"initial_offset":0,"initial_offset_inv":false,"search_size":0.5,)"
              R"("max_sync_points":5,"every_nth_frame":1,"time_per_syncpoint":0.6,"do_autosync":false},)"
              R"("calibrator_version":"---"})");
    // Missing and non-finite values become the empty text and null.
    const auto sparse = motilog::dji::build_lens_profile(std::nullopt, std::nullopt, 100, 0, kNan,
                                                         std::vector<float>{std::nanf(""), 1, 2, 3});
    EXPECT_EQ(sparse["camera_model"], "");
    EXPECT_TRUE(sparse["frame_readout_time"].is_null());
    EXPECT_TRUE(sparse["fisheye_params"]["camera_matrix"][0][0].is_null());
    // With a height of 0 the centre is 0.0, a real number; the null of the focal length does not
    // spread to the other places of the matrix.
    EXPECT_EQ(sparse["fisheye_params"]["camera_matrix"][1][2].get<double>(), 0.0);
    EXPECT_TRUE(sparse["fisheye_params"]["distortion_coeffs"][0].is_null());
    EXPECT_EQ(sparse["output_dimension"]["h"], 0);
    const auto infinite = motilog::dji::build_lens_profile(std::numeric_limits<double>::infinity(), std::nullopt, 1,
                                                           1, 1.0, std::vector<float>{1, 2, 3, 4});
    // An infinite readout time ends up as null, just like a missing one.
    EXPECT_TRUE(infinite["frame_readout_time"].is_null());
}

}  // namespace
