// ArduPilot logs: the DataFlash record decoder with its units, multipliers and recovery
// from damage, the detector, and both reading paths.
#include "motilog/ardupilot/bin.hpp"
#include "motilog/ardupilot/mod.hpp"
#include "support/dataflash_writer.hpp"
#include "support/reader_support.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace motilog;
using namespace motilog::tags_impl;
using motilog::ardupilot::bin::LogMessage;
using motilog::testing::Bytes;
using motilog::testing::DataFlashWriter;
using motilog::testing::LogCapture;
using motilog::testing::readings;
using motilog::testing::tag_value;
using Readings = std::vector<TimeVector3<double>>;
using U = std::uint64_t;
using I = std::int64_t;
using S = std::string;

constexpr std::string_view kTarget = "motilog::ardupilot::bin";
constexpr std::string_view kImuFormat = "QBffffff";
constexpr std::string_view kImuLabels = "TimeUS,I,GyrX,GyrY,GyrZ,AccX,AccY,AccZ";

struct Decoded {
    std::vector<LogMessage> messages;
    std::vector<std::string> log;
    std::optional<IoError> error;
};

Decoded decode(const Bytes& bytes, std::optional<std::uint64_t> size = std::nullopt, const CancelFlag& cancel = {}) {
    LogCapture capture{std::string(kTarget)};
    auto stream = MemoryStream::borrowing(bytes);
    auto result = ardupilot::bin::read_messages(stream, size.value_or(bytes.size()), {}, cancel);
    Decoded out;
    out.log = capture.lines();
    if (result.has_value())
        out.messages = std::move(result).value();
    else
        out.error = result.error();
    return out;
}

DataFlashWriter imu_log() { return DataFlashWriter().fmt(10, "IMU", kImuFormat, kImuLabels); }

template <typename T>
T field(const LogMessage& m, const std::string& label) {
    return std::get<T>(m.fields.at(label).value);
}

TEST(DataFlashDecode, FramingAndDamage) {
    const auto one = imu_log().record(10, kImuFormat, {U{5}, U{0}, 0.5, 0.25, -1.5, 1.0, 2.0, 3.0});
    const Bytes clean = one.bytes();
    struct Case {
        std::string name;
        Bytes bytes;
        std::optional<std::uint64_t> size;
        std::size_t messages;
        std::vector<std::string> log;
        std::optional<IoErrorKind> error;
    };
    Bytes cut_record(clean.begin(), clean.end() - 5);
    Bytes cut_fmt(clean.begin(), clean.begin() + 40);
    const Bytes even = DataFlashWriter().fmt(10, "IMU", kImuFormat, kImuLabels).raw({1, 2, 3, 4}).bytes();
    Bytes even_log = even, odd_log = DataFlashWriter(one).bytes();
    even_log = DataFlashWriter().raw(even).record(10, kImuFormat, {U{5}, U{0}, 0.5, 0.25, -1.5, 1.0, 2.0, 3.0}).bytes();
    odd_log = DataFlashWriter()
                  .fmt(10, "IMU", kImuFormat, kImuLabels)
                  .raw({1, 2, 3})
                  .record(10, kImuFormat, {U{5}, U{0}, 0.5, 0.25, -1.5, 1.0, 2.0, 3.0})
                  .bytes();
    const std::vector<Case> cases{
        {"size below 3", clean, 2, 0, {}, {}},
        {"clean end", clean, {}, 1, {}, {}},
        {"two stray bytes", DataFlashWriter().raw(clean).raw({0xA3, 0x95}).bytes(), {}, 1, {}, {}},
        {"cut record",
         cut_record,
         {},
         1,
         {"error error parsing data: failed to fill whole buffer: 3 of 4 bytes, desc: Format { typ: 10, length: 36, "
          "name: \"IMU\", format: \"QBffffff\", multipliers: None, units: None, labels: [\"TimeUS\", \"I\", \"GyrX\", "
          "\"GyrY\", \"GyrZ\", \"AccX\", \"AccY\", \"AccZ\"] }, file pos: " + std::to_string(cut_record.size()),
          "error error parsing data: failed to fill whole buffer: 0 of 4 bytes, desc: Format { typ: 10, length: 36, "
          "name: \"IMU\", format: \"QBffffff\", multipliers: None, units: None, labels: [\"TimeUS\", \"I\", \"GyrX\", "
          "\"GyrY\", \"GyrZ\", \"AccX\", \"AccY\", \"AccZ\"] }, file pos: " + std::to_string(cut_record.size()),
          "error Unexpected field length, 36 bytes were expected but got 31."},
         {}},
        {"cut FMT", cut_fmt, {}, 0, {}, IoErrorKind::UnexpectedEof},
        {"size beyond the stream", clean, clean.size() + 10, 0, {}, IoErrorKind::UnexpectedEof},
        {"even garbage", even_log, {}, 1, {"error Unexpected bytes at pos: 91", "error Unexpected bytes at pos: 93"}, {}},
        {"unknown type", DataFlashWriter().record(7, "BB", {U{1}, U{2}}).raw(clean).bytes(), {}, 1,
         {"warn Unknown msg: 7", "error Unexpected bytes at pos: 5"}, {}},
    };
    for (const auto& c : cases) {
        const auto d = decode(c.bytes, c.size);
        EXPECT_EQ(d.error.has_value(), c.error.has_value()) << c.name;
        if (d.error && c.error) {
            EXPECT_EQ(d.error->kind, *c.error) << c.name;
        }
        EXPECT_EQ(d.messages.size(), c.messages) << c.name;
        EXPECT_EQ(d.log, c.log) << c.name;
    }
    // The cut record keeps the columns that could be read.
    const auto cut = decode(cut_record);
    ASSERT_EQ(cut.messages.size(), 1u);
    EXPECT_EQ(cut.messages[0].fields.size(), 6u);
    EXPECT_EQ(field<float>(cut.messages[0], "AccX"), 1.0f);

    // Odd garbage hides the head that follows it.
    const auto odd = decode(odd_log);
    EXPECT_TRUE(odd.messages.empty());
    EXPECT_FALSE(odd.error);
}

