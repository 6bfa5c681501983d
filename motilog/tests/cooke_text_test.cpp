// Cooke /i lens data as YAML text: detection, timecodes, readings and calibrations, the
// sensor clock with its wrap, grouping by timecode, and the text's failures.
#include "motilog/cooke/mod.hpp"
#include "motilog/util/yaml_json.hpp"
#include "motilog/probe.hpp"
#include "probe_support.hpp"
#include "vbase/log.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using motilog::MemoryStream;
using motilog::TelemetrySample;
using motilog::cooke::read_calibration_rows;
using motilog::cooke::read_datavals;
using motilog::cooke::read_samples;
using motilog::cooke::read_timecode;
using motilog::tags_impl::TagGroup;
using motilog::tags_impl::TagKey;
using motilog::tags_impl::TagTable;
using motilog::tags_impl::TagValueKind;
using motilog::tags_impl::TimeVector3;
using vbase::Json;

// Runs YAML lens records through the Cooke text reader, from single field helpers up to the full
// probe. Records are separated by blank lines, and the reader gathers them into samples by their
// timecode. Sensor readings also depend on state carried from record to record: the last clock
// value and the latest calibration of that sensor. The order of the records in a test text is
// therefore part of what it checks.
Json yaml(std::string_view text) { return motilog::util::yaml_to_json(text).value(); }

// Expects the reading to succeed, so a test for a failing text has to call read_samples itself.
// After a failure it returns an empty list, which lets the test go on without touching a missing
// value.
std::vector<TelemetrySample> read(std::string_view text, const motilog::CancelFlag& cancel = motilog::new_cancel_flag()) {
    MemoryStream stream(std::vector<std::uint8_t>(text.begin(), text.end()));
    auto samples = read_samples(stream, cancel, {});
    EXPECT_TRUE(samples.has_value());
    return samples ? std::move(*samples) : std::vector<TelemetrySample>{};
}

// The sample must hold this group with a list of timed vectors, since neither lookup is guarded
// against another type. The result is a reference, so keep the sample alive while using it.
const std::vector<TimeVector3<double>>& readings(const TelemetrySample& sample, TagGroup group) {
    const auto* lazy = sample.tag_map->at(group).at(TagKey::Data).value.get_if<TagValueKind::Vec_TimeVector3_f64>();
    return motilog::tags_impl::lazy_value_get(*lazy);
}

// Takes the serial from the lens data, not from a header's metadata, so it shows which temporal
// record the sample ended up with.
std::string lens_serial(const TelemetrySample& sample) {
    return (*sample.tag_map->at(TagGroup::Lens).get_json(TagKey::Data))["Serial"].get<std::string>();
}

// The text ends with one line break, so callers add another to make the blank line that separates
// records. The serial is quoted so that YAML keeps it a string even when it is made of digits.
std::string general(std::string_view serial, std::string_view timecode_fields) {
    return "RecordType: rt.temporal.lens.general\nSerial: \"" + std::string(serial) + "\"\nTimecode: {" +
           std::string(timecode_fields) + "}\n";
}

TEST(CookeText, Detection) {
    const auto of = [](std::string_view text) {
        return motilog::cooke::detect_file(std::vector<std::uint8_t>(text.begin(), text.end()));
    };
    // The record type is found behind leading bytes that are not UTF-8.
    const auto lens = of("\xFF\xFE RecordType: rt.header.lens.info\n");
    ASSERT_TRUE(lens);
    EXPECT_EQ(lens->model, "YAML metadata");
    EXPECT_TRUE(of("RecordType: rt.header.recorder.info\nRecorder: x\n"));
    // A temporal record alone is not enough; a lens or recorder header is needed.
    EXPECT_FALSE(of("RecordType: rt.temporal.lens.general\n"));
    // The space after the colon is part of what is searched for.
    EXPECT_FALSE(of("RecordType:rt.header.lens.info"));
}

