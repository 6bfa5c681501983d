// The Insta360 trailer reading: the index and backward walks, the merge, the motion record,
// the lazily read payloads, and the steps after the walk (orientation, time base, lens
// profile), over trailers built here.
#include "insta360_support.hpp"
#include "motilog/insta360/record.hpp"
#include "motilog/util/parsed_tag.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using motilog::Insta360State;
using motilog::IoErrorKind;
using motilog::ParseOptions;
using motilog::TelemetrySample;
using motilog::insta360::apply_extra_metadata;
using motilog::insta360::build_lens_profile;
using motilog::insta360::record::parse_insta360_records;
using motilog::tags_impl::GroupedTags;
using motilog::tags_impl::Json;
using motilog::tags_impl::TagGroup;
using motilog::tags_impl::TagKey;
using motilog::tags_impl::TagValueKind;
using motilog::tags_impl::TimeScalar;
using motilog::tags_impl::TimeVector3;
using motilog::testing::ByteWriter;
using motilog::testing::cat;
using motilog::testing::Bytes;
using motilog::testing::LogCapture;
using motilog::testing::ProtoWriter;
using motilog::testing::readings;
using motilog::testing::tag_count;
using motilog::testing::tag_value;
using namespace motilog::testing::insta360;

// Payload of an exposure record: 16 bytes an entry, an unsigned 64-bit time and then a double,
// both little-endian. parse_shutter_speed divides the time by 1000, so {1000, 1.0} here comes back
// as {1.0, 1.0}.
Bytes shutter(std::initializer_list<std::pair<std::uint64_t, double>> entries) {
    ByteWriter out;
    for (const auto& [t, v] : entries) out.u64_le(t).f64_le(v);
    return out.take();
}

// Null when the sample holds no exposure list, which the tests use to tell a record that was read
// from one that was skipped.
const std::vector<TimeScalar<double>>* exposure(const TelemetrySample& s) {
    return tag_value<TagValueKind::Vec_TimeScalar_f64>(s, TagGroup::Exposure, TagKey::Data);
}

// Reads a file that must succeed and give one sample. EXPECT is used because ASSERT needs a
// function returning void. After a failure, or with another number of samples, an empty sample
// comes back, so callers assert on what they need from it. The default flag is made anew for each
// call, so a cancel in one read cannot reach the next.
TelemetrySample read_one(const Bytes& file, Insta360State& state, motilog::CancelFlag cancel = motilog::new_cancel_flag()) {
    auto samples = read(file, state, {}, std::move(cancel));
    EXPECT_TRUE(samples) << (samples ? "" : samples.error().message);
    if (!samples || samples->size() != 1) return {};
    return std::move((*samples)[0]);
}

// A record 1 with field 62 set to 1 and nothing else. Reading it sets state.is_raw_gyro, which
// switches the motion record from 56-byte float entries to 20-byte raw ones.
Bytes raw_gyro_settings() { return ProtoWriter().varint(62, 1).bytes(); }

TEST(Insta360Walks, IndexIsWalkedInAscendingIdWhateverItsOrder) {
    // Record 3 of raw 20-byte entries is only readable once record 1 has set the flag.
    const Bytes motion = cat({raw_entry(1000, {32768, 32768, 34816}, {32768, 32768, 32768}),
                              raw_entry(2000, {32768, 32768, 34816}, {32768, 32768, 32768})});
    // Record 3 is stored and listed first, so a walk in stored order would meet the raw entries
    // before the flag is set.
    const std::vector<Record> records = {{3, motion}, {1, raw_gyro_settings()}};
    // An entry is id, payload size and offset. The 40 bytes of motion are followed by a 6-byte
    // record tail, so the payload of record 1 starts at 46.
    const std::vector<Entry> entries = {{3, 40, 0}, {1, static_cast<std::uint32_t>(records[1].payload.size()), 46}};
    Insta360State state;
    const auto sample = read_one(trailer_file(records, true, entries), state);
    EXPECT_TRUE(state.is_raw_gyro);
    ASSERT_EQ(readings(sample, TagGroup::Accelerometer).size(), 2u);
    // The raw word 34816 less the 32768 midpoint is 2048. The value stays in counts; the factor to
    // g is filed separately as the scale.
    EXPECT_EQ(readings(sample, TagGroup::Accelerometer)[0].z, 2048.0);
    EXPECT_EQ(*tag_value<TagValueKind::String>(sample, TagGroup::Gyroscope, TagKey::Unit), "deg/s");

    // Walked backwards the same record 3 comes first, read with the flag unset: 40 bytes are
    // no whole number of 56-byte entries.
    Insta360State backwards;
    // Here record 3 lies next to the footer, so the backward walk decodes it before record 1 can
    // set the flag, and the whole read fails.
    EXPECT_FALSE(read(trailer_file({{1, raw_gyro_settings()}, {3, motion}}), backwards));
}

TEST(Insta360Walks, BackwardWalkHandsRecordsOverFromTheFooter) {
    LogCapture log("motilog::insta360::record");
    // Each file gets a state of its own, because records change the state and a second read would
    // otherwise start with what the first one left.
    const auto sample_of = [](const Bytes& file) {
        Insta360State state;
        return read_one(file, state);
    };
    // Stored as 8, 11, 13, 4, 12, so the walk meets 12, 4, 13, 11, 8. The unknown ids 8, 11 and 13
    // have payloads of 1, 2 and 3 bytes, which lets each warning be matched to its record by size.
    // Records 4 and 12 are known and log nothing, hence three lines.
    const auto s = sample_of(trailer_file({{8, {1}}, {11, {2, 2}}, {13, {3, 3, 3}}, {4, shutter({{1000, 1.0}})},
                                           {12, shutter({{2000, 2.0}})}}));
    ASSERT_EQ(log.lines().size(), 3u);
    // Comparing rfind(prefix, 0) with 0 is a starts-with test; the rest of the line after the
    // prefix is left open.
    EXPECT_EQ(log.lines()[0].rfind("warn Unknown Insta360 record: 13, size: 3, format: 0, ", 0), 0u) << log.lines()[0];
    EXPECT_EQ(log.lines()[1].rfind("warn Unknown Insta360 record: 11, size: 2, ", 0), 0u);
    EXPECT_EQ(log.lines()[2].rfind("warn Unknown Insta360 record: 8, size: 1, ", 0), 0u);
    // Records 4 and 12 give one tag: the record farther from the footer is merged last.
    ASSERT_TRUE(exposure(s));
    EXPECT_EQ(*exposure(s), (std::vector<TimeScalar<double>>{{1.0, 1.0}}));
    // Through the index the higher id wins.
    const auto indexed = sample_of(trailer_file({{12, shutter({{2000, 2.0}})}, {4, shutter({{1000, 1.0}})}}, true));
    ASSERT_TRUE(exposure(indexed));
    EXPECT_EQ(*exposure(indexed), (std::vector<TimeScalar<double>>{{2.0, 2.0}}));
}

