/*
 * Turns the samples of an MP4's metadata tracks into tag lists. Detection is a plain byte search
 * over a buffer and leaves the state empty; reading goes through the box tree, plans a walk for
 * each usable metadata track and loads at most the first 60 bytes of a sample. The decoder appends
 * each record to the list of its type, except that an exposure record writes straight into the
 * caller's state. One set of lists serves all tracks, so it can be moved into the single returned
 * sample only after the last track.
 */
#include "motilog/camm/mod.hpp"

#include "isoboxer/unstable.hpp"
#include "motilog/tags_impl/lazy_value.hpp"
#include "motilog/track_samples.hpp"
#include "motilog/util/parsed_tag.hpp"
#include "vbase/log.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <string_view>

namespace motilog::camm {

namespace {

using tags_impl::TagGroup;
using tags_impl::TagKey;
using Vector = tags_impl::TimeVector3<double>;

constexpr std::string_view kLogTarget = "motilog::camm";
constexpr std::size_t kMinSampleSize = 5;  // smaller samples hold no payload and are passed over

// The shortest sample of each known type, its 4-byte header included.
constexpr std::size_t kMinLength[] = {16, 12, 16, 16, 16, 28, 60, 16};
// No type reads past this: the rest of a longer sample is never read.
constexpr std::size_t kLongestRead = *std::max_element(std::begin(kMinLength), std::end(kMinLength));

// Offsets count from the sample's first byte, header included. Span indexing is unchecked, so the
// length must be compared with the type's minimum before these are called.
float f32_at(std::span<const std::uint8_t> s, std::size_t at) { return std::bit_cast<float>(load_u32_le(&s[at])); }
double f64_at(std::span<const std::uint8_t> s, std::size_t at) { return std::bit_cast<double>(load_u64_le(&s[at])); }
std::int32_t i32_at(std::span<const std::uint8_t> s, std::size_t at) {
    return static_cast<std::int32_t>(load_u32_le(&s[at]));
}

// Filled in reading order: a second metadata track appends after the first, so times in a list can
// step back where tracks meet.
struct Lists {
    std::vector<tags_impl::TimeQuaternion<double>> quaternions;  // t in milliseconds
    std::vector<Vector> gyro, accel, magn;                       // t in seconds
    std::vector<Vector> position;                                // t in milliseconds
    std::vector<tags_impl::GpsData> gps;

