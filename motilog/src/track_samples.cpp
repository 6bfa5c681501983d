#include "motilog/track_samples.hpp"

#include "isoboxer/unstable.hpp"
#include "motilog/util/mp4_movie.hpp"
#include "vbase/log.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <cmath>
#include <new>
#include <variant>

namespace motilog {

namespace {

template <std::size_t N>
std::vector<std::string> list_of(const std::array<std::string_view, N>& names) {
    return {names.begin(), names.end()};
}

constexpr std::string_view kLogTarget = "motilog::track_samples";
constexpr std::size_t kMinSampleSize = 5;  // smaller samples carry no payload and are passed over
constexpr std::uint64_t kDisagreementsTold = 4;  // tracks whose tables a warning describes

// A track as the warnings name it: by its identifier, else by its place among the tracks.
std::string track_name(const isoboxer::TrackInfo& track) {
    return "track " + std::to_string(track.track_id ? std::uint64_t{*track.track_id} : track.index + 1);
}

// Samples of one kind that the walks passed over, told once when they end.
struct PassedOver {
    std::uint64_t count = 0;
    std::uint64_t first_offset = 0;
    std::uint64_t first_length = 0;
    std::uint64_t first_chunk = 0;  // from 1
    std::string first_track;

    void add(const TimedSample& sample, const isoboxer::TrackInfo& track) {
        if (count++ == 0) {
            first_offset = sample.entry.byte_start;
            first_length = sample.entry.byte_end - sample.entry.byte_start;
            first_chunk = sample.chunk + 1;
            first_track = track_name(track);
        }
    }
};

// What the tables of one track say that does not agree with themselves, in words, each part
// naming the track.
std::vector<std::string> disagreement_parts(const isoboxer::TrackInfo& track, const isoboxer::unstable::WalkLosses& losses) {
    const std::string name = track_name(track) + ": ";
    std::vector<std::string> parts;
    if (const std::uint64_t n = losses.chunks_without_entry)
        parts.push_back(name + (n == 1 ? std::string("chunk 1 has no sample-to-chunk entry and is not read")
                                       : fmt::format("chunks 1 to {} have no sample-to-chunk entry and are not read", n)));
    if (losses.entries_out_of_order != 0)
        parts.push_back(name + fmt::format("sample-to-chunk entries whose first chunk does not follow the one before "
                                           "them, passed over: {}, the first entry {} (first chunk {})",
                                           losses.entries_out_of_order, losses.first_entry_out_of_order,
                                           losses.its_first_chunk));
    if (losses.chunk_past_table != 0)
        parts.push_back(name + fmt::format("a sample-to-chunk entry names chunk {}, past the {} chunks of the chunk "
                                           "offset table: no sample is placed there",
                                           losses.chunk_past_table, track.stco ? track.stco->offsets.size() : 0));
    if (losses.unsized != 0)
        parts.push_back(name + fmt::format("samples left without a size when the sample size table ends after {} "
                                           "sizes, not read: {}, from chunk {} on",
                                           losses.sizes_listed, losses.unsized, losses.first_unsized_chunk));
    return parts;
}

// The byte ranges of the samples read so far, merged where they touch: those that come in
// file order, as nearly all do, appended at the back; the others in a tree.
class ReadRanges {
public:
    bool overlaps(std::uint64_t begin, std::uint64_t end) const {
        const auto after = std::lower_bound(in_order_.begin(), in_order_.end(), end,
                                            [](const Range& r, std::uint64_t at) { return r.first < at; });
        if (after != in_order_.begin() && std::prev(after)->second > begin) return true;
        const auto other = others_.lower_bound(end);
        return other != others_.begin() && std::prev(other)->second > begin;
    }
    // A range that overlaps none of those added.
    void add(std::uint64_t begin, std::uint64_t end) {
        if (in_order_.empty() || begin >= in_order_.back().second) {
            if (!in_order_.empty() && begin == in_order_.back().second)
                in_order_.back().second = end;
            else
                in_order_.emplace_back(begin, end);
            return;
        }
        const auto next = others_.lower_bound(begin);
        if (next != others_.begin() && std::prev(next)->second == begin)
            std::prev(next)->second = end;
        else
            others_.emplace_hint(next, begin, end);
    }

private:
    using Range = std::pair<std::uint64_t, std::uint64_t>;
    std::vector<Range> in_order_;
    std::map<std::uint64_t, std::uint64_t> others_;
};

IoError bad_timescale() { return io_error_of(isoboxer::Error::invalid(isoboxer::Status::MvhdBadTimescale)); }

IoErrorKind kind_of(isoboxer::IoErrorKind kind) {
    switch (kind) {
        case isoboxer::IoErrorKind::UnexpectedEof: return IoErrorKind::UnexpectedEof;
        case isoboxer::IoErrorKind::OutOfMemory: return IoErrorKind::OutOfMemory;
        default: return IoErrorKind::Other;
    }
}

}  // namespace

std::vector<std::string> format_extensions_witmotion() { return list_of(extension_lists::kWitMotion); }
std::vector<std::string> format_extensions_ardupilot() { return list_of(extension_lists::kArduPilot); }
std::vector<std::string> format_extensions_mp4_mov() { return list_of(extension_lists::kMp4Mov); }
std::vector<std::string> format_extensions_bin() { return list_of(extension_lists::kBin); }
std::vector<std::string> format_extensions_cooke() { return list_of(extension_lists::kCooke); }
std::vector<std::string> format_extensions_freefly() { return list_of(extension_lists::kFreefly); }

std::optional<double> track_frame_rate(const isoboxer::TrackInfo& track) {
    if (!track.stts || track.stts->samples.empty() || !track.timescale || !track.duration) return std::nullopt;
    std::uint32_t count = 0;  // wraps, as the table's 32-bit counts add up in the file's own width
    for (const auto& entry : track.stts->samples) count += entry.sample_count;
    // One product and one quotient. A frame period in microseconds, inverted, rounds three
    // times more and puts a 49-frame clip of 30 fps at 30.000000000000004.
    const double rate = static_cast<double>(count) * static_cast<double>(track.timescale->value) /
                        static_cast<double>(track.duration->value);
    // A count that wrapped to 0 or a duration of 0 makes the rate infinite or undefined; such
    // a rate would time every sample at 0 and reach the core as the clip's frame rate.
    if (!std::isfinite(rate) || rate <= 0.0) return std::nullopt;
    return rate;
}

IoResult<VideoTrackInfo> video_track_info(const isoboxer::TrackInfo& track) {
    if (!track.tkhd) return vbase::err(IoError{IoErrorKind::Other, "", {}});
    const isoboxer::TrackHeaderBox& header = *track.tkhd;
    VideoTrackInfo info;
    info.width = header.width >> 16;
    info.height = header.height >> 16;
    info.frame_rate = track_frame_rate(track).value_or(0.0);
    if (track.duration && track.timescale && track.timescale->value != 0)
        info.duration_s = static_cast<double>(track.duration->value) / static_cast<double>(track.timescale->value);
    // The integer parts, rounded down, of the 16.16 entries a, b, c, d.
    const std::int32_t a = header.matrix.a >> 16, b = header.matrix.b >> 16;
    const std::int32_t c = header.matrix.c >> 16, d = header.matrix.d >> 16;
    if (a == 0 && b == 1 && c == -1 && d == 0)
        info.rotation = 90;
    else if (a == 0 && b == -1 && c == 1 && d == 0)
        info.rotation = 270;
    else if (a == -1 && b == 0 && c == 0 && d == -1)
        info.rotation = 180;
    return info;
}

bool has_sample_entry(const isoboxer::TrackInfo& track, std::string_view format) {
    if (!track.stsd) return false;
    return std::any_of(track.stsd->descriptions.begin(), track.stsd->descriptions.end(),
                       [&](const isoboxer::SampleEntry& entry) {
                           const auto* unknown = std::get_if<isoboxer::UnknownEntry>(&entry);
                           return unknown && unknown->format.text() == format;
                       });
}

IoError io_error_of(const isoboxer::Error& error) {
    if (error.kind() == isoboxer::ErrorKind::UnexpectedEOF) return unexpected_eof("failed to fill whole buffer");
    if (const isoboxer::IoError* io = error.io_error()) return IoError{kind_of(io->kind), io->text(), {}};
    return IoError{IoErrorKind::Other, error.display_text(), {}};
}

IoResult<isoboxer::MovieInfo> read_box_tree(SeekableStream& stream, std::uint64_t size) {
    if (auto partial = util::read_mp4_without_mdat(stream, size)) return std::move(partial).value();
    // A failed partial read may leave the stream anywhere, past the boxes of a large file.
    VTRY_VOID(stream.rewind());
    util::IsoMovieReader reader;
    auto whole = reader.read_movie(stream);
    if (!whole) return vbase::err(io_error_of(whole.error()));
    return std::move(whole).value();
}

isoboxer::unstable::IndexLimits limits_within(std::uint64_t stream_end) {
    return {std::min(isoboxer::unstable::kDefaultMaxIndexEntries, std::max<std::uint64_t>(stream_end, 1)), stream_end};
}

IoResult<void> for_each_timed_sample(const isoboxer::unstable::SampleWalk& walk, std::uint64_t timescale,
                                     std::uint64_t min_size, const CancelFlag& cancel, const TimedSampleVisit& visit) {
    const auto cancelled = [&] { return cancel && cancel->load(std::memory_order_relaxed); };
    const auto micros = [&](std::int64_t t) { return isoboxer::unstable::scaled_time_to_microseconds(t, timescale); };
    IoResult<void> result;
    walk.for_each_run([&](const isoboxer::unstable::SampleRun& run) {
        if (run.size < min_size) {
            if (cancelled()) return false;
            // The run's times lie between its first start and the greater of its last start and
            // its last end; a conversion fails only for times far enough from 0, so these three
            // stand for all of them.
            for (const std::int64_t t : {run.composition_start(0), run.composition_start(run.count - 1), run.last_end})
                if (!micros(t)) {
                    result = vbase::err(bad_timescale());
                    return false;
                }
            return true;
        }
        for (std::uint64_t k = 0; k < run.count; ++k) {
            if (cancelled()) return false;
            TimedSample sample{run.at(k), 0, 0, run.chunk};
            const auto start = micros(sample.entry.composition_start);
            const auto end = micros(sample.entry.composition_end);
            if (!start || !end) {
                result = vbase::err(bad_timescale());
                return false;
            }
            sample.start_us = *start;
            sample.end_us = *end;
            auto go_on = visit(sample);
            if (!go_on) {
                result = vbase::err(std::move(go_on).error());
                return false;
            }
            if (!*go_on) return false;
        }
        return true;
    });
    return result;
}

// Samples that lie wholly or partly past the end of the file, the first of them by offset.
struct PastTheEnd {
    std::uint64_t count = 0;
    std::uint64_t first_offset = 0;
    std::uint64_t first_chunk = 0;  // from 1
    std::string first_track;