TEST(Insta360Walks, IndexCasesThatFallBackOrSkip) {
    const Record a{4, shutter({{3000, 0.01}})};
    const auto a_size = static_cast<std::uint32_t>(a.payload.size());
    // The read succeeds in every case, since read_one expects it to. Only the presence of the
    // exposure list shows whether record 4 was reached.
    struct Case {
        const char* name;
        std::vector<Entry> entries;
        bool exposure_read;
    };
    // The payload is one 16-byte entry, so a_size - 16 gives an index entry of size 0. Entries
    // that disagree with the record are passed over without an error and without a fall back to
    // the backward walk; that walk is taken only when the index names no record with an id other
    // than 0.
    const std::vector<Case> cases = {
        {"an empty index: the backward walk, which meets the index again", {}, true},
        {"only id-0 entries: the same", {{0, a_size, 0}, {0, 7, 3}}, true},
        {"an entry whose record tail gives another id is skipped", {{3, a_size, 0}}, false},
        {"an entry whose record tail gives another size is skipped", {{4, a_size - 16, 0}}, false},
        {"the matching entry", {{4, a_size, 0}}, true},
    };
    for (const auto& c : cases) {
        Insta360State state;
        const auto s = read_one(trailer_file({a}, true, c.entries), state);
        EXPECT_EQ(exposure(s) != nullptr, c.exposure_read) << c.name;
    }
}

TEST(Insta360Walks, CancelAndShortTrailersStillGiveOneSample) {
    const Bytes records = trailer_file({{4, shutter({{1, 1.0}})}, {1, raw_gyro_settings()}});
    const Bytes indexed = trailer_file({{4, shutter({{1, 1.0}})}, {1, raw_gyro_settings()}}, true);
    // Both walks must honour the flag. It is set before the read starts, so no record is handled:
    // the result is still a success with one sample, its tag map is present but empty, and record
    // 1 leaves is_raw_gyro unset.
    for (const Bytes* file : {&records, &indexed}) {
        auto cancel = motilog::new_cancel_flag();
        cancel->store(true);
        Insta360State state;
        const auto s = read_one(*file, state, cancel);
        ASSERT_TRUE(s.tag_map);
        EXPECT_EQ(tag_count(s), 0u);
        EXPECT_FALSE(state.is_raw_gyro);
    }
    // A total size of 78 or less leaves nothing to walk when the last record is no index.
    ByteWriter tiny;
    // The total of 78 is the 72-byte footer plus one 6-byte tail, which leaves no room for a
    // payload. The tail claims 1000 bytes, yet the read succeeds with an empty map because the
    // walk ends before that payload is fetched.
    tiny.zeros(100).append(tail(4, 1000)).append(footer(78));
    Insta360State state;
    const auto s = read_one(tiny.bytes(), state);
    ASSERT_TRUE(s.tag_map);
    EXPECT_TRUE(s.tag_map->empty());
    EXPECT_EQ(s.timestamp_ms, 0.0);
}

