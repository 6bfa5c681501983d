// The QuickTime metadata items of Blackmagic clips: finding the box by its handler, the key
// list, the value types, the readout time, malformed sizes, and a clip made by ffmpeg with
// the box added, checked against ffprobe's reading of the same items.
#include "motilog/blackmagic/quicktime_meta.hpp"
#include "probe_support.hpp"
#include "support/byte_writer.hpp"
#include "track_fixtures.hpp"
#include "vbase/log.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using motilog::BlackmagicState;
using motilog::IoErrorKind;
using motilog::MemoryStream;
using motilog::blackmagic::parse_quicktime_meta;
using motilog::blackmagic::read_quicktime_meta;
using motilog::testing::box;
using motilog::testing::ByteWriter;
using motilog::testing::Bytes;
using motilog::testing::cat;
using vbase::Json;

Bytes hdlr() { return box("hdlr", ByteWriter().zeros(4).text("mdta").zeros(13).take()); }

Bytes keys(const std::vector<std::string>& names) {
    ByteWriter w;
    w.zeros(4).u32_be(static_cast<std::uint32_t>(names.size()));
    for (const auto& n : names) w.append(box("mdta", ByteWriter().text(n).take()));
    return box("keys", w.take());
}

Bytes item(std::uint32_t key_index, std::uint32_t type, const Bytes& value) {
    const Bytes data = box("data", ByteWriter().u32_be(type).zeros(4).append(value).take());
    return ByteWriter().u32_be(static_cast<std::uint32_t>(8 + data.size())).u32_be(key_index).append(data).take();
}

Bytes ilst(std::initializer_list<Bytes> items) { return box("ilst", cat(items)); }

Bytes meta(std::initializer_list<Bytes> children) { return box("meta", cat({hdlr(), cat(children)})); }

Bytes text(std::string_view s) { return {s.begin(), s.end()}; }

motilog::IoResult<Json> parse(const Bytes& buffer, BlackmagicState& state) {
    return parse_quicktime_meta(state, buffer);
}
motilog::IoResult<Json> parse(const Bytes& buffer) {
    BlackmagicState state;
    return parse(buffer, state);
}

TEST(BlackmagicQuickTimeMeta, TheBoxIsTheHitWithItsHandlerAfterIt) {
    // "meta" inside media data first: no "hdlr" 8 bytes on, so the search goes past it.
    const Bytes buffer = cat({box("mdat", cat({text("xxmetaxxxxxxxxxxxx"), text("meta")})),
                              meta({keys({"camera_type"}), ilst({item(1, 1, text("real"))})})});
    const auto items = parse(buffer);
    ASSERT_TRUE(items.has_value()) << items.error().debug_text();
    EXPECT_EQ(items->dump(), R"({"camera_type":"real"})");

    // No box at all, and a hit at the very start with no room for its size: invalid data,
    // no message.
    for (const Bytes& none : {text("no metadata here at all"), cat({text("metaxxxxhdlrxxxx")})}) {
        const auto failed = parse(none);
        ASSERT_FALSE(failed.has_value());
        EXPECT_EQ(failed.error().kind, IoErrorKind::InvalidData);
        EXPECT_EQ(failed.error().message, "");
    }
}

TEST(BlackmagicQuickTimeMeta, ItemsAreNamedByTheirIndexIntoTheKeys) {
    const auto items = parse(meta({keys({"camera_type", "firmware_version"}),
                                   ilst({item(1, 1, text("Blackmagic Pocket Cinema Camera 6K")), item(2, 1, text("7.9")),
                                         item(3, 1, text("no key")), item(0, 1, text("index 0"))})}));
    ASSERT_TRUE(items.has_value());
    EXPECT_EQ(items->dump(), R"({"camera_type":"Blackmagic Pocket Cinema Camera 6K","firmware_version":"7.9"})");

    // A key that is not UTF-8 is left out and the later keys move up one place.
    Bytes bad_key = box("mdta", Bytes{0xC3, 0x28});
    Bytes keyed = box("keys", cat({Bytes(8, 0), bad_key, box("mdta", text("second"))}));
    const auto moved = parse(meta({keyed, ilst({item(1, 1, text("v"))})}));
    ASSERT_TRUE(moved.has_value());
    EXPECT_EQ(moved->dump(), R"({"second":"v"})");

    // Keys that come after the item list name nothing of it.
    const auto late = parse(meta({ilst({item(1, 1, text("v"))}), keys({"camera_type"})}));
    ASSERT_TRUE(late.has_value());
    EXPECT_EQ(late->dump(), "{}");

    // A repeated name keeps its first place and takes the later value.
    const auto twice = parse(meta({keys({"a", "b", "a"}), ilst({item(1, 1, text("1")), item(2, 1, text("2")),
                                                                item(3, 1, text("3"))})}));
    ASSERT_TRUE(twice.has_value());
    EXPECT_EQ(twice->dump(), R"({"a":"3","b":"2"})");
}

