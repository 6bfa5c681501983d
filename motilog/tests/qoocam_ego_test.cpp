// The QooCam EGO record decoder and reader: record lists written byte by byte, top-level
// boxes around them, and a clip of ffmpeg's with the boxes appended.
#include "camera_fixtures.hpp"
#include "probe_support.hpp"
#include "motilog/kandao/qoocam_ego.hpp"
#include "support/byte_writer.hpp"
#include "support/reader_support.hpp"
#include "vbase_test/command.hpp"

#include <gtest/gtest.h>

namespace motilog::testing::qoocam {
namespace {

namespace q = motilog::kandao::qoocam_ego;
using tags_impl::TagGroup;
using tags_impl::TagKey;
using tags_impl::TagValueKind;
using Json = vbase::Json;

// One record: the name in 32 bytes and the type in 8, both filled up with zeros, then the element
// count and the payload. The count is not derived from the payload, so a record can announce more
// elements than it carries.
Bytes field(std::string_view name, std::string_view type, std::uint32_t count, const Bytes& payload) {
    ByteWriter w;
    Bytes name_bytes(32, 0), type_bytes(8, 0);
    // A longer name is cut at 32 bytes, which keeps the copy inside the array.
    std::copy(name.begin(), name.begin() + std::min<std::size_t>(name.size(), 32), name_bytes.begin());
    std::copy(type.begin(), type.begin() + std::min<std::size_t>(type.size(), 8), type_bytes.begin());
    return w.append(name_bytes).append(type_bytes).u32_le(count).append(payload).take();
}

// The list starts with its number of records, which tells the decoder when to stop; nothing marks
// its end.
Bytes records(std::initializer_list<Bytes> fields) {
    return ByteWriter().u32_le(static_cast<std::uint32_t>(fields.size())).append(cat(fields)).take();
}

IoResult<q::Record> parse(const Bytes& bytes, std::uint64_t* consumed = nullptr) {
    auto stream = MemoryStream::borrowing(bytes);
    auto record = q::parse_record(stream);
    if (consumed) *consumed = *stream.position();
    return record;
}

// Gives the text "missing" both for an absent name and for a value kept as raw bytes, so that a
// comparison fails with a readable value. It is static because a reference to it is returned.
const Json& json_of(const q::Record& r, const std::string& name) {
    static const Json missing = "missing";
    const auto found = r.find(name);
    if (found == r.end()) return missing;
    const Json* j = std::get_if<Json>(&found->second);
    return j ? *j : missing;
}

TEST(QooCamDetect, ModelTextsInOrder) {
    struct Case {
        std::string_view buffer;
        std::optional<std::string> model;
    };
    // The first buffer holds both texts and the later one wins: the order of the models decides,
    // not the place in the data. Letter case counts, and a text short of its last letter is no
    // match.
    for (const Case& c : {Case{"..QooCam 3 Ultra..QooCam EGO", "QooCam EGO"}, Case{"QooCam 3 Ultra", "QooCam 3 Ultra"},
                          Case{"QOOCAM EGO", std::nullopt}, Case{"QooCam EG", std::nullopt}, Case{"", std::nullopt}}) {
        const auto found = q::detect_file(bytes_of(c.buffer));
        EXPECT_EQ(found.has_value(), c.model.has_value()) << c.buffer;
        if (found) {
            EXPECT_EQ(found->model, c.model);
        }
    }
}

// One number is stored bare, while none or several become an array. U8 data does not turn into
// JSON and stays a byte vector, even with no bytes in it.
TEST(QooCamRecords, NumbersTextsAndBytes) {
    const Bytes list = records({
        field("U32ONE", "U32", 1, ByteWriter().u32_le(5).take()),
        field("U32NONE", "U32", 0, {}),
        field("U32TWO", "U32", 2, ByteWriter().u32_le(1).u32_le(0xFFFFFFFF).take()),
        field("S32", "S32", 1, ByteWriter().u32_le(0xFFFFFFFF).take()),
        field("U64", "U64", 1, ByteWriter().u64_le(UINT64_MAX).take()),
        field("DOUBLE", "DOUBLE", 1, ByteWriter().f64_le(2.0).take()),
        field("NAN", "DOUBLE", 2, ByteWriter().f64_le(std::numeric_limits<double>::quiet_NaN()).f64_le(1.5).take()),
        field("CHAR", "CHAR", 5, ByteWriter().text("abc").zeros(2).take()),
        field("INNER", "CHAR", 4, ByteWriter().u8(0).text("a").u8(0).text("b").take()),
        field("BYTES", "U8", 3, ByteWriter().text("xyz").take()),
        field("NONE", "U8", 0, {}),
    });
    std::uint64_t consumed = 0;
    const auto r = parse(list, &consumed);
    ASSERT_TRUE(r) << r.error().debug_text();
    EXPECT_EQ(consumed, list.size());
    EXPECT_EQ(r->size(), 11u);
    EXPECT_EQ(json_of(*r, "U32ONE"), Json(5u));
    EXPECT_EQ(json_of(*r, "U32NONE"), Json::array());
    EXPECT_EQ(json_of(*r, "U32TWO").dump(), "[1,4294967295]");
    EXPECT_EQ(json_of(*r, "S32").dump(), "-1");
    // The top 64-bit value must stay an unsigned integer: as a double it would be rounded, and as
    // a signed number it would turn into -1.
    EXPECT_EQ(json_of(*r, "U64").dump(), "18446744073709551615");
    EXPECT_TRUE(json_of(*r, "DOUBLE").is_number_float());
    EXPECT_EQ(json_of(*r, "DOUBLE").dump(), "2.0");
    EXPECT_EQ(json_of(*r, "NAN").dump(), "[null,1.5]");  // JSON numbers are finite
    // Zeros at both ends of a text are dropped and inner ones kept: zero, a, zero, b gives three
    // characters. The next check passes the length 3 because a plain literal would end at the
    // inner zero.
    EXPECT_EQ(json_of(*r, "CHAR"), Json("abc"));
    EXPECT_EQ(json_of(*r, "INNER"), Json(std::string("a\0b", 3)));
    EXPECT_EQ(std::get<std::vector<std::uint8_t>>(r->at("BYTES")), bytes_of("xyz"));
    EXPECT_TRUE(std::get<std::vector<std::uint8_t>>(r->at("NONE")).empty());
}

TEST(QooCamRecords, NamesUnknownTypesAndRepeats) {
    const Bytes long_name(32, 'N');
    LogCapture log("motilog::kandao::qoocam_ego");
    // The first record is written by hand, with 3 letters and 5 zeros making the 8-byte type, and
    // its name has no closing zero. "\xFF" stands apart from "BAD" because B, A and D are hex
    // digits and would join the escape.
    const Bytes list = records({
        ByteWriter().append(long_name).text("U32").zeros(5).u32_le(1).u32_le(9).take(),
        field("\xFF" "BAD", "U32", 1, ByteWriter().u32_le(1).take()),
        // Neither letter case nor a name of no type is known; no elements are read.
        field("LOWER", "u8", 7, {}),
        field("SAME", "U32", 1, ByteWriter().u32_le(1).take()),
        field("SAME", "CHAR", 1, ByteWriter().text("z").take()),
    });
    const auto r = parse(list);
    ASSERT_TRUE(r);
    EXPECT_EQ(json_of(*r, std::string(32, 'N')), Json(9u));
    EXPECT_EQ(json_of(*r, "\xEF\xBF\xBD" "BAD"), Json(1u));
    // The record keeps its name with a null value. Its count of 7 takes no bytes; otherwise the
    // two SAME records behind it would be misread. Of those the later one stands, though its type
    // differs.
    EXPECT_TRUE(json_of(*r, "LOWER").is_null());
    EXPECT_EQ(json_of(*r, "SAME"), Json("z"));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"error Unknown type: u8"});

