// The black-box reader: detection, the binary and CSV paths, and field classification.
#include "motilog/blackbox/mod.hpp"
#include "avionlog_test/blackbox_writer.hpp"
#include "vbase/log.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <tuple>

namespace {

using namespace motilog;
using namespace motilog::tags_impl;
using namespace avionlog_test;
namespace bb = motilog::blackbox;

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

template <TagValueKind K>
const tag_value_t<K>* find_value(const TelemetrySample& sample, const TagGroup& group, const TagKey& key) {
    if (!sample.tag_map) return nullptr;
    const auto table = sample.tag_map->find(group);
    if (table == sample.tag_map->end()) return nullptr;
    const auto tag = table->second.find(key);
    if (tag == table->second.end()) return nullptr;
    const auto* lazy = tag->second.value.template get_if<K>();
    return lazy ? &lazy_value_get(*lazy) : nullptr;
}

const std::vector<TimeVector3<double>>& gyro(const TelemetrySample& s) {
    const auto* v = find_value<TagValueKind::Vec_TimeVector3_f64>(s, TagGroup::Gyroscope, TagKey::Data);
    EXPECT_NE(v, nullptr);
    static const std::vector<TimeVector3<double>> none;
    return v ? *v : none;
}

IoResult<std::vector<TelemetrySample>> read(const std::vector<std::uint8_t>& bytes, bool is_csv,
                                            ParseOptions options = {},
                                            std::shared_ptr<std::atomic<bool>> cancel = nullptr) {
    auto stream = MemoryStream::borrowing(bytes);
    return bb::read_samples(is_csv, stream, cancel ? cancel : std::make_shared<std::atomic<bool>>(false), options);
}

// loopIteration, time, gyroADC[0..2], accSmooth[0..2], motor[0..3] and a scalar, all in
// I frames; `order` may put the time fields elsewhere.
LogLayout imu_layout(std::vector<std::string> names = {}) {
    if (names.empty())
        names = {"loopIteration", "time",         "gyroADC[0]", "gyroADC[1]", "gyroADC[2]", "accSmooth[0]",
                 "accSmooth[1]",  "accSmooth[2]", "motor[0]",   "motor[1]",   "motor[2]",   "motor[3]", "rssi"};
    LogLayout l;
    for (const auto& n : names) l.main.push_back(MainField{n, true, PNone, SignedVB, Previous, SignedVB});
    l.extra = {{"Firmware revision", "Test 4.5.0"}, {"acc_1G", "2048"}, {"vbatscale", "110"}};
    return l;
}

std::vector<std::int64_t> row(std::int64_t loop, std::int64_t time, std::int64_t base) {
    std::vector<std::int64_t> v = {loop, time};
    for (int k = 0; k < 11; ++k) v.push_back(base + k);
    return v;
}

TEST(BlackBoxDetect, Table) {
    const struct {
        const char* name;
        std::string bytes;
        bool detected;
        bool is_csv;
        std::optional<std::string> revision;
    } cases[] = {
        {"17 bytes", "H Product:Blackbo", false, false, {}},
        {"17 bytes of a CSV head", "loopIteration,tim", false, false, {}},
        {"binary without a revision", "xxH Product:Blackbox flight\n", true, false, {}},
        {"binary revision keeps its CR", "H Product:Blackbox\r\nH Firmware revision:Test 4.5\r\n", true, false,
         "Test 4.5\r"},
        {"both markers: binary", "\"loopIteration\",\"time\"\nH Product:Blackbox\n", true, false, {}},
        {"quoted CSV head", "\"Firmware revision\",\"Test 4.5\"\n\"loopIteration\",\"time\"\n", true, true,
         "Test 4.5"},
        {"plain CSV head", "\"Firmware revision\",\"Test 4.5\"\nloopIteration,time,gyroADC[0]\n", true, true,
         "Test 4.5"},
        {"plain CSV revision is not sought unquoted", "Firmware revision,Test\nloopIteration,time\n", true, true, {}},
        {"neither", "loopIteration;time;gyroADC[0]\n", false, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto info = bb::detect_file(bytes_of(c.bytes));
        ASSERT_EQ(info.has_value(), c.detected);
        if (!info) continue;
        EXPECT_EQ(info->is_csv, c.is_csv);
        EXPECT_EQ(info->firmware_revision, c.revision);
    }
}

TEST(BlackBoxBinary, OneSamplePerLogWithItsTags) {
    BlackboxWriter w(imu_layout());
    w.intra(row(0, 1'000'000, 10));
    w.inter(row(1, 1'000'250, 20));
    w.inter(row(2, 1'000'500, 30));
    w.event_log_end();
    const auto samples = read(w.bytes(), false);
    ASSERT_TRUE(samples);
    ASSERT_EQ(samples->size(), 1u);
    const auto& s = (*samples)[0];
    EXPECT_EQ(s.sample_index, 0u);
    EXPECT_DOUBLE_EQ(s.timestamp_ms, 1000.0);
    EXPECT_NEAR(s.duration_ms, 0.5, 1e-9);
    EXPECT_EQ(gyro(s), (std::vector<TimeVector3<double>>{{1.0, 10, 11, 12}, {1.00025, 20, 21, 22}, {1.0005, 30, 31, 32}}));
    const auto* accel = find_value<TagValueKind::Vec_TimeVector3_f64>(s, TagGroup::Accelerometer, TagKey::Data);
    ASSERT_NE(accel, nullptr);
    EXPECT_EQ((*accel)[0], (TimeVector3<double>{1.0, 13, 14, 15}));
    const auto* motor =
        find_value<TagValueKind::Vec_TimeArray8_f64>(s, TagGroup::custom("motor"), TagKey::custom("motor"));
    ASSERT_NE(motor, nullptr);
    EXPECT_EQ((*motor)[1].v, (std::array<double, 8>{26, 27, 28, 29, 0, 0, 0, 0}));
    const auto* rssi = find_value<TagValueKind::Vec_TimeScalar_i64>(s, TagGroup::custom("rssi"), TagKey::custom("rssi"));
    ASSERT_NE(rssi, nullptr);
    EXPECT_EQ(rssi->back().v, 40);
    const auto* loops = find_value<TagValueKind::Vec_TimeScalar_i64>(s, TagGroup::custom("loopIteration"),
                                                                       TagKey::custom("loopIteration"));
    ASSERT_NE(loops, nullptr);
    EXPECT_EQ(loops->size(), 3u);

    EXPECT_EQ(*find_value<TagValueKind::f64>(s, TagGroup::Gyroscope, TagKey::Scale), 1.0);
    EXPECT_EQ(*find_value<TagValueKind::f64>(s, TagGroup::Accelerometer, TagKey::Scale), 2048.0);
    EXPECT_EQ(*find_value<TagValueKind::String>(s, TagGroup::Accelerometer, TagKey::Unit), "g");
    const auto* meta = find_value<TagValueKind::Json>(s, TagGroup::Default, TagKey::Metadata);
    ASSERT_NE(meta, nullptr);
    EXPECT_EQ(meta->at("vbatscale"), "110");
    EXPECT_EQ(meta->at("Firmware revision"), "Test 4.5.0");
    EXPECT_FALSE(meta->contains("acc_1G"));
    EXPECT_FALSE(s.tag_map->at(TagGroup::Gyroscope).contains(TagKey::Orientation));
    EXPECT_FALSE(s.tag_map->at(TagGroup::Gyroscope).contains(TagKey::Unit));
}

TEST(BlackBoxBinary, GyroScaleIsTheValueAsWritten) {
    auto layout = imu_layout();
    layout.gyro_scale = "0x3dcccccd";  // 0.1f
    BlackboxWriter w(layout);
    w.intra(row(0, 0, 0));
    const auto samples = read(w.bytes(), false);
    EXPECT_EQ(*find_value<TagValueKind::f64>((*samples)[0], TagGroup::Gyroscope, TagKey::Scale),
              static_cast<double>(0.1f));
}

TEST(BlackBoxBinary, LogsFramesAndLimits) {
    // Two logs around one that is turned away (no looptime), each ending in "End of log".
    const auto two_logs = [](bool rejected_between) {
        BlackboxWriter a(imu_layout());
        a.intra(row(0, 100, 1));
        a.inter(row(1, 200, 2));
        a.event_log_end();
        auto bytes = a.bytes();
        if (rejected_between) {
            auto text = header_text(imu_layout());
            text.erase(text.find("H looptime:"), std::string("H looptime:250\n").size());
            bytes.insert(bytes.end(), text.begin(), text.end());
            bytes.push_back('I');
        }
        BlackboxWriter b(imu_layout());
        b.intra(row(5, 900, 7));
        b.event_log_end();
        bytes.insert(bytes.end(), b.bytes().begin(), b.bytes().end());
        return bytes;
    };
    {
        const auto samples = read(two_logs(true), false);
        ASSERT_EQ(samples->size(), 2u);
        EXPECT_EQ((*samples)[0].sample_index, 0u);
        EXPECT_EQ((*samples)[1].sample_index, 1u);
        EXPECT_EQ(gyro((*samples)[0]).size(), 2u);
        EXPECT_EQ(gyro((*samples)[1]), (std::vector<TimeVector3<double>>{{0.0009, 7, 8, 9}}));
    }
    {
        ParseOptions first;
        first.first_sample_only = true;
        const auto samples = read(two_logs(false), false, first);
        ASSERT_EQ(samples->size(), 1u);
        EXPECT_EQ(gyro((*samples)[0]).size(), 1u);
    }
    constexpr std::int64_t kLate = 2'400'000'000;        // past half the 32-bit counter's range
    constexpr std::int64_t kWrap = std::int64_t{1} << 32;  // the counter's range
    for (const auto& [times, readings, duration_ms] :
         {std::tuple{std::array<std::int64_t, 4>{100, 150, 140, 145}, 2u, 0.05},
          std::tuple{std::array<std::int64_t, 4>{100, 150, 140, 300}, 2u, 0.05},
          std::tuple{std::array<std::int64_t, 4>{100, 150, 20, 200}, 3u, 0.1},
          std::tuple{std::array<std::int64_t, 4>{100, 150, 9000, 200}, 3u, 0.1},
          // A time that falls by more than half the counter's range is a wrap only where the
          // frame after it goes on from it.
          std::tuple{std::array<std::int64_t, 4>{kLate, kLate + 50, 0, kLate + 200}, 3u, 0.2},
          std::tuple{std::array<std::int64_t, 4>{kWrap - 300, kWrap - 100, 100, 300}, 4u, 0.6},
          std::tuple{std::array<std::int64_t, 4>{kWrap - 300, kWrap - 200, kWrap - 100, 100}, 4u, 0.4}}) {
        // A smaller time ends the frames, but for one that lies far off the line of its
        // neighbours, below or above it, which alone is left out; an equal loop iteration ends
        // nothing.
        SCOPED_TRACE(times[2]);
        LogLayout layout = imu_layout();
        layout.main[1].is_signed = false;  // the time, a 32-bit counter
        layout.main[1].i_encoding = UnsignedVB;
        BlackboxWriter w(layout);  // I frames: a P frame's step from the last is 32 bits
        w.intra(row(0, times[0], 1));
        w.intra(row(0, times[1], 2));
        w.intra(row(1, times[2], 3));
        w.intra(row(2, times[3], 4));
        const auto samples = read(w.bytes(), false);
        EXPECT_EQ(gyro((*samples)[0]).size(), readings);
        EXPECT_NEAR((*samples)[0].duration_ms, duration_ms, 1e-9);
    }
    {
        // No main frame: a sample without tags.
        BlackboxWriter w(imu_layout());
        w.event_u(14, {1, 2});
        w.event_log_end();
        const auto samples = read(w.bytes(), false);
        ASSERT_EQ(samples->size(), 1u);
        EXPECT_FALSE((*samples)[0].tag_map);
        EXPECT_EQ((*samples)[0].timestamp_ms, 0.0);
        EXPECT_EQ((*samples)[0].duration_ms, 0.0);
    }
    {
        const auto none = read(bytes_of("no log at all, not even H Product:Blackbo"), false);
        ASSERT_TRUE(none);
        EXPECT_TRUE(none->empty());
    }
}

// The reader uses no G frame: a G field that the decoder cannot predict costs the G frames
// and keeps every gyroscope sample of the log.
TEST(BlackBoxBinary, AnOddGpsFieldKeepsTheLog) {
    auto fields = unpredictable_gps_fields();
    fields.push_back(OtherField{"GPS_coord[0]", true, HomeCoord, SignedVB});  // one the decoder predicts
    for (const OtherField& field : fields) {
        LogLayout layout = imu_layout();
        layout.gps = {OtherField{"GPS_numSat", false, PNone, UnsignedVB}, field};
        layout.home = {OtherField{"GPS_home[0]", true, PNone, SignedVB}, OtherField{"GPS_home[1]", true, PNone, SignedVB}};
        BlackboxWriter w(layout);
        w.home({515000000, -1200000});
        w.intra(row(0, 1'000'000, 10));
        w.gps({9, 515000123});
        w.inter(row(1, 1'000'250, 20));
        w.gps({10, 515000456});
        w.inter(row(2, 1'000'500, 30));
        w.event_log_end();
        const auto samples = read(w.bytes(), false);
        ASSERT_TRUE(samples) << field.name;
        ASSERT_EQ(samples->size(), 1u) << field.name;
        EXPECT_EQ(gyro((*samples)[0]),
                  (std::vector<TimeVector3<double>>{{1.0, 10, 11, 12}, {1.00025, 20, 21, 22}, {1.0005, 30, 31, 32}}))
            << field.name;
    }
}

TEST(BlackBoxBinary, ALogWithoutItsEndStopsAtTheNextLog) {
    // Three logs, none ending in "End of log", the middle one behind a turned-away header,
    // their times running on from log to log: each keeps its own frames only.
    std::vector<std::uint8_t> bytes;
    const auto append = [&](const std::vector<std::uint8_t>& more) { bytes.insert(bytes.end(), more.begin(), more.end()); };
    for (int k = 0; k < 3; ++k) {
        if (k == 1) {
            auto text = header_text(imu_layout());
            text.erase(text.find("H looptime:"), std::string("H looptime:250\n").size());
            append(bytes_of(text));
        }
        BlackboxWriter w(imu_layout());
        w.intra(row(2 * k, 100 + 1000 * k, 10 * k));
        w.inter(row(2 * k + 1, 200 + 1000 * k, 10 * k + 1));
        append(w.bytes());
    }
    const auto samples = read(bytes, false);
    ASSERT_TRUE(samples.has_value());
    ASSERT_EQ(samples->size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        const double base = 10.0 * static_cast<double>(k);
        const double t0 = static_cast<double>(100 + 1000 * k) / 1e6, t1 = static_cast<double>(200 + 1000 * k) / 1e6;
        EXPECT_EQ(gyro((*samples)[k]), (std::vector<TimeVector3<double>>{{t0, base, base + 1, base + 2},
                                                                         {t1, base + 1, base + 2, base + 3}}));
    }
}

// A stream that claims more bytes than any buffer can hold.
class EndlessStream final : public SeekableStream {
public:
    IoResult<std::size_t> read(std::span<std::uint8_t>) override { return std::size_t{0}; }
    IoResult<std::uint64_t> seek(SeekFrom to) override {
        position_ = to.origin == SeekFrom::Origin::End ? ~std::uint64_t{0} : static_cast<std::uint64_t>(to.offset);
        return position_;
    }

private:
    std::uint64_t position_ = 0;
};

TEST(BlackBoxBinary, StreamFromItsPositionAndOutOfMemory) {
    BlackboxWriter w(imu_layout());
    w.intra(row(0, 100, 1));
    w.event_log_end();
    // Two logs; the stream starts at the second.
    auto bytes = w.bytes();
    bytes.insert(bytes.end(), w.bytes().begin(), w.bytes().end());
    auto stream = MemoryStream::borrowing(bytes);
    ASSERT_TRUE(stream.seek(SeekFrom::start(w.bytes().size())));
    const auto samples = bb::read_samples(false, stream, nullptr, {});
    ASSERT_TRUE(samples);
    EXPECT_EQ(samples->size(), 1u);

    EndlessStream endless;
    const auto huge = bb::read_samples(false, endless, nullptr, {});
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error().kind, IoErrorKind::OutOfMemory);
}

TEST(BlackBoxBinary, TimeFieldsAreFoundWhereverTheyStand) {
    // time third, loopIteration second: the times come from "time", and the frames are
    // not cut where the first field runs backwards.
    BlackboxWriter w(imu_layout({"motor[0]", "loopIteration", "time", "gyroADC[0]", "gyroADC[1]", "gyroADC[2]"}));
    w.intra({50, 0, 1000, 30, 1, 2});
    w.inter({40, 1, 2000, 30, 1, 2});
    w.inter({30, 2, 3000, 30, 1, 2});
    const auto samples = read(w.bytes(), false);
    const auto& g = gyro((*samples)[0]);
    ASSERT_EQ(g.size(), 3u);
    EXPECT_EQ(g[2], (TimeVector3<double>{0.003, 30, 1, 2}));
    EXPECT_DOUBLE_EQ((*samples)[0].timestamp_ms, 1.0);
    EXPECT_NEAR((*samples)[0].duration_ms, 2.0, 1e-9);
}

TEST(BlackBoxBinary, GyroAndAccelOnlyLeavesOtherSeriesEmpty) {
    BlackboxWriter w(imu_layout());
    w.intra(row(0, 100, 1));
    ParseOptions imu;
    imu.gyro_and_accel_only = true;
    const auto samples = read(w.bytes(), false, imu);
    const auto& s = (*samples)[0];
    EXPECT_EQ(gyro(s).size(), 1u);
    EXPECT_TRUE(find_value<TagValueKind::Vec_TimeArray8_f64>(s, TagGroup::custom("motor"), TagKey::custom("motor"))->empty());
    EXPECT_TRUE(find_value<TagValueKind::Vec_TimeScalar_i64>(s, TagGroup::custom("rssi"), TagKey::custom("rssi"))->empty());
    EXPECT_EQ(*find_value<TagValueKind::f64>(s, TagGroup::Accelerometer, TagKey::Scale), 2048.0);
}

TEST(BlackBoxSeries, RangeLimits) {
    vbase::log::ScopedCapture capture;
    auto set = bb::classify_field(std::vector<std::string>{"gyroADC[0]", "gyroADC[1]", "accSmooth[0]"});
    auto& g = set.series[0];
    auto& a = set.series[1];
    bb::append_sample(g, 0.0, 3600.0, 0, false);
    bb::append_sample(g, 0.0, -3600.0, 1, false);
    bb::append_sample(g, 1.0, 3600.5, 0, false);
    bb::append_sample(g, 1.0, 5.0, 1, false);  // its row's component 0 was dropped
    bb::append_sample(g, 2.0, std::nan(""), 0, false);
    bb::append_sample(a, 0.0, 100000.0, 0, false);
    bb::append_sample(a, 0.0, -100000.5, 0, false);
    const auto& list = std::get<std::vector<TimeVector3<double>>>(g.values);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], (TimeVector3<double>{0.0, 3600.0, -3600.0, 0.0}));
    EXPECT_TRUE(std::isnan(list[1].x));
    EXPECT_EQ(std::get<std::vector<TimeVector3<double>>>(a.values).size(), 1u);
    EXPECT_EQ(capture.sink().find("Rejecting gyro 3600.5").size(), 1u);
    EXPECT_EQ(capture.sink().find("Rejecting accl -100000.5").size(), 1u);
    EXPECT_EQ(capture.sink().find("Rejecting").front().target, "motilog::blackbox");
    // The reader names the file it reads.
    bb::append_sample(g, 3.0, -4000.0, 0, false, "/logs/flight.bbl");
    EXPECT_EQ(capture.sink().find("/logs/flight.bbl: Rejecting gyro -4000").size(), 1u);
}

