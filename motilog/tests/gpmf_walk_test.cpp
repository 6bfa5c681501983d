// The GPMF stream walk: leaf keys and container groups, inherited groups, TYPE texts, the
// padding and the errors that end a stream, and nesting.
#include "motilog/gopro/klv.hpp"
#include "motilog/tags_impl.hpp"
#include "support/gpmf_writer.hpp"
#include "vbase/log.hpp"

#include <gtest/gtest.h>

namespace {

using namespace motilog::testing;
using motilog::IoErrorKind;
using namespace motilog::gopro::klv;
using namespace motilog::tags_impl;

// Builds a STRM container of ten items that end with GYRO; in a walk without inheritance that last
// key puts all ten under Gyroscope. The TSMP item holds a running count of 200, and MTRX is one
// structure of 36 bytes, nine f32 values of 4 bytes each, forming the identity matrix.
Bytes gyro_stream(std::int16_t scale) {
    return container("STRM", {u64_item("STMP", 1000000), gpmf_item("TSMP", 'L', 4, 1, ByteWriter().u32_be(200).take()),
                              text_item("STNM", "Gyroscope"), text_item("SIUN", "rad/s"), i16_item("SCAL", scale),
                              text_item("ORIN", "ZXY"), text_item("ORIO", "ZXY"),
                              gpmf_item("MTRX", 'f', 36, 1, ByteWriter().f32_be(1).f32_be(0).f32_be(0).f32_be(0).f32_be(1).f32_be(0).f32_be(0).f32_be(0).f32_be(1).take()),
                              f32_item("TMPC", 41.5f), i16_triples("GYRO", {{1, 2, 3}, {4, 5, 6}})});
}
// A second, shorter stream. Callers pass it another scale than the gyroscope stream, so a test can
// tell which SCAL a table ended up with.
Bytes accl_stream(std::int16_t scale) {
    return container("STRM", {i16_item("SCAL", scale), i16_triples("ACCL", {{7, 8, 9}})});
}

// The texts follow the table's own iteration order, not the order of items in the stream: the
// gyroscope stream starts with STMP, yet its list starts with Name. Comparing whole lists
// therefore also checks for surplus and missing keys.
std::vector<std::string> keys_of(const TagTable& table) {
    std::vector<std::string> out;
    for (const auto& [key, tag] : table) out.push_back(key.debug_text());
    return out;
}
std::vector<std::string> groups_of(const GroupedTags& tags) {
    std::vector<std::string> out;
    for (const auto& [group, table] : tags) out.push_back(group.debug_text());
    return out;
}

TEST(GpmfWalk, StreamsGetTheGroupOfTheirLastItem) {
    // The payload comes without its DEVC header, so DVNM is a leaf of the outermost level and
    // takes the group handed to the parser, Default.
    const Bytes devc_payload = cat({text_item("DVNM", "Camera"), gyro_stream(100), accl_stream(418)});
    auto tags = parse_gpmf_tags(devc_payload, TagGroup::Default, false, ParseOptions{});
    ASSERT_TRUE(tags.has_value());
    EXPECT_EQ(groups_of(*tags), (std::vector<std::string>{"Default", "Gyroscope", "Accelerometer"}));
    EXPECT_EQ(keys_of(tags->at(TagGroup::Default)), (std::vector<std::string>{"Name"}));
    EXPECT_EQ(keys_of(tags->at(TagGroup::Gyroscope)),
              (std::vector<std::string>{"Name", "Data", "Unit", "Matrix", "Temperature", "Scale", "TimestampUs",
                                        "Count", "OrientationIn", "OrientationOut"}));
    const TagDescription& gyro = tags->at(TagGroup::Gyroscope).at(TagKey::Data);
    EXPECT_EQ(gyro.group, TagGroup(TagGroup::Gyroscope));
    // The native id is the four key bytes read as one big-endian number: G is 0x47, Y 0x59, R 0x52
    // and O 0x4F.
    EXPECT_EQ(gyro.native_id, 0x4759524Fu);
    EXPECT_EQ(gyro.description, "GYRO");
    EXPECT_EQ(*tags->at(TagGroup::Accelerometer).get_i16(TagKey::Scale), 418);

    // Passed whole, the DEVC item is a container too: its last item is a stream container.
    const Bytes devc = container("DEVC", devc_payload);
    tags = parse_gpmf_tags(devc, TagGroup::Default, false, ParseOptions{});
    ASSERT_TRUE(tags.has_value());
    EXPECT_EQ(groups_of(*tags), (std::vector<std::string>{"Gyroscope", "Accelerometer", R"(Custom("STRM"))"}));
    // DVNM is the only leaf directly inside DEVC, so it stands alone under the custom group. The
    // leaves of the two streams keep the groups of their own containers.
    EXPECT_EQ(keys_of(tags->at(TagGroup::custom("STRM"))), (std::vector<std::string>{"Name"}));
}

TEST(GpmfWalk, InheritedGroupsMergeStreamsInOrder) {
    const Bytes devc = container("DEVC", {text_item("DVNM", "Camera"), gyro_stream(100), accl_stream(418)});
    // With the third argument true a container hands its own group down instead of choosing one by
    // its last key. Tags of equal key from different streams then meet in one table, where the
    // later one replaces the earlier.
    auto tags = parse_gpmf_tags(devc, TagGroup::Default, true, ParseOptions{});
    ASSERT_TRUE(tags.has_value());
    EXPECT_EQ(groups_of(*tags), (std::vector<std::string>{"Default"}));
    const TagTable& table = tags->at(TagGroup::Default);
    EXPECT_EQ(*table.get_i16(TagKey::Scale), 418) << "the last stream's SCAL wins";
    EXPECT_EQ(*table.get_string(TagKey::Name), "Gyroscope") << "STNM came after DVNM";
}

TEST(GpmfWalk, ContainerGroupsByLastKey) {
    struct Case {
        Bytes last;
        std::string group;
    } cases[] = {
        {i16_triples("MAGN", {{1, 2, 3}}), "Magnetometer"},
        {gpmf_item("CORI", 's', 8, 1, Bytes(8, 0)), "CameraOrientation"},
        {gpmf_item("IORI", 's', 8, 1, Bytes(8, 0)), "ImageOrientation"},
        {gpmf_item("GPS5", 'l', 20, 1, Bytes(20, 0)), "GPS"},
        {gpmf_item("GRAV", 's', 6, 1, Bytes(6, 0)), "GravityVector"},
        {gpmf_item("SHUT", 'f', 4, 1, Bytes(4, 0)), "Exposure"},
        {gpmf_item("ISOE", 'S', 2, 1, Bytes(2, 0)), R"(Custom("SensorISO"))"},
        {gpmf_item("WRGB", 'f', 12, 1, Bytes(12, 0)), R"(Custom("WhiteBalanceRGBGains"))"},
        {gpmf_item("XYZW", 'B', 1, 1, Bytes{1}), R"(Custom("XYZW"))"},
        {gpmf_item("AB\xFF" "C", 'B', 1, 1, Bytes{1}), "Custom(\"AB\u00FFC\")"},
    };
    // SCAL comes first in each container, so a walk that chose by the first key would give the
    // same group for every case. In a custom group name the byte 0xFF comes out as U+00FF, unlike
    // in the description checked further down.
    for (const auto& c : cases) {
        auto tags = parse_gpmf_tags(container("STRM", {i16_item("SCAL", 1), c.last}), TagGroup::Default, false, ParseOptions{});
        ASSERT_TRUE(tags.has_value());
        EXPECT_EQ(groups_of(*tags), std::vector<std::string>{c.group});
    }
    // Magnetometer samples have no key of their own; a byte 0xFF in a key reads as U+FFFD.
    auto tags = parse_gpmf_tags(container("STRM", {i16_triples("MAGN", {{1, 2, 3}})}), TagGroup::Default, false, {});
    EXPECT_EQ(keys_of(tags->at(TagGroup::Magnetometer)), (std::vector<std::string>{"Unknown(1296123726)"}));
    // The literal is split after \xFF because a hex escape runs on over every hex digit, and the C
    // that follows is one.
    tags = parse_gpmf_tags(gpmf_item("AB\xFF" "C", 'B', 1, 1, Bytes{1}), TagGroup::Default, false, {});
    EXPECT_EQ(tags->at(TagGroup::Default).begin()->second.description, "AB\uFFFDC");
}

TEST(GpmfWalk, PaddingSpareBytesAndEmptyItems) {
    // An item of repeat 0 is 8 bytes long; the next one follows at once.
    auto tags = parse_gpmf_tags(cat({gpmf_item("EMPT", 'L', 4, 0, {}), i16_item("SCAL", 5)}), TagGroup::Default, false, {});
    ASSERT_TRUE(tags.has_value());
    // The item without data leaves no tag behind, not even an empty one.
    EXPECT_EQ(keys_of(tags->at(TagGroup::Default)), (std::vector<std::string>{"Scale"}));

    // One to seven trailing bytes of a stream are ignored; inside a container the scan for
    // its last item fails on them unless groups are inherited.
    const Bytes spare = container("STRM", {i16_item("SCAL", 5), Bytes{1, 2, 3, 4}});
    for (const bool inherit : {false, true}) {
        // The three bytes after the container are too few for an 8-byte header and are skipped in
        // both modes. The four spare bytes inside it decide the outcome: they too are fewer than a
        // header.
        auto result = parse_gpmf_tags(cat({spare, Bytes{9, 9, 9}}), TagGroup::Default, inherit, {});
        if (inherit) {
            ASSERT_TRUE(result.has_value());
            EXPECT_EQ(*result->at(TagGroup::Default).get_i16(TagKey::Scale), 5);
        } else {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error().kind, IoErrorKind::UnexpectedEof);
        }
    }
    // Empty input is a success with no groups, not an error, which is why the result is
    // dereferenced without a check.
    EXPECT_TRUE(parse_gpmf_tags({}, TagGroup::Default, false, {})->empty());
    // Seven bytes are one short of a header, so nothing is read from them.
    EXPECT_TRUE(parse_gpmf_tags(Bytes(7, 'x'), TagGroup::Default, false, {})->empty());
}

