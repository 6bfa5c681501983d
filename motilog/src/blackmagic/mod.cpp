/*
 * Reads a clip into one clip-wide sample followed by one sample per video frame. The clip metadata
 * comes first, because the later steps need the model, the firmware text and the readout time. The
 * movie's box tree is then read once and used for two passes: the frame pass, which also yields
 * the frame rate, and the IMU pass. The frame rate can correct the readout time, and the IMU pass
 * shifts its times by half of it, so the passes cannot be swapped. Errors in the metadata or frame
 * pass cost only their own tags, while a failed box tree or IMU pass fails the reading.
 */
#include "motilog/blackmagic/mod.hpp"

#include "motilog/blackmagic/braw_frame.hpp"
#include "motilog/blackmagic/movie_boxes.hpp"
#include "motilog/blackmagic/quicktime_meta.hpp"
#include "isoboxer/unstable.hpp"
#include "motilog/format_table.hpp"
#include "motilog/track_samples.hpp"
#include "motilog/util/buffered_stream.hpp"
#include "motilog/util/numbers.hpp"
#include "motilog/util/parsed_tag.hpp"
#include "motilog/value_format.hpp"
#include "vbase/log.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace motilog::blackmagic {
namespace {

using tags_impl::GroupedTags;
using tags_impl::Json;
using tags_impl::LazyValue;
using tags_impl::TagDescription;
using tags_impl::TagGroup;
using tags_impl::TagKey;
using tags_impl::TimeVector3;

constexpr std::string_view kLogTarget = "motilog::blackmagic";
constexpr std::size_t kMinEntrySize = 5;        // smaller entries carry nothing
constexpr std::size_t kFrameBlockLimit = 8192;  // bytes of a frame read for its metadata block
constexpr std::size_t kImuBuffer = 64 * 1024;   // IMU entries lie back to back in the media data
// Bytes 4 to 7 hold the entry's tag and bytes 8 to 19 three little-endian floats; the first four
// are not looked at.
constexpr std::size_t kImuEntrySize = 20;
constexpr std::string_view kMakerPrefix = "Blackmagic ";

struct PixelPitch {
    std::string_view model;
    std::uint32_t pitch;
};
// Models are written without the maker prefix and compared whole, so "Pocket Cinema Camera 6K"
// does not also match the G2 or Pro rows. A model with no row gets no pixel pitch tag.
constexpr std::array<PixelPitch, 5> kPixelPitch{{
    {"Pocket Cinema Camera 4K", 4628},
    {"Micro Studio Camera 4K G2", 4628},
    {"Pocket Cinema Camera 6K", 3759},
    {"Pocket Cinema Camera 6K G2", 3759},
    {"Pocket Cinema Camera 6K Pro", 3759},
}};

// A plain function so that it can be handed to LazyValue as the formatter of JSON tags.
std::string compact_json(const Json& value) { return value.dump(); }

void add(GroupedTags& tags, TagDescription tag, const ParseOptions& options) {
    tags_impl::add_tag(tags, std::move(tag), options);
}

void add_json(GroupedTags& tags, TagGroup group, TagKey key, std::string description, Json value,
              const ParseOptions& options) {
    add(tags, {group, key, std::nullopt, std::move(description), LazyValue<Json>::from_parsed(std::move(value), compact_json)},
        options);
}

// Ends a walk through the same cancel flag the caller passed in. Nothing here clears the flag
// again, and without a flag the option has no effect at this point.
void stop_after_first(const CancelFlag& cancel, const ParseOptions& options) {
    if (options.first_sample_only && cancel) cancel->store(true, std::memory_order_relaxed);
}

// Integers and floats both pass. A null gives no value here instead of a failed conversion.
std::optional<double> number(const Json& v) {
    if (!v.is_number()) return std::nullopt;
    return v.get<double>();
}

// The first two numbers of an array item, narrowed to f32.
std::optional<tags_impl::F32x2> point(const Json& items, const char* name) {
    const auto it = items.find(name);
    if (it == items.end() || !it->is_array() || it->size() < 2) return std::nullopt;
    const auto a = number((*it)[0]);
    const auto b = number((*it)[1]);
    if (!a || !b) return std::nullopt;
    return tags_impl::F32x2{static_cast<float>(*a), static_cast<float>(*b)};
}

// A missing item and one that is not a string look alike to the caller; neither is an error.
std::string text_item(const Json& items, const char* name) {
    const auto it = items.find(name);
    return it != items.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Clip metadata: the model, the firmware text and the clip tags. Returns the firmware text.
std::string read_clip_metadata(BlackmagicState& state, SeekableStream& stream, std::uint64_t size, GroupedTags& tags,
                               const ParseOptions& options) {
    // On failure no tag is added and the state's model is not set here; the caller carries on with
    // no firmware text.
    auto items = read_quicktime_meta(state, stream, size);
    if (!items) return {};
    if (const auto it = items->find("camera_type"); it != items->end() && it->is_string()) {
        std::string_view model = it->get_ref<const std::string&>();
        while (model.starts_with(kMakerPrefix)) model.remove_prefix(kMakerPrefix.size());
        // The view points into `items`, which is moved into a tag below, so the state needs its
        // own copy. "Blackmagic Pocket Cinema Camera 4K" is stored as "Pocket Cinema Camera 4K",
        // the form that the pixel pitch table and the orientation choice compare with.
        state.model = std::string(model);
    }
    std::string firmware = text_item(*items, "firmware_version");
    if (auto origin = point(*items, "crop_origin"))
        add(tags, util::parsed_tag(TagGroup::Imager, TagKey::CaptureAreaOrigin, "Capture area origin", *origin), options);
    if (auto area = point(*items, "sensor_area_captured"))
        add(tags, util::parsed_tag(TagGroup::Imager, TagKey::CaptureAreaSize, "Capture area size", *area), options);
    if (state.model) {
        const auto row = std::find_if(kPixelPitch.begin(), kPixelPitch.end(),
                                      [&](const PixelPitch& p) { return p.model == *state.model; });
        if (row != kPixelPitch.end())
            add(tags, util::parsed_tag(TagGroup::Imager, TagKey::PixelPitch, "Pixel pitch",
                                       tags_impl::U32x2{row->pitch, row->pitch}),
                options);
    }
    // Has to stay the last use of `items`: the move hands the whole object to the tag.
    add_json(tags, TagGroup::Default, TagKey::Metadata, "Metadata", std::move(*items), options);
    return firmware;
}

// Progress is the entry's place in the file, not the share of work done, so it can drop back when
// the IMU pass starts after the frame pass. The size test keeps the division from dividing by
// zero.
void report(const ProgressCallback& progress, std::uint64_t offset, std::uint64_t size) {
    if (size != 0 && progress) progress(static_cast<double>(offset) / static_cast<double>(size));
}

// The frame's focal length: its text without any "mm", as a decimal number.
std::optional<float> focal_length(const Json& frame) {
    const auto it = frame.find("focal_length");
    if (it == frame.end() || !it->is_string()) return std::nullopt;
    std::string text = it->get<std::string>();
    // Each "mm" is cut out wherever it stands, so "35mm" becomes "35" and then 35.0. Text that
    // still does not parse gives no focal length tag, but the frame's metadata tag keeps it as it
    // was.
    for (std::size_t at; (at = text.find("mm")) != std::string::npos;) text.erase(at, 2);
    const auto value = util::parse_f64(text);
    if (!value) return std::nullopt;
    return static_cast<float>(*value);
}

// The frame samples of the first video track with a sample table; the frame rate its
// blocks give, if any. Every error only ends the pass.
std::optional<double> read_frames(SeekableStream& stream, const isoboxer::MovieInfo& movie, std::uint64_t size,
                                  const ProgressCallback& progress, const CancelFlag& cancel,
                                  const ParseOptions& options, std::vector<TelemetrySample>& out) {
    // Kept across tracks: the rotation comes from the first video track that gives one, even if
    // that track is then passed over and the frames come from a later one.
    std::optional<std::int32_t> rotation;
    std::optional<double> frame_rate;
    for (std::size_t track_index = 0; track_index < movie.tracks.size(); ++track_index) {
        const isoboxer::TrackInfo& track = movie.tracks[track_index];
        if (track.track_type != isoboxer::TrackType::Video) continue;
        if (!rotation)
            if (auto info = video_track_info(track)) rotation = info->rotation;
        // Without a timescale the sample times cannot be turned into microseconds, so the next
        // video track is tried, as it is when no walk can be planned.
        if (!track.timescale) continue;
        const auto walk = isoboxer::unstable::SampleWalk::plan(track, limits_within(size));
        if (!walk) continue;

        std::vector<std::uint8_t> buffer;
        std::uint64_t index = 0;
        // A time that cannot be converted or a frame that cannot be read ends the pass; the
        // frames taken stay.
        TrackReading reading(size, "frames", std::numeric_limits<std::uint64_t>::max(), kFrameBlockLimit);
        (void)reading.walk(
            *walk, track.timescale->value, kMinEntrySize, cancel, [&](const TimedSample& sample) -> IoResult<bool> {
                const isoboxer::SampleIndex& entry = sample.entry;
                const std::uint64_t length = entry.byte_end - entry.byte_start;
                const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(length, kFrameBlockLimit));
                // The buffer only grows, so after a longer frame it holds stale bytes past `n`.
                // Only the `n`-byte view may be parsed.
                if (buffer.size() < n) buffer.resize(n);
                const std::span<std::uint8_t> bytes(buffer.data(), n);
                if (!stream.seek(SeekFrom::start(entry.byte_start)) || !stream.read_exact(bytes)) return false;
                report(progress, entry.byte_start, size);

                auto block = read_braw_frame_metadata(bytes);
                if (!block) {
                    // A frame without a readable block gives no sample but still uses up its
                    // index, so the indexes keep matching the frames' places in the walk: if the
                    // second of three fails, the samples carry 0 and 2. Since this path returns
                    // before `stop_after_first`, reading only the first sample goes on to the
                    // first frame that has a block.
                    ++index;
                    return true;
                }
                // The pair is a fraction: 24000 and 1001 give about 23.976. A zero denominator
                // counts as 1. Each block with a rate overwrites the one before, so the last one
                // read is returned; a block without the item leaves the rate alone.
                if (const auto rate = block->find("sensor_rate");
                    rate != block->end() && rate->is_array() && rate->size() == 2) {
                    const Json& a = (*rate)[0];
                    const Json& b = (*rate)[1];
                    if (a.is_number_unsigned() && b.is_number_unsigned())
                        frame_rate = static_cast<double>(a.get<std::uint64_t>()) /
                                     static_cast<double>(std::max<std::uint64_t>(b.get<std::uint64_t>(), 1));
                    else
                        frame_rate.reset();
                }
                GroupedTags tags;
                // Taken before the block is moved into the metadata tag.
                if (const auto focal = focal_length(*block))
                    add(tags,
                        TagDescription{TagGroup::Lens, TagKey::FocalLength, std::nullopt, "Focal length",
                                       LazyValue<float>::from_parsed(*focal, format_value_display<float>)},
                        options);
                add_json(tags, TagGroup::Default, TagKey::Metadata, "Metadata", std::move(*block), options);
                // Microseconds to milliseconds: a sample from 40000 to 80000 µs starts at 40.0 and
                // lasts 40.0.
                const double start_ms = static_cast<double>(sample.start_us) / 1000.0;
                out.push_back(TelemetrySample{std::move(tags), rotation, index, track_index, start_ms,
                                              static_cast<double>(sample.end_us) / 1000.0 - start_ms});
                stop_after_first(cancel, options);
                ++index;
                return true;
            });
        reading.warn(kLogTarget);
        // The first track whose walk could be planned ends the search, even if it gave no samples;
        // frames of two tracks are never mixed.
        break;
    }
    return frame_rate;
}

// Readings in the order they were read, track after track, with times in seconds. Times can step
// back where a new track begins.
struct ImuReadings {
    std::vector<TimeVector3<double>> gyro;
    std::vector<TimeVector3<double>> accel;
};

// Puts the bytes together from the highest down, so the result does not depend on the host's byte
// order: 00 00 80 3F becomes 0x3F800000, which is 1.0. `b` must hold four bytes from `at`.
float f32_le(std::span<const std::uint8_t> b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | b[at + static_cast<std::size_t>(i)];
    return std::bit_cast<float>(v);
}

// Readings of one track and kind that share a time would be one reading once the clip's
// motion is normalised: each run of them is spread evenly from its time to the next reading's,
// the last run to the track's end when that lies beyond it. Gives the count of readings left
// sharing a time with the one before them.
std::uint64_t spread_equal_times(std::span<TimeVector3<double>> readings, std::optional<double> track_end_s) {
    std::uint64_t left = 0;
    for (std::size_t i = 0; i < readings.size();) {
        // Finds the end of the run, one past its last reading. Exact comparison of doubles works
        // here because equal start times went through the same arithmetic. Only neighbours are
        // compared.
        std::size_t j = i + 1;
        while (j < readings.size() && readings[j].t == readings[i].t) ++j;
        const std::size_t run = j - i;
        if (run > 1) {
            const double from = readings[i].t;
            // With no later reading the track's end closes the span, if it is known.
            const std::optional<double> to = j < readings.size() ? std::optional(readings[j].t) : track_end_s;
            // A following time that is not later, as with entries out of order, gives no span; the
            // run then keeps its shared time and is counted.
            if (to && *to > from) {
                // The span is divided by the run's length, not by one less, so the last reading
                // stays a step short of the next time: four readings at 2.0 before one at 3.0
                // become 2.0, 2.25, 2.5 and 2.75.
                const double step = (*to - from) / static_cast<double>(run);
                for (std::size_t k = 1; k < run; ++k) readings[i + k].t = from + step * static_cast<double>(k);
            } else {
                left += run - 1;
            }
        }
        i = j;
    }
    return left;
}

// Every reading of every metadata track with a sample table, its time moved back by half
// the frame readout time so that it stands for the frame's middle row. A clip cut short
// keeps the entries wholly inside it.
IoResult<ImuReadings> read_imu(SeekableStream& stream, const isoboxer::MovieInfo& movie, std::uint64_t size,
                               const ProgressCallback& progress, const CancelFlag& cancel,
                               const ParseOptions& options, std::optional<double> frame_readout_time,
                               std::string_view path) {
    // The stream's own end, not `size`, bounds the entries; `size` serves only the progress here.
    VTRY(const std::uint64_t stream_end, stream.seek(SeekFrom::end(0)));
    // Milliseconds: a readout of 16 moves each reading back by 8. Without a readout time nothing
    // moves.
    const double shift_ms = frame_readout_time ? *frame_readout_time / 2.0 : 0.0;

    util::BufferedReader reader(stream, kImuBuffer);
    ImuReadings readings;
    std::vector<std::uint8_t> buffer;
    // One object follows all tracks, so the warning after the loop covers them together.
    TrackReading reading(stream_end, "IMU entries", std::numeric_limits<std::uint64_t>::max(), kImuEntrySize);
    std::uint64_t sharing_a_time = 0;
    for (const isoboxer::TrackInfo& track : movie.tracks) {
        if (track.track_type != isoboxer::TrackType::Metadata || !track.timescale) continue;
        const auto walk = isoboxer::unstable::SampleWalk::plan(track, limits_within(stream_end));
        if (!walk) continue;
        // Marks where this track's readings begin in the shared lists, so that the spreading below
        // touches no other track's.
        const std::size_t gyro_from = readings.gyro.size();
        const std::size_t accel_from = readings.accel.size();
        // Unlike in the frame pass, an error here is passed on and fails the whole reading.
        VTRY_VOID(reading.walk(
            *walk, track.timescale->value, kMinEntrySize, cancel, [&](const TimedSample& sample) -> IoResult<bool> {
                const isoboxer::SampleIndex& entry = sample.entry;
                const std::uint64_t length = entry.byte_end - entry.byte_start;
                // Only the first entry bytes are used, whatever the entry's size.
                buffer.resize(static_cast<std::size_t>(std::min<std::uint64_t>(length, kImuEntrySize)));
                VTRY_VOID(reader.seek(SeekFrom::start(entry.byte_start)));
                VTRY_VOID(reader.read_exact(buffer));
                report(progress, entry.byte_start, size);

                // An entry shorter than 20 bytes gives no reading, yet still counts as the first
                // one for `stop_after_first`.
                if (buffer.size() >= kImuEntrySize) {
                    // Microseconds to milliseconds, less the shift, then to seconds: a start of
                    // 1000000 µs with a shift of 8 ms gives 0.992. A reading at the very start
                    // comes out negative, at -0.008.
                    const double t = (static_cast<double>(sample.start_us) / 1000.0 - shift_ms) / 1000.0;
                    const double x = f32_le(buffer, 8), y = f32_le(buffer, 12), z = f32_le(buffer, 16);
                    // Gyroscope values are kept as stored, while all three accelerometer axes
                    // change sign: (1, -2, 3) is stored as (-1, 2, -3). Entries with another tag
                    // are passed over.
                    if (std::memcmp(buffer.data() + 4, "mogy", 4) == 0)
                        readings.gyro.push_back({t, x, y, z});
                    else if (std::memcmp(buffer.data() + 4, "moac", 4) == 0)
                        readings.accel.push_back({t, -x, -y, -z});
                }
                stop_after_first(cancel, options);
                return true;
            }));
        // The end must carry the same shift as the readings, or the last run would be spread too
        // far. A duration of 48000 at timescale 24000 is 2 s, or 1.992 with a shift of 8 ms. The
        // duration is capped before the cast because the conversion takes a signed number.
        std::optional<double> track_end_s;
        if (track.duration)
            if (const auto end_us = isoboxer::unstable::scaled_time_to_microseconds(
                    static_cast<std::int64_t>(std::min<std::uint64_t>(track.duration->value, INT64_MAX)),
                    track.timescale->value))
                track_end_s = (static_cast<double>(*end_us) / 1000.0 - shift_ms) / 1000.0;
        // Done before the next track is appended; otherwise that track's first reading would be
        // taken as the time following this one's last run. The two kinds are spread apart from
        // each other, since a gyroscope and an accelerometer reading may well share a time.
        sharing_a_time += spread_equal_times(std::span(readings.gyro).subspan(gyro_from), track_end_s);
        sharing_a_time += spread_equal_times(std::span(readings.accel).subspan(accel_from), track_end_s);
    }
    reading.warn(kLogTarget);
    if (sharing_a_time != 0)
        VLOG_WARN(kLogTarget,
                  "{}: {} IMU readings share their time with the one before them, and no later time or track end "
                  "gives a span to spread them over: each such run counts as one reading",
                  path.empty() ? std::string_view("The clip") : path, sharing_a_time);
    return readings;
}

}  // namespace