TEST(BlackmagicQuickTimeMeta, ValueTypes) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::uint32_t type;
        Bytes value;
        std::string json;
    };
    const std::vector<Case> cases = {
        {1, text("Pocket"), R"("Pocket")"},
        {1, Bytes{0xC3, 0x28}, R"("")"},  // not UTF-8
        {23, ByteWriter().f32_be(7.5f).take(), "7.5"},
        {23, ByteWriter().f32_be(nan).take(), "null"},
        {24, ByteWriter().f64_be(0.1).take(), "0.1"},
        {65, Bytes{0xFF}, "-1"},
        {66, Bytes{0x80, 0x00}, "-32768"},
        {67, Bytes{0xFF, 0xFF, 0xFF, 0xFE}, "-2"},
        {67, Bytes{0x00, 0x00, 0x01, 0x00, 0xAA}, "256"},  // bytes after the needed ones are not read
        {70, ByteWriter().f32_be(0.0f).f32_be(120.5f).take(), "[0.0,120.5]"},
        {71, ByteWriter().f32_be(6144.0f).f32_be(nan).take(), "[6144.0,null]"},
        {74, ByteWriter().u64_be(0xFFFFFFFFFFFFFFFFULL).take(), "-1"},
        {75, Bytes{0xFF}, "255"},
        {76, Bytes{0xFF, 0xFE}, "65534"},
        {77, Bytes{0xFF, 0xFF, 0xFF, 0xFE}, "4294967294"},
        {78, ByteWriter().u64_be(0xFFFFFFFFFFFFFFFFULL).take(), "18446744073709551615"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        const auto items = parse(meta({keys({"k"}), ilst({item(1, c.type, c.value)})}));
        ASSERT_TRUE(items.has_value()) << items.error().debug_text();
        EXPECT_EQ((*items)["k"].dump(), c.json);
    }
    // Integers keep their kind: negative ones are signed, the others unsigned.
    const auto items = parse(meta({keys({"neg", "pos"}), ilst({item(1, 67, Bytes{0xFF, 0xFF, 0xFF, 0xFE}),
                                                               item(2, 67, Bytes{0, 0, 0, 5})})}));
    ASSERT_TRUE(items.has_value());
    EXPECT_TRUE((*items)["neg"].is_number_integer() && !(*items)["neg"].is_number_unsigned());
    EXPECT_TRUE((*items)["pos"].is_number_unsigned());
}

TEST(BlackmagicQuickTimeMeta, AShortValueFailsTheWholeReading) {
    for (std::uint32_t type : {23u, 24u, 65u, 66u, 67u, 70u, 71u, 74u, 75u, 76u, 77u, 78u}) {
        SCOPED_TRACE(type);
        const auto items = parse(meta({keys({"a", "b"}), ilst({item(1, 1, text("kept?")), item(2, type, Bytes{})})}));
        ASSERT_FALSE(items.has_value());
        EXPECT_EQ(items.error().kind, IoErrorKind::UnexpectedEof);
        EXPECT_EQ(items.error().message, "failed to fill whole buffer");
    }
    EXPECT_FALSE(parse(meta({keys({"k"}), ilst({item(1, 77, Bytes{0xFF, 0xFF, 0xFF})})})).has_value());
}