TEST(Insta360Walks, BrokenTrailersFailTheRead) {
    // The error kind is checked as well as the failure, so that a file refused for another reason
    // than the one named does not pass.
    struct Case {
        const char* name;
        Bytes file;
        IoErrorKind kind;
    };
    std::vector<Case> cases;
    {
        Bytes f = trailer_file({{4, shutter({{1, 1.0}})}});
        // The signature takes the last 32 bytes of the footer and so of the file. Without it the
        // data counts as having no trailer at all, which is NotFound and not a damaged trailer.
        std::fill(f.end() - 32, f.end(), 0);
        cases.push_back({"a footer without the signature", f, IoErrorKind::NotFound});
    }
    // The signature alone is recognised, but the 72-byte footer it should end does not fit in the
    // file, so the kind is InvalidInput and not NotFound.
    cases.push_back({"fewer than 72 bytes", Bytes(kSignature.begin(), kSignature.end()), IoErrorKind::InvalidInput});
    cases.push_back({"record 1 that does not decode", trailer_file({{1, ProtoWriter().text(7, "x").bytes()}}),
                     IoErrorKind::InvalidData});
    // 57 bytes are one whole 56-byte entry and one byte over. The remainder fails the read; the
    // entry before it is not kept on its own.
    cases.push_back({"a motion record of 57 bytes", trailer_file({{3, Bytes(57, 0)}}), IoErrorKind::UnexpectedEof});
    {
        ByteWriter f;  // an index that is no whole number of 10-byte entries
        // Id 0 in the tail marks the index. Its 15 bytes hold one 10-byte entry and half of a
        // second. The footer's total counts itself, the index and the index's tail: 72 + 15 + 6.
        f.zeros(20).append(Bytes(15, 4)).append(tail(0, 15)).append(footer(72 + 15 + 6));
        cases.push_back({"an index of 15 bytes", f.take(), IoErrorKind::UnexpectedEof});
    }
    {
        ByteWriter f;  // a tail claiming 4 GiB − 1 in a small file: refused before any buffer grows
        // The total matches the real file, 200 + 6 + 72 = 278, so the claimed record size is the
        // only thing wrong here.
        f.zeros(200).append(tail(3, 0xFFFFFFFF)).append(footer(278));
        cases.push_back({"a record claiming 4 GiB", f.take(), IoErrorKind::UnexpectedEof});
    }
    {
        ByteWriter f;  // a trailer larger than the file: the backward walk reads past the start
        // The file has 88 bytes and the footer claims 1000. Record 4 is empty and raises no error
        // of its own, so the walk goes on by the claimed total until it leaves the front of the
        // file.
        f.zeros(10).append(tail(4, 0)).append(footer(1000));
        cases.push_back({"a trailer size beyond the file", f.take(), IoErrorKind::InvalidInput});
    }
    {
        // The index's trailer start lies before the file's start.
        Bytes f = trailer_file({{4, shutter({{1, 1.0}})}}, true, std::vector<Entry>{{4, 16, 0}}, Bytes{});
        const std::uint32_t huge = 0xFFFFFF00;
        // The trailer's total size is a 32-bit field at byte 32 of the 72-byte footer. Only this
        // field changes, so the index itself is still found and read, and the failure comes from
        // the trailer start worked out from the size.
        std::memcpy(&f[f.size() - 72 + 32], &huge, 4);
        cases.push_back({"an index pointing before the start", f, IoErrorKind::UnexpectedEof});
    }
    {
        ByteWriter f;  // an index record claiming more than the trailer holds
        f.zeros(50).append(tail(0, 0x7FFFFFFF)).append(footer(200));
        cases.push_back({"an index claiming 2 GiB", f.take(), IoErrorKind::UnexpectedEof});
    }
    for (const auto& c : cases) {
        Insta360State state;
        const auto samples = read(c.file, state);
        // Must be an ASSERT: the next line reads error(), which is there only when the read
        // failed.
        ASSERT_FALSE(samples) << c.name;
        EXPECT_EQ(samples.error().kind, c.kind) << c.name << ": " << samples.error().message;
    }
}

TEST(Insta360Records, MotionEntriesAndTheirScales) {
    const ParseOptions options;
    // 56-byte entries: 112 bytes give two samples, stored as read.
    {
        Insta360State state;
        // A float entry is a 64-bit time and six doubles, 8 + 48 = 56 bytes, with acceleration
        // before rotation. The time is in thousandths, so 1500 becomes 1.5.
        const Bytes payload = cat({float_entry(1500, {0.1, 0.2, 0.3}, {1.0, 2.0, 3.0}),
                                   float_entry(2500, {0.4, 0.5, 0.6}, {4.0, 5.0, 6.0})});
        auto tags = parse_insta360_records(state, 3, 0, payload, nullptr, options);
        ASSERT_TRUE(tags);
        const auto& gyro = (*tags)[TagGroup::Gyroscope];
        EXPECT_EQ(*gyro.get_string(TagKey::Unit), "rad/s");
        // Float entries are already in rad/s and g, so no scale is filed. Only raw entries carry
        // one.
        EXPECT_FALSE(gyro.count(TagKey::Scale));
        const auto& accel = (*tags)[TagGroup::Accelerometer];
        EXPECT_EQ(*accel.get_string(TagKey::Unit), "g");
        const auto* a = accel.at(TagKey::Data).value.get_if<TagValueKind::Vec_TimeVector3_f64>();
        ASSERT_TRUE(a);
        // The tag holds the payload undecoded until its value is asked for; lazy_value_get does
        // the decoding here.
        EXPECT_EQ(lazy_value_get(*a), (std::vector<TimeVector3<double>>{{1.5, 0.1, 0.2, 0.3}, {2.5, 0.4, 0.5, 0.6}}));
    }
    // Raw words are offset binary; the scales follow the ranges.
    struct Case {
        // Full-scale ranges from the state. Without one, the results are those of 2000 for the
        // gyroscope and 16 for the accelerometer.
        std::optional<double> gyro_range, acc_range;
        double gyro_scale, accel_scale;
    };
    // A scale is 32768 divided by the range: 32768 / 2000 = 16.384 and 32768 / 16 = 2048. Halving
    // the range doubles the scale, as with 1000 and 8. In the last two cases one range is 0 and
    // falls back to its default while the other is still used, so the two are handled apart.
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, 16.384, 2048.0},
        {2000.0, 16.0, 16.384, 2048.0},
        {1000.0, 8.0, 32.768, 4096.0},
        // A range of 0 (a configuration that lacks the field) is no range.
        {2000.0, 0.0, 16.384, 2048.0},
        {0.0, 4.0, 16.384, 8192.0},
    };
    for (const auto& c : cases) {
        Insta360State state;
        state.is_raw_gyro = true;
        state.gyro_range = c.gyro_range;
        state.acc_range = c.acc_range;
        // The words 0, 32768 and 65535 are the two ends and the midpoint. Taking 32768 off gives
        // -32768, 0 and 32767, the full signed 16-bit range.
        auto tags = parse_insta360_records(state, 3, 0, raw_entry(1500, {0, 32768, 65535}, {1, 2, 3}), nullptr, options);
        ASSERT_TRUE(tags);
        EXPECT_EQ(*(*tags)[TagGroup::Gyroscope].get_f64(TagKey::Scale), c.gyro_scale);
        EXPECT_EQ(*(*tags)[TagGroup::Accelerometer].get_f64(TagKey::Scale), c.accel_scale);
        EXPECT_EQ(*(*tags)[TagGroup::Gyroscope].get_string(TagKey::Unit), "deg/s");
        const auto* a = (*tags)[TagGroup::Accelerometer].at(TagKey::Data).value.get_if<TagValueKind::Vec_TimeVector3_f64>();
        EXPECT_EQ(lazy_value_get(*a), (std::vector<TimeVector3<double>>{{1.5, -32768.0, 0.0, 32767.0}}));
    }
}

