// The IMU orientation of GoPro payloads and the camera quaternion streams.
#include "motilog/gopro/gopro.hpp"
#include "motilog/gopro/klv.hpp"
#include "motilog/tags_impl.hpp"
#include "support/gpmf_writer.hpp"
#include "vbase/log.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace motilog::testing;
using motilog::GoProState;
using motilog::TelemetrySample;
using namespace motilog::gopro;
using namespace motilog::tags_impl;

// The structure size is that of the whole list and the repeat count is 1, so the floats decode as
// one row: nine values give a size of 36 bytes. The size has to fit one byte, which limits a
// matrix to 63 floats.
Bytes matrix(std::initializer_list<float> values) {
    ByteWriter w;
    for (float v : values) w.f32_be(v);
    return gpmf_item("MTRX", 'f', static_cast<std::uint8_t>(4 * values.size()), 1, w.take());
}

// A helper that returns a value cannot use the ASSERT macros, so a payload that does not decode is
// recorded as a failure and an empty tag map is returned for the caller to go on with.
GroupedTags decoded(const Bytes& payload) {
    auto tags = klv::parse_gpmf_tags(payload, TagGroup::Default, false, ParseOptions{});
    EXPECT_TRUE(tags.has_value());
    return tags.has_value() ? std::move(tags).value() : GroupedTags{};
}

// A missing group and a group without an orientation text both give nullopt, so the callers need
// not tell the two apart.
std::optional<std::string> orientation_of(const GroupedTags& tags, TagGroup group) {
    const auto table = tags.find(group);
    if (table == tags.end()) return std::nullopt;
    const auto* text = table->second.get_string(TagKey::Orientation);
    return text ? std::optional(*text) : std::nullopt;
}

// The group must be in the map, since it is looked up with at. The matrix is compared as text,
// which shows its row structure too: one inner list holds all the values.
std::string matrix_of(const GroupedTags& tags, TagGroup group) {
    const auto* rows = tags.at(group).get_vec_vec_f32(TagKey::Matrix);
    return rows ? debug_text(*rows) : "none";
}