TEST(CookeText, RecordFields) {
    EXPECT_EQ(read_timecode(yaml("Timecode: {hh: 1, mm: 2, ss: 3, ff: 4}")), "01:02:03:04");
    // 08 is read as decimal 8 and padded back to two digits.
    EXPECT_EQ(read_timecode(yaml("Timecode: {hh: 10, mm: 00, ss: 08, ff: 12}")), "10:00:08:12");
    // A fractional number is refused even when its value is whole, and so is a timecode with a
    // part missing or one written as plain text.
    EXPECT_EQ(read_timecode(yaml("Timecode: {hh: 1.0, mm: 2, ss: 3, ff: 4}")), std::nullopt);
    EXPECT_EQ(read_timecode(yaml("Timecode: {hh: 1, mm: 2, ss: 3}")), std::nullopt);
    EXPECT_EQ(read_timecode(yaml("Timecode: 10:00:00:00")), std::nullopt);

    // A single mapping counts as a list of one.
    const auto single = read_datavals(yaml("Datavals: {X: 1, Y: 2, Z: 3}"));
    ASSERT_TRUE(single);
    ASSERT_EQ(single->size(), 1u);
    EXPECT_EQ((*single)[0].z, 3.0);
    const auto list = read_datavals(yaml("Datavals:\n  - {X: 1, Y: -2.5, Z: 3}\n  - {X: 4, Y: 5, Z: 6}"));
    ASSERT_TRUE(list);
    EXPECT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].y, -2.5);
    // An empty list is a valid result with no readings, unlike the refused values below.
    EXPECT_EQ(read_datavals(yaml("Datavals: []"))->size(), 0u);
    // One bad coordinate in the last text loses the good reading before it too.
    for (const char* bad : {"Datavals: text", "Datavals: 5", "Datavals: ~", "Other: 1",
                            "Datavals:\n  - {X: 1, Y: 2, Z: 3}\n  - {X: 1, Y: two, Z: 3}"})
        EXPECT_FALSE(read_datavals(yaml(bad))) << bad;

    // Short rows are filled up with zeros to the requested width.
    const auto rows = read_calibration_rows(yaml("Row_1: [1, 2, 3, 4]\nRow_2: [1, 2]\nRow_3: []"), 4);
    ASSERT_TRUE(rows);
    EXPECT_EQ(*rows, (std::vector<std::vector<double>>{{1, 2, 3, 4}, {1, 2, 0, 0}, {0, 0, 0, 0}}));
    // A non-number, a missing row or a row longer than the width refuses the whole matrix. The
    // same kind of row passes when the width is 7.
    EXPECT_FALSE(read_calibration_rows(yaml("Row_1: [1]\nRow_2: [1, x]\nRow_3: [1]"), 4));
    EXPECT_FALSE(read_calibration_rows(yaml("Row_1: [1]\nRow_3: [1]"), 4));
    EXPECT_FALSE(read_calibration_rows(yaml("Row_1: [1, 2, 3, 4, 5]\nRow_2: [1]\nRow_3: [1]"), 4));
    EXPECT_TRUE(read_calibration_rows(yaml("Row_1: [1, 2, 3, 4, 5, 6, 7]\nRow_2: [1]\nRow_3: [1]"), 7));
}

TEST(CookeText, SamplesCloseWhenTheTimecodeChanges) {
    // A, A, B, B: the first record alone, then the second with the third, and the open
    // fourth as the last sample.
    const std::string a = "hh: 1, mm: 0, ss: 0, ff: 1";
    const std::string b = "hh: 1, mm: 0, ss: 0, ff: 2";
    // The first record already counts as a change, from no timecode to A, so it closes a sample on
    // its own. The record that brings B goes into the open sample before it closes, which is why
    // r3 joins r2. The extra blank lines create no record.
    const auto samples = read(general("r1", a) + "\n" + general("r2", a) + "\n\n\n" + general("r3", b) + "\n" +
                              general("r4", b));
    ASSERT_EQ(samples.size(), 3u);
    EXPECT_EQ(lens_serial(samples[0]), "r1");
    EXPECT_EQ(lens_serial(samples[1]), "r3");  // the later record replaced the earlier one
    EXPECT_EQ(lens_serial(samples[2]), "r4");
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // Indexes run on without gaps, and the timecode is not turned into a sample time.
        EXPECT_EQ(samples[i].sample_index, i);
        EXPECT_EQ(samples[i].timestamp_ms, 0.0);
    }

    // Without any timecode every record lands in one sample.
    const auto untimed = read("RecordType: rt.header.lens.info\nLens: Zoom\n\nRecordType: rt.header.recorder.info\nName: R\n");
    ASSERT_EQ(untimed.size(), 1u);
    // Lens header fields go to the lens group, recorder header fields to the default group.
    EXPECT_EQ((*untimed[0].tag_map->at(TagGroup::Lens).get_json(TagKey::Metadata))["Lens"], "Zoom");
    EXPECT_EQ((*untimed[0].tag_map->at(TagGroup::Default).get_json(TagKey::Metadata))["Name"], "R");
    EXPECT_TRUE(read("").empty());
}