TEST(Insta360Records, RecordOneFillsTheState) {
    ProtoWriter w;
    // Field 24 is written byte by byte as a varint, seven bits a byte with the lowest first: 0x88
    // gives 8, and 0x27 gives 39 × 128 = 4992, together 5000.
    w.text(2, "Insta360 X3").key(24, 0).append({0x88, 0x27});  // 5000
    // Field 25 is written although it is 0.0, so the state must hold a value and not be left
    // unset. In message 65, field 1 is the accelerometer range and field 2 the gyroscope range.
    w.fixed64(25, std::bit_cast<std::uint64_t>(0.0)).message(65, ProtoWriter().varint(1, 16).varint(2, 1000));
    Insta360State state;
    auto tags = parse_insta360_records(state, 1, 0, w.bytes(), nullptr, {});
    ASSERT_TRUE(tags);
    EXPECT_EQ(state.first_frame_timestamp, 5000.0);
    EXPECT_EQ(state.rolling_shutter_time, 0.0);  // present though 0
    EXPECT_EQ(state.gyro_range, 1000.0);
    EXPECT_EQ(state.acc_range, 16.0);
    EXPECT_FALSE(state.is_has_gyro_timestamp);
    const auto& tag = (*tags)[TagGroup::Default].at(TagKey::Metadata);
    EXPECT_EQ(tag.description, "Extra metadata");
    // The tag keeps the record's own bytes besides the decoded object, so both can be taken from
    // it.
    EXPECT_EQ(tag.value.raw_bytes(), w.bytes());
    const Json* j = (*tags)[TagGroup::Default].get_json(TagKey::Metadata);
    ASSERT_TRUE(j);
    EXPECT_EQ((*j)["camera_type"], "Insta360 X3");
    // serial_number was never written, yet it opens the text as an empty string: absent fields are
    // filled in, and the keys keep a fixed order.
    EXPECT_EQ(motilog::tags_impl::format_tag_value(tag.value).rfind(R"({"serial_number":"","camera_type":"Insta360 X3",)", 0), 0u);
}

TEST(Insta360Records, LazyPayloadDecoders) {
    using namespace motilog::insta360::record;
    // A decoder moves its cursor forward, so each case below fills the buffer and then makes a new
    // cursor over it.
    const auto cursor_over = [](const Bytes& b) { return motilog::ByteCursor(b); };

    Bytes b = shutter({{1500, 0.5}, {2500, 0.25}});
    auto c = cursor_over(b);
    EXPECT_EQ(*parse_shutter_speed(c), (std::vector<TimeScalar<double>>{{1.5, 0.5}, {2.5, 0.25}}));
    // This grows the 32 bytes to 40 by adding zeros. The 8 bytes left after two whole entries make
    // the decoder fail instead of returning the two it could read.
    b.resize(40);
    c = cursor_over(b);
    EXPECT_FALSE(parse_shutter_speed(c));

    b = ByteWriter().u64_le(1000).u64_le(2500).take();
    c = cursor_over(b);
    EXPECT_EQ(*parse_timelapse_timestamps(c), (std::vector<double>{1.0, 2.5}));

    // One entry is 53 bytes: whole seconds, milliseconds, a status letter, latitude and longitude
    // each followed by a hemisphere letter, then speed, track and altitude.
    const auto gps_entry = [](char fix, double lat, char lat_ref, double lon, char lon_ref) {
        return ByteWriter().u64_le(1000).u16_le(250).u8(fix).f64_le(lat).u8(lat_ref).f64_le(lon).u8(lon_ref)
            .f64_le(10.0).f64_le(90.0).f64_le(500.0).take();
    };
    b = cat({gps_entry('A', 48.1, 'S', -11.5, 'W'), gps_entry('V', 48.1, 'N', 11.5, 'E')});
    c = cursor_over(b);
    const auto gps = parse_gps_records(c);
    ASSERT_TRUE(gps);
    ASSERT_EQ(gps->size(), 2u);
    // The time is 1000 + 250 / 1000 = 1000.25. S turns 48.1 into -48.1, while W leaves -11.5 as it
    // is, so a value that is already negative does not flip to positive. The speed of 10 m/s
    // becomes 36 km/h.
    EXPECT_EQ((*gps)[0], (motilog::tags_impl::GpsData{true, 1000.25, -48.1, -11.5, 36.0, 90.0, 500.0}));
    // An entry with status V stays in the list and is only marked as not acquired, so users of the
    // list must look at the flag.
    EXPECT_FALSE((*gps)[1].is_acquired);
    EXPECT_EQ((*gps)[1].lat, 48.1);

    // An entry is 48 bytes. Its time of 7 is not divided by 1000, unlike the exposure and
    // timelapse times. The single word 0xFFFFFFFF is split into four values, from luma_wg_grid to
    // iso_value.
    b = ByteWriter().u32_le(7).f32_le(0.5f).f32_le(0.25f).u32_le(3).u32_le(0xFFFFFFFF).zeros(28).take();
    c = cursor_over(b);
    const auto aaa = parse_aaa_data(c);
    ASSERT_TRUE(aaa);
    EXPECT_EQ((*aaa)[0].t, 7.0);
    EXPECT_EQ((*aaa)[0].v.dump(), R"({"ev_target":0.5,"exp_time":0.25,"data_stat":3,"luma_wg_grid":127,"luma_wg_y":127,"sum_wg_y":31,"iso_value":12798})");

    // Each block is a type byte, a 32-bit count and that many items. For types 2 and 18 an item is
    // a pair of times, for type 7 a single time, so a wrong item width would shift every block
    // after it. The last block, type 3 with a count of 0, adds nothing to the result.
    b = ByteWriter().u8(2).u32_le(1).u64_le(10).u64_le(20).u8(7).u32_le(2).u64_le(30).u64_le(40)
            .u8(18).u32_le(1).u64_le(1).u64_le(2).u8(3).u32_le(0).take();
    c = cursor_over(b);
    const auto highlights = parse_highlights(c);
    ASSERT_TRUE(highlights);
    EXPECT_EQ(Json(*highlights).dump(), R"([{"type":2,"timestampType":0,"timestampList":[[10,20]]},)"
                                        R"({"type":7,"timestampType":0,"timestampList":[[30],[40]]},)"
                                        R"({"type":18,"timestampType":0,"timestampList":[[1,2]]}])");
    // 0x10000000 items of 8 bytes would be 2 GiB, while 8 bytes follow. The decoder must fail on
    // this, not return the one item it could read.
    b = ByteWriter().u8(7).u32_le(0x10000000).u64_le(1).take();  // a count far beyond the bytes
    c = cursor_over(b);
    EXPECT_FALSE(parse_highlights(c));

    // With a second word of 0, 24 bytes come before the pairs of doubles. The times are stored as
    // doubles and are not rescaled.
    b = ByteWriter().u32_le(0).u32_le(0).zeros(8).zeros(8).f64_le(1.5).f64_le(3.0).take();
    c = cursor_over(b);
    EXPECT_EQ(*parse_time_map(c), (std::vector<TimeScalar<double>>{{1.5, 3.0}}));
    // A second word of 1 puts 32 more bytes before the pairs, so they start at byte 56. Taking the
    // header as a fixed 24 bytes would turn those zeros into extra pairs.
    b = ByteWriter().u32_le(0).u32_le(1).zeros(8).zeros(32 + 8).f64_le(2.0).f64_le(4.0).take();
    c = cursor_over(b);
    EXPECT_EQ(*parse_time_map(c), (std::vector<TimeScalar<double>>{{2.0, 4.0}}));
    // 20 bytes end inside the shortest header of 24.
    b = Bytes(20, 0);
    c = cursor_over(b);
    EXPECT_FALSE(parse_time_map(c));

    // Empty payloads are empty lists, except the time map, which needs its header.
    const Bytes none;
    c = cursor_over(none);
    EXPECT_TRUE(parse_shutter_speed(c)->empty());
    c = cursor_over(none);
    EXPECT_TRUE(parse_highlights(c)->empty());
    c = cursor_over(none);
    EXPECT_FALSE(parse_time_map(c));

    EXPECT_EQ(format_byte_count(Bytes(4096, 0)), "4096 bytes");
}

