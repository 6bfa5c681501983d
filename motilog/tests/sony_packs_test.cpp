// The Sony pack walk of one block, the detection from the probe's buffer, and the
// completion of the tags after a reading.
#include "motilog/sony/sony.hpp"
#include "motilog/tags_impl.hpp"
#include "support/byte_writer.hpp"
#include "vbase/log.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace {

using namespace motilog::testing;
using namespace motilog::tags_impl;
using motilog::SonyState;
using motilog::TelemetrySample;
using motilog::sony::detect_file;
using motilog::sony::parse_rtmd_packs;
using motilog::sony::postprocess_sample_tags;

// Builds one local-tag pack: a big-endian 16-bit tag, a big-endian 16-bit length and the value, so
// pack(0x8000, {1, 2}) is 80 00 00 02 01 02. The cast keeps just the low 16 bits of the length, so
// a value has to stay below 65536 bytes or its head no longer matches it.
Bytes pack(std::uint16_t tag, const Bytes& value) {
    ByteWriter w;
    w.u16_be(tag).u16_be(static_cast<std::uint16_t>(value.size()));
    return cat({w.take(), value});
}
// Sixteen bytes that open with the SMPTE label prefix 06 0E 2B 34; the twelve after it merely
// count up, so a walk that accepts this label goes by the prefix.
Bytes universal_label() { return {0x06, 0x0E, 0x2B, 0x34, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}; }
Bytes text_bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Sums the entries over all groups. The tables are keyed, so two packs that land on the same group
// and key count as one.
std::size_t tag_count(const GroupedTags& tags) {
    std::size_t n = 0;
    for (const auto& [group, table] : tags) n += table.size();
    return n;
}

TEST(RtmdPackWalk, BlocksThatEndEarlyOrCleanly) {
    // Each of these blocks holds at most one complete pack, hence the upper bound of one tag. The
    // last one ends in 06 0E 2B, the start of a label cut short, and still parses, whereas the
    // equally long rest 80 01 00 further down is an error.
    for (const Bytes& block : {Bytes{}, Bytes{0x00, 0x00}, Bytes{0xFF, 0xFF}, cat({Bytes{0xFF, 0xFF}, pack(0x8000, {1, 2})}),
                               cat({pack(0x8000, {1, 2}), Bytes{0x06, 0x0E, 0x2B}})}) {
        const auto tags = parse_rtmd_packs(block, {});
        ASSERT_TRUE(tags.has_value());
        EXPECT_LE(tag_count(*tags), 1u);
    }
    // The arrow reads the value without asking whether there is one; the loop above has already
    // required that the empty block parses.
    EXPECT_TRUE(parse_rtmd_packs(Bytes{}, {})->empty());

    // One byte after the last pack, and a tag with no room for its length, lose the block.
    for (const Bytes& block : {cat({pack(0x8000, {1, 2}), Bytes{0x80}}), cat({pack(0x8000, {1, 2}), Bytes{0x80, 0x01, 0x00}})}) {
        const auto tags = parse_rtmd_packs(block, {});
        // The complete pack in front does not help: the result is an error and its tag is not
        // handed back.
        ASSERT_FALSE(tags.has_value());
        EXPECT_EQ(tags.error().message, "failed to fill whole buffer");
    }
}

TEST(RtmdPackWalk, KlvPacketIsWalkedAsLabelAndLocalSet) {
    // The four bytes after the label can be read two ways. As a BER length, 83 announces three
    // length bytes with the value 6; as a pack head, they are tag 0x8300 with length 0x0006. Both
    // cover the same six bytes, so a walk that skips the 16-byte label can go on with plain packs
    // and find 0x8000 inside the set.
    const Bytes block = cat({universal_label(), Bytes{0x83, 0x00, 0x00, 0x06}, Bytes{0x80, 0x00, 0x00, 0x02, 0x7F, 0xFF}});
    const auto tags = parse_rtmd_packs(block, {});
    ASSERT_TRUE(tags.has_value());
    ASSERT_EQ(tag_count(*tags), 1u);
    const auto& iris = tags->at(TagGroup::Lens).at(TagKey::IrisFStop);
    // The native id is the tag number read from the pack. The tag table leaves this field unset,
    // so it has to be filled in during the walk.
    EXPECT_EQ(iris.native_id, 0x8000u);
    EXPECT_EQ(iris.value.raw_bytes(), (Bytes{0x7F, 0xFF}));
}