TEST(DataFlashDecode, FormatsThatCannotBeUsed) {
    // Three characters, two labels: never decoded, no unknown-message line either.
    const auto three_two = decode(DataFlashWriter().fmt(11, "ABC", "BBB", "A,B").record(11, "BBB", {U{1}, U{2}, U{3}}).bytes());
    EXPECT_TRUE(three_two.messages.empty());
    EXPECT_EQ(three_two.log, (std::vector<std::string>{"error Unexpected bytes at pos: 94"}));

    // 'k' is no format character: the record runs short and the scan re-aligns on the next.
    const auto k = decode(DataFlashWriter()
                              .fmt(12, "KKK", "kB", "K,B", 5)
                              .raw({0xA3, 0x95, 12, 0x07, 0x00})
                              .fmt(13, "NXT", "B", "V")
                              .record(13, "B", {U{9}})
                              .bytes());
    ASSERT_EQ(k.messages.size(), 2u);
    EXPECT_EQ(field<std::uint8_t>(k.messages[0], "B"), 7);
    EXPECT_EQ(k.log, (std::vector<std::string>{"error Invalid format k",
                                               "error Unexpected field length, 5 bytes were expected but got 4."}));
    EXPECT_EQ(field<std::uint8_t>(k.messages[1], "V"), 9);

    // An 'a' column at the end keeps the values present; a cut one logs nothing for it.
    Bytes tail = DataFlashWriter().fmt(14, "ARR", "a", "A").record(14, "a", {I{100}}).bytes();
    tail.resize(tail.size() - 59);  // 2 values and a half remain
    const auto a = decode(tail);
    ASSERT_EQ(a.messages.size(), 1u);
    EXPECT_EQ(field<std::vector<std::int16_t>>(a.messages[0], "A"), (std::vector<std::int16_t>{100, 101}));
    EXPECT_EQ(a.log.size(), 1u);  // only the length line
}

TEST(DataFlashDecode, ALengthBelowTheHeadStillMovesOn) {
    for (std::size_t length : {1, 2}) {
        const auto d = decode(DataFlashWriter().fmt(15, "ZER", "Q", "T", length).record(15, "Q", {U{1}}).bytes());
        EXPECT_FALSE(d.error);
        EXPECT_EQ(d.messages.size(), 1u);  // and then the body is scanned as garbage
    }
    // A length of 0 passes the same way (the FMT record itself writes 0 as "its own length").
    Bytes zero = DataFlashWriter().fmt(15, "ZER", "Q", "T").record(15, "Q", {U{1}}).bytes();
    zero[4] = 0;
    const auto d = decode(zero);
    EXPECT_FALSE(d.error);
    EXPECT_EQ(d.messages.size(), 1u);
}