    std::uint64_t consumed = 0;
    ASSERT_TRUE(parse(ByteWriter().u32_le(0).take(), &consumed));
    EXPECT_EQ(consumed, 4u);
}

TEST(QooCamRecords, ACutAnywhereFails) {
    const Bytes list = records({field("A", "U32", 2, ByteWriter().u32_le(1).u32_le(2).take()),
                                field("B", "CHAR", 3, ByteWriter().text("abc").take())});
    // The list takes 4 + (44 + 8) + (44 + 3) = 103 bytes, so the cuts run from 0 to 102 and hit
    // the count, both record heads and both payloads.
    for (std::size_t n = 0; n < list.size(); ++n) {
        const Bytes cut(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(n));
        const auto r = parse(cut);
        ASSERT_FALSE(r) << n;
        EXPECT_EQ(r.error().kind, IoErrorKind::UnexpectedEof);
    }
    // A byte count far beyond the data fails without taking its memory first.
    EXPECT_FALSE(parse(records({field("BIG", "U8", 0xFFFFFFFF, Bytes(10, 1))})));
    EXPECT_FALSE(parse(records({field("BIG", "U64", 0xFFFFFFFF, {})})));
}

// An entry is 20 bytes: a time in microseconds and six 16-bit numbers, the rotation rates first
// and the accelerations after them.
Bytes imu(std::initializer_list<std::array<std::int64_t, 7>> entries) {
    ByteWriter w;
    for (const auto& e : entries) {
        w.u64_le(static_cast<std::uint64_t>(e[0]));
        for (std::size_t i = 1; i < 7; ++i) w.i16_le(static_cast<std::int16_t>(e[i]));
    }
    return w.take();
}

