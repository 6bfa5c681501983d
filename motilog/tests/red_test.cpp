// RED clips: the segment files of a folder, the metadata item table, the sidecar, and whole
// clips of byte-written segments read atom by atom, with the bytes read of large frames.
#include "motilog/red/clip.hpp"
#include "motilog/red/items.hpp"
#include "motilog/red/mod.hpp"
#include "motilog/red/rmd.hpp"
#include "probe_support.hpp"
#include "support/byte_writer.hpp"
#include "support/scoped_filesystem.hpp"
#include "vbase/log.hpp"
#include "vbase_test/command.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using motilog::RedClipInfo;
using motilog::TelemetrySample;
using motilog::probe_testing::TempDir;
using motilog::red::read_clip_segments;
using motilog::red::read_metadata_items;
using motilog::red::parse_rmd_sidecar;
using motilog::tags_impl::GroupedTags;
using motilog::tags_impl::TagGroup;
using motilog::tags_impl::TagKey;
using motilog::tags_impl::TagValueKind;
using motilog::tags_impl::TimeVector3;
using motilog::testing::ByteWriter;
using motilog::testing::Bytes;
using motilog::testing::cat;
using vbase::Json;

std::string as_text(const Bytes& b) { return {b.begin(), b.end()}; }
Bytes text(std::string_view s) { return {s.begin(), s.end()}; }

// An item is its size, type, id and data. The size is big-endian and counts its own 4 bytes of
// head, so a 4-byte float makes an item of size 8.
Bytes item(std::uint8_t type, std::uint8_t id, const Bytes& data) {
    return ByteWriter().u16_be(static_cast<std::uint16_t>(4 + data.size())).u8(type).u8(id).append(data).take();
}

// An atom of its declared size, padded with zeros to a multiple of 4096.
Bytes atom(std::string_view type, const Bytes& body) {
    // The declared size leaves the padding out, so a reader has to round it up to find the next
    // atom: 4097 declared bytes take 8192, while 4096 stay 4096.
    Bytes out = ByteWriter().u32_be(static_cast<std::uint32_t>(8 + body.size())).text(type).append(body).take();
    out.resize((out.size() + 4095) / 4096 * 4096, 0);
    return out;
}

const Bytes kMarkerA{0x72, 0x64, 0x78, 0x02, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x52, 0x45, 0x44, 0x20};

// The length of the item block lies at 8 + 60 + 16 = 84 and its first item at 86.
Bytes header(const Bytes& items) {
    return atom("RED2", cat({Bytes(60, 0), kMarkerA, ByteWriter().u16_be(static_cast<std::uint16_t>(items.size())).take(), items}));
}
// Frames carry no marker: the length lies at 8 + 86 = 94 and the block at 96, the offset used
// further down to cut a frame behind its block.
Bytes frame(const Bytes& items) {
    return atom(std::string_view("RDI\x01", 4),
                cat({Bytes(86, 0), ByteWriter().u16_be(static_cast<std::uint16_t>(items.size())).take(), items}));
}
// The payload begins at byte 4096 of the atom, and its length follows from the declared size
// alone: 60 bytes of records declare 4156 and take up 8192.
Bytes payload_atom(std::string_view type, const Bytes& payload) { return atom(type, cat({Bytes(4088, 0), payload})); }
Bytes motion(const Bytes& records) { return payload_atom(std::string_view("RDX\x02", 4), records); }

// A record is 20 big-endian bytes: microseconds, then three accelerations, then three rotation
// rates.
Bytes record(std::uint64_t us, std::array<std::int16_t, 6> raw) {
    ByteWriter w;
    w.u64_be(us);
    for (auto v : raw) w.i16_be(v);
    return w.take();
}

// Throws if the group or its data tag is missing. The kind of the value is not checked, so the tag
// must hold time vectors.
const std::vector<TimeVector3<double>>& readings(const GroupedTags& tags, TagGroup group) {
    return motilog::tags_impl::lazy_value_get(*tags.at(group).at(TagKey::Data).value.get_if<TagValueKind::Vec_TimeVector3_f64>());
}

std::vector<std::string> names(const std::vector<std::string>& paths) {
    std::vector<std::string> out;
    for (const auto& p : paths) out.push_back(std::filesystem::path(p).filename().string());
    return out;
}