TEST(DataFlashDecode, UnitsMultipliersAndLabels) {
    const auto d = decode(DataFlashWriter()
                              .fmt(1, "UNIT", "QbZ", "TimeUS,Id,Label")
                              .fmt(2, "MULT", "Qbd", "TimeUS,Id,Mult")
                              .fmt(3, "FMTU", "QBNN", "TimeUS,FmtType,UnitIds,MultIds")
                              .record(3, "QBNN", {U{0}, U{20}, S("s-xA"), S("-?Z0")})  // before its FMT: dropped
                              .fmt(20, "DAT", "QffC", "TimeUS,V,V,W")
                              .record(20, "QffC", {U{1}, 1.0, 2.0, U{250}})
                              .record(1, "QbZ", {U{0}, I{65}, S("amp")})
                              .record(3, "QBNN", {U{0}, U{20}, S("s-xA"), S("-?Z0")})
                              .record(20, "QffC", {U{2}, 1.0, 2.0, U{250}})
                              .fmt(20, "DAT", "QffC", "TimeUS,V,V,W")
                              .record(20, "QffC", {U{3}, 1.0, 2.0, U{250}})
                              .bytes());
    EXPECT_FALSE(d.error);
    ASSERT_EQ(d.messages.size(), 6u);
    const auto& before = d.messages[1];
    EXPECT_EQ(before.fields.size(), 3u);             // the later "V" column replaced the earlier
    EXPECT_EQ(field<float>(before, "V"), 2.0f);
    EXPECT_EQ(field<std::uint32_t>(before, "W"), 250u);  // C keeps the stored integer
    EXPECT_FALSE(before.fields.at("TimeUS").unit);

    const auto& with = d.messages[4];
    EXPECT_EQ(with.fields.at("TimeUS").unit, "s");
    EXPECT_EQ(with.fields.at("TimeUS").multiplier, 0.0);  // '-' is zero
    EXPECT_EQ(with.fields.at("V").unit, "x");            // not in the table: the character itself
    EXPECT_FALSE(with.fields.at("V").multiplier);        // nor is Z
    EXPECT_EQ(with.fields.at("W").unit, "amp");          // UNIT Id 65 renamed 'A'
    EXPECT_EQ(with.fields.at("W").multiplier, 1.0);

    const auto& cleared = d.messages[5];
    EXPECT_FALSE(cleared.fields.at("TimeUS").unit);
    EXPECT_FALSE(cleared.fields.at("TimeUS").multiplier);
}

TEST(DataFlashDecode, UnitOfAnEmptyCharacterAndUnknownMultiplier) {
    const auto d = decode(DataFlashWriter()
                              .fmt(3, "FMTU", "QBNN", "TimeUS,FmtType,UnitIds,MultIds")
                              .fmt(20, "DAT", "QB", "TimeUS,B")
                              .record(3, "QBNN", {U{0}, U{20}, S("s-"), S("Zq")})
                              .record(20, "QB", {U{1}, U{2}})
                              .bytes());
    ASSERT_EQ(d.messages.size(), 2u);
    EXPECT_EQ(d.messages[1].fields.at("B").unit, "");
    EXPECT_FALSE(d.messages[1].fields.at("TimeUS").multiplier);
}

TEST(DataFlashDecode, CancelKeepsWhatWasDecoded) {
    const auto cancel = new_cancel_flag();
    auto writer = imu_log();
    for (int i = 0; i < 3; ++i) writer.record(10, kImuFormat, {U{5}, U{0}, 0.5, 0.25, -1.5, 1.0, 2.0, 3.0});
    const Bytes bytes = writer.bytes();
    std::size_t seen = 0;
    auto stream = MemoryStream::borrowing(bytes);
    auto result = ardupilot::bin::read_messages(stream, bytes.size(), {}, cancel, [&](LogMessage&&) {
        if (++seen == 2) cancel->store(true);
    });
    EXPECT_TRUE(result.has_value());
    EXPECT_EQ(seen, 2u);
    cancel->store(true);
    EXPECT_TRUE(decode(bytes, {}, cancel).messages.empty());
}