IoResult<std::vector<TelemetrySample>> read(const Bytes& file, std::optional<std::string> model = "QooCam EGO",
                                            const CancelFlag& cancel = new_cancel_flag()) {
    auto stream = MemoryStream::borrowing(file);
    return q::read_samples(model, stream, cancel, {});
}

// Dereferences without a check, which relies on read_samples setting this tag even for a file
// without its boxes.
std::string orientation(const TelemetrySample& s) {
    return *tag_value<TagValueKind::String>(s, TagGroup::Gyroscope, TagKey::Orientation);
}
const Json& extra(const TelemetrySample& s) { return *tag_value<TagValueKind::Json>(s, TagGroup::Default, TagKey::Metadata); }

TEST(QooCamRead, NoBoxesStillGivesEveryTag) {
    const auto samples = read(box("ftyp", bytes_of("isom")));
    ASSERT_TRUE(samples);
    ASSERT_EQ(samples->size(), 1u);
    const TelemetrySample& s = (*samples)[0];
    EXPECT_EQ(tag_count(s), 8u);
    EXPECT_EQ(extra(s), Json::object());
    EXPECT_TRUE(readings(s, TagGroup::Gyroscope).empty());
    EXPECT_EQ(*tag_value<TagValueKind::String>(s, TagGroup::Gyroscope, TagKey::Unit), "rad/s");
    EXPECT_EQ(*tag_value<TagValueKind::String>(s, TagGroup::Accelerometer, TagKey::Unit), "g");
    EXPECT_EQ(orientation(s), "XYZ");
    EXPECT_EQ(s.duration_ms, 0.0);
}

// A raw value is divided by half its range. At 500 the rotation divisor is 250, so a raw 250 gives
// 1.0. The defaults equal ranges of 2000 and 4, giving 250 / 1000 = 0.25 and 1 / 2 = 0.5. The text
// 1e1 counts as 10, so 1 / 5 = 0.2.
TEST(QooCamRead, RangesDivisorsAndEntries) {
    struct Case {
        std::string info;
        double gyro;  // of a raw 250
        double accel;  // of a raw 1
    };
    // A value that is no number, a doubled equals sign and a missing one fall back to the default.
    // Words may also be parted by wide and no-break spaces, as in the last case.
    for (const Case& c : {Case{"", 0.25, 0.5}, Case{"V_G_RANGE=2000 V_A_RANGE=4", 0.25, 0.5},
                          Case{"V_G_RANGE=500", 1.0, 0.5}, Case{"V_G_RANGE=abc V_A_RANGE=1e1", 0.25, 0.2},
                          Case{"V_G_RANGE==500 V_A_RANGE 8", 0.25, 0.5}, Case{"\u3000V_G_RANGE=500\u00a0x=", 1.0, 0.5}}) {
        // The count is the size in bytes, not in characters: the wide space alone takes three in
        // UTF-8.
        const Bytes kvar = records({field("INFO", "CHAR", static_cast<std::uint32_t>(c.info.size()), bytes_of(c.info)),
                                    field("IMU", "U8", 40, imu({{2'000'000, 250, 0, 0, 1, 0, 0}, {3'000'000, 0, 0, 0, 0, 0, 0}}))});
        const auto samples = read(box("kvar", kvar));
        ASSERT_TRUE(samples) << c.info;
        const auto& gyro = readings((*samples)[0], TagGroup::Gyroscope);
        ASSERT_EQ(gyro.size(), 2u);
        EXPECT_DOUBLE_EQ(gyro[0].t, 2.0);
        EXPECT_DOUBLE_EQ(gyro[0].x, c.gyro) << c.info;
        EXPECT_DOUBLE_EQ(readings((*samples)[0], TagGroup::Accelerometer)[0].x, c.accel) << c.info;
        // The duration runs from the first reading to the last, 3 s - 2 s, while the readings keep
        // their own clock instead of starting at 0.
        EXPECT_DOUBLE_EQ((*samples)[0].duration_ms, 1000.0);
    }
}