TEST(RedSegments, FolderCases) {
    TempDir dir;
    for (const char* name : {"A001_C001_0101XY_001.R3D", "A001_C001_0101XY_002.R3D", "A001_C001_0101XY_003.R3D",
                             "A001_C001_0101XY.RMD", "A001_C001_0101XY_001.mov", "clip_10.R3D", "clip_9.R3D",
                             "a001_c001_x_001.r3d", "A001_C001_X_002.R3D", "A001_C001_X.rmd"})
        dir.file(name, "x");
    // The segments of the clip are taken with the sidecar in front, while the .mov of the same
    // name is left out.
    EXPECT_EQ(names(read_clip_segments(dir / "A001_C001_0101XY_001.R3D")),
              (std::vector<std::string>{"A001_C001_0101XY.RMD", "A001_C001_0101XY_001.R3D", "A001_C001_0101XY_002.R3D",
                                        "A001_C001_0101XY_003.R3D"}));
    // Numbers are ordered by value: compared as text, clip_10 would come before clip_9.
    EXPECT_EQ(names(read_clip_segments(dir / "clip_10.R3D")), (std::vector<std::string>{"clip_9.R3D", "clip_10.R3D"}));
    // The sidecar is matched without regard to letter case, but the segment A001_C001_X_002.R3D,
    // spelled in capitals, is not counted as part of this clip.
    EXPECT_EQ(names(read_clip_segments(dir / "a001_c001_x_001.r3d")),
              (std::vector<std::string>{"A001_C001_X.rmd", "a001_c001_x_001.r3d"}));
    // Without an underscore, or with no file taken, a name ending in r3d stands for itself.
    EXPECT_EQ(read_clip_segments("/no/such/clip.R3D"), (std::vector<std::string>{"/no/such/clip.R3D"}));
    EXPECT_EQ(read_clip_segments("CLIPR3D"), (std::vector<std::string>{"CLIPR3D"}));
    // The capture has to be in place before the call that logs. The name does not end in r3d and
    // its folder cannot be listed, so the result is empty and there is one warning.
    vbase::log::ScopedCapture log(vbase::log::Level::Warn);
    EXPECT_TRUE(read_clip_segments("missing/notes_1.txt").empty());
    const auto warnings = log.find("Failed to read directory of file missing/notes_1.txt");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].target, "motilog::red");
}

TEST(RedSegments, Detection) {
    TempDir dir;
    const Bytes magic = cat({Bytes(4, 0), text("RED2"), Bytes(8, 0)});
    dir.file("take.R3D", as_text(magic));
    dir.file("take.mp4", "movie");
    dir.file("lonely.mp4", "movie");
    // The movie's own bytes say nothing here; the R3D with the same stem beside it is what counts.
    // Its name has no underscore, so it makes up the clip alone.
    const auto beside = motilog::red::detect_file(text("movie"), dir / "take.mp4", false);
    ASSERT_TRUE(beside);
    EXPECT_EQ(names(beside->files), (std::vector<std::string>{"take.R3D"}));
    // Detection leaves the model empty; reading the clip fills it in from the header items.
    EXPECT_FALSE(beside->model);
    EXPECT_FALSE(motilog::red::detect_file(text("movie"), dir / "lonely.mp4", false));
    // With sibling files off, a movie is judged by its own bytes.
    EXPECT_FALSE(motilog::red::detect_file(text("movie...."), dir / "take.mp4", true));
    EXPECT_TRUE(motilog::red::detect_file(magic, dir / "proxy.mp4", true));
    // An R3D needs its magic, and more than 8 bytes.
    EXPECT_TRUE(motilog::red::detect_file(magic, dir / "take.R3D", false));
    EXPECT_FALSE(motilog::red::detect_file(cat({Bytes(4, 0), text("RED2")}), dir / "take.R3D", false));
    EXPECT_FALSE(motilog::red::detect_file(cat({Bytes(4, 0), text("RED3"), Bytes(8, 0)}), dir / "take.R3D", false));
}