TEST(CookeText, SensorTimesAndCalibration) {
    // Timestamps 100 then 50: the counter wrapped, by 0xFFFF ticks.
    const auto wrapped = read(
        "RecordType: rt.temporal.lens.gyro.raw\nTimestamp: 100\nDatavals: {X: 1, Y: 2, Z: 3}\n\n"
        "RecordType: rt.temporal.lens.gyro.raw\nTimestamp: 50\nDatavals:\n  - {X: 1, Y: 2, Z: 3}\n  - {X: 4, Y: 5, Z: 6}\n");
    ASSERT_EQ(wrapped.size(), 1u);
    const auto& gyro = readings(wrapped[0], TagGroup::Gyroscope);
    // Both records share a sample, and the later list replaced the earlier single reading.
    ASSERT_EQ(gyro.size(), 2u);
    // 50 + 65,535 = 65,585 ticks, at 150,000 ticks a second. The last reading of a record stands
    // at the record's own time.
    EXPECT_DOUBLE_EQ(gyro[1].t, 65585.0 / 150000.0);
    // The gap since the previous record is shared out among the readings: 65,485 / 2 = 32,742.5
    // ticks, which puts the first at 32,842.5.
    EXPECT_DOUBLE_EQ(gyro[0].t, (65585.0 - (65585.0 - 100.0) / 2.0) / 150000.0);
    EXPECT_EQ(*wrapped[0].tag_map->at(TagGroup::Gyroscope).get_string(TagKey::Unit), "rad/s");
    EXPECT_EQ(*wrapped[0].tag_map->at(TagGroup::Gyroscope).get_string(TagKey::Orientation), "XYZ");

    // One reading with no time since the last record stands at that time; a calibration
    // applies to the later readings of its kind, and a broken one switches it off again.
    const auto calibrated = read(
        "RecordType: rt.temporal.lens.accelerometer.raw\nTimestamp: 300\nDatavals: {X: 1, Y: 2, Z: 3}\n"
        "Timecode: {hh: 0, mm: 0, ss: 0, ff: 0}\n\n"
        "RecordType: rt.header.lens.cal.accelerometer\nRow_1: [2, 0, 0, 1]\nRow_2: [0, 0, 1]\nRow_3: [0, 1]\n"
        "Timecode: {hh: 0, mm: 0, ss: 0, ff: 1}\n\n"
        "RecordType: rt.temporal.lens.accelerometer.raw\nTimestamp: 300\nDatavals: {X: 1, Y: 2, Z: 3}\n"
        "Timecode: {hh: 0, mm: 0, ss: 0, ff: 2}\n\n"
        "RecordType: rt.header.lens.cal.accelerometer\nRow_1: [x]\nRow_2: []\nRow_3: []\n"
        "Timecode: {hh: 0, mm: 0, ss: 0, ff: 3}\n\n"
        "RecordType: rt.temporal.lens.accelerometer.raw\nDatavals: {X: 1, Y: 2, Z: 3}\n"
        "Timecode: {hh: 0, mm: 0, ss: 0, ff: 4}\n");
    // The timecode differs in every record, so sample numbers match record numbers: 0, 2 and 4
    // hold readings, 1 and 3 the calibrations.
    ASSERT_EQ(calibrated.size(), 5u);
    const auto& raw = readings(calibrated[0], TagGroup::Accelerometer);
    ASSERT_EQ(raw.size(), 1u);
    EXPECT_EQ(raw[0].t, 300.0 / 150000.0);
    EXPECT_EQ(raw[0].x, 1.0);
    const auto& cal = readings(calibrated[2], TagGroup::Accelerometer);
    EXPECT_EQ(cal[0].t, 300.0 / 150000.0);
    // A row holds the factors of X, Y and Z and then an offset: 2 × 1 + 1 = 3. The second row
    // picks Z, giving 3, and the third picks Y, giving 2.
    EXPECT_EQ(cal[0].x, 3.0);
    EXPECT_EQ(cal[0].y, 3.0);
    EXPECT_EQ(cal[0].z, 2.0);
    EXPECT_EQ(readings(calibrated[4], TagGroup::Accelerometer)[0].x, 1.0);

    // The gyroscope's seven coefficients include the squares.
    const auto squared = read(
        "RecordType: rt.header.lens.cal.gyro\nRow_1: [0, 0, 0, 1, 0, 0, 0.5]\nRow_2: [0, 1]\nRow_3: [0, 0, 0, 0, 0, 1]\n\n"
        "RecordType: rt.temporal.lens.gyro.raw\nTimestamp: 10\nDatavals: {X: 3, Y: 2, Z: -2}\n");
    const auto& g = readings(squared[0], TagGroup::Gyroscope);
    // The factors stand for X, Y, Z, their squares and the offset: 1 × 3² + 0.5 = 9.5. The offset
    // is seventh here, but fourth for the accelerometer.
    EXPECT_EQ(g[0].x, 9.5);
    EXPECT_EQ(g[0].y, 2.0);
    // The sixth factor applies to Z squared, so -2 becomes 4.
    EXPECT_EQ(g[0].z, 4.0);
}