TEST(QooCamRead, CutEntriesFail) {
    // Entries take 20 and 8 bytes, so 41 and 9 leave one byte over. The record itself is whole;
    // the failure comes from splitting its payload into entries.
    for (const auto& [name, size] : {std::pair{"IMU", 41u}, std::pair{"EXP", 9u}}) {
        const auto samples = read(box("kvar", records({field(name, "U8", size, Bytes(size, 0))})));
        ASSERT_FALSE(samples) << name;
        EXPECT_EQ(samples.error().kind, IoErrorKind::UnexpectedEof);
        EXPECT_EQ(samples.error().message, "failed to fill whole buffer");
    }
    // A record list cut by the end of the file fails too.
    EXPECT_FALSE(read(box("kvar", ByteWriter().u32_le(1).take())));
}

TEST(QooCamRead, BoxesInFileOrder) {
    const Bytes file = cat({
        box("kvar", records({field("IMU", "U8", 40, imu({{1000, 0, 0, 0, 0, 0, 0}, {2000, 0, 0, 0, 0, 0, 0}})),
                             field("EXP", "U8", 8, ByteWriter().u32_le(7).u32_le(2500).take()),
                             field("TEMP", "U32", 1, ByteWriter().u32_le(30).take())})),
        // 64-bit size form, skipped by its large size.
        wide_box("free", Bytes(5, 0)),
        box("kvar", records({field("IMU", "U8", 20, imu({{3000, 0, 0, 0, 0, 0, 0}})),
                             field("TEMP", "U32", 1, ByteWriter().u32_le(31).take())})),
        box("kfix", records({field("TEMP", "U8", 1, Bytes{1}), field("SN", "CHAR", 2, bytes_of("AB"))})),
        ByteWriter().u32_be(0).text("kvar").take(),  // size 0 ends the walk
        box("kvar", records({field("IMU", "U8", 20, imu({{9000, 0, 0, 0, 0, 0, 0}}))})),
    });
    const auto samples = read(file);
    ASSERT_TRUE(samples) << samples.error().debug_text();
    const TelemetrySample& s = (*samples)[0];
    const auto& gyro = readings(s, TagGroup::Gyroscope);
    // The readings of the boxes are joined, at 1000, 2000 and 3000 microseconds. A fourth one
    // would mean that the walk went on past the box of size 0.
    ASSERT_EQ(gyro.size(), 3u);
    EXPECT_DOUBLE_EQ(gyro[2].t, 0.003);
    EXPECT_DOUBLE_EQ(s.duration_ms, 2.0);
    const auto* exposure = tag_value<TagValueKind::Vec_TimeScalar_f64>(s, TagGroup::Exposure, TagKey::Data);
    ASSERT_NE(exposure, nullptr);
    ASSERT_EQ(exposure->size(), 1u);
    // The time of an exposure is taken over unscaled, while its value is divided by 1000: 2500
    // becomes 2.5.
    EXPECT_EQ((*exposure)[0].t, 7.0);
    EXPECT_EQ((*exposure)[0].v, 2.5);
    // The later box's value; a byte record of the name does not remove it.
    EXPECT_EQ(extra(s)["TEMP"], Json(31u));
    EXPECT_EQ(extra(s)["SN"], Json("AB"));
}