TEST(RedItems, Examples) {
    struct Case {
        const char* what;
        Bytes block;
        std::string json;
    };
    // Type 0x20 holds floats, 0x40 signed 16-bit numbers, 0x60 32-bit ones, 0x30 single bytes and
    // 0x10 text, so 0xFF 0xFE in the second case reads as -2. An unknown id is named by its hex
    // value: 200 becomes 0xc8. A repeated id keeps its first place and takes the later value. Text
    // that is not UTF-8 becomes an empty string instead of an error.
    const std::vector<Case> cases = {
        {"float focal length", Bytes{0x00, 0x08, 0x20, 0x6B, 0x42, 0x0C, 0x00, 0x00}, R"({"focal_length":35.0})"},
        {"three values", Bytes{0x00, 0x0A, 0x40, 0x7F, 0x00, 0x01, 0xFF, 0xFE, 0x00, 0x03}, R"({"camera_acceleration":[1,-2,3]})"},
        {"unknown ids", cat({item(0x60, 200, {0, 0, 1, 0}), item(0x30, 0, {7})}), R"({"0xc8":256,"0x0":7})"},
        {"repeated id", cat({item(0x10, 26, text("A")), item(0x30, 59, {1}), item(0x10, 26, text("B"))}),
         R"({"reel_id":"B","iso":1})"},
        {"lens name not UTF-8", item(0x10, 112, {0xC3, 0x28}), R"({"lens_name":""})"},
        {"unknown type", item(0x50, 13, {1, 2}), R"({"white_balance_kelvin":[]})"},
        {"one byte left over", cat({item(0x30, 59, {2}), Bytes{0x00}}), R"({"iso":2})"},
        {"size 2 ends the block", cat({item(0x30, 59, {2}), Bytes{0x00, 0x02, 0xFF}}), R"({"iso":2})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh info, because a model read from one block adds tags to later
        // ones.
        RedClipInfo info;
        GroupedTags tags;
        ASSERT_TRUE(read_metadata_items(info, c.block, tags, {}).has_value());
        const auto* meta = tags.at(TagGroup::Default).get_json(TagKey::Metadata);
        ASSERT_TRUE(meta);
        EXPECT_EQ(meta->dump(), c.json);
    }
    RedClipInfo info;
    GroupedTags tags;
    ASSERT_TRUE(read_metadata_items(info, Bytes{0x00, 0x08, 0x20, 0x6B, 0x42, 0x0C, 0x00, 0x00}, tags, {}).has_value());
    EXPECT_EQ(motilog::tags_impl::format_tag_value(tags.at(TagGroup::Lens).at(TagKey::FocalLength).value), "35.000");
    EXPECT_EQ(motilog::tags_impl::format_tag_value(tags.at(TagGroup::Default).at(TagKey::Metadata).value),
              R"({"focal_length":35.0})");
    // Without a single item, not even an empty metadata object is set. Sizes 0 and 1 end the block
    // just as 2 does.
    for (const Bytes& empty : {Bytes{}, Bytes{0x00, 0x00, 0x10}, Bytes{0x00, 0x01}}) {
        GroupedTags none;
        ASSERT_TRUE(read_metadata_items(info, empty, none, {}).has_value());
        EXPECT_TRUE(none.empty());
    }
}

TEST(RedItems, ModelFrameRateAndCutBlocks) {
    // Shared by both blocks below: the header stores the model in it, and the later block gets its
    // pixel pitch by that model.
    RedClipInfo info;
    GroupedTags header_tags;
    ASSERT_TRUE(read_metadata_items(info, cat({item(0x10, 160, text("KOMODO 6K")), item(0x20, 102, ByteWriter().f32_be(24.0f).take()),
                                               item(0x10, 112, text("Zeiss 50"))}),
                                    header_tags, {})
                    .has_value());
    EXPECT_EQ(info.model, "KOMODO 6K");
    EXPECT_EQ(info.frame_rate, 24.0);
    EXPECT_EQ(*header_tags.at(TagGroup::Lens).get_string(TagKey::Name), "Zeiss 50");
    // A later block of the clip, without a model of its own, gives the pixel pitch too.
    GroupedTags later;
    ASSERT_TRUE(read_metadata_items(info, item(0x30, 59, {8}), later, {}).has_value());
    ASSERT_TRUE(later.at(TagGroup::Imager).get_u32x2(TagKey::PixelPitch));
    EXPECT_EQ(*later.at(TagGroup::Imager).get_u32x2(TagKey::PixelPitch), std::make_tuple(4400u, 4400u));

    // Cut in its last item: no tag at all, while the model read before the cut stays.
    RedClipInfo cut_info;
    GroupedTags cut;
    // Without its last byte the item still declares 8 bytes where 7 are left.
    const Bytes last = item(0x60, 8, {0, 0, 0, 1});
    const auto failed = read_metadata_items(cut_info, cat({item(0x10, 160, text("Raven")), Bytes(last.begin(), last.end() - 1)}), cut, {});
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message, "failed to fill whole buffer");
    EXPECT_TRUE(cut.empty());
    EXPECT_EQ(cut_info.model, "Raven");
    // Size 3 reaches the type but not the id, three bytes are no whole 32-bit number, and an
    // acceleration of two values lacks its third.
    for (const Bytes& bad : {Bytes{0x00, 0x03, 0x10}, item(0x60, 8, {0, 0, 1}), item(0x40, 127, {0, 1, 0, 2})})
        EXPECT_FALSE(read_metadata_items(cut_info, bad, cut, {}).has_value());
}