TEST(CookeText, FailuresAndStops) {
    // Must exist before the first reading, as it collects the messages of the whole test.
    vbase::log::ScopedCapture log(vbase::log::Level::Warn);
    const std::string first = general("r1", "hh: 1, mm: 0, ss: 0, ff: 1");
    // A block that is not YAML ends the reading with the samples so far.
    const auto cut = read(first + "\n" + general("r2", "hh: 1, mm: 0, ss: 0, ff: 2") + "\nkey: [unclosed\n\n" + first);
    // The valid record after the broken block is not read, or there would be a third sample.
    EXPECT_EQ(cut.size(), 2u);
    const auto errors = log.find("Failed to parse YAML: ");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].level, vbase::log::Level::Error);
    EXPECT_EQ(errors[0].target, "motilog::cooke");

    // Unknown records and blocks that are not mappings are logged and passed over.
    const auto unknown = read("RecordType: rt.other\n\n- a list\n\n" + first);
    // Blocks passed over open no sample of their own.
    ASSERT_EQ(unknown.size(), 1u);
    EXPECT_EQ(log.find("Unknown record: ").size(), 2u);

    // A set cancel flag stops before the first record.
    const auto cancel = motilog::new_cancel_flag();
    cancel->store(true);
    // Cancelling is not an error: the reading succeeds with an empty list.
    EXPECT_TRUE(read(first, cancel).empty());

    // Text that is not UTF-8 fails the reading.
    const std::string bad = first + "\xC3\x28";
    MemoryStream stream(std::vector<std::uint8_t>(bad.begin(), bad.end()));
    const auto failed = read_samples(stream, motilog::new_cancel_flag(), {});
    // The good record in front does not save the result, unlike with a broken YAML block.
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind, motilog::IoErrorKind::InvalidData);
}

TEST(CookeText, ThroughTheProbe) {
    const std::string text = "RecordType: rt.header.lens.info\nSerial: \"L1\"\n\n" +
                             general("r1", "hh: 1, mm: 0, ss: 0, ff: 1");
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    MemoryStream stream(bytes);
    auto input = motilog::detect_and_parse_stream(stream, bytes.size(), "/x/lens.yml", {}, motilog::new_cancel_flag(), {});
    ASSERT_TRUE(input.has_value());
    EXPECT_EQ(input->camera_type.kind(), motilog::CameraType::Cooke);
    EXPECT_EQ(input->camera_type.model_name(), "YAML metadata");
    EXPECT_EQ(motilog::camera_type_name(input->camera_type), "Cooke /i");
    ASSERT_TRUE(input->samples);
    // The header has no timecode, so it stays in the open sample until r1 brings the first one and
    // closes it. Nothing is left over for a second sample.
    ASSERT_EQ(input->samples->size(), 1u);
    // The header's serial L1 sits in the metadata and does not overwrite the lens data.
    EXPECT_EQ(lens_serial(input->samples->front()), "r1");
}

}  // namespace