TEST(BlackBoxSeries, Classification) {
    const std::vector<std::string> names = {"bar[1]", "motor[0]", "motor[10]", "GPS_coord[0]", "GPS_coord[5]",
                                            "rcCommand[0]", "x[", "y[a]", "gyroADC", "foo[0]", "foo[1]"};
    auto set = bb::classify_field(names);
    ASSERT_EQ(set.columns.size(), names.size());
    EXPECT_EQ(set.columns[0].series, bb::FieldColumn::kNoSeries);  // nothing to feed yet
    EXPECT_EQ(set.columns[2].series, set.columns[1].series);
    EXPECT_EQ(set.columns[2].component, 1u);  // motor[10] feeds component 1
    const auto& motor = set.series[set.columns[1].series];
    EXPECT_TRUE(std::holds_alternative<std::vector<TimeArray8<double>>>(motor.values));
    EXPECT_EQ(motor.description, "motor");
    EXPECT_TRUE(std::holds_alternative<std::vector<TimeArray2<double>>>(set.series[set.columns[3].series].values));
    EXPECT_TRUE(std::holds_alternative<std::vector<TimeArray4<double>>>(set.series[set.columns[5].series].values));
    // '[' without a digit: scalars named as written.
    EXPECT_EQ(set.series[set.columns[6].series].description, "x[");
    EXPECT_TRUE(std::holds_alternative<std::vector<TimeScalar<std::int64_t>>>(set.series[set.columns[7].series].values));
    EXPECT_EQ(set.series[set.columns[8].series].group, TagGroup::Gyroscope);
    EXPECT_EQ(set.series[set.columns[8].series].key, TagKey::Data);

    // Component 5 of a two-value series is dropped.
    auto& coord = set.series[set.columns[3].series];
    bb::append_sample(coord, 0.0, 1.0, 0, false);
    bb::append_sample(coord, 0.0, 2.0, 5, false);
    EXPECT_EQ(std::get<std::vector<TimeArray2<double>>>(coord.values)[0].v, (std::array<double, 2>{1.0, 0.0}));
}