TEST(Insta360Records, EveryTagOfTheRecordTable) {
    struct Case {
        std::uint8_t id;
        TagGroup group;
        TagKey key;
        const char* description;
    };
    const std::vector<Case> cases = {
        {2, TagGroup::Default, TagKey::file("thumbnail.h264"), "Thumbnail"},
        {5, TagGroup::Default, TagKey::file("thumbnail-ext.h264"), "ThumbnailExt"},
        {6, TagGroup::Default, TagKey::custom("Timestamps"), "Timelapse timestamps"},
        {7, TagGroup::GPS, TagKey::Data, "GPS data"},
        {9, TagGroup::Default, TagKey::custom("AAAData"), "AAA data"},
        {10, TagGroup::Default, TagKey::custom("Anchors"), "Anchors (highlight) data"},
        {128, TagGroup::Default, TagKey::custom("TimeMap"), "TimeMap"},
    };
    // Success with such a payload shows that these records are filed without being decoded. A bad
    // payload shows up when the value is asked for, not during the walk.
    const Bytes payload(7, 1);  // a whole entry of none of them
    for (const auto& c : cases) {
        Insta360State state;
        auto tags = parse_insta360_records(state, c.id, 0, payload, nullptr, {});
        ASSERT_TRUE(tags) << int(c.id);
        ASSERT_EQ(tags->size(), 1u);
        const auto& tag = (*tags)[c.group].at(c.key);
        EXPECT_EQ(tag.description, c.description);
        EXPECT_FALSE(tag.native_id);
        EXPECT_EQ(tag.value.raw_bytes().size(), c.id == 2 || c.id == 5 ? 0u : 7u);  // thumbnails hold the value itself
    }
    // The filters apply to every record's tags.
    ParseOptions options;
    // With its only tag filtered out, the record still succeeds and gives an empty map, with no
    // empty GPS group left in it.
    options.exclude_filters.insert(motilog::tags_impl::TagFilter::whole_group(TagGroup::GPS));
    Insta360State state;
    EXPECT_TRUE(parse_insta360_records(state, 7, 0, payload, nullptr, options)->empty());
}

// Tags as the walk leaves them: the metadata object, and motion lists held parsed.
GroupedTags walked_tags(const Json& metadata, bool with_accel = true) {
    GroupedTags tags;
    using motilog::util::parsed_tag;
    tags[TagGroup::Default].insert_or_assign(TagKey::Metadata,
                                             parsed_tag(TagGroup::Default, TagKey::Metadata, "Extra metadata", metadata));
    // Both groups share this sample. Its three axis values differ, so a swapped or negated axis
    // shows, and 12.5 is the time that the later expectations start from.
    const std::vector<TimeVector3<double>> samples{{12.5, 1.0, 2.0, 3.0}};
    tags[TagGroup::Gyroscope].insert_or_assign(TagKey::Data, parsed_tag(TagGroup::Gyroscope, TagKey::Data, "Gyroscope data", samples));
    if (with_accel)
        tags[TagGroup::Accelerometer].insert_or_assign(
            TagKey::Data, parsed_tag(TagGroup::Accelerometer, TagKey::Data, "Accelerometer data", samples));
    return tags;
}

// Stands for a calibration where only the number of values matters. The orientation cases vary it
// around 20, and a lens profile needs 21.
Json numbers(std::size_t n) {
    Json out = Json::array();
    for (std::size_t i = 0; i < n; ++i) out.push_back(0.0);
    return out;
}