TEST(QooCamRead, TinyBoxesAreReadThroughABuffer) {
    // 20,000 boxes of 4 bytes, each header reaching into the next, before one with readings.
    Bytes file;
    // A declared size of 4 is less than the 8 bytes of a header, so the bytes taken as one box's
    // type are the size of the next. The walk still has to land exactly on the kvar box at offset
    // 80000.
    for (int i = 0; i < 20000; ++i) file = cat({std::move(file), ByteWriter().u32_be(4).take()});
    file = cat({std::move(file), box("kvar", records({field("IMU", "U8", 20, imu({{1000, 0, 0, 0, 0, 0, 0}}))}))});
    motilog::probe_testing::CountingStream stream(file.size());
    stream.put(0, file);
    const auto samples = q::read_samples("QooCam EGO", stream, new_cancel_flag(), {});
    ASSERT_TRUE(samples) << samples.error().debug_text();
    EXPECT_EQ(readings((*samples)[0], TagGroup::Gyroscope).size(), 1u);
    // One read per box header would already cost 20,000 calls.
    EXPECT_LT(stream.reads + stream.seeks, 64u);
}

TEST(QooCamRead, OrientationByModelAndLens) {
    const auto lens = [](std::uint8_t index) { return box("kfix", records({field("LENS_INDEX", "U8", 1, Bytes{index})})); };
    const Bytes empty_lens = box("kfix", records({field("LENS_INDEX", "U8", 0, {})}));
    struct Case {
        std::optional<std::string> model;
        Bytes file;
        std::string axes;
    };
    // Lens 1 on the 3 Ultra selects yxz; lens 0 or no lens gives yXZ, and the other models here
    // ignore the index. In the fourth case a later 0 and a later empty value do not undo the 1 of
    // the first box.
    for (const Case& c : {Case{"QooCam 3 Ultra", lens(1), "yxz"}, Case{"QooCam 3 Ultra", lens(0), "yXZ"},
                          Case{"QooCam 3 Ultra", {}, "yXZ"}, Case{"QooCam 3 Ultra", cat({lens(1), lens(0), empty_lens}), "yxz"},
                          Case{"QooCam EGO", lens(1), "XYZ"}, Case{std::nullopt, lens(1), "XYZ"}}) {
        const auto samples = read(c.file, c.model);
        ASSERT_TRUE(samples);
        EXPECT_EQ(orientation((*samples)[0]), c.axes) << c.model.value_or("none");
    }
}

TEST(QooCamRead, CancelBeforeTheFirstBox) {
    const CancelFlag cancel = new_cancel_flag();
    cancel->store(true);
    const auto samples =
        read(box("kvar", records({field("IMU", "U8", 20, imu({{1000, 1, 1, 1, 1, 1, 1}}))})), "QooCam EGO", cancel);
    // Cancelling is no error: the call succeeds with its one sample, which lacks the readings.
    ASSERT_TRUE(samples);
    EXPECT_TRUE(readings((*samples)[0], TagGroup::Gyroscope).empty());
}

TEST(QooCamFile, AClipOfFfmpegsWithTheBoxesAppended) {
    const auto path = camera::fixtures() / "qoocam.mp4";
    // ffprobe still reads the clip.
    const auto probe = vbase_test::run_capture("ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 '" +
                                               path.string() + "'");
    ASSERT_TRUE(probe);
    // The boxes behind the movie data must not disturb another reader. The compared text includes
    // the newline of the command's output.
    EXPECT_EQ(*probe, "25\n");
    const Bytes file = camera::fixture_bytes("qoocam.mp4");
    const auto state = q::detect_file(file);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->model, "QooCam 3 Ultra");
    // The detected model goes into the read, since the axes depend on it: yxz below needs both the
    // 3 Ultra and lens index 1.
    const auto samples = read(file, state->model);
    ASSERT_TRUE(samples) << samples.error().debug_text();
    const TelemetrySample& s = (*samples)[0];
    EXPECT_EQ(orientation(s), "yxz");
    const auto& gyro = readings(s, TagGroup::Gyroscope);
    ASSERT_EQ(gyro.size(), 3u);
    EXPECT_DOUBLE_EQ(gyro[0].x, 1.0);   // 250 at a range of 500
    EXPECT_DOUBLE_EQ(gyro[2].x, 0.5);   // the second box has no range: 500 at the default 1000
    EXPECT_DOUBLE_EQ(readings(s, TagGroup::Accelerometer)[0].z, -1.0);  // -4 at a range of 8
    EXPECT_EQ(extra(s)["SERIAL"].dump(), "18446744073709551615");
    EXPECT_EQ(extra(s)["TEMP"].dump(), "2.0");
    EXPECT_EQ(extra(s)["MODEL"], Json("QooCam 3 Ultra"));
    EXPECT_DOUBLE_EQ(s.duration_ms, 2.0);
}

}  // namespace
}  // namespace motilog::testing::qoocam