    void add(std::uint64_t n, std::uint64_t offset, std::uint64_t chunk, const isoboxer::TrackInfo& track) {
        if (n == 0) return;
        if (count == 0 || offset < first_offset) {
            first_offset = offset;
            first_chunk = chunk;
            first_track = track_name(track);
        }
        count += n;
    }
};

struct TrackReading::State {
    std::uint64_t stream_end;
    std::string what;
    std::uint64_t longest_sample;
    std::uint64_t read_at_most;
    ReadRanges handed;  // the bytes of the samples handed that the reader reads
    PastTheEnd past_the_end;
    PassedOver too_long, shared;
    std::vector<std::string> disagreements;  // of the first tracks whose tables disagree
    std::uint64_t tracks_disagreeing = 0;
};

TrackReading::TrackReading(std::uint64_t stream_end, std::string_view what, std::uint64_t longest_sample,
                           std::uint64_t read_at_most)
    : state_(std::make_unique<State>(
          State{stream_end, std::string(what), longest_sample, read_at_most, {}, {}, {}, {}, {}, 0})) {}

TrackReading::~TrackReading() = default;

IoResult<void> TrackReading::walk(const isoboxer::unstable::SampleWalk& walk, std::uint64_t timescale,
                                  std::uint64_t min_size, const CancelFlag& cancel, const TimedSampleVisit& visit) {
    State& s = *state_;
    const isoboxer::TrackInfo& track = walk.track();
    const isoboxer::unstable::WalkLosses& losses = walk.losses();
    s.past_the_end.add(losses.beyond_source, losses.first_beyond_offset, losses.first_beyond_chunk, track);
    if (losses.tables_disagree() && s.tracks_disagreeing++ < kDisagreementsTold)
        for (std::string& part : disagreement_parts(track, losses)) s.disagreements.push_back(std::move(part));

    return for_each_timed_sample(walk, timescale, min_size, cancel, [&](const TimedSample& sample) -> IoResult<bool> {
        const isoboxer::SampleIndex& entry = sample.entry;
        const std::uint64_t length = entry.byte_end - entry.byte_start;
        // A recording cut short (a flat battery, a full card) keeps its movie box when that came
        // first, and names samples that never reached the file; the ones before the cut stand.
        // Over a file's holes a damaged or hostile table can name a sample of gigabytes.
        if (entry.byte_start > s.stream_end || length > s.stream_end - entry.byte_start) {
            s.past_the_end.add(1, entry.byte_start, sample.chunk + 1, track);
            return true;
        }
        if (length > s.longest_sample) {
            s.too_long.add(sample, track);
            return true;
        }
        const std::uint64_t read_end = entry.byte_start + std::min(length, s.read_at_most);
        if (s.handed.overlaps(entry.byte_start, read_end)) {
            s.shared.add(sample, track);
            return true;
        }
        s.handed.add(entry.byte_start, read_end);
        return visit(sample);
    });
}

void TrackReading::warn(std::string_view target) const {
    const State& s = *state_;
    const std::string_view file = file_being_read();
    if (const PastTheEnd& past = s.past_the_end; past.count != 0)
        VLOG_WARN(target,
                  "{} ends at {}, before {} of its {} end, the first at {} in chunk {} of {}: only the {} wholly "
                  "inside it are read",
                  file, s.stream_end, past.count, s.what, past.first_offset, past.first_chunk, past.first_track,
                  s.what);
    if (s.too_long.count != 0)
        VLOG_WARN(target, "{}: {} {} longer than {} bytes passed over, the first of {} bytes at {} in chunk {} of {}",
                  file, s.too_long.count, s.what, s.longest_sample, s.too_long.first_length, s.too_long.first_offset,
                  s.too_long.first_chunk, s.too_long.first_track);
    if (s.shared.count != 0)
        VLOG_WARN(target,
                  "{}: {} {} that share bytes with a sample before them passed over, the first of {} bytes at {} in "
                  "chunk {} of {}",
                  file, s.shared.count, s.what, s.shared.first_length, s.shared.first_offset, s.shared.first_chunk,
                  s.shared.first_track);
    if (s.tracks_disagreeing != 0) {
        std::string told = fmt::format("{}", fmt::join(s.disagreements, "; "));
        if (s.tracks_disagreeing > kDisagreementsTold)
            told += fmt::format("; and those of {} more tracks", s.tracks_disagreeing - kDisagreementsTold);
        VLOG_WARN(target, "{}: the sample tables of its {} disagree with themselves: {}", file, s.what, told);
    }
}

IoResult<isoboxer::MovieInfo> read_track_samples(SeekableStream& stream, std::uint64_t size,
                                                 const ProgressCallback& progress, const CancelFlag& cancel,
                                                 const ParseOptions& options, FirstSampleStop stop,
                                                 std::uint64_t longest_sample, const SampleHandler& handler,
                                                 std::vector<TelemetrySample>& out, const TrackPreference& preferred) {
    VTRY(isoboxer::MovieInfo movie, read_box_tree(stream, size));
    // The stream's own end bounds the walk, whatever size the caller gave: a damaged table
    // can name a sample far beyond the file, or more samples than the file has bytes.
    VTRY(const std::uint64_t stream_end, stream.seek(SeekFrom::end(0)));
    const isoboxer::unstable::IndexLimits limits = limits_within(stream_end);

    // A track without a timescale (one whose media header gave 0) has no times to give and
    // is passed over like one without sample tables.
    const isoboxer::TrackInfo* track = nullptr;
    std::uint64_t track_index = 0;
    std::optional<isoboxer::unstable::SampleWalk> walk;
    const auto choose = [&](const TrackPreference& accepts) {
        for (std::size_t i = 0; i < movie.tracks.size(); ++i) {
            const isoboxer::TrackInfo& candidate = movie.tracks[i];
            if (candidate.track_type != isoboxer::TrackType::Metadata || !candidate.timescale) continue;
            if (accepts && !accepts(candidate)) continue;
            walk = isoboxer::unstable::SampleWalk::plan(candidate, limits);
            if (walk) {
                track = &candidate;
                track_index = i;
                return;
            }
        }
    };
    if (preferred) choose(preferred);
    if (!track) choose({});
    if (!track) return movie;
    // The rotation comes from the first video track before the chosen one.
    std::optional<VideoTrackInfo> video;
    for (std::size_t i = 0; i < track_index && !video; ++i) {
        if (movie.tracks[i].track_type != isoboxer::TrackType::Video) continue;
        if (auto info = video_track_info(movie.tracks[i])) video = *info;
    }

    const std::optional<std::int32_t> rotation = video ? std::optional(video->rotation) : std::nullopt;
    std::vector<std::uint8_t> buffer;
    std::uint64_t sample_index = 0;
    TrackReading reading(stream_end, "metadata samples", longest_sample);
    VTRY_VOID(reading.walk(
        *walk, track->timescale->value, kMinSampleSize, cancel, [&](const TimedSample& sample) -> IoResult<bool> {
            const isoboxer::SampleIndex& entry = sample.entry;
            const std::uint64_t length = entry.byte_end - entry.byte_start;
            try {
                buffer.resize(static_cast<std::size_t>(length));
            } catch (const std::bad_alloc&) {
                return vbase::err(
                    IoError{IoErrorKind::OutOfMemory, "no room for a sample of " + std::to_string(length) + " bytes", {}});
            }
            VTRY_VOID(stream.seek(SeekFrom::start(entry.byte_start)));
            VTRY_VOID(stream.read_exact(buffer));

            SampleContext context;
            context.video_rotation = rotation;
            context.sample_index = sample_index;
            context.track_index = track_index;
            context.timestamp_ms = static_cast<double>(sample.start_us) / 1000.0;
            context.duration_ms = static_cast<double>(sample.end_us) / 1000.0 - context.timestamp_ms;
            context.data = buffer;
            context.file_offset = entry.byte_start;
            context.video_info = video ? &*video : nullptr;

            if (size != 0 && progress) progress(static_cast<double>(entry.byte_start) / static_cast<double>(size));
            auto tags = handler(context);
            const bool kept = tags.has_value();
            if (kept)
                out.push_back(TelemetrySample{std::move(tags), context.video_rotation, context.sample_index,
                                              context.track_index, context.timestamp_ms, context.duration_ms});
            if (options.first_sample_only && cancel && (kept || stop == FirstSampleStop::AfterEverySample))
                cancel->store(true, std::memory_order_relaxed);
            ++sample_index;
            return true;
        }));
    reading.warn(kLogTarget);
    return movie;
}

}  // namespace motilog