    void decode(std::span<const std::uint8_t> s, double t_ms, CammState& state);
};

// Reads bytes 4 to 15. The time is stored as given, so the caller must pass it in the unit of the
// list it appends to.
Vector vector_at(std::span<const std::uint8_t> s, double t) {
    return {t, static_cast<double>(f32_at(s, 4)), static_cast<double>(f32_at(s, 8)), static_cast<double>(f32_at(s, 12))};
}

// Needs at least 4 bytes for the type field, which the walk's minimum sample size of 5 provides.
// Bytes 0 and 1 are not looked at.
void Lists::decode(std::span<const std::uint8_t> s, double t_ms, CammState& state) {
    const std::uint16_t type = static_cast<std::uint16_t>(s[2] | (s[3] << 8));
    // The type is an index into the length table, so this test must come before the lookup below.
    if (type >= std::size(kMinLength)) {
        if (vbase::log::enabled(vbase::log::Level::Warn))
            VLOG_WARN(kLogTarget, "Unknown CAMM type: {}: {}", type, tags_impl::hex_dump(s));
        return;
    }
    // A sample cut short is dropped without an error, so one bad record does not fail the whole
    // read.
    if (s.size() < kMinLength[type]) return;
    const double t_s = t_ms / 1000.0;
    switch (type) {
        case 0: quaternions.push_back({t_ms, angle_axis_quaternion(f32_at(s, 4), f32_at(s, 8), f32_at(s, 12))}); break;
        // The rolling-shutter skew, nanoseconds; the pixel exposure time before it is unused.
        case 1: state.frame_readout_time = static_cast<double>(i32_at(s, 8)) / 1'000'000.0; break;
        case 2: gyro.push_back(vector_at(s, t_s)); break;
        case 3: accel.push_back(vector_at(s, t_s)); break;
        case 4: position.push_back(vector_at(s, t_ms)); break;
        // This record carries no time or fix status of its own: the sample's track time in seconds
        // fills the timestamp, and the fix counts as acquired.
        case 5: {
            tags_impl::GpsData fix;
            fix.is_acquired = true;
            fix.unix_timestamp = t_s;
            fix.lat = f64_at(s, 4);
            fix.lon = f64_at(s, 12);
            fix.altitude = f64_at(s, 20);
            gps.push_back(fix);
            break;
        }
        case 6: {
            // Accuracies and velocities follow the altitude; they are not kept.
            tags_impl::GpsData fix;
            fix.unix_timestamp = f64_at(s, 4);
            // Zero or a negative number here means no fix; the position is stored all the same, so
            // users of the list must look at the flag.
            fix.is_acquired = i32_at(s, 12) > 0;
            fix.lat = f64_at(s, 16);
            fix.lon = f64_at(s, 24);
            // The altitude is single precision here, unlike the double of type 5.
            fix.altitude = static_cast<double>(f32_at(s, 32));
            gps.push_back(fix);
            break;
        }
        case 7: magn.push_back(vector_at(s, t_s)); break;
        default: break;
    }
}

}  // namespace

std::optional<CammState> detect_file(std::span<const std::uint8_t> buffer) {
    // The type itself, the version and flags, the entry count and the first entry's size take 4
    // bytes each: with "stsd" at 100, the entry's type is at 116.
    constexpr std::size_t kEntryOffset = 16;  // from the "stsd" type to the first entry's type
    if (buffer.size() < 8 || std::memcmp(buffer.data() + 4, "ftyp", 4) != 0) return std::nullopt;
    const std::string_view text(reinterpret_cast<const char*>(buffer.data()), buffer.size());
    for (std::size_t p = text.find("camm"); p != std::string_view::npos; p = text.find("camm", p + 4)) {
        if (p + kEntryOffset >= buffer.size()) continue;
        // Too near the start to have a sample description in front.
        if (p < kEntryOffset) continue;
        // The offset cannot wrap below zero, as hits nearer the start were passed over above.
        if (text.substr(p - kEntryOffset, 4) == "stsd") return CammState{};
    }
    return std::nullopt;
}

// The vector's length is the angle in radians and its direction the axis. For (0, π, 0) the half
// angle is π/2, which gives about (0, 0, -1, 0).
tags_impl::Quaternion<double> angle_axis_quaternion(float x, float y, float z) {
    const double vx = static_cast<double>(x), vy = -static_cast<double>(y), vz = -static_cast<double>(z);
    const double angle = std::sqrt((vx * vx + vy * vy) + vz * vz);
    // No axis: no rotation, rather than the 0/0 of the formula.
    if (angle == 0.0) return {1.0, 0.0, 0.0, 0.0};
    // A unit quaternion holds the cosine and sine of half the angle, not of the whole.
    const double half = angle * 0.5;
    const double s = std::sin(half);
    return {std::cos(half), vx / angle * s, vy / angle * s, vz / angle * s};
}

IoResult<std::vector<TelemetrySample>> read_samples(CammState& state, SeekableStream& stream, std::uint64_t size,
                                                    const ProgressCallback& progress, const CancelFlag& cancel,
                                                    const ParseOptions& options) {
    VTRY(const isoboxer::MovieInfo movie, read_box_tree(stream, size));
    // A damaged table may name samples beyond the file or more than it has bytes: the walk
    // passes over what lies past the file's end and holds nothing for the samples it passes over.
    VTRY(const std::uint64_t stream_end, stream.seek(SeekFrom::end(0)));
    const isoboxer::unstable::IndexLimits limits = limits_within(stream_end);

    Lists lists;
    TrackReading reading(stream_end, "samples", std::numeric_limits<std::uint64_t>::max(), kLongestRead);
    std::vector<std::uint8_t> buffer;
    for (const isoboxer::TrackInfo& track : movie.tracks) {
        // Cancelling here ends only the loop; the lists gathered so far still become tags.
        if (cancel && cancel->load(std::memory_order_relaxed)) break;
        // Without a timescale the sample times cannot be computed, so such a track is passed over.
        if (track.track_type != isoboxer::TrackType::Metadata || !track.timescale) continue;
        const auto walk = isoboxer::unstable::SampleWalk::plan(track, limits);
        if (!walk) continue;
        VTRY_VOID(reading.walk(
            *walk, track.timescale->value, kMinSampleSize, cancel, [&](const TimedSample& sample) -> IoResult<bool> {
                const isoboxer::SampleIndex& entry = sample.entry;
                const std::uint64_t length = entry.byte_end - entry.byte_start;
                // The buffer is reused and sized exactly, since read_exact fills all of it: a
                // 1000-byte sample costs 60 bytes, a 16-byte one 16.
                buffer.resize(static_cast<std::size_t>(std::min<std::uint64_t>(length, kLongestRead)));
                VTRY_VOID(stream.seek(SeekFrom::start(entry.byte_start)));
                VTRY_VOID(stream.read_exact(buffer));
                // Progress is the sample's place in the file, so it can fall back when a later
                // track starts nearer the front. A size of 0 would divide by zero.
                if (size != 0 && progress) progress(static_cast<double>(entry.byte_start) / static_cast<double>(size));
                // Microseconds become milliseconds: 33,366 gives 33.366, which the decoder turns
                // into 0.033366 s for the lists kept in seconds.
                lists.decode(buffer, static_cast<double>(sample.start_us) / 1000.0, state);
                return true;
            }));
    }
    reading.warn(kLogTarget);

    tags_impl::GroupedTags tags;
    const auto add = [&](tags_impl::TagDescription tag) { tags_impl::add_tag(tags, std::move(tag), options); };
    // The lists are moved out and must not be read after this. Empty ones are passed on as well.
    add(util::parsed_tag(TagGroup::Accelerometer, TagKey::Data, "Accelerometer data", std::move(lists.accel)));
    add(util::parsed_tag(TagGroup::Gyroscope, TagKey::Data, "Gyroscope data", std::move(lists.gyro)));
    add(util::parsed_tag(TagGroup::Magnetometer, TagKey::Data, "Magnetometer data", std::move(lists.magn)));
    add(util::parsed_tag(TagGroup::Position3D, TagKey::Data, "3D position data", std::move(lists.position)));
    add(util::parsed_tag(TagGroup::Quaternion, TagKey::Data, "Quaternion data", std::move(lists.quaternions)));
    add(util::parsed_tag(TagGroup::GPS, TagKey::Data, "GPS data", std::move(lists.gps)));
    add(util::parsed_tag(TagGroup::Accelerometer, TagKey::Unit, "Accelerometer unit", std::string("m/s\u00b2")));
    add(util::parsed_tag(TagGroup::Gyroscope, TagKey::Unit, "Gyroscope unit", std::string("rad/s")));
    // The first letter is the Greek mu, U+03BC, not the micro sign U+00B5; the two look alike but
    // compare unequal.
    add(util::parsed_tag(TagGroup::Magnetometer, TagKey::Unit, "Magnetometer unit", std::string("\u03bcT")));
    for (const TagGroup group : {TagGroup::Accelerometer, TagGroup::Gyroscope, TagGroup::Magnetometer})
        add(util::parsed_tag(group, TagKey::Orientation, "IMU orientation", std::string("yxz")));
    return util::one_sample(std::move(tags));
}

}  // namespace motilog::camm