TEST(GpmfWalk, AnOversizedItemFailsTheWholeStream) {
    // The capture has to exist before the parse, or the message looked for below would not be in
    // it.
    vbase::log::ScopedCapture capture(vbase::log::Level::Error);
    // The hand-written header claims 10 structures of 6 bytes, 60 in all, while only 48 bytes
    // follow. With the 2 bytes appended in the call the parser has 50 left, which gives the two
    // numbers in the message.
    const Bytes stream = cat({text_item("DVNM", "Camera"),
                              ByteWriter().text("GYRO").u8('s').u8(6).u16_be(10).take(), Bytes(48, 0)});
    auto tags = parse_gpmf_tags(cat({stream, Bytes{0, 0}}), TagGroup::Default, false, {});
    // The DVNM item in front is well formed, but its tag is not handed out: the caller gets the
    // error alone, no partial result.
    ASSERT_FALSE(tags.has_value());
    EXPECT_EQ(tags.error().kind, IoErrorKind::UnexpectedEof);
    EXPECT_EQ(capture.find("Invalid tag: GYRO, len: 60, Available: 50").size(), 1u);
}

TEST(GpmfWalk, TypeTextsBelongToTheirLevel) {
    // An item of type '?' has no layout of its own and depends on a TYPE text before it. Here it
    // is 4 bytes long, enough for the one u32 that "L" describes.
    const Bytes typed = gpmf_item("XXXX", '?', 4, 1, ByteWriter().u32_be(3).take());
    // The TYPE of the outer level does not reach into a container.
    const Bytes stream = cat({text_item("TYPE", "L"), typed, container("STRM", {typed})});
    auto tags = parse_gpmf_tags(stream, TagGroup::Default, true, {});
    ASSERT_TRUE(tags.has_value());
    // Both land under Default with the same key: the container's, an Unknown, replaced the first.
    const auto& table = tags->at(TagGroup::Default);
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table.begin()->second.value.name(), "Unknown");
    // Without the container the same item follows its TYPE on one level, so it decodes to a u32 of
    // 3.
    tags = parse_gpmf_tags(cat({text_item("TYPE", "L"), typed}), TagGroup::Default, true, {});
    EXPECT_EQ(format_tag_value(tags->at(TagGroup::Default).begin()->second.value), "[u32(3)]");
}

