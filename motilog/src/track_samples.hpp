#pragma once
// The walk over the timed-metadata track of an MP4 or MOV file that the readings of the
// track-based formats share, with the video track facts they take from the same box tree,
// and the extension lists that several formats share.
#include "isoboxer/isoboxer.hpp"
#include "isoboxer/unstable.hpp"
#include "motilog/io.hpp"
#include "motilog/probe.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace motilog {

namespace extension_lists {
inline constexpr std::array<std::string_view, 2> kWitMotion{"txt", "bin"};
inline constexpr std::array<std::string_view, 2> kArduPilot{"bin", "log"};
inline constexpr std::array<std::string_view, 2> kMp4Mov{"mp4", "mov"};
inline constexpr std::array<std::string_view, 1> kBin{"bin"};
inline constexpr std::array<std::string_view, 2> kCooke{"yml", "yaml"};
inline constexpr std::array<std::string_view, 2> kFreefly{"mov", "mp4"};
}  // namespace extension_lists

std::vector<std::string> format_extensions_witmotion();
std::vector<std::string> format_extensions_ardupilot();
std::vector<std::string> format_extensions_mp4_mov();
std::vector<std::string> format_extensions_bin();
std::vector<std::string> format_extensions_cooke();
std::vector<std::string> format_extensions_freefly();

struct VideoTrackInfo {
    std::uint64_t width = 0;   // the integer part of the track header's 16.16 width
    std::uint64_t height = 0;
    double frame_rate = 0.0;   // frames per second, 0 when unknown
    double duration_s = 0.0;   // 0 when unknown
    std::int32_t rotation = 0;  // 0, 90, 180 or 270 degrees, from the track header's matrix
};

// The frame rate from the track's time-to-sample table, its timescale and its duration:
// samples × timescale / duration, which for a whole number of frames at a constant rate
// is the nearest double to the true rate; none without them, and none when the result is
// not a finite, positive rate (a sample count that wraps to 0, a duration of 0).
std::optional<double> track_frame_rate(const isoboxer::TrackInfo& track);

// Fails (kind Other) for a track without a track header.
IoResult<VideoTrackInfo> video_track_info(const isoboxer::TrackInfo& track);

// The box parser's error as an input/output error: end of data stays end of data, a carried
// input/output error comes back, everything else is kind Other with the error's text.
IoError io_error_of(const isoboxer::Error& error);

// The box tree without the media data, and when that partial read fails, the whole stream's
// boxes, read again from its start.
IoResult<isoboxer::MovieInfo> read_box_tree(SeekableStream& stream, std::uint64_t size);

// The bounds of a reader's walk over a track's samples: no more samples than the stream has
// bytes, none that starts at or past its end.
isoboxer::unstable::IndexLimits limits_within(std::uint64_t stream_end);

// One sample of a track, its times in whole microseconds.
struct TimedSample {
    isoboxer::SampleIndex entry;
    std::int64_t start_us = 0;
    std::int64_t end_us = 0;
    std::uint64_t chunk = 0;  // from 0
};
using TimedSampleVisit = std::function<IoResult<bool>(const TimedSample&)>;

// Hands `visit` each sample of `walk` of at least `min_size` bytes, in decode order, until it
// answers false or an error. The times of every sample, those too short to be handed
// included, are put in microseconds first: one that cannot be fails the walk with
// InvalidData(MvhdBadTimescale). A set cancel flag, read before every sample, ends it
// quietly. A run of samples too short costs one step however many it holds.
IoResult<void> for_each_timed_sample(const isoboxer::unstable::SampleWalk& walk, std::uint64_t timescale,
                                     std::uint64_t min_size, const CancelFlag& cancel, const TimedSampleVisit& visit);

// The walks over one file's tracks, which read no byte of the file twice whatever the tables
// say, and tell what they leave out when the reading ends: once for each kind of loss, naming
// the file, its chunks and why.
class TrackReading {
public:
    // `what` names the samples in the warnings ("metadata samples", "IMU entries");
    // `longest_sample` is the format's bound on one sample, `read_at_most` the bytes of a
    // sample's start that the reader reads.
    TrackReading(std::uint64_t stream_end, std::string_view what,
                 std::uint64_t longest_sample = std::numeric_limits<std::uint64_t>::max(),
                 std::uint64_t read_at_most = std::numeric_limits<std::uint64_t>::max());
    ~TrackReading();
    TrackReading(const TrackReading&) = delete;
    TrackReading& operator=(const TrackReading&) = delete;

    // As for_each_timed_sample, but passes over, unread, a sample that runs past the stream's
    // end, one longer than the bound, and one whose bytes to read share one with a sample
    // handed before (of this walk or an earlier one: a track's samples never share bytes, and
    // a table whose entries all name one payload would have it decoded and kept once for
    // each). What `walk` itself leaves out is noted too.
    IoResult<void> walk(const isoboxer::unstable::SampleWalk& walk, std::uint64_t timescale, std::uint64_t min_size,
                        const CancelFlag& cancel, const TimedSampleVisit& visit);
    // The warnings, with `target`.
    void warn(std::string_view target) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// What the walk hands a format's sample handler for one sample.
struct SampleContext {
    std::optional<std::int32_t> video_rotation;  // of the video track before the metadata track
    std::uint64_t sample_index = 0;              // samples handed on so far; those passed over do not count
    std::uint64_t track_index = 0;               // the metadata track's place among the tracks
    double timestamp_ms = 0.0;
    double duration_ms = 0.0;
    std::span<const std::uint8_t> data;  // the sample's bytes, valid during the call
    std::uint64_t file_offset = 0;
    const VideoTrackInfo* video_info = nullptr;
};

// When `first_sample_only` raises the cancel flag: after every sample handed to the handler,
// or only after one whose tags were kept.
enum class FirstSampleStop : std::uint8_t { AfterEverySample, AfterKeptSample };

using SampleHandler = std::function<std::optional<tags_impl::GroupedTags>(const SampleContext&)>;

// Which of several metadata tracks holds a format's data, when the file has more than one.
using TrackPreference = std::function<bool(const isoboxer::TrackInfo&)>;

// Whether one of the track's sample entries is of `format` ("gpmd", "camm", ...).
bool has_sample_entry(const isoboxer::TrackInfo& track, std::string_view format);

// Walks the first metadata track that has a timescale and a sample table (of those that
// `preferred` accepts, when it is given and accepts one), one absolute seek
// and one exact read per sample of 5 bytes or more, appending one sample to `out` per tag map
// the handler returns. Tests the cancel flag before every table entry and ends normally when
// it is set; reports progress (the sample's offset through `size`) once per sample read when
// `size` is not 0. The walk is a TrackReading's: samples longer than `longest_sample` (the
// format's bound on one payload), samples that run past the end of the stream (a recording
// cut short) and samples that share bytes with one read before them are passed over
// uncounted, and every loss is told once. Fails on an unreadable box tree, a time that cannot
// be put in microseconds
// (InvalidData(MvhdBadTimescale)), and a sample that a seek or read cannot deliver whole. A
// track that claims more samples than the stream has bytes is passed over; the walk holds
// nothing per sample it passes over. Gives back the box tree it read.
IoResult<isoboxer::MovieInfo> read_track_samples(SeekableStream& stream, std::uint64_t size,
                                                 const ProgressCallback& progress, const CancelFlag& cancel,
                                                 const ParseOptions& options, FirstSampleStop stop,
                                                 std::uint64_t longest_sample, const SampleHandler& handler,
                                                 std::vector<TelemetrySample>& out,
                                                 const TrackPreference& preferred = {});

}  // namespace motilog