TEST(RedSidecar, Elements) {
    // Entries need the type before the value, double quotes and a value that is not empty, which
    // leaves out shot, label and take. The first of two equal names stays. The text breaks off
    // around "\xFF" because a raw literal would keep the backslash as a character.
    const auto map = parse_rmd_sidecar(
        R"(<lens type="string" value="50mm T1.5"/><director type="string" value="A &amp; B"/>)"
        R"(<scene type="string" value="&amp;lt;"/><take type="string" value=""/>)"
        R"(<shot value="1" type="string"/><label type='string' value='x'/>)"
        R"(<unit type="string" value="first"/><unit type="string" value="second"/>)"
        R"(<poster_frame type="int" value="12"/><location type="string" value="S)"
        "\xFF"
        R"(o"/><frame_rate_override num="24000" den="1001"/>)");
    EXPECT_EQ(map.at("lens"), "50mm T1.5");
    EXPECT_EQ(map.at("director"), "A & B");
    // The decoded ampersand forms a second entity with the letters behind it, and that one is
    // decoded too, so two steps lead to the single character.
    EXPECT_EQ(map.at("scene"), "<");
    EXPECT_EQ(map.count("take"), 0u);
    EXPECT_EQ(map.count("shot"), 0u);
    EXPECT_EQ(map.count("label"), 0u);
    EXPECT_EQ(map.at("unit"), "first");
    EXPECT_EQ(map.at("poster_frame"), "12");
    EXPECT_EQ(map.at("location"), "S\xEF\xBF\xBDo");
    EXPECT_EQ(map.at("frame_rate_override"), "23.976");
    struct Case {
        const char* override_text;
        const char* value;
    };
    // Both numbers must be whole, with a plus sign allowed. A rate of 0 and a fraction such as
    // 23.976 add no entry, and no error is raised.
    for (const Case& c : std::vector<Case>{{R"(<frame_rate_override num="25" den="1"/>)", "25.000"},
                                           {R"(<frame_rate_override num="+25" den="1"/>)", "25.000"},
                                           {R"(<frame_rate_override num="0" den="1"/>)", nullptr},
                                           {R"(<frame_rate_override num="23.976" den="1"/>)", nullptr}}) {
        const auto m = parse_rmd_sidecar(c.override_text);
        if (c.value)
            EXPECT_EQ(m.at("frame_rate_override"), c.value) << c.override_text;
        else
            EXPECT_EQ(m.count("frame_rate_override"), 0u) << c.override_text;
    }
    EXPECT_TRUE(motilog::red::read_rmd_sidecar("/no/such/file.rmd").empty());
}

// The info is passed by reference because reading fills in its model and frame rate. A failed read
// is reported here and comes back as an empty list.
std::vector<TelemetrySample> read_clip(RedClipInfo& info, motilog::ParseOptions options = {},
                                       const motilog::ProgressCallback& progress = {},
                                       const motilog::CancelFlag& cancel = motilog::new_cancel_flag()) {
    auto samples = motilog::red::read_samples(info, progress, cancel, options);
    EXPECT_TRUE(samples.has_value()) << (samples ? "" : samples.error().debug_text());
    return samples ? std::move(*samples) : std::vector<TelemetrySample>{};
}