TEST(BlackBoxSeries, ScalarAndBracketedNameReplaceEachOther) {
    for (const bool scalar_first : {true, false}) {
        BlackboxWriter w(imu_layout(scalar_first ? std::vector<std::string>{"loopIteration", "time", "foo", "foo[0]"}
                                                 : std::vector<std::string>{"loopIteration", "time", "foo[0]", "foo"}));
        w.intra({0, 0, 5, 6});
        const auto samples = read(w.bytes(), false);
        const auto& table = (*samples)[0].tag_map->at(TagGroup::custom("foo"));
        const auto& value = table.at(TagKey::custom("foo")).value;
        EXPECT_EQ(value.kind(), scalar_first ? TagValueKind::Vec_TimeVector3_f64 : TagValueKind::Vec_TimeScalar_i64);
    }
}

std::string csv_of(const std::vector<std::vector<std::int64_t>>& rows) {
    return csv_export({{"Product", "Blackbox flight data recorder by test"}, {"Firmware revision", "Test 4.5.0"},
                       {"acc_1G", "2048"}, {"gyro_scale", "0.5"}, {"vbatscale", "110"}},
                      imu_layout().main.empty() ? std::vector<std::string>{} : [] {
                          std::vector<std::string> names;
                          for (const auto& f : imu_layout().main) names.push_back(f.name);
                          return names;
                      }(),
                      rows);
}