TEST(ArduPilotDetect, BinaryAndTextRules) {
    const Bytes self = DataFlashWriter().fmt(0x80, "FMT", "BBnNZ", "Type,Length,Name,Format,Columns").bytes();
    Bytes lacking = self;
    lacking[12] = 'X';  // "BBnNX"
    const auto text = [](std::string_view s) { return Bytes(s.begin(), s.end()); };
    Bytes lacking_with_text = lacking;
    for (auto b : text("FMT, PARM, VSTB,")) lacking_with_text.push_back(b);
    struct Case {
        std::string name;
        Bytes buffer;
        std::optional<std::string> kind;
    };
    const std::vector<Case> cases{
        {"4 bytes", text("FMT,"), std::nullopt},
        {"FMT describing FMT", self, ".bin"},
        {"signature only partly present", Bytes(self.begin(), self.begin() + 30), std::nullopt},
        {"no BBnNZ", lacking, std::nullopt},
        {"no BBnNZ but the text lines", lacking_with_text, ".log"},
        {"text in any order", text("VSTB, 1\nPARM, x\nFMT, y\n"), ".log"},
        {"no VSTB", text("FMT, 1\nPARM, x\n"), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ardupilot::detect_file(c.buffer), c.kind) << c.name;
}

TelemetrySample read_ok(const std::optional<std::string>& kind, const Bytes& bytes) {
    auto stream = MemoryStream::borrowing(bytes);
    auto result = ardupilot::read_samples(kind, stream, bytes.size(), {}, new_cancel_flag(), {});
    EXPECT_TRUE(result.has_value());
    if (!result.has_value()) return {};
    EXPECT_EQ(result.value().size(), 1u);
    return result.value().at(0);
}

TEST(ArduPilotRead, BinarySourcesAndTimes) {
    const auto s = read_ok(".bin", DataFlashWriter()
                                       .fmt(10, "IMU", kImuFormat, kImuLabels)
                                       .fmt(11, "VSTB", "Qfffffff", "TimeUS,GyrX,GyrY,GyrZ,Q1,Q2,Q3,Q4")
                                       .fmt(12, "GYR", "QQfff", "TimeUS,SampleUS,GyrX,GyrY,GyrZ")
                                       .fmt(13, "ACC", "QIfff", "TimeUS,SampleUS,AccX,AccY,AccZ")
                                       .record(10, kImuFormat, {U{2000000}, U{0}, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0})
                                       .record(11, "Qfffffff", {U{1000}, 0.5, 0.5, 0.5, 1.0, 0.0, 0.0, 0.0})
                                       .record(11, "Qfffffff", {U{2500}, 0.25, 0.25, 0.25, 1.0, 0.0, 0.0, 0.0})
                                       .record(12, "QQfff", {U{9}, U{3000000}, 7.0, 8.0, 9.0})
                                       .record(13, "QIfff", {U{9}, U{3000000}, 7.0, 8.0, 9.0})
                                       .bytes());
    // VSTB gyroscope samples win over IMU; without VSTB accelerometer columns IMU gives them.
    EXPECT_EQ(readings(s, TagGroup::Gyroscope), (Readings{{0.001, 0.5, 0.5, 0.5}, {0.0025, 0.25, 0.25, 0.25}}));
    EXPECT_EQ(readings(s, TagGroup::Accelerometer), (Readings{{2.0, 4, 5, 6}}));
    const auto* q = tag_value<TagValueKind::Vec_TimeQuaternion_f64>(s, TagGroup::Quaternion, TagKey::Data);
    ASSERT_TRUE(q);
    ASSERT_EQ(q->size(), 2u);
    EXPECT_EQ((*q)[0].t, 0.0);
    EXPECT_EQ((*q)[1].t, 1.5);
    EXPECT_EQ((*q)[0].v, (Quaternion<double>{0.5, -0.5, -0.5, 0.5}));
    EXPECT_EQ(*tag_value<TagValueKind::String>(s, TagGroup::Accelerometer, TagKey::Unit), "m/s\u00b2");
    EXPECT_EQ(*tag_value<TagValueKind::String>(s, TagGroup::Gyroscope, TagKey::Unit), "rad/s");
    EXPECT_EQ(*tag_value<TagValueKind::String>(s, TagGroup::Gyroscope, TagKey::Orientation), "zyx");
    EXPECT_EQ(motilog::testing::tag_count(s), 7u);

    // GYR timed by SampleUS; an ACC whose SampleUS is no UInt64 is skipped whole.
    const auto g = read_ok(".bin", DataFlashWriter()
                                       .fmt(12, "GYR", "QQfff", "TimeUS,SampleUS,GyrX,GyrY,GyrZ")
                                       .fmt(13, "ACC", "QIfff", "TimeUS,SampleUS,AccX,AccY,AccZ")
                                       .record(12, "QQfff", {U{9}, U{3000000}, 7.0, 8.0, 9.0})
                                       .record(13, "QIfff", {U{9}, U{3000000}, 7.0, 8.0, 9.0})
                                       .bytes());
    EXPECT_EQ(readings(g, TagGroup::Gyroscope), (Readings{{3.0, 7, 8, 9}}));
    EXPECT_TRUE(readings(g, TagGroup::Accelerometer).empty());

    const auto none = read_ok(".bin", DataFlashWriter().fmt(20, "BARO", "Qf", "TimeUS,Alt").bytes());
    EXPECT_EQ(motilog::testing::tag_count(none), 7u);
    EXPECT_TRUE(readings(none, TagGroup::Gyroscope).empty());
}

TEST(ArduPilotRead, TextDump) {
    const auto text = [](std::string_view s) { return Bytes(s.begin(), s.end()); };
    const auto s = read_ok(".log", text("FMT, 1, 2, VSTB, QffffffffffIf\nPARM, 1, X, 2\n"
                                        "VSTB, 1000000, 0.1, 0.2, 0.3, 1, 2, 3\n"
                                        "VSTB, 1000000, 0.1, 0.2, 0.3, 1, 2\n"
                                        "IMU, 2000000, 0, 4, 5, 6, 7, 8, 9\n"
                                        "GYR, 3000000, x, 0, 1, 2, 3\n"));
    EXPECT_EQ(readings(s, TagGroup::Gyroscope),
              (Readings{{1.0, 0.1, 0.2, 0.3}, {2.0, 4, 5, 6}, {3.0, 1, 2, 3}}));
    EXPECT_EQ(readings(s, TagGroup::Accelerometer), (Readings{{1.0, 1, 2, 3}, {2.0, 7, 8, 9}}));
    EXPECT_EQ(motilog::testing::tag_count(s), 6u);  // no quaternions

    for (std::string_view bad : {"VSTB, abc, 0.1, 0.2, 0.3, 1, 2, 3\n", "IMU, 1, 0, 4, 5, six, 7, 8, 9\n"}) {
        auto stream = MemoryStream(text(bad));
        auto result = ardupilot::read_samples(".log", stream, bad.size(), {}, new_cancel_flag(), {});
        ASSERT_FALSE(result.has_value()) << bad;
        EXPECT_EQ(result.error().kind, IoErrorKind::InvalidData);
    }
    for (const std::optional<std::string>& kind : {std::optional<std::string>{}, std::optional<std::string>{"bin"}}) {
        auto stream = MemoryStream(text("x"));
        auto result = ardupilot::read_samples(kind, stream, 1, {}, new_cancel_flag(), {});
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind, IoErrorKind::InvalidData);
    }
}