TEST(RedClip, TwoSegmentsAndASidecar) {
    TempDir dir;
    const Bytes head1 = header(cat({item(0x10, 160, text("Raven")), item(0x20, 102, ByteWriter().f32_be(24.0f).take()),
                                    item(0x20, 107, ByteWriter().f32_be(50.0f).take()), item(0x10, 112, text("header lens"))}));
    // The second header differs from the first in reel and focal length and has no lens name. The
    // summary's metadata comes from the last header, so 35 and not 50 is what the sidecar
    // replaces.
    const Bytes head2 = header(cat({item(0x10, 160, text("Raven")), item(0x10, 26, text("R2")),
                                    item(0x20, 107, ByteWriter().f32_be(35.0f).take())}));
    const Bytes records = cat({record(1000000, {100, -200, 1000, 10, -10, 0}), record(1010000, {-32768, 0, 0, 0, 0, 0}),
                               record(900000, {0, 0, 0, 0, 0, 0})});
    // Frames lie before and after the motion and text atoms, which go to the summary and produce
    // no samples of their own.
    dir.file("A001_C001_001.R3D", as_text(cat({head1, frame(item(0x30, 59, {1})), motion(records),
                                               payload_atom(std::string_view("RDX\x01", 4), text("a,b\n")),
                                               frame(item(0x30, 59, {2}))})));
    dir.file("A001_C001_002.R3D", as_text(cat({head2, frame(item(0x30, 59, {3})), frame({})})));
    dir.file("A001_C001.RMD", R"(<lens type="string" value="sidecar lens"/><fittype type="string" value="Fit Width 1.3x"/>)"
                              R"(<focal_length type="string" value="51mm"/><aperture type="string" value="2.8"/>)");
    auto detected = motilog::red::detect_file(text("xxxxRED2xxxxxxxx"), dir / "A001_C001_002.R3D", false);
    ASSERT_TRUE(detected);
    ASSERT_EQ(detected->files.size(), 3u);
    const auto samples = read_clip(*detected);
    // The summary comes first, then one sample per frame in file order across the segments: 1 + 2
    // + 2.
    ASSERT_EQ(samples.size(), 5u);
    EXPECT_EQ(detected->model, "Raven");
    EXPECT_EQ(detected->frame_rate, 24.0);
    for (std::size_t i = 0; i < 4; ++i) {
        const auto& frame_tags = *samples[i + 1].tag_map;
        if (i == 3) {
            // A frame with no items keeps its sample, so the samples stay in step with the frames.
            EXPECT_TRUE(frame_tags.empty());
            continue;
        }
        EXPECT_EQ((*frame_tags.at(TagGroup::Default).get_json(TagKey::Metadata))["iso"], i + 1);
    }

    const auto& summary = *samples[0].tag_map;
    const auto& meta = *summary.at(TagGroup::Default).get_json(TagKey::Metadata);
    // The last header's object, the sidecar merged: old keys keep their place, new ones follow
    // in key order, and the fit type becomes a stretch.
    EXPECT_EQ(meta.dump(), R"({"camera_model":"Raven","reel_id":"R2","focal_length":"51mm","aperture":"2.8",)"
                           R"("horizontal_stretch":1.3,"lens":"sidecar lens"})");
    // The sidecar also replaces the name that the first header gave to the lens tag.
    EXPECT_EQ(*summary.at(TagGroup::Lens).get_string(TagKey::Name), "sidecar lens");
    EXPECT_EQ(*summary.at(TagGroup::Default).get_string(TagKey::custom("CSV")), "a,b\n");
    EXPECT_EQ(*summary.at(TagGroup::Default).get_f64(TagKey::FrameRate), 24.0);
    EXPECT_EQ(*summary.at(TagGroup::Gyroscope).get_string(TagKey::Unit), "deg/s");
    EXPECT_EQ(*summary.at(TagGroup::Accelerometer).get_string(TagKey::Orientation), "zyx");

    // The worked record, then 10 ms later with the 16-bit sign flip that keeps -32768, then
    // one stamped before the first, which lies before 0.
    const auto& accel = readings(summary, TagGroup::Accelerometer);
    const auto& gyro = readings(summary, TagGroup::Gyroscope);
    ASSERT_EQ(accel.size(), 3u);
    // Times count from the first record: 1010000 - 1000000 microseconds is 0.01 s, and 900000
    // gives -0.1 s, so the difference has to be signed.
    EXPECT_EQ(accel[0].t, 0.0);
    // Accelerations are negated and divided by 100, so 100 gives -1.0. Rotation rates keep their
    // sign and are divided by 10, so -10 gives -1.0.
    EXPECT_EQ(accel[0].x, -1.0);
    EXPECT_EQ(accel[0].y, 2.0);
    EXPECT_EQ(accel[0].z, -10.0);
    EXPECT_EQ(gyro[0].x, 1.0);
    EXPECT_EQ(gyro[0].y, -1.0);
    EXPECT_EQ(gyro[0].z, 0.0);
    EXPECT_EQ(accel[1].t, 0.01);
    EXPECT_EQ(accel[1].x, -327.68);
    EXPECT_EQ(accel[2].t, -0.1);
}

TEST(RedClip, FitTypes) {
    struct Case {
        const char* fit;
        const char* merged;  // what the sidecar adds to the object
    };
    // The number before the x becomes the stretch, horizontal for width and vertical for height.
    // With no number there, nothing is added, and the fit text itself does not show up in the
    // object either.
    for (const Case& c : std::vector<Case>{{"Fit Width 1.3x", R"("horizontal_stretch":1.3)"},
                                           {"Fit Height 0.5x", R"("vertical_stretch":0.5)"},
                                           {"Fit Width", ""},
                                           {"Fit Height ABC", ""}}) {
        SCOPED_TRACE(c.fit);
        TempDir dir;
        dir.file("F.rmd", std::string(R"(<fittype type="string" value=")") + c.fit + "\"/>");
        RedClipInfo info{std::nullopt, {dir / "F.rmd", dir.file("F_001.R3D", as_text(header(item(0x30, 59, {4}))))},
                         std::nullopt};
        const auto samples = read_clip(info);
        const std::string extra = *c.merged ? std::string(",") + c.merged : std::string();
        EXPECT_EQ(samples[0].tag_map->at(TagGroup::Default).get_json(TagKey::Metadata)->dump(), R"({"iso":4)" + extra + "}");
    }
}

