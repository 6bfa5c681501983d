/*
 * Reads a stream of sensor packets into one series per kind of reading and hands them over as a
 * sample. Each round takes two tag bytes, then the payload with its checksum, and files the values
 * under the current time. That time is shared state: time packets set it, and until the first one
 * arrives acceleration packets move it on, so the order of the packets decides the time of each
 * reading.
 */
#include "motilog/witmotion/binary.hpp"

#include "motilog/util/buffered_stream.hpp"
#include "motilog/util/calendar.hpp"
#include "motilog/witmotion/series.hpp"
#include "vbase/log.hpp"

#include <span>

namespace motilog::witmotion::binary {

namespace {

constexpr std::string_view kLogTarget = "motilog::witmotion::binary";
// Maps a signed 16-bit reading to the range from -1 up to just under 1.
constexpr double kScale = 1.0 / 32768.0;  // 2^-15, exact

// Low byte first: 0x00 0x80 is 0x8000, which is -32768. The index may be at most 6, as two bytes
// are read.
std::int16_t i16_at(const std::array<std::uint8_t, 8>& p, std::size_t i) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[i] | (p[i + 1] << 8)));
}

// The factor is the full scale: a raw 16384 is half of it, so 8 with a factor of 16. The last two
// payload bytes are not used.
tags_impl::TimeVector3<double> scaled(double t, const std::array<std::uint8_t, 8>& p, double factor) {
    return {t, i16_at(p, 0) * kScale * factor, i16_at(p, 2) * kScale * factor, i16_at(p, 4) * kScale * factor};
}

// Seconds since 1970 of a time packet; an impossible date-time counts as 1970 itself.
double packet_time(const std::array<std::uint8_t, 8>& p) {
    // The year counts from 2000, and the milliseconds are low byte first: 0xF4 0x01 is 500.
    const util::DateTime time{.year = 2000 + p[0],
                              .month = p[1],
                              .day = p[2],
                              .hour = p[3],
                              .minute = p[4],
                              .second = p[5],
                              .millisecond = static_cast<unsigned>(p[6] | (p[7] << 8))};
    if (!util::is_valid(time)) return 0.0;
    return static_cast<double>(util::unix_millis(time)) / 1000.0;
}

// Must name the same tags as the switch in read_samples: a tag missing here never reaches its
// case.
bool known(std::uint16_t tag) {
    switch (tag) {
        case 0x5550: case 0x5551: case 0x5552: case 0x5553: case 0x5554: case 0x5559: return true;
        default: return false;
    }
}

}  // namespace

IoResult<std::array<std::uint8_t, 8>> read_payload(ByteSource& reader, std::uint16_t tag) {
    std::array<std::uint8_t, 8> payload{};
    if (auto r = reader.read_exact(payload); !r) return vbase::err(std::move(r.error()));
    std::uint8_t stored = 0;
    if (auto r = reader.read_exact(std::span(&stored, 1)); !r) return vbase::err(std::move(r.error()));
    // The low byte of the sum of the ten bytes before the checksum. Tag 0x5551 with payload 1 to 8
    // gives 0x51 + 0x55 + 36 = 202, or 0xCA.
    unsigned sum = (tag & 0xFF) + 0x55;
    for (const auto b : payload) sum += b;
    const auto computed = static_cast<std::uint8_t>(sum);
    if (computed == stored) return payload;
    VLOG_ERROR(kLogTarget, "Invalid checksum! {} != {} | {:04x} {}", computed, stored, tag,
               tags_impl::format_hex_bytes(payload));
    return vbase::err(IoError{IoErrorKind::InvalidData, {}, {}});
}

IoResult<std::vector<TelemetrySample>> read_samples(ByteSource& stream, const ParseOptions& options) {
    util::BufferedReader reader(stream, 8192);
    Series<tags_impl::TimeQuaternion<double>> series;
    // One step before zero, so that the first acceleration packet of a log without time packets
    // lands on 0.
    double t = -0.005;
    double origin = 0.0;  // 0.0: not set yet
    bool time_seen = false;

    for (;;) {
        std::array<std::uint8_t, 2> head{};
        // Started one byte into a packet, the walk reads pairs at offsets 1, 3, 5, 7 and 9 and
        // then meets the next packet at 11, unless a pair in between looks like a known tag.
        if (!reader.read_exact(head)) break;
        const auto tag = static_cast<std::uint16_t>((head[0] << 8) | head[1]);
        if (!known(tag)) {
            // No search for the next 0x55: the odd packet length brings the walk back in step.
            VLOG_WARN(kLogTarget, "Unknown tag! 0x{:02x}", tag);
            continue;
        }
        auto payload = read_payload(reader, tag);
        if (!payload) continue;
        const auto& p = *payload;
        switch (tag) {
            case 0x5550: {
                const double absolute = packet_time(p);
                if (origin == 0.0) origin = absolute;
                // Relative to the first time packet: one stamped 100 ms later gives 0.1. The
                // readings that follow share this time until the next time packet.
                t = absolute - origin;
                time_seen = true;
                break;
            }
            case 0x5551:
                // Without time packets the log counts as sampled every 5 ms.
                if (!time_seen) t += 0.005;
                series.accel.push_back(scaled(t, p, 16.0));
                break;
            case 0x5552: series.gyro.push_back(scaled(t, p, 2000.0)); break;
            case 0x5553: series.angle.push_back(scaled(t, p, 180.0)); break;
            // Magnetometer values stay raw counts, without a scale.
            case 0x5554: series.magn.push_back({t, i16_at(p, 0), i16_at(p, 2), i16_at(p, 4)}); break;
            case 0x5559:
                series.quat.push_back(
                    {t * 1000.0, {i16_at(p, 0) * kScale, i16_at(p, 2) * kScale, i16_at(p, 4) * kScale,
                                  i16_at(p, 6) * kScale}});
                break;
            default: break;
        }
    }
    // The origin goes along because the series hold only times relative to it.
    return series_sample(std::move(series), origin, t, options);
}

}  // namespace motilog::witmotion::binary
