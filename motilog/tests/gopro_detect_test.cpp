// GoPro detection from the probe's buffer: raw GPMF, the "GPMF" box, the metadata track's
// handler name and the model text of the "GPRO" block.
#include "motilog/gopro/gopro.hpp"
#include "motilog/gopro/klv.hpp"
#include "support/gpmf_writer.hpp"

#include <gtest/gtest.h>

namespace {

using namespace motilog::testing;
using motilog::GoProState;
using motilog::gopro::detect_file;
using namespace motilog::tags_impl;

// The model and the readout are written directly into the DEVC, beside the stream and not inside
// it. Detection hands them back as the state's model and frame_readout_time, so the expected
// values below repeat these arguments.
Bytes device(std::string_view model, float readout) {
    return container("DEVC", {text_item("DVNM", "Camera"), text_item("MINF", model), f32_item("SROT", readout),
                              container("STRM", {i16_item("SCAL", 1), i16_triples("GYRO", {{1, 2, 3}})})});
}

Bytes gpmf_box(const Bytes& devc) { return box("GPMF", devc); }

// The gap is counted from the end of the four marker letters, so the model text begins 4 + gap
// bytes after the block's start: a gap of 196 puts it 200 bytes on, one of 1096 puts it 1100 bytes
// on. With terminated false the block ends right after the model, and where such a block closes
// the buffer no zero byte follows the text.
Bytes gpro_block(std::size_t gap, std::string_view model, bool terminated = true) {
    ByteWriter w;
    w.text("GPRO").zeros(gap).text(model);
    if (terminated) w.u8(0);
    return w.take();
}

// The defaults describe a buffer that is not recognised. A case written as {true} therefore
// expects a recognised file with no tags, no model and no readout.
struct Expect {
    bool gopro = false;
    bool raw = false;
    bool tags = false;
    std::optional<std::string> model{};
    std::optional<double> readout{};
};

// The table fixes which source wins. A GPMF box that decodes gives the model even when a GPRO
// block names another one (HERO9 over HERO5). If the box does not decode, the file is still
// recognised and the GPRO text supplies the model.
TEST(GoProDetect, Cases) {
    // A DEVC whose GYRO claims 60 bytes and has 10.
    const Bytes broken_devc = cat({ByteWriter().text("DEVC").u8(0).u8(1).u16_be(20).take(),
                                   ByteWriter().text("GYRO").u8('s').u8(6).u16_be(10).take(), Bytes(12, 0)});
    // Two ordinary boxes to stand ahead of a marker, so that the buffer does not begin with DEVC
    // and is not taken for a raw stream.
    const Bytes mp4_head = cat({box("ftyp", ByteWriter().text("mp41").take()), box("free", Bytes(20, 0))});
    struct Case {
        const char* name;
        Bytes buffer;
        Expect expect;
    } cases[] = {
        {"raw GPMF", cat({device("HERO11 Black", 8.5f), container("DEVC", {container("STRM", {i16_triples("ACCL", {{1, 2, 3}})})})}),
         {true, true, true, "HERO11 Black", 8.5}},
        {"GPMF box", cat({mp4_head, gpmf_box(device("HERO9 Black", 12.25f)), gpro_block(10, "HERO5 Black")}),
         {true, false, true, "HERO9 Black", 12.25}},
        {"GPMF box that does not decode, GPRO model", cat({mp4_head, gpmf_box(broken_devc), gpro_block(10, "HERO7 Silver")}),
         {true, false, false, "HERO7 Silver", {}}},
        {"GPMF box at the start", cat({ByteWriter().text("GPMFDEVC").take(), Bytes(20, 0)}), {true}},
        {"GPMF box under 16 bytes", cat({mp4_head, ByteWriter().u32_be(12).text("GPMFDEVC").take(), Bytes(20, 0)}), {true}},
        {"GPMF box past the buffer", cat({mp4_head, ByteWriter().u32_be(4000).text("GPMFDEVC").take(), Bytes(20, 0)}), {true}},
        {"handler name only", cat({mp4_head, ByteWriter().text("....GoPro MET\0").take()}), {true}},
        {"handler name drops a raw answer", cat({device("HERO11 Black", 8.5f), text_item("HDLR", "GoPro MET")}), {true}},
        {"GPRO then HERO 200 bytes on", cat({mp4_head, gpro_block(196, "HERO6 Black")}), {true, false, false, "HERO6 Black", {}}},
        {"HERO outside the window", cat({mp4_head, gpro_block(1096, "HERO6 Black")}), {}},
        {"HERO without a zero byte", cat({mp4_head, gpro_block(10, "HERO6 Black", false)}), {}},
        {"nothing of GoPro", mp4_head, {}},
        {"DEVC of exactly 8 bytes", ByteWriter().text("DEVC").u8(0).u8(1).u16_be(0).take(), {}},
        {"raw GPMF that does not decode", broken_devc, {}},
        {"empty buffer", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto state = detect_file(c.buffer, ParseOptions{});
        ASSERT_EQ(state.has_value(), c.expect.gopro);
        // The assertion above has already matched presence with the expectation, so a missing
        // state is the right answer here and there is nothing more to compare.
        if (!state) continue;
        EXPECT_EQ(state->is_raw_gpmf, c.expect.raw);
        EXPECT_EQ(state->extra_gpmf.has_value(), c.expect.tags);
        EXPECT_EQ(state->model, c.expect.model);
        // Exact comparison holds because 8.5 and 12.25 have exact float values, so widening to
        // double changes nothing.
        EXPECT_EQ(state->frame_readout_time, c.expect.readout);
        EXPECT_FALSE(state->has_quaternions);
    }
}

TEST(GoProDetect, OptionsApplyToRawStreamsOnly) {
    ParseOptions options;
    // The filter names a key without a group. The text it hits is the device's DVNM, which is
    // decoded under TagKey::Name.
    options.exclude_filters.insert(TagFilter::key_in_any_group(TagKey::Name));
    auto raw = detect_file(device("HERO11 Black", 8.5f), options);
    ASSERT_TRUE(raw && raw->extra_gpmf);
    // The Default table itself has to be there still: the filter takes out one key, not the group.
    EXPECT_EQ(raw->extra_gpmf->at(TagGroup::Default).count(TagKey::Name), 0u);
    auto boxed = detect_file(gpmf_box(device("HERO11 Black", 8.5f)), options);
    ASSERT_TRUE(boxed && boxed->extra_gpmf);
    EXPECT_EQ(boxed->extra_gpmf->at(TagGroup::Default).count(TagKey::Name), 1u);
}

}  // namespace