// The sources are tried in order: the MTRX item, then a matrix built from ORIN and ORIO, then the
// model. Once a matrix has been built, the model stays out of it even if the matrix gives no
// letters, as the two-letter axes with HERO6 show.
TEST(GoProOrientation, FromMatrixAxesOrModel) {
    const Bytes gyro = i16_triples("GYRO", {{1, 2, 3}});
    const Bytes accl = i16_triples("ACCL", {{1, 2, 3}});
    // In a matrix built from the two texts, a row stands for a letter of ORIO and a column for a
    // letter of ORIN, with -1 where their cases differ. For ORIN ZXY and ORIO yxZ: y meets Y in
    // column 2, giving 0 0 -1; x meets X in column 1, giving 0 -1 0; Z meets Z in column 0, giving
    // 1 0 0. Reading the rows back gives zyX.
    struct Case {
        const char* name;
        Bytes stream_items;
        std::optional<std::string> model;
        std::optional<std::string> orientation;
        std::string matrix;
    } cases[] = {
        {"MTRX", matrix({1, 0, 0, 0, -1, 0, 0, 0, -1}), {}, "Xyz", "[[1.0, 0.0, 0.0, 0.0, -1.0, 0.0, 0.0, 0.0, -1.0]]"},
        {"MTRX of 0.5 exactly tests the next axis", matrix({0.5f, 0.7f, 0, -0.5f, 0, -0.6f, 0, 0, 1}), {}, "YzZ",
         "[[0.5, 0.7, 0.0, -0.5, 0.0, -0.6, 0.0, 0.0, 1.0]]"},
        {"same ORIN and ORIO", cat({text_item("ORIN", "ZXY"), text_item("ORIO", "ZXY")}), {}, "XYZ",
         "[[1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0]]"},
        {"ORIN ZXY, ORIO yxZ", cat({text_item("ORIN", "ZXY"), text_item("ORIO", "yxZ")}), {}, "zyX",
         "[[0.0, 0.0, -1.0, 0.0, -1.0, 0.0, 1.0, 0.0, 0.0]]"},
        {"ORIN XYZ, ORIO xYz", cat({text_item("ORIN", "XYZ"), text_item("ORIO", "xYz")}), {}, "xYz",
         "[[-1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, -1.0]]"},
        {"MTRX wins over ORIN and ORIO", cat({text_item("ORIN", "XYZ"), text_item("ORIO", "xYz"), matrix({0, 1, 0, 1, 0, 0, 0, 0, 1})}),
         "HERO6 Black", "YXZ", "[[0.0, 1.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0]]"},
        {"HERO6", {}, "HERO6 Black", "ZyX", "none"},
        {"HERO7 Silver", {}, "HERO7 Silver", "YXz", "none"},
        {"both models, the second wins", {}, "HERO6 HERO7 Silver", "YXz", "none"},
        {"another model", {}, "HERO8 Black", {}, "none"},
        {"no model", {}, {}, {}, "none"},
        {"texts of different lengths", cat({text_item("ORIN", "XYZ"), text_item("ORIO", "XY")}), "HERO6", "ZyX", "none"},
        {"empty MTRX suppresses the model", gpmf_item("MTRX", 'f', 0, 0, {}), "HERO6", "ZyX", "none"},
        {"two-letter axes: invalid matrix", cat({text_item("ORIN", "XY"), text_item("ORIO", "YX")}), "HERO6", {},
         "[[0.0, 1.0, 1.0, 0.0]]"},
        {"axis without a match: invalid matrix", cat({text_item("ORIN", "XYZ"), text_item("ORIO", "XYW")}), {}, {},
         "[[1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0]]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The capture is made anew for each case, so the count of warnings below belongs to this
        // case alone.
        vbase::log::ScopedCapture capture(vbase::log::Level::Warn);
        // The case's items go into the gyroscope's stream ahead of its data, and the accelerometer
        // gets a stream of its own without them. That shows whether one stream's axes leak into
        // another group.
        GroupedTags tags = decoded(cat({container("STRM", {c.stream_items, gyro}), container("STRM", {accl})}));
        GoProState state;
        state.model = c.model;
        apply_imu_orientation(state, tags);
        EXPECT_EQ(orientation_of(tags, TagGroup::Gyroscope), c.orientation);
        if (tags.at(TagGroup::Gyroscope).contains(TagKey::Matrix)) EXPECT_EQ(matrix_of(tags, TagGroup::Gyroscope), c.matrix);
        else EXPECT_EQ("none", c.matrix);
        // One warning is due exactly when a matrix is there but could not be turned into letters.
        // The count is taken before the second pass further down, so a repeated warning would not
        // disturb it.
        EXPECT_EQ(capture.find("Invalid MTRX").size(), c.matrix != "none" && !c.orientation ? 1u : 0u);
        // The accelerometer stream has neither matrix nor axes: only the model speaks for it.
        const bool by_model = c.model && (c.model->find("HERO6") != std::string::npos || c.model->find("HERO7 Silver") != std::string::npos);
        // The groups are decided separately. In the two-letter case the gyroscope ends without an
        // orientation, while the accelerometer still gets one from HERO6.
        EXPECT_EQ(orientation_of(tags, TagGroup::Accelerometer).has_value(), by_model);
        // A second pass changes nothing.
        const std::string before = matrix_of(tags, TagGroup::Gyroscope) + orientation_of(tags, TagGroup::Gyroscope).value_or("-");
        apply_imu_orientation(state, tags);
        EXPECT_EQ(matrix_of(tags, TagGroup::Gyroscope) + orientation_of(tags, TagGroup::Gyroscope).value_or("-"), before);
    }
}

TEST(GoProOrientation, OtherGroupsKeepTheirMatrixButGetNoOrientation) {
    GroupedTags tags = decoded(container("STRM", {text_item("ORIN", "XYZ"), text_item("ORIO", "XYZ"),
                                                  gpmf_item("GPS5", 'l', 20, 1, Bytes(20, 0))}));
    GoProState state;
    // The model is one that would give an orientation to an IMU group, so its absence on the GPS
    // group comes from the group and not from an unknown model.
    state.model = "HERO6 Black";
    apply_imu_orientation(state, tags);
    EXPECT_EQ(matrix_of(tags, TagGroup::GPS), "[[1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0]]");
    EXPECT_FALSE(orientation_of(tags, TagGroup::GPS));
    // Inserted directly: the filters of the options are not consulted.
    EXPECT_EQ(tags.at(TagGroup::GPS).at(TagKey::Matrix).description, "MTRX");
}

TEST(GoProOrientation, MatrixLetters) {
    const std::vector<float> identity{1, 0, 0, 0, 1, 0, 0, 0, 1};
    EXPECT_EQ(mtrx_to_orientation(identity), "XYZ");
    // The rows are read three values at a time, and the letter is the column that stands out, in
    // lower case when negative: column 2 at -1 gives z, column 1 at -1 gives y, column 0 at 1
    // gives X.
    EXPECT_EQ(mtrx_to_orientation(std::vector<float>{0, 0, -1, 0, -1, 0, 1, 0, 0}), "zyX");
    // Six values make two good rows, but two letters are not an orientation.
    EXPECT_EQ(mtrx_to_orientation(std::vector<float>{1, 0, 0, 0, 1, 0}), std::nullopt);
    // The middle row has 0.5 and -0.5, and neither counts: a value must lie beyond one half, so
    // one row without a letter spoils the whole result.
    EXPECT_EQ(mtrx_to_orientation(std::vector<float>{1, 0, 0, 0, 0.5f, -0.5f, 0, 0, 1}), std::nullopt);
    // Comparisons with NAN are false, so the first row passes over it and takes Y from the 1
    // beside it. A letter that comes up twice is not refused.
    EXPECT_EQ(mtrx_to_orientation(std::vector<float>{NAN, 1, 0, 0, 1, 0, 0, 0, 1}), "YYZ");
}

// One payload's orientation streams: CORI with STMP and quaternions, IORI likewise.
Bytes orientation_stream(std::string_view key, std::optional<std::uint64_t> stmp, std::optional<std::uint32_t> tick,
                         std::int16_t scale, const std::vector<std::array<std::int16_t, 4>>& quaternions) {
    // The components are written in the order w, x, y, z as big-endian 16-bit integers. That is 8
    // bytes a quaternion, the structure size given to the item below.
    ByteWriter q;
    for (const auto& v : quaternions) q.i16_be(v[0]).i16_be(v[1]).i16_be(v[2]).i16_be(v[3]);
    Bytes items;
    if (stmp) items = cat({items, u64_item("STMP", *stmp)});
    if (tick) items = cat({items, gpmf_item("TICK", 'L', 4, 1, ByteWriter().u32_be(*tick).take())});
    // The scale is put before the quaternions because in GPMF the items of a stream describe the
    // data item that follows them. STMP and TICK go ahead of it for the same reason, and are left
    // out when not given.
    items = cat({items, i16_item("SCAL", scale), gpmf_item(key, 's', 8, static_cast<std::uint16_t>(quaternions.size()), q.take())});
    return container("STRM", items);
}

// The sample's own time and duration are 0, so the quaternion times checked below come from STMP,
// TICK or the frame rate and not from the sample.
TelemetrySample payload(const Bytes& streams) { return TelemetrySample{decoded(streams), std::nullopt, 0, 0, 0.0, 0.0}; }

// The sample must have a tag map. A missing Quaternion group gives an empty list, but a group that
// is there has to hold its Data tag.
std::vector<TimeQuaternion<double>> quaternions_of(const TelemetrySample& sample) {
    const auto table = sample.tag_map->find(TagGroup::Quaternion);
    if (table == sample.tag_map->end()) return {};
    const auto& tag = table->second.at(TagKey::Data);
    EXPECT_EQ(tag.description, "Quaternion data");
    return *table->second.get_vec_time_quaternion_f64(TagKey::Data);
}

// The braces pick the vector constructor of a count and a value, because a size cannot be turned
// into an array element.
std::vector<std::array<std::int16_t, 4>> repeated(std::array<std::int16_t, 4> q, std::size_t n) { return {n, q}; }

TEST(GoProQuaternions, RawStreamsSpreadOverTheirStmp) {
    const auto identity = repeated({32767, 0, 0, 0}, 30);
    std::vector<TelemetrySample> samples{
        payload(cat({orientation_stream("CORI", 1000000, {}, 32767, repeated({16384, 8192, -4096, 2048}, 30)),
                     orientation_stream("IORI", 1000000, {}, 32767, repeated({23170, 0, 23170, 0}, 30))})),
        payload(cat({orientation_stream("CORI", 2000000, {}, 32767, identity), orientation_stream("IORI", 2000000, {}, 32767, identity)})),
        // Its next payload has a TICK of 3000 ms and no STMP.
        payload(cat({orientation_stream("CORI", {}, 3000, 32767, identity), orientation_stream("IORI", {}, 3000, 32767, identity)})),
    };
    // The next of the second payload: TICK × 1000. The third, the last, reuses its spacing.
    samples[1].tag_map->at(TagGroup::CameraOrientation).erase(TagKey::TimestampUs);
    samples[1] = payload(cat({orientation_stream("CORI", 2000000, {}, 32767, identity), orientation_stream("IORI", 2000000, {}, 32767, identity)}));
    GoProState state;
    // Without a frame rate the times come from the stamps. The first payload's stamp is the base,
    // and the distance to the next payload's is shared among the quaternions.
    add_quaternion_data(state, samples, std::nullopt, ParseOptions{});
    EXPECT_TRUE(state.has_quaternions);
    const auto first = quaternions_of(samples[0]);
    ASSERT_EQ(first.size(), 30u);
    EXPECT_DOUBLE_EQ(first[0].t, 0.0);
    EXPECT_DOUBLE_EQ(first[1].t, 33.333);
    // The step is cut to whole microseconds before it is multiplied: 1000000 / 30 gives 33333, and
    // twice that is 66.666 ms. Spreading with fractions would give 66.667.
    EXPECT_DOUBLE_EQ(first[2].t, 66.666);
    // Camera (w, -x, y, z)/32767 on the left of the image quaternion.
    const double s = 32767.0;
    const double aw = 16384 / s, ax = -8192 / s, ay = -4096 / s, az = 2048 / s;
    const double bw = 23170 / s, by = 23170 / s;
    // This is the quaternion product with the image's x and z at 0, so their terms drop out. The
    // order of the factors matters: with the image quaternion on the left, the signs of az * by
    // and ax * by would turn round.
    EXPECT_DOUBLE_EQ(first[0].v.w, aw * bw - ay * by);
    EXPECT_DOUBLE_EQ(first[0].v.x, ax * bw - az * by);
    EXPECT_DOUBLE_EQ(first[0].v.y, aw * by + ay * bw);
    EXPECT_DOUBLE_EQ(first[0].v.z, az * bw + ax * by);
    // The second payload: STMP 2000000 with a next of TICK 3000 → 3000000, 33333 µs apart.
    const auto second = quaternions_of(samples[1]);
    ASSERT_EQ(second.size(), 30u);
    EXPECT_DOUBLE_EQ(second[0].t, 1000.0);
    EXPECT_DOUBLE_EQ(second[29].t, 1000.0 + 29 * 33.333);
    // An identity image quaternion leaves the camera quaternion as it is, x negated.
    EXPECT_DOUBLE_EQ(second[0].v.w, 1.0);
    // The last payload: STMP missing (0), so times count from 0 − base on with the last step.
    const auto third = quaternions_of(samples[2]);
    ASSERT_EQ(third.size(), 30u);
    // The base is 1000000 µs, so a start of 0 lies 1000 ms before it. Times before the first
    // payload are kept as negative numbers.
    EXPECT_DOUBLE_EQ(third[0].t, -1000.0);
    EXPECT_DOUBLE_EQ(third[1].t, -1000.0 + 33.333);
}

TEST(GoProQuaternions, MoviesTimeByVideoFrame) {
    const auto identity = repeated({32767, 0, 0, 0}, 30);
    std::vector<TelemetrySample> samples{
        payload(cat({orientation_stream("CORI", 5000000, {}, 32767, identity), orientation_stream("IORI", 5000000, {}, 32767, identity)})),
        payload(cat({orientation_stream("CORI", 9000000, {}, 32767, identity), orientation_stream("IORI", 9000000, {}, 32767, identity)})),
    };
    GoProState state;
    // With a frame rate the stamps are left aside. They lie 4 seconds apart here, yet the second
    // payload starts at 1000 ms, because 30 frames at 30 per second came before it.
    add_quaternion_data(state, samples, 30.0, ParseOptions{});
    const auto first = quaternions_of(samples[0]);
    const auto second = quaternions_of(samples[1]);
    ASSERT_EQ(first.size(), 30u);
    ASSERT_EQ(second.size(), 30u);
    EXPECT_DOUBLE_EQ(first[0].t, 0.0);
    // Frame 29 falls at 29 / 30 s, which is 966.6667 ms, rounded to whole microseconds. The times
    // by stamp are cut instead.
    EXPECT_DOUBLE_EQ(first[29].t, 966.667);
    EXPECT_DOUBLE_EQ(second[0].t, 1000.0);
}

TEST(GoProQuaternions, MissingStreamsScalesAndFilters) {
    const auto q = repeated({16384, 0, 0, 0}, 2);
    // Camera without image: no tag, but the file has quaternions.
    std::vector<TelemetrySample> camera_only{payload(orientation_stream("CORI", 0, {}, 32767, q))};
    // This state is shared by the first three blocks, so its flag stays set after the first. The
    // last two blocks check the flag and use a state of their own.
    GoProState state;
    add_quaternion_data(state, camera_only, std::nullopt, ParseOptions{});
    EXPECT_TRUE(state.has_quaternions);
    EXPECT_TRUE(quaternions_of(camera_only[0]).empty());

    // Unequal lengths: no tag.
    std::vector<TelemetrySample> unequal{
        payload(cat({orientation_stream("CORI", 0, {}, 32767, q), orientation_stream("IORI", 0, {}, 32767, repeated({1, 0, 0, 0}, 3))}))};
    add_quaternion_data(state, unequal, std::nullopt, ParseOptions{});
    EXPECT_TRUE(quaternions_of(unequal[0]).empty());

    // A scale of 0 counts as missing: finite components.
    std::vector<TelemetrySample> zero_scale{
        payload(cat({orientation_stream("CORI", 0, {}, 0, q), orientation_stream("IORI", 0, {}, 0, repeated({32767, 0, 0, 0}, 2))}))};
    add_quaternion_data(state, zero_scale, std::nullopt, ParseOptions{});
    const auto scaled = quaternions_of(zero_scale[0]);
    ASSERT_EQ(scaled.size(), 2u);
    // The divisor that takes the place of a zero scale is 32767. The image quaternion becomes
    // exactly 1, 0, 0, 0 with it, so the product is the camera's own 16384 / 32767.
    EXPECT_DOUBLE_EQ(scaled[0].v.w, 16384.0 / 32767.0);

    // Excluded: no tag, the flag still set.
    ParseOptions options;
    options.exclude_filters.insert(TagFilter::whole_group(TagGroup::Quaternion));
    std::vector<TelemetrySample> excluded{
        payload(cat({orientation_stream("CORI", 0, {}, 32767, q), orientation_stream("IORI", 0, {}, 32767, q)}))};
    GoProState fresh;
    add_quaternion_data(fresh, excluded, std::nullopt, options);
    EXPECT_TRUE(fresh.has_quaternions);
    // The group must be missing altogether, not present with an empty table.
    EXPECT_FALSE(excluded[0].tag_map->contains(TagGroup::Quaternion));

    // No orientation streams at all: nothing set.
    std::vector<TelemetrySample> none{payload(container("STRM", {i16_triples("GYRO", {{1, 2, 3}})})),
                                      TelemetrySample{}};
    GoProState untouched;
    // The second sample is default-made and has no tag map, so the reading has to pass over such
    // samples as well.
    add_quaternion_data(untouched, none, std::nullopt, ParseOptions{});
    EXPECT_FALSE(untouched.has_quaternions);
}

}  // namespace
