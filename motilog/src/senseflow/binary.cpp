/*
 * Decodes a settings header and the records after it into one sample. The header is read in full
 * first, because its rate, ranges and time offsets convert the raw values that follow. No time is
 * read from the records: a clock moves on by one step for each record whose checksum holds. The
 * decoded values gather in one set of series, which becomes tags after the loop, with the header's
 * settings added as JSON metadata.
 */
#include "motilog/senseflow/binary.hpp"

#include "motilog/tags_impl.hpp"
#include "motilog/util/buffered_stream.hpp"
#include "motilog/util/calendar.hpp"
#include "motilog/util/text.hpp"
#include "motilog/witmotion/series.hpp"
#include "vbase/log.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <span>

namespace motilog::senseflow::binary {

namespace {

using tags_impl::Json;
using tags_impl::LazyValue;
using tags_impl::TagDescription;
using tags_impl::TagGroup;
using tags_impl::TagKey;
using tags_impl::TimeQuaternion;
using tags_impl::TimeVector3;

constexpr std::string_view kLogTarget = "motilog::senseflow::binary";
constexpr std::size_t kHeaderSize = 512;
constexpr double kScale = 1.0 / 32768.0;  // 2^-15, exact
constexpr double kHalfSqrt2 = 0.7071067811865476;

// Little-endian view of the header. It owns nothing, so the array behind it must outlive it, and
// offsets are not checked: the caller supplies all 512 bytes, well beyond the highest offset used
// here.
struct Header {
    std::span<const std::uint8_t> bytes;