TEST(RedClip, PayloadsPaddingAndFallbackMotion) {
    TempDir dir;
    // 33 bytes: one record and the stamp of a second; 14: acceleration only.
    const Bytes thirty_three = cat({record(5, {1, 1, 1, 1, 1, 1}), Bytes(13, 0)});
    const Bytes whole = record(5, {1, 1, 1, 1, 1, 1});
    const Bytes fourteen(whole.begin(), whole.begin() + 14);
    struct Case {
        Bytes payload;
        std::size_t accel, gyro;
    };
    // A sensor's three values count when all of them are there. Behind one whole record of 20
    // bytes, the other 13 hold a time and 5 of the 6 acceleration bytes; 14 bytes hold a time and
    // all 6.
    for (const Case& c : std::vector<Case>{{thirty_three, 1, 1}, {fourteen, 1, 0}}) {
        RedClipInfo info{std::nullopt, {dir.file("m_001.R3D", as_text(motion(c.payload)))}, std::nullopt};
        const auto samples = read_clip(info);
        EXPECT_EQ(readings(*samples[0].tag_map, TagGroup::Accelerometer).size(), c.accel);
        EXPECT_EQ(readings(*samples[0].tag_map, TagGroup::Gyroscope).size(), c.gyro);
    }

    // Declared 4097 bytes take 8192: the frame after it is found there.
    Bytes padded = atom("free", Bytes(4089, 7));
    ASSERT_EQ(padded.size(), 8192u);
    RedClipInfo info{std::nullopt, {dir.file("p_001.R3D", as_text(cat({padded, frame(item(0x30, 59, {9}))})))}, std::nullopt};
    const auto samples = read_clip(info);
    // The summary and the frame: the search for the next atom has to start at 8192, not at the
    // declared 4097.
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ((*samples[1].tag_map->at(TagGroup::Default).get_json(TagKey::Metadata))["iso"], 9);

    // Without motion records the frames' items give the motion, 1/24 s apart; a rotation that
    // is no three-element array (an unknown type gives an empty one) adds nothing but still
    // takes its time.
    Bytes frames = header(cat({item(0x20, 102, ByteWriter().f32_be(24.0f).take())}));
    for (int i = 0; i < 120; ++i) {
        const Bytes rotation = item(i == 1 ? 0x50 : 0x40, 128, {0, 1, 0, 2, 0, 3});
        frames = cat({frames, frame(cat({item(0x40, 127, {0, 1, 0, 2, 0, 3}), rotation}))});
    }
    RedClipInfo fallback{std::nullopt, {dir.file("f_001.R3D", as_text(frames))}, std::nullopt};
    const auto moved = read_clip(fallback);
    const auto& accel = readings(*moved[0].tag_map, TagGroup::Accelerometer);
    const auto& gyro = readings(*moved[0].tag_map, TagGroup::Gyroscope);
    ASSERT_EQ(accel.size(), 120u);
    ASSERT_EQ(gyro.size(), 119u);
    // The expected clock is a running sum because the comparison is exact: i / 24.0 could differ
    // from it in the last bits.
    double t = 0.0;
    for (std::size_t i = 0; i < accel.size(); ++i, t += 1.0 / 24.0) EXPECT_EQ(accel[i].t, t);
    // Values from items are negated but not divided by 100 like those of records: a raw 1 gives
    // -1.0.
    EXPECT_EQ(accel[0].x, -1.0);
    // This is the third frame's reading: the second frame added none but moved the clock on.
    EXPECT_EQ(gyro[1].t, 1.0 / 24.0 + 1.0 / 24.0);

    // An atom of size 0 ends its file; one claiming more than the file holds fails the read.
    RedClipInfo zero{std::nullopt, {dir.file("z_001.R3D", as_text(cat({frame({}), Bytes(8, 0), frame({})})))}, std::nullopt};
    EXPECT_EQ(read_clip(zero).size(), 2u);
    Bytes huge = header({});
    // Sets the highest byte of the big-endian size, which then declares more than 4 billion bytes
    // in a file of 4096.
    huge[0] = 0xFF;
    RedClipInfo too_big{std::nullopt, {dir.file("h_001.R3D", as_text(huge))}, std::nullopt};
    const auto failed = motilog::red::read_samples(too_big, {}, motilog::new_cancel_flag(), {});
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind, motilog::IoErrorKind::UnexpectedEof);
}

// One segment served from memory through the replaced file functions, which count the bytes
// read of it.
motilog::probe_testing::CountingStream* g_segment = nullptr;

// The opened file owns its stream, so it gets this thin forwarder, while the segment and its
// counters stay with the test and can be looked at after the clip is read.
class SegmentView final : public motilog::SeekableStream {
public:
    motilog::IoResult<std::size_t> read(std::span<std::uint8_t> into) override { return g_segment->read(into); }
    motilog::IoResult<std::uint64_t> seek(motilog::SeekFrom to) override { return g_segment->seek(to); }
};

motilog::IoResult<motilog::filesystem::OpenedFile> open_segment(std::string_view) {
    // The size is found by seeking to the end. The rewind after it is needed because the views
    // share the segment's one position, and reading would otherwise begin at the end.
    const std::uint64_t size = *g_segment->seek(motilog::SeekFrom::end(0));
    (void)g_segment->rewind();
    return motilog::filesystem::OpenedFile{std::make_unique<SegmentView>(), size};
}

