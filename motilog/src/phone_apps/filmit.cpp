/*
 * Reads gyroscope and accelerometer readings from the timed-metadata tracks of an MP4 video. A
 * first pass over the boxes finds which track number belongs to which sensor; the stream is then
 * rewound, the movie's sample index is read, and the samples of the matching tracks go into the
 * list of their sensor. The link between the two passes is the track number, counted from 0 in
 * both. The lists end up as the tags of a single sample.
 */
#include "motilog/phone_apps/filmit.hpp"

#include "isoboxer/isoboxer.hpp"
#include "isoboxer/unstable.hpp"
#include "motilog/phone_apps/csv_frame.hpp"
#include "motilog/track_samples.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <new>
#include <string>
#include <string_view>

namespace motilog::phone_apps::filmit {

namespace {

constexpr std::string_view kLogTarget = "motilog::phone_apps::filmit";

using Type = std::array<std::uint8_t, 4>;

constexpr Type type_of(const char (&text)[5]) {
    return {static_cast<std::uint8_t>(text[0]), static_cast<std::uint8_t>(text[1]), static_cast<std::uint8_t>(text[2]),
            static_cast<std::uint8_t>(text[3])};
}

// Takes at most 8 bytes; with more, the first ones would be shifted out. The bytes 00 00 01 02
// give 258.
std::uint64_t be(std::span<const std::uint8_t> bytes) {
    std::uint64_t v = 0;
    for (std::uint8_t b : bytes) v = (v << 8) | b;
    return v;
}

double be_float(std::span<const std::uint8_t> bytes) {
    return static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(be(bytes))));
}

// Up to 32 bytes of a "mett" entry's content, reading again after short reads; a failed read
// keeps what came before it.
std::array<std::uint8_t, 32> read_entry_head(SeekableStream& stream, std::uint64_t content) {
    std::array<std::uint8_t, 32> head{};
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(head.size(), content));
    std::size_t got = 0;
    while (got < want) {
        auto n = stream.read(std::span(head).subspan(got, want - got));
        if (!n || *n == 0) break;
        got += *n;
    }
    return head;
}

bool holds(const std::array<std::uint8_t, 32>& head, std::string_view text) {
    // The length is given explicitly because the head can hold zero bytes, which would end a plain
    // C string before the text.
    return std::string_view(reinterpret_cast<const char*>(head.data()), head.size()).find(text) !=
           std::string_view::npos;
}

}  // namespace

// Walks the boxes in one flat loop without a stack: a container is entered by going on right
// behind its header, so its children are read next, while other boxes are skipped by a seek to
// their end. A failed read of a header, which is also how the end of data shows, ends the scan
// with the numbers found so far; a failed seek is returned as an error.
IoResult<SensorTracks> scan_sensor_tracks(SeekableStream& stream) {
    SensorTracks tracks;
    std::int32_t track = -1;
    for (;;) {
        auto start = stream.position();
        if (!start) break;
        std::array<std::uint8_t, 8> header{};
        if (!stream.read_exact(header)) break;
        std::uint64_t size = be(std::span(header).first(4));
        std::uint64_t header_length = 8;
        // A size of 1 says that the real size follows as 64 bits; that size counts all 16 header
        // bytes too.
        if (size == 1) {
            std::array<std::uint8_t, 8> large{};
            if (!stream.read_exact(large)) break;
            size = be(large);
            header_length = 16;
        }
        VTRY(const std::uint64_t body, stream.position());
        Type type{header[4], header[5], header[6], header[7]};
        if (type == Type{} || size == 0) break;
        // A box that would end inside its own header, or past the end of the number range,
        // cannot be skipped forward.
        if (size < header_length || body > UINT64_MAX - (size - header_length)) break;
        // For a box at 100 with size 24 and an 8-byte header, body is 108 and end is 108 + 16 =
        // 124.
        const std::uint64_t end = body + (size - header_length);
        if (type == type_of("moov") || type == type_of("mdia") || type == type_of("minf") || type == type_of("stbl")) {
            continue;
        }
        if (type == type_of("trak")) {
            if (track < INT32_MAX) ++track;
            continue;
        }
        if (type == type_of("stsd")) {
            // Steps over the version, flags and entry count, 8 bytes in all, so that the loop
            // reads the sample entries as boxes.
            VTRY_VOID(stream.seek(SeekFrom::current(8)));
            continue;
        }
        if (type == type_of("mett")) {
            const auto head = read_entry_head(stream, end - body);
            if (holds(head, "application/gyro")) tracks.gyro = track;
            if (holds(head, "application/accel")) tracks.accel = track;
        }
        if (end > static_cast<std::uint64_t>(INT64_MAX)) break;
        // The target is absolute, so it does not matter how much of a "mett" entry was read above.
        VTRY_VOID(stream.seek(SeekFrom::start(end)));
    }
    return tracks;
}

