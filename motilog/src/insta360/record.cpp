/*
 * Turns the payload of one trailer record into tags, with the record's id choosing the decoder.
 * Camera settings (1) and motion samples (3) are decoded during the call and linked through
 * `Insta360State`: record 1 stores the entry layout and sensor ranges that record 3 reads, so it
 * has to be handled first. The index record gives no tags and writes into the caller's map
 * instead. Exposure, GPS and the other list payloads are copied into lazy tags together with a
 * parser and a formatter, so damage in them shows when the value is read, not when the record is
 * dispatched.
 */
#include "motilog/insta360/record.hpp"

#include "motilog/insta360/extra_info.hpp"
#include "motilog/util/parsed_tag.hpp"
#include "vbase/log.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace motilog::insta360::record {

namespace {

constexpr std::string_view kLogTarget = "motilog::insta360::record";
// One id byte, one byte that is not read, a u32 size at offset 2 and a u32 offset at 6: 1 + 1 + 4
// + 4 = 10.
constexpr std::size_t kIndexEntryBytes = 10;
// Raw units per physical unit when the metadata gives no range: ±2000 deg/s and ±16 g over
// the signed 16-bit words.
constexpr double kDefaultGyroScale = 16.384;
constexpr double kDefaultAccelScale = 2048.0;
// The defaults above follow from this: 32768 / 2000 = 16.384 and 32768 / 16 = 2048, so metadata
// that states those same ranges gives the same scales as metadata that states none.
constexpr double kRawWordsPerRange = 32768.0;
// The unknown-record warning shows at most this many payload bytes.
constexpr std::size_t kDumpBytes = 256;

using tags_impl::GroupedTags;
using tags_impl::Json;
using tags_impl::LazyValue;
using tags_impl::TagDescription;
using tags_impl::TagGroup;
using tags_impl::TagKey;
using tags_impl::TimeScalar;
using tags_impl::TimeVector3;

// A range of 0 is what a configuration message without that field carries: like an absent
// one, it takes the default, as does any range that gives no finite, non-zero scale.
double scale_for_range(const std::optional<double>& range, double fallback) {
    // Zero is caught before the division. The check on the result then covers the rest: a NaN
    // range gives a NaN scale, an infinite one gives 0, and a tiny one can overflow to infinity.
    if (!range || *range == 0.0) return fallback;
    const double scale = kRawWordsPerRange / *range;
    return std::isfinite(scale) && scale != 0.0 ? scale : fallback;
}

// A payload that stops inside an entry is reported as UnexpectedEof, which keeps it apart from the
// InvalidData used for a metadata message that does not decode.
IoError short_payload() { return unexpected_eof("failed to fill whole buffer"); }

// The span only borrows the caller's bytes, while a tag may be read long after the call, so each
// tag that keeps a payload gets its own copy.
std::vector<std::uint8_t> copy_of(std::span<const std::uint8_t> payload) { return {payload.begin(), payload.end()}; }

// `index` may be null; the entries are then still checked for length but stored nowhere. Entries
// are written as they are met, so a payload of 25 bytes stores two of them before the 5 left over
// make the call fail.
IoResult<GroupedTags> index_record(std::span<const std::uint8_t> payload, RecordIndex* index) {
    for (std::size_t at = 0; at < payload.size(); at += kIndexEntryBytes) {
        if (payload.size() - at < kIndexEntryBytes) return vbase::err(short_payload());
        const std::uint8_t id = payload[at];
        // Size comes before offset in the bytes but after it in `IndexEntry`, hence 6 before 2
        // here. Id 0 is left out of the map, and when an id occurs twice the later entry replaces
        // the earlier one.
        if (index && id != 0) (*index)[id] = IndexEntry{load_u32_le(&payload[at + 6]), load_u32_le(&payload[at + 2])};
    }
    return GroupedTags{};
}

// The record-1 tag keeps the payload as its raw bytes: its value is decoded from them again
// on first read, which is at once, so the tag holds it parsed like a value that was set.
IoResult<Json> metadata_json(ByteCursor& cursor) {
    // Decodes the stored bytes a second time, independently of `camera_settings`, because the lazy
    // tag has nothing but its raw payload to work from.
    auto message = decode_insta360_extra_metadata(cursor.bytes());
    if (!message) return vbase::err(IoError{IoErrorKind::InvalidData, message.error().text(), {}});
    return extra_metadata_to_json(*message);
}

// Fills the state in two steps around the JSON check, then builds the metadata tag. A message that
// does not decode returns before the state is touched.
IoResult<GroupedTags> camera_settings(Insta360State& state, std::span<const std::uint8_t> payload,
                                      const ParseOptions& options) {
    auto decoded = decode_insta360_extra_metadata(payload);
    if (!decoded) return vbase::err(IoError{IoErrorKind::InvalidData, decoded.error().text(), {}});
    const ExtraMetadata& message = *decoded;
    state.is_raw_gyro = message.is_raw_gyro;
    // Without this block in the message the ranges in the state stay as they were; if they are
    // unset, `scale_for_range` falls back to the defaults.
    if (message.gyro_cfg_info) {
        state.acc_range = static_cast<double>(message.gyro_cfg_info->acc_range);
        state.gyro_range = static_cast<double>(message.gyro_cfg_info->gyro_range);
    }
    GroupedTags tags;
    // A message that cannot be turned into JSON is no failure: the call succeeds without tags. The
    // layout flag and ranges are already stored by then, so motion samples can still be read, but
    // the timing values below keep their earlier contents.
    if (!extra_metadata_to_json(message)) return tags;
    state.rolling_shutter_time = message.rolling_shutter_time;
    state.first_frame_timestamp = static_cast<double>(message.first_frame_timestamp);
    state.is_has_gyro_timestamp = message.is_has_gyro_timestamp;
    state.gyro_timestamp = message.gyro_timestamp;

    auto value = LazyValue<Json>::from_raw(copy_of(payload), metadata_json, metadata_json_text);
    (void)tags_impl::lazy_value_get(value);
    tags_impl::add_tag(tags, TagDescription{TagGroup::Default, TagKey::Metadata, std::nullopt, "Extra metadata", std::move(value)},
                       options);
    return tags;
}

// Record 3: each entry's accelerometer and gyroscope triples, timed by the entry's u64 / 1000.
IoResult<GroupedTags> motion_samples(const Insta360State& state, std::span<const std::uint8_t> payload,
                                     const ParseOptions& options) {
    // The layout is taken from the state and not from the payload, so a flag that is not yet set
    // when this runs makes the bytes be cut at the wrong places.
    const bool raw = state.is_raw_gyro;
    const std::size_t entry = raw ? kRawEntryBytes : kFloatEntryBytes;
    // This makes every load in the loop stay inside the payload, as the loads check nothing
    // themselves. It cannot tell the two layouts apart: 280 bytes pass as 14 raw entries or as 5
    // float entries. An empty payload passes too and gives empty lists.
    if (payload.size() % entry != 0) return vbase::err(short_payload());
    const std::size_t count = payload.size() / entry;
    std::vector<TimeVector3<double>> accel;
    std::vector<TimeVector3<double>> gyro;
    accel.reserve(count);
    gyro.reserve(count);
    const std::uint8_t* p = payload.data();
    for (std::size_t i = 0; i < count; ++i, p += entry) {
        const double t = static_cast<double>(load_u64_le(p)) / 1000.0;
        if (raw) {
            // Offset binary: the word minus 32768 is the signed reading.
            const auto word = [&](std::size_t at) {
                // Low byte first: bytes 00 C0 make 0xC000 = 49152, which becomes 16384, and 00 40
                // make 16384, which becomes -16384. The samples stay in raw units; at the default
                // gyroscope scale, 16384 stands for 16384 / 16.384 = 1000 deg/s.
                return static_cast<double>(static_cast<int>(p[at] | p[at + 1] << 8) - 32768);
            };
            accel.push_back({t, word(8), word(10), word(12)});
            gyro.push_back({t, word(14), word(16), word(18)});
        } else {
            const auto f64 = [&](std::size_t at) { return std::bit_cast<double>(load_u64_le(p + at)); };
            accel.push_back({t, f64(8), f64(16), f64(24)});
            gyro.push_back({t, f64(32), f64(40), f64(48)});
        }
    }

    GroupedTags tags;
    using util::parsed_tag;
    // Raw words mean nothing without their scale, so it travels as a tag beside the data. Float
    // entries get no scale tag.
    if (raw) {
        const double gyro_scale = scale_for_range(state.gyro_range, kDefaultGyroScale);
        const double accel_scale = scale_for_range(state.acc_range, kDefaultAccelScale);
        add_tag(tags, parsed_tag(TagGroup::Gyroscope, TagKey::Scale, "Gyroscope scale", gyro_scale), options);
        add_tag(tags, parsed_tag(TagGroup::Accelerometer, TagKey::Scale, "Accelerometer scale", accel_scale), options);
    }
    // The gyroscope unit depends on the layout, while the accelerometer's is "g" for both.
    add_tag(tags, parsed_tag(TagGroup::Gyroscope, TagKey::Unit, "Gyroscope unit", std::string(raw ? "deg/s" : "rad/s")),
            options);
    add_tag(tags, parsed_tag(TagGroup::Accelerometer, TagKey::Data, "Accelerometer data", std::move(accel)), options);
    add_tag(tags, parsed_tag(TagGroup::Gyroscope, TagKey::Data, "Gyroscope data", std::move(gyro)), options);
    add_tag(tags, parsed_tag(TagGroup::Accelerometer, TagKey::Unit, "Accelerometer unit", std::string("g")), options);
    return tags;
}

// `parse` and `format` must agree on T, the type the tag gives once read. Nothing is parsed here,
// so this cannot report a malformed payload.
template <typename T>
void add_raw(GroupedTags& tags, TagGroup group, TagKey key, const char* description, std::span<const std::uint8_t> payload,
             IoResult<T> (*parse)(ByteCursor&), std::string (*format)(const T&), const ParseOptions& options) {
    add_tag(tags, TagDescription{std::move(group), std::move(key), std::nullopt, description,
                                 LazyValue<T>::from_raw(copy_of(payload), parse, format)},
            options);
}

// The bytes are the value itself, so there is nothing to defer. The formatter prints their count,
// which keeps the video data out of the text form.
void add_thumbnail(GroupedTags& tags, const char* file, const char* description, std::span<const std::uint8_t> payload,
                   const ParseOptions& options) {
    add_tag(tags, TagDescription{TagGroup::Default, TagKey::file(file), std::nullopt, description,
                                 LazyValue<std::vector<std::uint8_t>>::from_parsed(copy_of(payload), format_byte_count)},
            options);
}

// Entries of `size` bytes up to the end; the reservation never exceeds what the bytes hold.
template <typename T, typename Fn>
IoResult<std::vector<T>> each_entry(ByteCursor& cursor, std::size_t size, Fn&& read_entry) {
    // `size` serves the reservation alone; what ends the loop is `read_entry` using up bytes, so
    // it must consume some on each success. With 40 bytes and a size of 16, two entries are
    // reserved and read, then the third runs out after 8 bytes and the whole list is dropped.
    std::vector<T> out;
    out.reserve(cursor.remaining() / size);
    while (cursor.remaining() > 0) {
        auto entry = read_entry(cursor);
        if (!entry) return vbase::err(std::move(entry).error());
        out.push_back(std::move(entry).value());
    }
    return out;
}

// JSON has no notation for NaN or infinity, so those become null.
Json f64_json(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

}  // namespace

IoResult<std::vector<TimeScalar<double>>> parse_shutter_speed(ByteCursor& cursor) {
    return each_entry<TimeScalar<double>>(cursor, 16, [](ByteCursor& c) -> IoResult<TimeScalar<double>> {
        // The time is divided by 1000 just as in `motion_samples`, which keeps exposure and motion
        // on one scale.
        VTRY(const std::uint64_t time, c.read_u64_le());
        VTRY(const double value, c.read_f64_le());
        return TimeScalar<double>{static_cast<double>(time) / 1000.0, value};
    });
}

IoResult<std::vector<double>> parse_timelapse_timestamps(ByteCursor& cursor) {
    return each_entry<double>(cursor, 8, [](ByteCursor& c) -> IoResult<double> {
        VTRY(const std::uint64_t time, c.read_u64_le());
        return static_cast<double>(time) / 1000.0;
    });
}

IoResult<std::vector<tags_impl::GpsData>> parse_gps_records(ByteCursor& cursor) {
    // The entry size is the sum of the reads below: 8 + 2 + 1 + 8 + 1 + 8 + 1 + 3 × 8 = 53. Fields
    // are packed without padding, so the order of the reads is the format.
    return each_entry<tags_impl::GpsData>(cursor, 53, [](ByteCursor& c) -> IoResult<tags_impl::GpsData> {
        VTRY(const std::uint64_t seconds, c.read_u64_le());
        VTRY(const std::uint16_t milliseconds, c.read_u16_le());
        VTRY(const std::uint8_t fix, c.read_u8());
        VTRY(const double latitude, c.read_f64_le());
        VTRY(const std::uint8_t lat_ref, c.read_u8());
        VTRY(const double longitude, c.read_f64_le());
        VTRY(const std::uint8_t lon_ref, c.read_u8());
        VTRY(const double speed, c.read_f64_le());
        VTRY(const double track, c.read_f64_le());
        VTRY(const double altitude, c.read_f64_le());
        tags_impl::GpsData gps;
        // An entry with another fix letter is still returned, only marked as not acquired; readers
        // have to look at the flag.
        gps.is_acquired = fix == 'A';
        // Seconds 1700000000 and milliseconds 250 give 1700000000.25.
        gps.unix_timestamp = static_cast<double>(milliseconds) / 1000.0 + static_cast<double>(seconds);
        // Taking the absolute value first keeps a latitude that is already negative in the south:
        // both 33.5 and -33.5 with 'S' give -33.5. With any other letter the stored sign stands.
        gps.lat = lat_ref == 'S' ? -std::abs(latitude) : latitude;
        gps.lon = lon_ref == 'W' ? -std::abs(longitude) : longitude;
        gps.speed = speed * 3.6;  // m/s to km/h
        gps.track = track;
        gps.altitude = altitude;
        return gps;
    });
}

IoResult<std::vector<TimeScalar<Json>>> parse_aaa_data(ByteCursor& cursor) {
    return each_entry<TimeScalar<Json>>(cursor, 48, [](ByteCursor& c) -> IoResult<TimeScalar<Json>> {
        // Unlike the other timed records, this u32 time is passed on without dividing by 1000.
        VTRY(const std::uint32_t time, c.read_u32_le());
        VTRY(const float ev_target, c.read_f32_le());
        VTRY(const float exp_time, c.read_f32_le());
        VTRY(const std::uint32_t data_stat, c.read_u32_le());
        VTRY(const std::uint32_t word, c.read_u32_le());
        // Five 4-byte fields and these 28 bytes make up the 48 of an entry; without the skip the
        // next entry would start in the wrong place.
        VTRY_VOID(c.skip(28));
        Json v = Json::object();
        v["ev_target"] = f64_json(ev_target);
        v["exp_time"] = f64_json(exp_time);
        v["data_stat"] = data_stat;
        // One word packs four fields from the low end: bits 0–6, 7–13, 14–18, and the 13 bits from
        // 19 up.
        v["luma_wg_grid"] = word & 0x7Fu;
        v["luma_wg_y"] = (word >> 7) & 0x7Fu;
        v["sum_wg_y"] = (word >> 14) & 0x1Fu;
        // Multiplies by 100/64 in whole numbers, rounding down: 64 gives 100, 96 gives 150, 65
        // gives 101. The product is at most 8191 × 100, which fits 32 bits.
        v["iso_value"] = static_cast<std::uint32_t>((word >> 19) * 100u) >> 6;
        return TimeScalar<Json>{static_cast<double>(time), std::move(v)};
    });
}

IoResult<std::vector<Json>> parse_highlights(ByteCursor& cursor) {
    std::vector<Json> out;
    while (cursor.remaining() > 0) {
        VTRY(const std::uint8_t type, cursor.read_u8());
        VTRY(const std::uint32_t count, cursor.read_u32_le());
        // An empty group has no items to step over and leaves no trace in the result.
        if (count == 0) continue;
        // Items of these two types hold two u64 values, the others one. A wrong choice would shift
        // every later group, since nothing marks where a group begins.
        const bool pairs = type == 2 || type == 18;
        const std::uint64_t item_bytes = pairs ? 16 : 8;
        Json list = Json::array();
        // No more items are made than the bytes left can hold, whatever the count says.
        if (std::uint64_t{count} > cursor.remaining() / item_bytes) return vbase::err(short_payload());
        for (std::uint32_t i = 0; i < count; ++i) {
            Json item = Json::array();
            VTRY(const std::uint64_t first, cursor.read_u64_le());
            item.push_back(first);
            if (pairs) {
                VTRY(const std::uint64_t second, cursor.read_u64_le());
                item.push_back(second);
            }
            list.push_back(std::move(item));
        }
        Json group = Json::object();
        group["type"] = type;
        group["timestampType"] = 0u;
        group["timestampList"] = std::move(list);
        out.push_back(std::move(group));
    }
    return out;
}

IoResult<std::vector<TimeScalar<double>>> parse_time_map(ByteCursor& cursor) {
    VTRY_VOID(cursor.skip(4));
    VTRY(const std::uint32_t n, cursor.read_u32_le());
    VTRY_VOID(cursor.skip(8));
    // The multiplication is done in 64 bits; in 32 bits a count of 134217728 would wrap to 0 and
    // pass. With n = 2 this skips 72 bytes, so the pairs start at byte 88.
    VTRY_VOID(cursor.skip(std::uint64_t{n} * 32 + 8));
    return each_entry<TimeScalar<double>>(cursor, 16, [](ByteCursor& c) -> IoResult<TimeScalar<double>> {
        VTRY(const double t, c.read_f64_le());
        VTRY(const double v, c.read_f64_le());
        return TimeScalar<double>{t, v};
    });
}

std::string format_byte_count(const std::vector<std::uint8_t>& bytes) { return std::to_string(bytes.size()) + " bytes"; }

// `format` is used in the warning text alone and never affects decoding.
IoResult<GroupedTags> parse_insta360_records(Insta360State& state, std::uint8_t id, std::uint8_t format,
                                             std::span<const std::uint8_t> payload, RecordIndex* index,
                                             const ParseOptions& options) {
    GroupedTags tags;
    switch (id) {
        case 0: return index_record(payload, index);
        case 1: return camera_settings(state, payload, options);
        case 2: add_thumbnail(tags, "thumbnail.h264", "Thumbnail", payload, options); break;
        case 3: return motion_samples(state, payload, options);
        case 4:
        // Both ids carry the same entries and end up under the same group and key.
        case 12:
            add_raw(tags, TagGroup::Exposure, TagKey::Data, "Shutter speed", payload, parse_shutter_speed,
                    tags_impl::format_as_debug<std::vector<TimeScalar<double>>>, options);
            break;
        case 5: add_thumbnail(tags, "thumbnail-ext.h264", "ThumbnailExt", payload, options); break;
        case 6:
            add_raw(tags, TagGroup::Default, TagKey::custom("Timestamps"), "Timelapse timestamps", payload,
                    parse_timelapse_timestamps, tags_impl::format_as_debug<std::vector<double>>, options);
            break;
        case 7:
            add_raw(tags, TagGroup::GPS, TagKey::Data, "GPS data", payload, parse_gps_records,
                    format_list_debug<tags_impl::GpsData>, options);
            break;
        case 9:
            add_raw(tags, TagGroup::Default, TagKey::custom("AAAData"), "AAA data", payload, parse_aaa_data,
                    format_list_debug<TimeScalar<Json>>, options);
            break;
        case 10:
            add_raw(tags, TagGroup::Default, TagKey::custom("Anchors"), "Anchors (highlight) data", payload,
                    parse_highlights, format_list_debug<Json>, options);
            break;
        case 128:
            add_raw(tags, TagGroup::Default, TagKey::custom("TimeMap"), "TimeMap", payload, parse_time_map,
                    tags_impl::format_as_debug<std::vector<TimeScalar<double>>>, options);
            break;
        // An id without a decoder is no error, so one new kind of record does not stop the rest
        // from being read. The dump length is capped by the payload size because `first` must not
        // be asked for more than the span holds.
        default:
            VLOG_WARN(kLogTarget, "Unknown Insta360 record: {}, size: {}, format: {}, {}", id, payload.size(), format,
                      tags_impl::hex_dump(payload.first(std::min(payload.size(), kDumpBytes))));
            break;
    }
    return tags;
}

}  // namespace motilog::insta360::record