TEST(RtmdPackWalk, OverrunningPackEndsTheBlockWithAWarning) {
    // The capture has to exist before the parse, since it collects what is logged during its
    // lifetime.
    vbase::log::ScopedCapture capture(vbase::log::Level::Warn);
    // The second head claims 0x0010 = 16 bytes while 4 are left. Unlike a head that is itself cut
    // short, this keeps the tags found so far and logs the numbers.
    const Bytes block = cat({pack(0x8005, {0xE0, 0x23}), Bytes{0x80, 0x00, 0x00, 0x10, 1, 2, 3, 4}});
    const auto tags = parse_rtmd_packs(block, {});
    ASSERT_TRUE(tags.has_value());
    EXPECT_EQ(tag_count(*tags), 1u);
    EXPECT_EQ(capture.find("Invalid tag: 8000, len: 16, Available: 4").size(), 1u);
    // The same rule with nothing in front: the head claims 16 bytes, none follow, and the result
    // is an empty map instead of an error.
    EXPECT_EQ(parse_rtmd_packs(Bytes{0x00, 0x01, 0x00, 0x10}, {})->size(), 0u);
}

TEST(RtmdPackWalk, LaterPacksWinAcrossNestedSets) {
    // Tags 0x8001 and 0x8002 both map to FocusDistance, so the one inside the 0x8300 set replaces
    // the one before it. The two 0x8000 packs show the same at the top level. The order of the
    // packs decides, not their depth.
    const Bytes block = cat({pack(0x8001, {0x10, 0x01}), pack(0x8300, cat({pack(0x8002, {0x10, 0x02}), pack(0x0001, {})})),
                             pack(0x8000, {1}), pack(0x8000, {2})});
    const auto tags = parse_rtmd_packs(block, {});
    ASSERT_TRUE(tags.has_value());
    const auto& focus = tags->at(TagGroup::Lens).at(TagKey::FocusDistance);
    EXPECT_EQ(focus.native_id, 0x8002u);
    EXPECT_EQ(tags->at(TagGroup::Lens).at(TagKey::IrisFStop).value.raw_bytes(), Bytes{2});
    // An unlisted tag is kept under an unknown group and key, even with a zero-length value.
    const auto& unknown = tags->at(TagGroup::unknown_group(0)).at(TagKey::unknown(1));
    EXPECT_TRUE(unknown.value.raw_bytes().empty());
}

TEST(RtmdPackWalk, FiltersApplyInsideNestedSets) {
    ParseOptions options;
    options.exclude_filters.insert(TagFilter::whole_group(TagGroup::Lens));
    // The Lens tag sits inside a 0x8300 set and the Imager tag beside it, so the test fails if the
    // options are not passed down to the nested walk.
    const Bytes block = cat({pack(0x8300, pack(0x8000, {1, 2})), pack(0xE40E, {0, 0, 0, 1})});
    const auto tags = parse_rtmd_packs(block, options);
    ASSERT_TRUE(tags.has_value());
    EXPECT_FALSE(tags->contains(TagGroup::Lens));
    EXPECT_TRUE(tags->contains(TagGroup::Imager));
}