// Any path opens the one segment, and folders list as empty. The pointer does not own the segment,
// which must therefore outlive the reading; callers hold the returned object in a variable
// meanwhile.
motilog::testing::ScopedFilesystemFunctions serve_segment(motilog::probe_testing::CountingStream& segment) {
    g_segment = &segment;
    return motilog::testing::ScopedFilesystemFunctions(
        {[](std::string_view p) { return std::string(p); }, [](std::string_view) { return std::string("/"); },
         [](std::string_view) { return motilog::filesystem::FolderEntries{}; }, &open_segment});
}

// One text per sample, the summary first. A sample without metadata gives an empty text instead of
// being skipped, so frame k is found at index k + 1.
std::vector<std::string> frame_texts(motilog::probe_testing::CountingStream& segment) {
    const auto files = serve_segment(segment);
    RedClipInfo info{std::nullopt, {"/clip_001.R3D"}, std::nullopt};
    std::vector<std::string> out;
    for (const auto& sample : read_clip(info)) {
        const auto group = sample.tag_map->find(TagGroup::Default);
        const Json* value = group == sample.tag_map->end() ? nullptr : group->second.get_json(TagKey::Metadata);
        out.push_back(value ? value->dump() : "");
    }
    return out;
}

// Frame atoms of 1 MiB: only the bytes up to a frame's block and the block are read, and the
// samples are those of the same frames in atoms of 4096 bytes. A block of 4008 bytes still
// lies in the 4096 after the header; one of 4009 runs past them and gives no tags.
TEST(RedClip, LargeFramesAreReadOnlyToTheirBlocks) {
    constexpr std::uint32_t kFrames = 30;
    constexpr std::uint32_t kFrameSize = 1 << 20;
    std::vector<Bytes> blocks;
    for (std::uint32_t k = 0; k < kFrames; ++k) blocks.push_back(item(0x30, 59, {static_cast<std::uint8_t>(k)}));
    // With 4 bytes of item head these make blocks of 4008 and 4009 bytes. A block starts at 96,
    // and the 4096 bytes after the 8-byte atom header end at 4104: 96 + 4008 = 4104 just fits,
    // 4105 does not.
    blocks[10] = item(0x10, 26, text(std::string(4004, 'r')));
    blocks[11] = item(0x10, 26, text(std::string(4005, 'r')));
    const Bytes head = header(item(0x20, 102, ByteWriter().f32_be(24.0f).take()));

    Bytes small = head;
    motilog::probe_testing::CountingStream large(head.size() + std::uint64_t{kFrames} * kFrameSize);
    large.put(0, head);
    std::size_t largest = 0;
    for (std::uint32_t k = 0; k < kFrames; ++k) {
        const Bytes atom_bytes = frame(blocks[k]);
        small = cat({small, atom_bytes});
        // Keeps the 96 bytes before the block and the block itself. The padding is dropped, so
        // whatever is read beyond them comes from the hole.
        Bytes lead(atom_bytes.begin(), atom_bytes.begin() + 96 + static_cast<std::ptrdiff_t>(blocks[k].size()));
        // 1 << 20 is 0x00100000 in four big-endian bytes: 0x10 goes into the second, the two below
        // it are cleared, and the first is already 0.
        lead[1] = kFrameSize >> 16 & 0xFF;  // declared 1 MiB, the rest a hole
        lead[2] = lead[3] = 0;
        large.put(head.size() + std::uint64_t{k} * kFrameSize, lead);
        largest = std::max(largest, lead.size());
    }
    motilog::probe_testing::CountingStream dense(small.size());
    dense.put(0, small);

    const auto expected = frame_texts(dense);
    ASSERT_EQ(expected.size(), kFrames + 1);
    // Index 0 is the summary, so frame 10 is found at 11, and frame 11, the one that runs too far,
    // at 12.
    EXPECT_EQ(expected[11], R"({"reel_id":")" + std::string(4004, 'r') + R"("})");
    EXPECT_EQ(expected[12], "");
    EXPECT_EQ(frame_texts(large), expected);
    // The first buffer holds the header and the first frame's block; each later frame costs
    // what it needs, not a buffer.
    EXPECT_LE(large.bytes_read, motilog::red::kSegmentBuffer + kFrames * largest);

    // A file that ends inside the 4096 bytes after a frame's header fails as their read would.
    Bytes cut = frame(blocks[0]);
    // The atom declares 96 + 5 = 101 bytes and all of them are there; the failure comes from the
    // fixed 4096 bytes expected behind the header.
    cut.resize(200);
    motilog::probe_testing::CountingStream short_file(cut.size());
    short_file.put(0, cut);
    const auto files = serve_segment(short_file);
    RedClipInfo info{std::nullopt, {"/cut_001.R3D"}, std::nullopt};
    const auto failed = motilog::red::read_samples(info, {}, motilog::new_cancel_flag(), {});
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind, motilog::IoErrorKind::UnexpectedEof);
}