TEST(BlackBoxCsv, ExportGivesOneSample) {
    const auto samples = read(bytes_of(csv_of({row(0, 1000, 1), row(1, 2000, 2)})), true);
    ASSERT_TRUE(samples) << samples.error().message;
    ASSERT_EQ(samples->size(), 1u);
    const auto& s = (*samples)[0];
    EXPECT_EQ(gyro(s), (std::vector<TimeVector3<double>>{{0.001, 1, 2, 3}, {0.002, 2, 3, 4}}));
    EXPECT_EQ(*find_value<TagValueKind::f64>(s, TagGroup::Gyroscope, TagKey::Scale), 0.5);
    EXPECT_EQ(*find_value<TagValueKind::f64>(s, TagGroup::Accelerometer, TagKey::Scale), 2048.0);
    const auto* meta = find_value<TagValueKind::Json>(s, TagGroup::Default, TagKey::Metadata);
    EXPECT_EQ(meta->dump(), R"({"Firmware revision":"Test 4.5.0","Product":"Blackbox flight data recorder by test","vbatscale":"110"})");
    EXPECT_EQ(s.sample_index, 0u);
    EXPECT_EQ(s.timestamp_ms, 0.0);
}

TEST(BlackBoxCsv, RowsAndHeaders) {
    const struct {
        const char* name;
        std::string text;
        std::size_t gyro_rows;  // SIZE_MAX: InvalidInput
        std::optional<double> first_x{};
    } cases[] = {
        {"data before the header row is ignored", "1,2,3\nloopIteration,time,gyroADC[0]\n0,10,5\n", 1, 5.0},
        {"a second header row starts again", "loopIteration,time,gyroADC[0]\n0,10,5\nloopIteration,time,gyroADC[0],x\n0,20,7,1\n",
         1, 7.0},
        {"a two-field header row is a pair", "loopIteration,time\n0,10,5\n", SIZE_MAX},
        {"no header row", "\"a\",\"b\"\n", SIZE_MAX},
        {"a gyroscope value that is not a number leaves its row out", "loopIteration,time,gyroADC[0]\n0,10,abc\n", 0},
        {"an empty gyroscope value leaves its row out", "loopIteration,time,gyroADC[0],gyroADC[1]\n0,10,,4\n", 0},
        {"a value of another field that is not a number is NaN", "loopIteration,time,gyroADC[0],vbat\n0,10,5,abc\n", 1,
         5.0},
        {"a row without an integer time is left out", "loopIteration,time,gyroADC[0]\n0,1.5,5\n0,x,5\n0\n0,+7,6\n", 1, 6.0},
        {"a two-field row after the header is a pair", "loopIteration,time,gyroADC[0]\n0,10\n1,20,5\n", 1, 5.0},
        {"quoted fields, CR LF, blank lines, blanks", "\"loopIteration\",\"time\",\"gyroADC[0]\"\r\n\r\n 0 , 10 ,\" 4 \"\r\n", 1, 4.0},
        {"a short row is left out", "loopIteration,time,gyroADC[0],gyroADC[1],gyroADC[2]\n0,10,1\n1,20,1,2,3\n", 1, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto samples = read(bytes_of(c.text), true);
        if (c.gyro_rows == SIZE_MAX) {
            ASSERT_FALSE(samples);
            EXPECT_EQ(samples.error().kind, IoErrorKind::InvalidInput);
            continue;
        }
        ASSERT_TRUE(samples) << samples.error().message;
        const auto& g = gyro((*samples)[0]);
        ASSERT_EQ(g.size(), c.gyro_rows);
        if (c.first_x && std::isnan(*c.first_x)) {
            EXPECT_TRUE(std::isnan(g[0].x));
        } else if (c.first_x) {
            EXPECT_EQ(g[0].x, *c.first_x);
        }
    }
}

TEST(BlackBoxCsv, FlagsAndCancel) {
    const auto text = bytes_of(csv_of({row(0, 1000, 1), row(1, 2000, 2), row(2, 3000, 3)}));
    ParseOptions first;
    first.first_sample_only = true;
    EXPECT_EQ(gyro((*read(text, true, first))[0]).size(), 1u);
    auto cancelled = std::make_shared<std::atomic<bool>>(true);
    const auto stopped = read(text, true, {}, cancelled);
    ASSERT_FALSE(stopped);  // stopped before the header row
    EXPECT_EQ(stopped.error().kind, IoErrorKind::InvalidInput);
    const auto bad_utf8 = read(bytes_of("loopIteration,time,gyroADC[0]\n0,10,\xff\n"), true);
    ASSERT_FALSE(bad_utf8);
    EXPECT_EQ(bad_utf8.error().kind, IoErrorKind::Other);
}

TEST(BlackBoxCsv, BinaryAndExportGiveTheSameSeries) {
    BlackboxWriter w(imu_layout());
    std::vector<std::vector<std::int64_t>> rows;
    rows.push_back(w.intra(row(0, 5000, 100)));
    for (int k = 1; k < 20; ++k) rows.push_back(w.inter(row(k, 5000 + 250 * k, 100 + 7 * k)));
    w.event_log_end();
    const auto binary = read(w.bytes(), false);
    const auto csv = read(bytes_of(csv_of(rows)), true);
    ASSERT_TRUE(binary);
    ASSERT_TRUE(csv);
    const auto& b = *(*binary)[0].tag_map;
    const auto& c = *(*csv)[0].tag_map;
    // Series tags agree; the fixed tags differ where the forms differ (scales, metadata).
    for (const auto& [group, table] : b) {
        for (const auto& [key, tag] : table) {
            if (key == TagKey::Metadata || key == TagKey::Scale) continue;
            ASSERT_TRUE(c.contains(group) && c.at(group).contains(key)) << group.debug_text();
            EXPECT_EQ(format_tag_value(tag.value), format_tag_value(c.at(group).at(key).value)) << group.debug_text();
        }
    }
    EXPECT_EQ(b.size(), c.size());
}

}  // namespace