TEST(RtmdPackWalk, DeepNestingFailsTheBlockWithoutExhaustingTheStack) {
    // Wraps a six-byte pack in the given number of 0x8300 sets. A level adds a four-byte head, so
    // 33 levels take 6 + 33 * 4 = 138 bytes and the lengths stay far below the 16-bit limit.
    auto nest = [](int levels) {
        Bytes inner = pack(0x8000, {1, 2});
        for (int i = 0; i < levels; ++i) inner = pack(0x8300, inner);
        return inner;
    };
    // These two lines pin the depth limit: 32 nested sets parse, and one more makes the whole
    // block an error.
    EXPECT_TRUE(parse_rtmd_packs(nest(32), {}).has_value());
    EXPECT_FALSE(parse_rtmd_packs(nest(33), {}).has_value());
    // 10 000 levels cannot fit 16-bit lengths; the heads alone are a crafted block.
    Bytes heads;
    // This gives 40,000 bytes in which each head claims 65,535, more than can follow it.
    for (int i = 0; i < 10000; ++i) heads = cat({heads, Bytes{0x83, 0x00, 0xFF, 0xFF}});
    // The result is dropped because the test asks just that the call returns; running out of stack
    // would end the whole test program.
    EXPECT_NO_FATAL_FAILURE((void)parse_rtmd_packs(heads, {}));
}

// The two names are compared just for detected buffers; in the other rows they are placeholders.
struct DetectCase {
    const char* name;
    std::string buffer;
    bool detected;
    std::optional<std::string> model;
    std::optional<std::string> lens_model;
};

TEST(SonyDetect, ModelNamesFromTheDeviceXml) {
    const std::string device = R"(<Device manufacturer="Sony" modelName="ILCE-7SM3" serialNo="1"/>)";
    const std::string lens = R"(<Lens modelName="FE 24-70mm F2.8 GM"/>)";
    // The first buffer starts with "xx", so the manufacturer text need not come first. The runs of
    // 1100 characters push a name, or its closing quote, out of the searched range, which leaves
    // the model empty but the file detected. The last buffer is 17 characters long, two fewer than
    // manufacturer="Sony" needs.
    const DetectCase cases[] = {
        {"both", "xx" + device + lens, true, "ILCE-7SM3", "FE 24-70mm F2.8 GM"},
        {"lens only: not the camera", R"(<Device manufacturer="Sony"/>)" + lens, true, std::nullopt,
         "FE 24-70mm F2.8 GM"},
        {"beyond the window", R"(<Device manufacturer="Sony" )" + std::string(1100, ' ') + R"(modelName="A"/>)", true,
         std::nullopt, std::nullopt},
        {"closing quote beyond the window", R"(<Device manufacturer="Sony" modelName=")" + std::string(1100, 'a'),
         true, std::nullopt, std::nullopt},
        {"no names", R"(manufacturer="Sony")", true, std::nullopt, std::nullopt},
        {"single quotes", "manufacturer='Sony' modelName=\"A\"", false, {}, {}},
        {"other maker", R"(manufacturer="Sonic" modelName="A")", false, {}, {}},
        {"short", "manufacturer=\"Son", false, {}, {}},
    };
    for (const auto& c : cases) {
        const auto state = detect_file(text_bytes(c.buffer));
        ASSERT_EQ(state.has_value(), c.detected) << c.name;
        if (!state) continue;
        EXPECT_EQ(state->model, c.model) << c.name;
        EXPECT_EQ(state->lens_model, c.lens_model) << c.name;
        // Detection sees no samples, so the readout time stays unset until the tags are completed
        // after a reading.
        EXPECT_FALSE(state->frame_readout_time.has_value());
    }
}

// Uses EXPECT because the ASSERT macros return without a value and so cannot stand in this
// function. A failed parse is recorded and the caller goes on with an empty map.
GroupedTags block_tags(const Bytes& block) {
    auto tags = parse_rtmd_packs(block, {});
    EXPECT_TRUE(tags.has_value());
    return tags ? std::move(tags).value() : GroupedTags{};
}

TelemetrySample sample_of(const Bytes& block) { return TelemetrySample{block_tags(block), std::nullopt, 0, 0, 0, 0}; }

Bytes u32s(std::initializer_list<std::uint32_t> values) {
    ByteWriter w;
    for (auto v : values) w.u32_be(v);
    return w.take();
}