TEST(RedClip, StopsAndCancel) {
    TempDir dir;
    std::vector<std::string> files;
    for (int s = 1; s <= 3; ++s)
        files.push_back(dir.file("C_00" + std::to_string(s) + ".R3D",
                                 as_text(cat({header(item(0x10, 26, text("reel" + std::to_string(s)))),
                                              frame(item(0x30, 59, {1})), frame(item(0x30, 59, {2}))}))));
    motilog::ParseOptions first;
    first.first_sample_only = true;
    RedClipInfo stopped{std::nullopt, files, std::nullopt};
    const auto one = read_clip(stopped, first);
    // The summary stands alone: it has the first header's metadata, but no frame is sampled and no
    // later header replaces reel1.
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ((*one[0].tag_map->at(TagGroup::Default).get_json(TagKey::Metadata))["reel_id"], "reel1");
    EXPECT_TRUE(readings(*one[0].tag_map, TagGroup::Gyroscope).empty());

    // Cancelled after the first atom: one more atom of segment 1 (a frame) is read before the
    // check, then segments 2 and 3 give their first atom each.
    const auto cancel = motilog::new_cancel_flag();
    RedClipInfo cancelled{std::nullopt, files, std::nullopt};
    const auto part = read_clip(cancelled, {}, [&](double) { cancel->store(true); }, cancel);
    // The summary and the one frame of segment 1. The summary shows reel3 because the last header
    // read counts, even after a cancel.
    ASSERT_EQ(part.size(), 2u);
    EXPECT_EQ((*part[0].tag_map->at(TagGroup::Default).get_json(TagKey::Metadata))["reel_id"], "reel3");

    // A clip without files is no failure and still gives a summary with its fixed tags.
    RedClipInfo none;
    const auto empty = read_clip(none);
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_EQ(*empty[0].tag_map->at(TagGroup::Gyroscope).get_string(TagKey::Orientation), "zyx");
}

TEST(RedItems, AgreeWithExiftool) {
    if (!vbase_test::run_capture("exiftool -ver")) GTEST_SKIP() << "exiftool missing";
    // exiftool looks for the block at fixed places: a count byte 1 at 0x40 and marker A at 76.
    const Bytes items = cat({item(0x10, 160, text("KOMODO 6K")), item(0x20, 107, ByteWriter().f32_be(35.5f).take()),
                             item(0x60, 13, ByteWriter().u32_be(5600).take()), item(0x40, 127, {0, 1, 0xFF, 0xFE, 0, 3}),
                             item(0x10, 112, text("Lens " + std::string(260, 'x')))});
    // The items add up to 13 + 8 + 8 + 10 + 269 = 308 bytes; the 260 filler letters of the lens
    // name bring the block over this bound.
    ASSERT_GE(items.size(), 300u);
    Bytes body(68, 0);
    // The atom puts its own 8 bytes in front, so offset 0x40 of the file is 0x38 of the body, and
    // a body of 68 bytes puts marker A at 76.
    body[0x40 - 8] = 1;
    TempDir dir;
    const auto path = dir.file("E_001.R3D", as_text(atom("RED2", cat({body, kMarkerA,
                                                                       ByteWriter().u16_be(static_cast<std::uint16_t>(items.size())).take(),
                                                                       items}))));
    const auto out = vbase_test::run_capture("exiftool -j -D -U -a -b '" + path + "'");
    ASSERT_TRUE(out);
    const Json shown_tags = Json::parse(*out)[0];
    // Tags are looked up by number, which is the item's type and id as two bytes: type 0x10 with
    // id 160 is 0x10a0. That way the names need not agree.
    std::map<std::uint32_t, Json> by_code;
    for (const auto& [name, tag] : shown_tags.items())
        if (tag.is_object() && tag.contains("id") && tag["id"].is_number_integer()) by_code[tag["id"].get<std::uint32_t>()] = tag["val"];

    RedClipInfo info;
    GroupedTags tags;
    ASSERT_TRUE(read_metadata_items(info, items, tags, {}).has_value());
    const Json& ours = *tags.at(TagGroup::Default).get_json(TagKey::Metadata);
    EXPECT_EQ(by_code.at(0x10a0), ours["camera_model"]);
    EXPECT_EQ(by_code.at(0x1070), ours["lens_name"]);
    // 35.5 has an exact float form, so the comparison needs no tolerance.
    EXPECT_EQ(by_code.at(0x206b).get<double>(), ours["focal_length"].get<double>());
    EXPECT_EQ(by_code.at(0x600d).get<std::uint64_t>(), ours["white_balance_kelvin"].get<std::uint64_t>());
    // exiftool shows the 16-bit values unsigned.
    std::string shown;
    // The cast turns -2 back into 65534, which makes the text "1 65534 3".
    for (const Json& v : ours["camera_acceleration"])
        shown += (shown.empty() ? "" : " ") + std::to_string(static_cast<std::uint16_t>(v.get<std::int64_t>()));
    EXPECT_EQ(by_code.at(0x407f), shown);
}

}  // namespace
