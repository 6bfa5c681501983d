#pragma once
// Where the effect's layer shows the clip: the render timestamp of the frame shown at a layer
// time (through the layer's time remapping, as the render path reads it), and the layer time at
// which a clip time is shown, where the host's keyframed values for that clip time are read.
#include "fxhostkit/abi/records.hpp"
#include "fxhostkit/aegp/objects.hpp"
#include "fxhostkit/aegp/stream.hpp"
#include "fxhostkit/pf/interact.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace vantorix_adobe {

// A time as the host's calls take it: a value in units of 1 / scale seconds, and the time
// step (the duration of a frame) in the same units.
struct HostTime {
    std::int32_t value = 0;
    std::int32_t step = 0;
    std::uint32_t scale = 0;
    friend bool operator==(const HostTime&, const HostTime&) = default;
};

// The host time nearest `seconds` that holds it exactly to within `tolerance` seconds: in
// `scale` where that scale holds it, else in the smallest multiple of it that does (a host
// takes a time in any scale; the step is scaled with it), else `seconds` rounded in `scale`.
// Values beyond 32 bits saturate; NaN is 0.
HostTime exact_host_time(double seconds, double tolerance, std::int32_t step, std::uint32_t scale);

// The time remapping read at one layer time: `ok` false where the host does not answer, no
// `seconds` where the value is not a single number.
struct RemapSample {
    bool ok = true;
    std::optional<double> seconds;
};

// How the effect's layer shows its clip, asked of the host once for one command; the host's
// objects are released with it. A layer whose flags or remapping cannot be read shows the clip
// at its own time, as the render path takes it then.
class LayerTimes {
public:
    explicit LayerTimes(const fxhostkit::abi::InData* in_data);
    ~LayerTimes();
    LayerTimes(const LayerTimes&) = delete;
    LayerTimes& operator=(const LayerTimes&) = delete;

    bool remapped() const { return remap_ != nullptr; }
    // The remapping at a layer time; not ok where the layer is not remapped.
    RemapSample remapping_at(std::int32_t value, std::uint32_t scale);
    // The clip time in seconds that the layer shows at a layer time; none where the remapping
    // does not read as one number there (the render keeps the layer's own time then).
    std::optional<double> remapped_seconds(std::int32_t value, std::uint32_t scale);
    // The timestamp (µs) the render path hands the core for the frame shown at a layer time:
    // the remapped time, snapped to the start of its frame at `fps` unless the layer blends
    // frames.
    std::int64_t render_us(std::int32_t value, std::uint32_t scale, double fps);
    // The remapped layer's duration in seconds; none where it is not remapped or does not read.
    std::optional<double> duration_seconds();

private:
    struct Remap;
    std::unique_ptr<Remap> remap_;
    // None where the layer's flags do not read.
    std::optional<bool> frame_blending_;
};

// The instance's record of its layer's timing (`InstanceParams::time_remap_hash`): 0 where it
// has not been read yet, this where the layer is not remapped, else a digest of the remapping.
inline constexpr std::uint64_t kLayerNotRemapped = 1;
// What of a recorded timing the caching of keyed values reads through: the remapping, none
// where the layer is not remapped (or its timing not read yet).
constexpr std::uint64_t remapping_of(std::uint64_t timing) { return timing > kLayerNotRemapped ? timing : 0; }

// A frame of the comp that shows the effect's layer: its start on the comp's time line, and the
// layer time that the host's commands of that frame carry.
struct CompFrame {
    double comp_seconds = 0.0;
    HostTime layer;
};

// The comp's frames, from the comp's start on, that show the effect's layer at its times from 0
// to `end_seconds` (a frame whose time lies within a millionth of a frame of the end shows the end,
// which is past the layer's last frame), at most `max_frames` of them; `total`: how many there
// are. A frame's layer time is the layer's time at the frame's start, by the layer's offset and
// stretch; a reversed layer's is the one at the frame's end, the earlier end in its own time (the
// comp's first frame of it shows its last). The command's time step is the layer's time in one
// comp frame. A layer whose offset or stretch does not read starts at the comp's start and runs
// in the step's direction; `frame_seconds` stands for a step of 0.
std::vector<CompFrame> comp_frames_of_layer(const fxhostkit::abi::InData* in_data, double end_seconds,
                                            double frame_seconds, std::uint64_t max_frames, std::uint64_t& total);

// The layer time at which the effect's layer first shows a clip time: the clip time itself
// where the layer is not remapped; else along the remapping, read at the comp's frames (of
// the command's time step, going forwards through the layer whatever the step's sign) from the
// layer's start as far as the clip time is reached, linear between two frames. A clip time the
// remapping never reaches within the layer is taken at the frame that shows the nearest one.
// Reads the host lazily, for one command.
class LayerClock {
public:
    explicit LayerClock(const fxhostkit::abi::InData* in_data);

    // The host time of a clip time in seconds known to within `tolerance` seconds; none where
    // the frames it lies between are past the readings the clock is allowed.
    std::optional<HostTime> layer_time_of(double clip_seconds, double tolerance);

    // Readings of the remapping at most, for each of the clock's two passes: the layer's frames
    // (every few of them, evenly, in a layer of more frames), and the frames between two of
    // those where clip times are asked for.
    static constexpr std::size_t kMaxReadings = std::size_t{1} << 20;

private:
    // The clip time shown at comp frame `k`: the remapping there, or the layer's own time where
    // it does not read as a number, as the render shows it.
    double shown_at(std::uint64_t k);
    // Reads the remapping at the next sampled frame; false at the layer's end.
    bool read_next();
    std::uint64_t sampled_frame(std::size_t j) const;
    // The clip times shown at the frames between sampled frames `j` and `j` + 1; null past the
    // readings allowed.
    const std::vector<double>* shown_between(std::size_t j);
    // The host time of comp frame `k` of the layer, in the command's step and scale.
    HostTime at_frame(std::uint64_t k) const;

    const fxhostkit::abi::InData* in_data_;
    LayerTimes layer_;
    std::uint64_t frames_ = 0;  // 0: the clock reads nothing
    std::uint64_t stride_ = 1;
    std::size_t samples_ = 0;
    // Per sampled frame read: the clip time shown, and the highest and lowest shown up to it.
    std::vector<double> shown_, highest_, lowest_;
    std::map<std::size_t, std::vector<double>> between_;
    std::size_t between_reads_ = 0;
};

}  // namespace vantorix_adobe