TEST(BlackmagicQuickTimeMeta, UnlistedTypesArePassedOverWithADebugLine) {
    vbase::log::ScopedCapture capture(vbase::log::Level::Debug);
    const auto items = parse(meta({keys({"thumbnail", "empty", "after"}),
                                   ilst({item(1, 13, Bytes{0xFF, 0xD8, 0xFF}), item(2, 0, Bytes{}),
                                         item(3, 1, text("x"))})}));
    ASSERT_TRUE(items.has_value());
    EXPECT_EQ(items->dump(), R"({"after":"x"})");
    const auto lines = capture.find("thumbnail(13): ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].target, "motilog::blackmagic");
    EXPECT_EQ(lines[0].level, vbase::log::Level::Debug);
    // The dump shows all but the last value byte, as the camera's tools print it.
    EXPECT_NE(lines[0].message.find("Length: 2 "), std::string::npos) << lines[0].message;
    EXPECT_EQ(capture.find("empty(0): ").size(), 1u);
}

TEST(BlackmagicQuickTimeMeta, FrameReadoutTimeFromCapturedHeightAndLineTime) {
    const Bytes area = ByteWriter().f32_be(6144.0f).f32_be(3456.0f).take();
    BlackmagicState state;
    state.model = "kept";
    ASSERT_TRUE(parse(meta({keys({"sensor_area_captured", "sensor_line_time"}),
                            ilst({item(1, 71, area), item(2, 23, ByteWriter().f32_be(7.5f).take())})}),
                      state)
                    .has_value());
    ASSERT_TRUE(state.frame_readout_time.has_value());
    EXPECT_DOUBLE_EQ(*state.frame_readout_time, 25.92);
    EXPECT_EQ(state.model, "kept");

    // Integer kinds count as numbers too; a line time stored as text changes nothing.
    struct Case {
        Bytes line_item;
        std::optional<double> readout;
    };
    const std::vector<Case> cases = {
        {item(2, 77, Bytes{0, 0, 0, 10}), 34.56},
        {item(2, 1, text("7.5")), 1.0},
    };
    for (const auto& c : cases) {
        BlackmagicState s;
        s.frame_readout_time = 1.0;
        ASSERT_TRUE(parse(meta({keys({"sensor_area_captured", "sensor_line_time"}), ilst({item(1, 71, area), c.line_item})}),
                          s)
                        .has_value());
        EXPECT_EQ(s.frame_readout_time, c.readout);
    }
}

TEST(BlackmagicQuickTimeMeta, MalformedSizesStayInTheBufferAndEndTheWalk) {
    const Bytes good = item(1, 1, text("ok"));
    struct Case {
        const char* what;
        Bytes buffer;
        std::string json;
    };
    const std::vector<Case> cases = {
        // A size 0 would never move on: it ends the walk of its run.
        {"item of size 0", meta({keys({"k"}), ilst({good, ByteWriter().u32_be(0).zeros(20).take()})}), R"({"k":"ok"})"},
        {"key entry of size 0", meta({box("keys", cat({Bytes(8, 0), ByteWriter().u32_be(0).text("mdta").take()})),
                                      ilst({good})}), "{}"},
        {"child of size 0", cat({box("meta", cat({hdlr(), ByteWriter().u32_be(0).text("free").take(), keys({"k"}),
                                                  ilst({good})}))}), "{}"},
        // Too small an element is passed over by its size; one past its run ends the walk.
        {"item of size 4", meta({keys({"k"}), ilst({ByteWriter().u32_be(4).take(), good})}), R"({"k":"ok"})"},
        {"item past its list", meta({keys({"k"}), box("ilst", cat({good, ByteWriter().u32_be(999).zeros(16).take()}))}),
         R"({"k":"ok"})"},
        // An item too short for its header, and a data atom shorter than its own header.
        {"short item", meta({keys({"k"}), ilst({ByteWriter().u32_be(12).u32_be(1).u32_be(24).take(), good})}),
         R"({"k":"ok"})"},
        {"data atom below 16", meta({keys({"k"}), ilst({ByteWriter().u32_be(24).u32_be(1).u32_be(3).text("data")
                                                            .u32_be(1).zeros(4).take()})}), R"({"k":""})"},
        {"keys box without entries", meta({box("keys", Bytes(4, 0)), ilst({good})}), "{}"},
        // The box's declared size: below its header gives no children, past the buffer is
        // cut to it.
        {"meta size 4", cat({ByteWriter().u32_be(4).text("meta").take(), hdlr(), keys({"k"}), ilst({good})}), "{}"},
        {"meta past the buffer", cat({ByteWriter().u32_be(0xFFFFFFF0).text("meta").take(), hdlr(), keys({"k"}),
                                      ilst({good})}), R"({"k":"ok"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto items = parse(c.buffer);
        ASSERT_TRUE(items.has_value()) << items.error().debug_text();
        EXPECT_EQ(items->dump(), c.json);
    }
}

TEST(BlackmagicQuickTimeMeta, OnlyTheHeadAndTailOfALargeFileAreRead) {
    const Bytes box_bytes = meta({keys({"camera_type"}), ilst({item(1, 1, text("URSA"))})});
    // 100 MiB: a box in the middle is not seen, one in the last 4 MiB is.
    motilog::probe_testing::CountingStream middle(100 * motilog::probe_testing::kMiB);
    middle.put(50 * motilog::probe_testing::kMiB, box_bytes);
    BlackmagicState state;
    EXPECT_FALSE(read_quicktime_meta(state, middle, 100 * motilog::probe_testing::kMiB).has_value());

    motilog::probe_testing::CountingStream tail(100 * motilog::probe_testing::kMiB);
    tail.put(99 * motilog::probe_testing::kMiB, box_bytes);
    const auto items = read_quicktime_meta(state, tail, 100 * motilog::probe_testing::kMiB);
    ASSERT_TRUE(items.has_value());
    EXPECT_EQ(items->dump(), R"({"camera_type":"URSA"})");
    EXPECT_EQ(tail.bytes_read, 8 * motilog::probe_testing::kMiB);
    EXPECT_EQ(tail.position().value(), 0u);
}

TEST(BlackmagicQuickTimeMeta, AClipMadeByFfmpegReadsAsItsWriterAndFfprobeSay) {
    MOTILOG_REQUIRE_MEDIA_TOOLS();
    const auto dir = motilog::testing::writer_fixtures("blackmagic-fixtures", "blackmagic.py");
    const Json manifest = motilog::testing::writer_manifest(dir);
    for (const auto& [name, expected] : manifest.items()) {
        SCOPED_TRACE(name);
        const auto path = (dir / name).string();
        const Bytes bytes = motilog::probe_testing::read_file(path);
        // What another reader of the file looks for in its first 16 KiB.
        const std::string_view head(reinterpret_cast<const char*>(bytes.data()), std::min<std::size_t>(bytes.size(), 16384));
        EXPECT_NE(head.find("Blackmagic Design"), std::string_view::npos);

        MemoryStream stream(bytes);
        BlackmagicState state;
        const auto items = read_quicktime_meta(state, stream, bytes.size());
        ASSERT_TRUE(items.has_value()) << items.error().debug_text();
        EXPECT_EQ(*items, expected["items"]);
        EXPECT_EQ((*items)["crop_size"], Json::parse("[6144.0, 3456.0]"));
        ASSERT_TRUE(state.frame_readout_time.has_value());
        EXPECT_DOUBLE_EQ(*state.frame_readout_time, expected["frame_readout_time"].get<double>());

        // ffprobe reads the text and single-precision items of the same box.
        const Json tags = motilog::probe_testing::ffprobe_json("-show_format", path)["format"]["tags"];
        for (const auto& key : expected["text_items"]) EXPECT_EQ((*items)[key.get<std::string>()], tags[key.get<std::string>()]);
        ASSERT_TRUE(tags.contains("sensor_line_time"));
        EXPECT_NEAR((*items)["sensor_line_time"].get<double>(), std::stod(tags["sensor_line_time"].get<std::string>()),
                    1e-6);
    }
}

}  // namespace