    std::uint8_t u8(std::size_t at) const { return bytes[at]; }
    // Put together byte by byte, which needs no alignment and does not depend on the host's byte
    // order: 90 01 gives 400.
    std::uint16_t u16(std::size_t at) const { return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8)); }
    std::uint32_t u32(std::size_t at) const {
        return static_cast<std::uint32_t>(bytes[at]) | (static_cast<std::uint32_t>(bytes[at + 1]) << 8) |
               (static_cast<std::uint32_t>(bytes[at + 2]) << 16) | (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
    }
    std::int32_t i32(std::size_t at) const { return static_cast<std::int32_t>(u32(at)); }
    float f32(std::size_t at) const { return std::bit_cast<float>(u32(at)); }
    std::span<const std::uint8_t> span(std::size_t at, std::size_t n) const { return bytes.subspan(at, n); }
};

// JSON numbers cannot express infinity or NaN, and both can arise here, from a rate of 0 or from
// the header's float bytes.
Json finite_or_null(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

std::string creation_time(const Header& h) {
    // The year is stored as a distance from 2000, so a byte of 24 means 2024.
    util::DateTime time{.year = 2000 + h.u8(64),
                        .month = h.u8(65),
                        .day = h.u8(66),
                        .hour = h.u8(67),
                        .minute = h.u8(68),
                        .second = h.u8(69)};
    // Fields that form no valid date are replaced together by the default date, never corrected
    // one by one.
    if (!util::is_valid(time)) time = util::DateTime{};
    return util::format_date_time(time);
}

std::string orientation(const Header& h) {
    const auto bytes = h.span(60, 4);
    const std::string text(bytes.begin(), bytes.end());
    // Valid text is passed on with its four bytes as they are; only invalid UTF-8 falls back to
    // the default axes.
    return util::find_invalid_utf8(text) ? std::string("XYZ") : text;
}

Json metadata(const Header& h, double step) {
    Json m = Json::object();
    // Valid text stays as it is, NULs included; invalid bytes cannot enter a JSON string.
    m["brand"] = util::utf8_lossy(h.span(0, 12));
    m["version"] = util::utf8_lossy(h.span(12, 4));
    m["created_at"] = creation_time(h);
    m["log_freq"] = h.u32(92);
    m["accl_odr"] = h.u16(144);
    m["accl_max_bandwidth"] = h.u16(146);
    // The time offsets stay the header's raw integers in the metadata; the reader divides them by
    // 1000 for its own use.
    m["accl_timeoffset"] = h.i32(148);
    m["accl_range"] = static_cast<double>(h.u32(152));
    m["gyro_odr"] = h.u16(156);
    m["gyro_max_bandwidth"] = h.u16(158);
    m["gyro_timeoffset"] = h.i32(160);
    m["gyro_range"] = static_cast<double>(h.u32(164));
    m["magn_odr"] = h.u16(168);
    m["magn_max_bandwidth"] = h.u16(170);
    m["magn_timeoffset"] = h.i32(172);
    m["magn_range"] = static_cast<double>(h.u32(176)) / 1000.0;
    m["timestamp_step"] = finite_or_null(step);
    m["init quat"] = quaternion_to_json(
        {0.0, {static_cast<double>(h.f32(76)), static_cast<double>(h.f32(80)), static_cast<double>(h.f32(84)),
               static_cast<double>(h.f32(88))}});
    return m;
}

// Block sizes by flag bit: accelerometer, gyroscope, magnetometer, quaternion, angles (of
// which only the first 6 bytes are read), an unread extra; bits 6 and 7 carry no block.
constexpr std::array<std::size_t, 8> kBlockSize{6, 6, 6, 8, 12, 2, 0, 0};

// Flags 0x0B select accelerometer, gyroscope and quaternion: 6 + 6 + 8 = 20 bytes. With all bits
// set the sum is 40, the size of the reader's payload buffer, so a larger block needs a larger
// buffer too.
std::size_t payload_size(std::uint8_t flags) {
    std::size_t n = 0;
    for (std::size_t bit = 0; bit < 8; ++bit)
        if (flags & (1u << bit)) n += kBlockSize[bit];
    return n;
}

}  // namespace

Json quaternion_to_json(const TimeQuaternion<double>& q) {
    Json v = Json::object();
    v["w"] = finite_or_null(q.v.w);
    v["x"] = finite_or_null(q.v.x);
    v["y"] = finite_or_null(q.v.y);
    v["z"] = finite_or_null(q.v.z);
    Json out = Json::object();
    out["t"] = finite_or_null(q.t);
    out["v"] = std::move(v);
    return out;
}

std::string format_json_value(const Json& value) {
    // The replace handler substitutes invalid UTF-8 where the default one would throw; an indent
    // of -1 keeps the text on one line.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

IoResult<std::vector<TelemetrySample>> read_samples(ByteSource& stream, const ParseOptions& options) {
    util::BufferedReader reader(stream, 8192);
    std::array<std::uint8_t, kHeaderSize> header_bytes{};
    if (auto r = reader.read_exact(header_bytes); !r) return vbase::err(std::move(r.error()));
    const Header h{header_bytes};

    const std::string axes = orientation(h);
    const double step = 1.0 / static_cast<double>(h.u32(92));  // infinite for a rate of 0
    Json meta = metadata(h, step);
    const double accl_range = static_cast<double>(h.u32(152));
    const double gyro_range = static_cast<double>(h.u32(164));
    // Thousandths of a second: an offset of -5 moves that sensor's times 0.005 s earlier, while
    // the shared clock stays as it is.
    const double accl_offset = h.i32(148) / 1000.0;
    const double gyro_offset = h.i32(160) / 1000.0;
    const double magn_offset = h.i32(172) / 1000.0;

    witmotion::Series<TimeQuaternion<double>> s;
    // One step before zero, because the clock advances before a record is stored: the first
    // accepted record lands on 0.
    double t = 0.0 - step;
    std::array<std::uint8_t, 40> payload{};
    for (;;) {
        std::array<std::uint8_t, 2> sync{};
        // Running out of data here is the normal end of a log, so it is not reported as an error.
        if (!reader.read_exact(sync)) break;
        // Pairs are tested two bytes at a time, never from their second byte.
        if (sync[0] != 0xAA || sync[1] != 0x55) continue;
        std::uint8_t flags = 0;
        if (auto r = reader.read_exact(std::span(&flags, 1)); !r) return vbase::err(std::move(r.error()));
        const std::size_t n = payload_size(flags);
        const auto body = std::span(payload).first(n);
        // A record cut within its blocks or before its checksum is dropped without an error,
        // unlike one cut before its flags.
        if (!reader.read_exact(body)) continue;
        std::uint8_t stored = 0;
        if (!reader.read_exact(std::span(&stored, 1))) continue;
        unsigned sum = 0;
        for (const auto b : body) sum += b;
        // The checksum is the sum of the block bytes modulo 256, without sync and flags: bytes 200
        // and 100 add up to 300 and are stored as 44.
        if (static_cast<std::uint8_t>(sum) != stored) {
            VLOG_ERROR(kLogTarget, "Invalid checksum! {} != {} | {}", static_cast<std::uint8_t>(sum), stored,
                       tags_impl::format_hex_bytes(body));
            continue;
        }
        // Advanced only after the checksum test, so a rejected record takes up no time step.
        t += step;
        std::size_t at = 0;
        // Reads the i-th signed 16-bit value of the current block. It captures the offset by
        // reference and so follows each advance below: FF FF gives -1.
        const auto raw = [&](std::size_t i) {
            return static_cast<std::int16_t>(static_cast<std::uint16_t>(body[at + 2 * i] | (body[at + 2 * i + 1] << 8)));
        };
        // The factor is the value at full scale: a raw 16384 with a range of 4 gives 2.
        const auto vec = [&](double time, double factor) {
            return TimeVector3<double>{time, raw(0) * kScale * factor, raw(1) * kScale * factor,
                                       raw(2) * kScale * factor};
        };
        // Blocks lie in the order of their flag bits, and each one present must move the offset
        // past itself before the next is read.
        if (flags & 0x01) s.accel.push_back(vec(t + accl_offset, accl_range));
        if (flags & 0x01) at += 6;
        if (flags & 0x02) s.gyro.push_back(vec(t + gyro_offset, gyro_range));
        if (flags & 0x02) at += 6;
        if (flags & 0x04) {
            // Magnetometer values stay raw counts; the header's range is not applied to them.
            s.magn.push_back({t + magn_offset, raw(0), raw(1), raw(2)});
            at += 6;
        }
        if (flags & 0x08) {
            const double a = raw(0) * kScale;
            const double b = raw(1) * kScale;
            const double c = raw(2) * kScale;
            const double d = raw(3) * kScale;
            // The attitude turned by -90 degrees about z: (a, b, c, d) times (K, 0, 0, -K),
            // each product formed before the sums.
            const double ka = kHalfSqrt2 * a;
            const double kb = kHalfSqrt2 * b;
            const double kc = kHalfSqrt2 * c;
            const double kd = kHalfSqrt2 * d;
            // An attitude of (1, 0, 0, 0) becomes (K, 0, 0, -K). Unlike the other series, this one
            // is timed in milliseconds.
            s.quat.push_back({t * 1000.0, {ka + kd, kb - kc, kb + kc, kd - ka}});
            at += 8;
        }
        // Full scale is 180 degrees, so a raw 16384 is 90. No later block is read, so the offset
        // need not move on.
        if (flags & 0x10) s.angle.push_back(vec(t, 180.0));
    }

    tags_impl::GroupedTags tags;
    witmotion::add_series_tags(tags, std::move(s), axes, options);
    tags_impl::add_tag(tags,
                       TagDescription{TagGroup::Default, TagKey::Metadata, std::nullopt, "Metadata",
                                      LazyValue<Json>::from_parsed(std::move(meta), format_json_value)},
                       options);

    TelemetrySample sample;
    sample.tag_map = std::move(tags);
    sample.duration_ms = t;  // seconds, the unit of the series' times
    std::vector<TelemetrySample> out;
    out.push_back(std::move(sample));
    return out;
}

}  // namespace motilog::senseflow::binary