// Tells two situations apart: "-" when the group does not exist, "none" when it exists without
// letters. It looks the group up with find because operator[] would create the group being checked
// for.
std::string orientation(const GroupedTags& tags, TagGroup group) {
    const auto table = tags.find(group);
    if (table == tags.end()) return "-";
    const auto* text = table->second.get_string(TagKey::Orientation);
    return text ? *text : "none";
}

TEST(Insta360AfterTheWalk, OrientationByModelAndCalibration) {
    struct Case {
        Json camera_type;
        Json offset_v3;
        std::string letters;
    };
    // The letters depend on the exact model name and on whether offset_v3 is a list of numbers
    // that is long enough. GO 3 gives XYZ with 25 numbers and yXZ with an empty string. Names are
    // compared with case and spaces: Go gives xyZ but GO gives yXZ, and ONE X2 with a trailing
    // space no longer counts as ONE X2. A nameless camera with 21 numbers gets Xyz.
    const std::vector<Case> cases = {
        {"Insta360 GO 3", numbers(25), "XYZ"},        {"Insta360 GO 3", "", "yXZ"},
        {"Insta360 GO 2", numbers(20), "XYZ"},        {"Insta360 GO Ultra", numbers(20), "YxZ"},
        {"Insta360 GO 3S", numbers(20), "yXZ"},       {"Insta360 X3", numbers(25), "Xyz"},
        {"Insta360 ONE X2", numbers(19), "xZy"},      {"Insta360 ONE X2", "1_2_x", "xZy"},
        {"Insta360 ONE X2 ", "", "yXZ"},              {"Insta360 ONE X2 ", numbers(20), "Xyz"},
        {"Insta360 Go", "", "xyZ"},                   {"Insta360 GO", "", "yXZ"},
        {"Insta360 OneRS", "", "yxz"},                {nullptr, numbers(21), "Xyz"},
    };
    for (const auto& c : cases) {
        Json metadata = Json::object();
        // A null in the table means that the key is left out of the metadata, and the state's
        // camera_type must then stay unset.
        if (!c.camera_type.is_null()) metadata["camera_type"] = c.camera_type;
        metadata["offset_v3"] = c.offset_v3;
        Insta360State state;
        GroupedTags tags = walked_tags(metadata);
        apply_extra_metadata(state, tags, {});
        EXPECT_EQ(orientation(tags, TagGroup::Gyroscope), c.letters) << c.camera_type;
        EXPECT_EQ(orientation(tags, TagGroup::Accelerometer), c.letters) << c.camera_type;
        EXPECT_EQ(state.camera_type.has_value(), !c.camera_type.is_null());
    }
    // No accelerometer group: none is made. No metadata at all: the default letters.
    Insta360State state;
    GroupedTags tags = walked_tags(Json::object(), false);
    apply_extra_metadata(state, tags, {});
    EXPECT_EQ(orientation(tags, TagGroup::Accelerometer), "-");
    GroupedTags bare;
    // The bare index expression is enough to create an empty group. The letters are filed on the
    // group even though it has no samples.
    bare[TagGroup::Gyroscope];
    apply_extra_metadata(state, bare, {});
    EXPECT_EQ(orientation(bare, TagGroup::Gyroscope), "yXZ");
}

TEST(Insta360AfterTheWalk, TimesCountFromTheFirstFrame) {
    // first_frame and gyro_timestamp are in milliseconds, as are the sample times before the step.
    struct Case {
        std::optional<double> first_frame;
        bool has_gyro_timestamp;
        double gyro_timestamp;
        bool raw;
        double gyro_t, exposure_t;  // 12.5 and 12005 before
    };
    // First case: 12.5 - 5 = 7.5 and 12005 - 5 = 12000; gyro_timestamp is 2000 but ignored, as its
    // flag is off. Second: the motion time becomes 7.5 / 1000 - 2 = -1.9925, while the exposure
    // time is divided by 1000 but not moved by the gyroscope's 2. Third: without a first frame
    // nothing is shifted.
    const std::vector<Case> cases = {
        {5000.0, false, 2000.0, false, 7.5, 12000.0},
        {5000.0, true, 2000.0, true, (12.5 - 5.0) / 1000.0 - 2.0, 12.0},
        {std::nullopt, false, 0.0, false, 12.5, 12005.0},
    };
    for (const auto& c : cases) {
        Insta360State state;
        state.first_frame_timestamp = c.first_frame;
        state.is_has_gyro_timestamp = c.has_gyro_timestamp;
        state.gyro_timestamp = c.gyro_timestamp;
        state.is_raw_gyro = c.raw;
        GroupedTags tags = walked_tags(Json::object());
        // The exposure tag is built from raw bytes, unlike the motion tags, so the shift has to
        // reach a list that nobody has decoded yet. 12005000 in the payload is 12005 after
        // decoding.
        motilog::tags_impl::add_tag(tags,
                                    {TagGroup::Exposure, TagKey::Data, std::nullopt, "Shutter speed",
                                     motilog::tags_impl::LazyValue<std::vector<TimeScalar<double>>>::from_raw(
                                         shutter({{12005000, 0.5}}), motilog::insta360::record::parse_shutter_speed,
                                         motilog::tags_impl::format_as_debug<std::vector<TimeScalar<double>>>)},
                                    {});
        apply_extra_metadata(state, tags, {});
        TelemetrySample s;
        s.tag_map = std::move(tags);
        EXPECT_DOUBLE_EQ(readings(s, TagGroup::Gyroscope)[0].t, c.gyro_t);
        EXPECT_DOUBLE_EQ(readings(s, TagGroup::Accelerometer)[0].t, c.gyro_t);
        EXPECT_DOUBLE_EQ((*exposure(s))[0].t, c.exposure_t);
        EXPECT_EQ(readings(s, TagGroup::Gyroscope)[0].x, 1.0);  // values stay
    }
    // The raw example exactly: ((12005 − 5) / 1000) − 2 = 10.
    Insta360State state;
    state.first_frame_timestamp = 5000.0;
    state.is_has_gyro_timestamp = true;
    state.gyro_timestamp = 2000.0;
    state.is_raw_gyro = true;
    GroupedTags tags;
    tags[TagGroup::Gyroscope].insert_or_assign(
        TagKey::Data, motilog::util::parsed_tag(TagGroup::Gyroscope, TagKey::Data, "Gyroscope data",
                                                std::vector<TimeVector3<double>>{{12005.0, 0.0, 0.0, 0.0}}));
    apply_extra_metadata(state, tags, {});
    // The formatted text must follow the shifted list and not the times it was built with.
    EXPECT_EQ(tags[TagGroup::Gyroscope].at(TagKey::Data).value.get_if<TagValueKind::Vec_TimeVector3_f64>()->format(),
              "[TimeVector3 { t: 10.0, x: 0.0, y: 0.0, z: 0.0 }]");
}