TEST(ArduPilotRead, ABinaryLogAndItsDumpAgree) {
    // IMU messages timed by TimeUS alone: where the two paths read the same.
    auto writer = imu_log();
    std::string dump = "FMT, 10, 36, IMU, QBffffff, TimeUS,I,GyrX,GyrY,GyrZ,AccX,AccY,AccZ\n";
    for (int i = 0; i < 20; ++i) {
        const double v = i * 0.25 - 2.0;
        writer.record(10, kImuFormat, {U(1000000 + 2500 * i), U{0}, v, -v, v / 2, 9.5, -v, 0.125});
        dump += fmt::format("IMU, {}, 0, {}, {}, {}, 9.5, {}, 0.125\n", 1000000 + 2500 * i, v, -v, v / 2, -v);
    }
    const auto bin = read_ok(".bin", writer.bytes());
    const auto log = read_ok(".log", Bytes(dump.begin(), dump.end()));
    for (TagGroup group : {TagGroup::Gyroscope, TagGroup::Accelerometer}) {
        const auto& a = readings(bin, group);
        const auto& b = readings(log, group);
        ASSERT_EQ(a.size(), 20u);
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t i = 0; i < a.size(); ++i) {
            EXPECT_NEAR(a[i].t, b[i].t, 1e-12);  // one divides a count, the other multiplies a number
            EXPECT_EQ(a[i].x, b[i].x);
            EXPECT_EQ(a[i].y, b[i].y);
            EXPECT_EQ(a[i].z, b[i].z);
        }
    }
}

TEST(ArduPilotRead, ThroughTheProbe) {
    const Bytes bytes = DataFlashWriter()
                            .fmt(0x80, "FMT", "BBnNZ", "Type,Length,Name,Format,Columns")
                            .fmt(10, "IMU", kImuFormat, kImuLabels)
                            .record(10, kImuFormat, {U{1000000}, U{0}, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0})
                            .bytes();
    auto stream = MemoryStream::borrowing(bytes);
    auto result = detect_and_parse_stream(stream, bytes.size(), "/logs/00000001.BIN", {}, new_cancel_flag(), {});
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result.value().camera_type.kind(), CameraType::ArduPilot);
    EXPECT_EQ(std::get<ArduPilotInfo>(result.value().camera_type.info()).log_kind, ".bin");
    ASSERT_TRUE(result.value().samples);
    EXPECT_EQ(readings(result.value().samples->at(0), TagGroup::Gyroscope), (Readings{{1.0, 1, 2, 3}}));
}

}  // namespace