std::optional<BlackmagicState> detect_file(std::span<const std::uint8_t> buffer) {
    const auto holds = [&](std::string_view text) {
        return std::search(buffer.begin(), buffer.end(), text.begin(), text.end()) != buffer.end();
    };
    // Both texts may lie anywhere in the buffer and in either order. The state returned is still
    // blank; `read_samples` fills it in.
    if (!holds("Blackmagic Design") || !holds("braw_codec_bitrate")) return std::nullopt;
    return BlackmagicState{};
}

IoResult<std::vector<TelemetrySample>> read_samples(BlackmagicState& state, SeekableStream& stream, std::uint64_t size,
                                                    const ProgressCallback& progress, const CancelFlag& cancel,
                                                    const ParseOptions& options, std::string_view path) {
    GroupedTags clip;
    // Goes first: it sets the model and returns the firmware text, both of which decide cases
    // below.
    const std::string firmware = read_clip_metadata(state, stream, size, clip, options);

    // One box tree serves both passes; without it the frames are left out, and the IMU pass
    // fails the reading.
    const IoResult<isoboxer::MovieInfo> movie = read_movie_boxes(stream, size);
    std::vector<TelemetrySample> frames;
    const auto rate = movie ? read_frames(stream, *movie, size, progress, cancel, options, frames) : std::nullopt;
    // A frame lasts 1000 / rate milliseconds, and a longer readout marks the doubled value: at 50
    // frames per second the limit is 20, so 30 becomes 15. This has to happen before `read_imu`,
    // which takes half of the result as its time shift.
    if (rate) {
        add(clip, util::parsed_tag(TagGroup::Default, TagKey::FrameRate, "Frame rate", *rate), options);
        // This firmware reports twice the readout time for some frame rates.
        if (state.frame_readout_time && firmware == "7.9" && *state.frame_readout_time > 1000.0 / *rate)
            *state.frame_readout_time /= 2.0;
    }

    // Only now does a failed box tree end the reading; the model set in the state stays set.
    if (!movie) return vbase::err(movie.error());
    VTRY(ImuReadings imu, read_imu(stream, *movie, size, progress, cancel, options, state.frame_readout_time, path));
    // Both conditions must hold for the other orientation; an unset model matches no name. Both
    // sensors get the same string.
    const std::string orientation =
        state.model == "Micro Studio Camera 4K G2" && firmware == "8.4" ? "yXZ" : "yxz";
    // The data tags are added even when no reading was found, so an empty list is possible.
    add(clip, util::parsed_tag(TagGroup::Accelerometer, TagKey::Data, "Accelerometer data", std::move(imu.accel)), options);
    add(clip, util::parsed_tag(TagGroup::Gyroscope, TagKey::Data, "Gyroscope data", std::move(imu.gyro)), options);
    add(clip, util::parsed_tag(TagGroup::Accelerometer, TagKey::Unit, "Accelerometer unit", std::string("m/s²")), options);
    add(clip, util::parsed_tag(TagGroup::Gyroscope, TagKey::Unit, "Gyroscope unit", std::string("rad/s")), options);
    add(clip, util::parsed_tag(TagGroup::Accelerometer, TagKey::Orientation, "IMU orientation", orientation), options);
    add(clip, util::parsed_tag(TagGroup::Gyroscope, TagKey::Orientation, "IMU orientation", orientation), options);

    std::vector<TelemetrySample> samples;
    samples.reserve(frames.size() + 1);
    // The clip sample has no time span or rotation of its own. Frame indexes also start at 0, so a
    // sample's place in the list is not its frame index.
    samples.push_back(TelemetrySample{std::move(clip), std::nullopt, 0, 0, 0.0, 0.0});
    std::move(frames.begin(), frames.end(), std::back_inserter(samples));
    return samples;
}

IoResult<std::vector<TelemetrySample>> read_for_probe(BlackmagicState& state, const ReadInput& in) {
    return read_samples(state, in.stream, in.size, in.progress, in.cancel, in.options, in.path);
}

}  // namespace motilog::blackmagic