// The frame size is used both as the dimension and as the source of the crop, so only dst_width
// and dst_height set the crop ratio.
Json lens_metadata(std::int64_t width, std::int64_t height, std::int64_t dst_width, std::int64_t dst_height, Json v) {
    Json m = Json::object();
    m["camera_type"] = "Insta360 ONE X2";
    m["dimension"] = {{"x", width}, {"y", height}};
    m["window_crop_info"] = {{"src_width", width}, {"src_height", height}, {"dst_width", dst_width}, {"dst_height", dst_height}};
    m["offset_v3"] = std::move(v);
    return m;
}

// 21 values, the fewest that give a profile here. The places used are 1 and 12 to 16 for the
// distortion, 2 and 3 for the focal lengths, 4 and 5 for the centre, 6 for an angle in degrees,
// and 17 and 18 for the size that the centre refers to. Each value is distinct, so a mixed-up
// place shows in the text.
Json calibration(double angle_x = 0.0) {
    Json v = numbers(21);
    v[1] = 0.6;
    v[2] = 1000.0;
    v[3] = 900.0;
    v[4] = 1500.0;
    v[5] = 1200.0;
    v[6] = angle_x;
    for (int i = 12; i <= 16; ++i) v[i] = i / 100.0;
    v[17] = 2000.0;
    v[18] = 2400.0;
    return v;
}

// Null when no profile was filed. The lookup adds no Lens group to the map.
const Json* lens_profile(const GroupedTags& tags) {
    const auto lens = tags.find(TagGroup::Lens);
    return lens == tags.end() ? nullptr : lens->second.get_json(TagKey::Data);
}

TEST(Insta360AfterTheWalk, LensProfileFromTheCalibration) {
    Insta360State state;
    state.rolling_shutter_time = 12.5;
    // The crop ratio is 4000 / 2000 = 2, so the focal lengths 1000 and 900 become 2000 and 1800.
    // The centre scales with the frame instead: 1500 of 2000 is three quarters of 4000, or 3000,
    // and 1200 of 2400 is half of 3000, or 1500. The output height is 4000 × 9 / 16 = 2250.
    GroupedTags tags = walked_tags(lens_metadata(4000, 3000, 2000, 1500, calibration()));
    apply_extra_metadata(state, tags, {});
    const Json* p = lens_profile(tags);
    ASSERT_TRUE(p);
    EXPECT_EQ(tags[TagGroup::Lens].at(TagKey::Data).description, "Lens profile");
    // Comparing the whole text also pins the order of the keys and the way numbers are written.
    // The value at place 1, 0.6, comes last among the distortion coefficients, and the model name
    // loses its brand prefix.
    const std::string text = motilog::insta360::lens_profile_json_text(*p);
    EXPECT_EQ(text,
              R"({"calibrated_by":"Insta360","camera_brand":"Insta360","camera_model":"ONE X2",)"
              R"("calib_dimension":{"w":4000,"h":3000},"orig_dimension":{"w":4000,"h":3000},)"
              R"("output_dimension":{"w":4000,"h":2250},"frame_readout_time":12.5,"official":true,)"
              R"("asymmetrical":true,"fisheye_params":{"camera_matrix":[[2000.0,0.0,3000.0],[0.0,1800.0,1500.0],)"
              R"([0.0,0.0,1.0]],"distortion_coeffs":[0.12,0.13,0.14,0.15,0.16,0.6]},"distortion_model":"insta360",)"
              R"("sync_settings":{"initial_offset":0,"initial_offset_inv":false,"search_size":0.3,"max_sync_points":5,)"
              R"("every_nth_frame":1,"time_per_syncpoint":0.5,"do_autosync":false},"calibrator_version":"---"})");
}

TEST(Insta360AfterTheWalk, LensProfileOutputHeightsAndPreconditions) {
    struct Case {
        const char* name;
        Json metadata;
        std::optional<std::uint64_t> output_height;  // none: no profile
    };
    Json floats = lens_metadata(2880, 2880, 2880, 2880, calibration());
    // Equal in value to the integer, but stored as a floating-point number. The profile accepts
    // only integer sizes, so this alone is enough to leave it out.
    floats["dimension"]["x"] = 2880.0;
    // The output height is the width × 9 / 16 whatever the frame's own height: 2880 gives 1620,
    // 4000 gives 2250 and 3840 gives 2160.
    const std::vector<Case> cases = {
        {"square frame", lens_metadata(2880, 2880, 2880, 2880, calibration()), 1620},
        {"4:3 frame", lens_metadata(4000, 3000, 4000, 3000, calibration()), 2250},
        {"16:9 frame", lens_metadata(3840, 2160, 3840, 2160, calibration()), 2160},
        {"20 numbers", lens_metadata(3840, 2160, 3840, 2160, numbers(20)), std::nullopt},
        {"a float dimension", floats, std::nullopt},
        // Corrupt metadata: narrowed, −1 would be a lens of 4294967295 pixels.
        {"a negative width", lens_metadata(-1, 2160, 3840, 2160, calibration()), std::nullopt},
        {"a negative crop", lens_metadata(3840, 2160, -5, 2160, calibration()), std::nullopt},
    };
    for (const auto& c : cases) {
        Insta360State state;
        GroupedTags tags = walked_tags(c.metadata);
        apply_extra_metadata(state, tags, {});
        const Json* p = lens_profile(tags);
        ASSERT_EQ(p != nullptr, c.output_height.has_value()) << c.name;
        if (p) {
            EXPECT_EQ((*p)["output_dimension"]["h"], *c.output_height) << c.name;
            // The state has no rolling shutter time here, which is written as null and so stays
            // distinct from a measured 0.
            EXPECT_EQ((*p)["frame_readout_time"], nullptr);
        }
        // The orientation and time steps run either way.
        EXPECT_NE(orientation(tags, TagGroup::Gyroscope), "none") << c.name;
    }
}