TEST(GpmfWalk, FiltersApplyToEveryLeaf) {
    ParseOptions options;
    // This filter removes every leaf of the gyroscope stream, and the group itself is then absent
    // from the result, not present with an empty table.
    options.exclude_filters.insert(TagFilter::whole_group(TagGroup::Gyroscope));
    // A filter by key works across groups: it takes SCAL out of the accelerometer stream and
    // leaves only Data there.
    options.exclude_filters.insert(TagFilter::key_in_any_group(TagKey::Scale));
    auto tags = parse_gpmf_tags(cat({gyro_stream(1), accl_stream(2)}), TagGroup::Default, false, options);
    ASSERT_TRUE(tags.has_value());
    EXPECT_EQ(groups_of(*tags), (std::vector<std::string>{"Accelerometer"}));
    EXPECT_EQ(keys_of(tags->at(TagGroup::Accelerometer)), (std::vector<std::string>{"Data"}));
}

// Wraps one SCAL leaf in the given number of STRM containers, from the inside out. Zero levels
// give the bare leaf.
Bytes nested(int levels) {
    Bytes inner = i16_item("SCAL", 1);
    for (int i = 0; i < levels; ++i) {
        if (inner.size() > 0xFFFF) {
            // Deeper than a 16-bit repeat allows in one count: use structures of 4 bytes.
            ByteWriter w;
            // Each wrap adds an 8-byte header, so 10000 levels come to a little over 80000 bytes,
            // or about 20000 structures of 4 bytes, which fits the 16-bit count. The division
            // needs a length that is a multiple of 4, and the cast holds up to 65535 × 4 = 262140
            // bytes.
            w.text("STRM").u8(0).u8(4).u16_be(static_cast<std::uint16_t>(inner.size() / 4)).append(inner);
            inner = w.take();
        } else {
            inner = container("STRM", inner);
        }
    }
    return inner;
}

TEST(GpmfWalk, NestingIsBounded) {
    for (const bool inherit : {false, true}) {
        // The limit is inclusive: kMaxNesting containers around a leaf still parse, and one more
        // is InvalidData. Both modes have to keep it.
        auto ok = parse_gpmf_tags(nested(kMaxNesting), TagGroup::Default, inherit, {});
        ASSERT_TRUE(ok.has_value());
        // The one leaf gives one group, whichever mode chose its name.
        EXPECT_EQ(ok->size(), 1u);
        auto deep = parse_gpmf_tags(nested(kMaxNesting + 1), TagGroup::Default, inherit, {});
        ASSERT_FALSE(deep.has_value());
        EXPECT_EQ(deep.error().kind, IoErrorKind::InvalidData);
        // Far beyond the limit only the refusal is checked, not the kind of error. The call has to
        // return an error however deep the input goes.
        auto hostile = parse_gpmf_tags(nested(10000), TagGroup::Default, inherit, {});
        EXPECT_FALSE(hostile.has_value());
    }
}

}  // namespace