IoResult<std::vector<TelemetrySample>> read_samples(SeekableStream& stream, std::uint64_t size,
                                                    const ProgressCallback& progress, const CancelFlag& cancel,
                                                    ParseOptions options) {
    VTRY(const SensorTracks tracks, scan_sensor_tracks(stream));
    // The scan leaves the stream wherever it stopped, so the box tree needs a fresh start.
    VTRY_VOID(stream.rewind());
    VTRY(const isoboxer::MovieInfo movie, read_box_tree(stream, size));
    // The stream's own end bounds every sample, whatever size the caller gave, so a sample
    // that runs past it is passed over before a buffer grows for it, and the walk holds
    // nothing per sample.
    VTRY(const std::uint64_t stream_end, stream.seek(SeekFrom::end(0)));
    const isoboxer::unstable::IndexLimits limits = limits_within(stream_end);

    FrameState state;
    Readings& gyro = state.list(Sensor::Gyroscope);
    Readings& accel = state.list(Sensor::Accelerometer);
    std::vector<std::uint8_t> buffer;
    TrackReading reading(stream_end, "samples");
    for (std::size_t number = 0; number < movie.tracks.size(); ++number) {
        const isoboxer::TrackInfo& track = movie.tracks[number];
        // The counter also runs over the tracks skipped here, as the scan counts every "trak"
        // whatever its kind.
        if (track.track_type != isoboxer::TrackType::Metadata || !track.timescale) continue;
        const auto walk = isoboxer::unstable::SampleWalk::plan(track, limits);
        if (!walk) continue;
        const auto index = static_cast<std::int64_t>(number);
        VTRY_VOID(reading.walk(
            *walk, track.timescale->value, 5, cancel, [&](const TimedSample& sample) -> IoResult<bool> {
                const isoboxer::SampleIndex& entry = sample.entry;
                const std::uint64_t length = entry.byte_end - entry.byte_start;
                try {
                    buffer.resize(static_cast<std::size_t>(length));
                } catch (const std::bad_alloc&) {
                    return vbase::err(IoError{
                        IoErrorKind::OutOfMemory, "no room for a sample of " + std::to_string(length) + " bytes", {}});
                }
                VTRY_VOID(stream.seek(SeekFrom::start(entry.byte_start)));
                VTRY_VOID(stream.read_exact(buffer));
                // A size of 0 would mean a division by zero; where the stated size is too small,
                // the fraction is capped at 1.0.
                if (size != 0 && progress)
                    progress(std::min(1.0, static_cast<double>(entry.byte_start) / static_cast<double>(size)));
                // Three floats take 12 bytes; a shorter sample adds no reading, and bytes after
                // the twelfth are ignored.
                if (length < 12) return true;
                const std::span<const std::uint8_t> bytes(buffer);
                // Microseconds become seconds: 2500000 gives 2.5. Inside this callback the name
                // hides the TrackReading of the outer scope.
                const tags_impl::TimeVector3<double> reading{static_cast<double>(sample.start_us) / 1000.0 / 1000.0,
                                                             be_float(bytes.subspan(0, 4)), be_float(bytes.subspan(4, 4)),
                                                             be_float(bytes.subspan(8, 4))};
                if (index == tracks.gyro)
                    gyro.push_back(reading);
                else if (index == tracks.accel)
                    accel.push_back(reading);
                return true;
            }));
    }
    reading.warn(kLogTarget);

    constexpr std::array<TagItem, 3> kGyroTags{{{Sensor::Gyroscope, TagItem::What::Data},
                                                {Sensor::Gyroscope, TagItem::What::Unit},
                                                {Sensor::Gyroscope, TagItem::What::Orientation}}};
    constexpr std::array<TagItem, 3> kAccelTags{{{Sensor::Accelerometer, TagItem::What::Data},
                                                 {Sensor::Accelerometer, TagItem::What::Unit},
                                                 {Sensor::Accelerometer, TagItem::What::Orientation}}};
    tags_impl::GroupedTags tags = frame_tags(kGyroTags, state, options);
    // Gyroscope tags are made even for an empty list, accelerometer tags only when there are
    // readings. The test stands before the loop because the Data item moves the list away.
    if (!accel.empty()) {
        for (const TagItem& item : kAccelTags)
            add_sensor_tag(tags, item, item.what == TagItem::What::Data ? std::move(accel) : Readings{}, options);
    }
    std::vector<TelemetrySample> out(1);
    // The state's times were never set here, so the sample's timestamp and duration are left at
    // their defaults.
    out[0].tag_map = std::move(tags);
    return out;
}

}  // namespace motilog::phone_apps::filmit