TEST(SonyPostprocess, UnitReadoutCropCookeAndLensName) {
    const Bytes crop = cat({pack(0xE409, u32s({100, 60})), pack(0xE40A, u32s({3840, 2160}))});
    std::vector<TelemetrySample> samples;
    // The accelerometer pack has count 0 and item size 6: an empty list, yet enough to create the
    // group that the unit is added to. The scaler 2 halves the crop, 100 x 60 to 50 x 30 and 3840
    // x 2160 to 1920 x 1080.
    samples.push_back(sample_of(cat({pack(0xE44B, u32s({0, 6})), pack(0xE408, u32s({2})), crop,
                                      pack(0xE40E, u32s({15000}))})));
    // No accelerometer pack here, so no unit may appear, and the scaler 1 leaves the crop size as
    // it was.
    samples.push_back(sample_of(cat({pack(0xE408, u32s({1})), crop, pack(0xE40E, u32s({16500}))})));
    // A sample without tags must pass through the completion and must not reset the readout time,
    // which therefore comes from the second sample: 16500 / 1000 = 16.5.
    samples.push_back(TelemetrySample{});
    SonyState state;
    state.lens_model = "FE 24-70mm";
    postprocess_sample_tags(state, samples, {});

    const auto& first = *samples[0].tag_map;
    EXPECT_EQ(*first.at(TagGroup::Accelerometer).get_string(TagKey::Unit), "g");
    EXPECT_EQ(first.at(TagGroup::Accelerometer).at(TagKey::Unit).description, "Accelerometer unit");
    EXPECT_EQ(*first.at(TagGroup::Imager).get_f32x2(TagKey::CaptureAreaOrigin), (F32x2{50.0f, 30.0f}));
    EXPECT_EQ(*first.at(TagGroup::Imager).get_f32x2(TagKey::CaptureAreaSize), (F32x2{1920.0f, 1080.0f}));
    EXPECT_EQ(*first.at(TagGroup::Lens).get_string(TagKey::DisplayName), "FE 24-70mm");
    EXPECT_EQ(first.at(TagGroup::Lens).at(TagKey::DisplayName).description, "Lens name");

    const auto& second = *samples[1].tag_map;
    EXPECT_FALSE(second.contains(TagGroup::Accelerometer));
    // The lens name from the state goes into the first sample alone, where the Lens group is
    // created for it.
    EXPECT_FALSE(second.contains(TagGroup::Lens));
    EXPECT_EQ(*second.at(TagGroup::Imager).get_f32x2(TagKey::CaptureAreaSize), (F32x2{3840.0f, 2160.0f}));
    EXPECT_EQ(state.frame_readout_time, 16.5);  // the last sample's
}

TEST(SonyPostprocess, CookeRecordsAreJoinedIntoOneTag) {
    // A temporal lens record: 'd', 26 field bytes, then 'S' and a nine-character serial.
    Bytes record{'d'};
    for (int i = 0; i < 26; ++i) record.push_back(0x40);
    record.push_back('S');
    for (char c : std::string("123456789")) record.push_back(static_cast<std::uint8_t>(c));
    // The split falls after 10 of the 37 bytes, inside the field bytes, so neither half is a
    // complete record and the serial can be read just from the joined bytes.
    const Bytes head(record.begin(), record.begin() + 10);
    const Bytes tail(record.begin() + 10, record.end());

    for (const auto& [name, block] :
         {std::pair{"split", cat({pack(0xE208, head), pack(0xE209, tail)})}, std::pair{"second only", pack(0xE209, record)}}) {
        std::vector<TelemetrySample> samples{sample_of(block)};
        SonyState state;
        postprocess_sample_tags(state, samples, {});
        const auto& cooke = samples[0].tag_map->at(TagGroup::Cooke);
        // One entry means that the raw halves are gone and just the decoded record is left, also
        // when the first half was absent.
        ASSERT_EQ(cooke.size(), 1u) << name;
        EXPECT_EQ(cooke.at(TagKey::Data2).description, "BinaryMetadata2");
        const auto* json = cooke.get_json(TagKey::Data2);
        ASSERT_NE(json, nullptr);
        EXPECT_EQ((*json)[0]["RecordType"], "rt.temporal.lens.general") << name;
        EXPECT_EQ((*json)[0]["SerialNumber"], "123456789") << name;
    }
}

}  // namespace