TEST(Insta360AfterTheWalk, MountingAnglesTurnTheSamples) {
    Insta360State state;
    // An angle of 90 degrees about x keeps x and maps (y, z) to (-z, y), so (1, 2, 3) becomes (1,
    // -3, 2).
    GroupedTags tags = walked_tags(lens_metadata(3840, 2160, 3840, 2160, calibration(90.0)));
    apply_extra_metadata(state, tags, {});
    TelemetrySample s;
    s.tag_map = std::move(tags);
    for (const TagGroup group : {TagGroup::Gyroscope, TagGroup::Accelerometer}) {
        const auto& r = readings(s, group);
        ASSERT_EQ(r.size(), 1u);
        // A small tolerance is needed because the cosine of 90 degrees is not exactly 0 in
        // doubles. The time takes no part in the turn and is compared exactly.
        EXPECT_NEAR(r[0].x, 1.0, 1e-12);
        EXPECT_NEAR(r[0].y, -3.0, 1e-12);
        EXPECT_NEAR(r[0].z, 2.0, 1e-12);
        EXPECT_EQ(r[0].t, 12.5);
    }
    // Excluded, the profile is not filed, yet the samples still turn.
    ParseOptions options;
    // The filter governs only what is filed. If the turn depended on the filed profile, excluding
    // the Lens group would silently change the motion data.
    options.exclude_filters.insert(motilog::tags_impl::TagFilter::whole_group(TagGroup::Lens));
    GroupedTags excluded = walked_tags(lens_metadata(3840, 2160, 3840, 2160, calibration(90.0)));
    apply_extra_metadata(state, excluded, options);
    EXPECT_FALSE(lens_profile(excluded));
    s.tag_map = std::move(excluded);
    EXPECT_NEAR(readings(s, TagGroup::Gyroscope)[0].y, -3.0, 1e-12);
}

TEST(Insta360AfterTheWalk, LensProfileMatrixFollowsTheCrop) {
    // Calls the builder directly, past the checks on the metadata. Places 17 and 18 are 1 so that
    // the reference size is not 0; only the focal length at place 2 matters for the result.
    const auto fx_of = [](std::uint32_t dst_width) {
        Insta360State state;
        GroupedTags tags;
        const std::vector<double> v = [] {
            std::vector<double> out(21, 0.0);
            out[2] = 1000.0;
            out[17] = 1.0;
            out[18] = 1.0;
            return out;
        }();
        build_lens_profile(state, tags, 3840, 2160, dst_width, 2160, v, {});
        return (*lens_profile(tags))["fisheye_params"]["camera_matrix"][0][0].get<double>();
    };
    EXPECT_EQ(fx_of(3840), 1000.0);
    // The focal length is multiplied by source width over crop width: 1000 × 3840 / 1920 = 2000.
    EXPECT_EQ(fx_of(1920), 2000.0);
    // No width of the crop: an infinite entry, written as null.
    Insta360State state;
    GroupedTags tags;
    build_lens_profile(state, tags, 3840, 2160, 0, 2160, std::vector<double>(21, 1.0), {});
    // JSON has no infinity, so the quotient by a width of 0 ends up as null. The entry itself is
    // tested here, not the printed text.
    EXPECT_TRUE((*lens_profile(tags))["fisheye_params"]["camera_matrix"][0][0].is_null());
    // The state has no camera type, which gives an empty model name and no error.
    EXPECT_EQ((*lens_profile(tags))["camera_model"], "");
}

}  // namespace

namespace {

TEST(Insta360Probe, ExtensionsThatAdmitTheTrailerTest) {
    const Bytes file = trailer_file({{4, shutter({{1000, 0.5}})}});
    // The same bytes go in each time, so a different outcome can come only from the path.
    struct Case {
        const char* path;
        bool insta360;
    };
    // A name without an extension is admitted, and so are insv, mp4 and mov in any mix of case.
    // With mkv or bin the valid trailer goes unrecognised.
    const std::vector<Case> cases = {
        {"/nowhere/clip", true}, {"/nowhere/CLIP.INSV", true}, {"/nowhere/clip.Mp4", true},
        {"/nowhere/clip.mov", true}, {"/nowhere/clip.mkv", false}, {"/nowhere/clip.bin", false},
    };
    for (const auto& c : cases) {
        auto stream = motilog::MemoryStream::borrowing(file);
        const auto result = motilog::detect_and_parse_stream(stream, file.size(), c.path, {}, motilog::new_cancel_flag(), {});
        // A failed result and a result of another camera kind both count as not Insta360, so the
        // kind is read only after the result is known to hold a value.
        const bool is_insta360 = result && result->camera_type.kind() == motilog::CameraType::Insta360;
        EXPECT_EQ(is_insta360, c.insta360) << c.path;
        if (is_insta360) {
            ASSERT_TRUE(result->samples) << c.path;
            // Checks that the trailer was parsed as well as detected: the exposure list of record
            // 4 must be in the first sample.
            EXPECT_TRUE(exposure((*result->samples)[0])) << c.path;
        }
    }
}

}  // namespace
