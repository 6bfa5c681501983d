#pragma once
// What the format probe hands back: the detected camera type with what its detector found,
// and the samples of the reading, each with its tags.
#include "motilog/io.hpp"
#include "motilog/tags_impl/tag_filter.hpp"
#include "motilog/tags_impl/tags.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace motilog {

// The reader states: what a detector found, completed by its reading. The other spellings
// of the four names below are kept as aliases. Every member has an initializer, so that a
// record may be made naming only the fields it sets.
struct GoProState {
    std::optional<std::string> model{};
    bool has_accurate_timestamps = false;
    std::optional<tags_impl::GroupedTags> extra_gpmf{};  // the file-level GPMF: a raw stream's head or the "GPMF" box
    std::optional<double> frame_readout_time{};          // its "SROT", milliseconds
    bool has_quaternions = false;                      // set by the reading on finding camera quaternions
    bool is_raw_gpmf = false;                          // the file is a GPMF stream, not a movie
};
using GoProInfo = GoProState;
struct SonyState {
    std::optional<std::string> model{};
    std::optional<std::string> lens_model{};
    std::optional<double> frame_readout_time{};  // milliseconds, from the clip's last readout-time tag
};
using SonyInfo = SonyState;
struct DjiState {
    std::optional<std::string> model{};
    std::optional<double> frame_readout_time{};  // milliseconds, from the clip metadata
};
using DjiInfo = DjiState;
struct Insta360State {
    std::optional<std::string> camera_type{};  // the camera model, from the metadata after the trailer walk
    std::optional<double> acc_range{};         // from the metadata's gyro configuration
    std::optional<double> gyro_range{};
    std::optional<double> rolling_shutter_time{};   // the frame readout time, milliseconds
    std::optional<double> first_frame_timestamp{};  // the time base of the samples, milliseconds
    bool is_has_gyro_timestamp = false;           // whether `gyro_timestamp` means anything
    double gyro_timestamp = 0.0;                  // milliseconds
    bool is_raw_gyro = false;                     // motion samples are 16-bit words, not doubles
};
using Insta360Info = Insta360State;
struct DesktopImuLogInfo {
    std::string vendor = "vcsv";  // also the display name
    // Readout time in ms; negative: bottom to top; beyond 10000 in size: left-right, with
    // 10000 added to the time.
    std::optional<double> frame_readout{};
    std::string id{};  // the camera model ("NoID" from a header without one); empty: none
};
struct BlackBoxInfo {
    std::optional<std::string> firmware_revision{};
    bool is_csv = false;  // a CSV export rather than a binary log
};
struct BlackmagicState {
    std::optional<std::string> model{};
    std::optional<double> frame_readout_time{};  // milliseconds, from the clip metadata
};
using BlackmagicInfo = BlackmagicState;
struct RedClipInfo {
    std::optional<double> frame_rate{};  // frames per second, from the clip's metadata items
    std::vector<std::string> files{};    // the clip's files in reading order
    std::optional<std::string> model{};  // present: shown as "RED", else "RED RAW"
};
using RedInfo = RedClipInfo;
using RedState = RedClipInfo;
struct RunCamDetection {
    std::optional<std::string> model{};
    std::vector<std::uint8_t> data{};  // the companion CSV beside a video; empty when the file is the CSV
};
using RunCamInfo = RunCamDetection;
// The five kinds of WitMotion recording: packets, then the four text layouts.
enum class WitmotionLayout : std::uint8_t { Binary = 0, Txt = 1, Txt2 = 2, Txt3 = 3, Txt4 = 4 };
struct WitMotionInfo {
    std::optional<std::string> model{};  // always absent: the recordings name no model
    WitmotionLayout layout = WitmotionLayout::Binary;
};
struct PhoneAppsInfo {
    std::string path{};                // the detected file's path; empty when it is not UTF-8
    std::optional<std::string> app{};  // "Sensor Logger", "GF Recorder", … "Film it"
};
struct ArduPilotInfo {
    std::optional<std::string> log_kind{};  // the extension: "bin" or "log"
};
struct VuzeInfo {
    std::optional<std::string> model{};  // from the file's "modl" box, once read
};
struct KandaoInfo {
    std::optional<std::string> model{};  // always absent: the files name no model
};
struct QooCamEgoInfo {
    std::optional<std::string> model{};  // "QooCam EGO" or "QooCam 3 Ultra"
};
struct CammState {
    std::optional<double> frame_readout_time{};  // milliseconds, from the last exposure sample read
    std::optional<std::string> model{};          // always absent
};
using CammInfo = CammState;
struct EspLogInfo {
    std::optional<std::string> model{};  // always absent: the log names no camera
};
struct CookeInfo {
    std::optional<std::string> model{};  // "YAML metadata" for a text file of lens records
};
struct SenseFlowInfo {
    std::optional<std::string> model{};  // always absent: the header names no model
};
struct FreeflyState {
    std::optional<double> frame_readout_time{};  // always absent
    std::optional<std::string> model{};          // always absent
};
using FreeflyInfo = FreeflyState;

// The detected telemetry source; the alternatives in the probe's fixed order.
class CameraType {
public:
    using Info = std::variant<GoProState, SonyState, DjiState, Insta360State, DesktopImuLogInfo, BlackBoxInfo,
                              BlackmagicInfo, RedInfo, RunCamInfo, WitMotionInfo, PhoneAppsInfo, ArduPilotInfo,
                              VuzeInfo, KandaoInfo, QooCamEgoInfo, CammInfo, EspLogInfo, CookeInfo, SenseFlowInfo,
                              FreeflyInfo>;
    // Also spelled DJI, Vantorix, RED, Runcam, KanDao, QooCamEGO and CAMM.
    enum Kind : std::uint8_t {
        GoPro, Sony, Dji, Insta360, DesktopImuLog, BlackBox, Blackmagic, Red, RunCam, WitMotion, PhoneApps,
        ArduPilot, Vuze, Kandao, QooCamEgo, Camm, EspLog, Cooke, SenseFlow, Freefly,
    };

    // A detector's record names its type.
    template <typename T>
        requires std::is_constructible_v<Info, T&&>
    CameraType(T&& info) : info_(std::forward<T>(info)) {}  // NOLINT: implicit by design

    Kind kind() const { return static_cast<Kind>(info_.index()); }
    const Info& info() const { return info_; }
    Info& info() { return info_; }

    // The model text the detected type carries, or nothing for a type without one.
    std::optional<std::string> model_name() const;

private:
    Info info_;
};

static_assert(std::variant_size_v<CameraType::Info> == CameraType::Freefly + 1);

// The display name of a camera type: "GoPro", "Blackmagic RAW", "KanDao", …
std::string camera_type_name(const CameraType& camera_type);

// One decoded unit of telemetry: one metadata sample of a track, one device block, one log.
struct TelemetrySample {
    std::optional<tags_impl::GroupedTags> tag_map{};  // absent for units that carry no tags
    std::optional<std::int32_t> video_rotation{};     // degrees, from the first video track's header
    std::uint64_t sample_index = 0;                 // position among its reader's units
    std::uint64_t track_index = 0;                  // position of its track in the movie
    double timestamp_ms = 0.0;                      // start, from the start of the recording
    double duration_ms = 0.0;
};

struct TelemetryInput {
    CameraType camera_type;
    std::optional<std::vector<TelemetrySample>> samples{};  // absent when the reading failed
    // Why, when the reading of the recognised file failed: the load that finds no motion in
    // the file says so.
    std::string read_failure{};
};

using tags_impl::ParseOptions;

// Called by the readings as they go, with the part of the stream read so far (0 to 1). The
// callback itself decides how often to act on it.
using ProgressCallback = std::function<void(double)>;
// Shared with the caller, who may set it from any thread to stop a reading; the readings
// also set it themselves under `first_sample_only`, so a caller passing that option gets the
// flag back set.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

inline CancelFlag new_cancel_flag() { return std::make_shared<std::atomic<bool>>(false); }

// The one entry of the package: reads the head and tail of the file once, tries the formats
// in their fixed order (each gated by its extension list and a test of those bytes), and reads
// the file with the first that matches. A matched file whose reading fails gives its camera
// type with the samples absent. An MP4, MOV or MKV file that no format matches is answered by
// a log of the same name beside it, probed with default options. Fails only with the
// read-ahead's error, "File is empty or there was an error trying to load it.", "Unsupported
// file format", or the error of the sidecar's probe. The stream's position afterwards is
// wherever the reading left it.
IoResult<TelemetryInput> detect_and_parse_stream(SeekableStream& stream, std::uint64_t size, std::string_view path,
                                                 const ProgressCallback& progress, const CancelFlag& cancel,
                                                 ParseOptions options);

// The file the probe is reading on this thread, as the readers' warnings name it: its path,
// or "The file" outside a probe's reading (a reader called on its own, a probe without a path).
std::string_view file_being_read();

// The probe with default options (no filters, no flags); the sidecar search runs it on the
// log it finds.
IoResult<TelemetryInput> detect_and_parse_stream_with_defaults(SeekableStream& stream, std::uint64_t size,
                                                               std::string_view path, const ProgressCallback& progress,
                                                               const CancelFlag& cancel);
inline IoResult<TelemetryInput> parse_sidecar_stream(SeekableStream& stream, std::uint64_t size, std::string_view path,
                                                     const ProgressCallback& progress, const CancelFlag& cancel) {
    return detect_and_parse_stream_with_defaults(stream, size, path, progress, cancel);
}

// The bytes the probe reads at each end of a file of `size` bytes (the whole file up to twice
// that): 4 MiB up to 5 GiB, 10 MiB up to 30 GiB, 30 MiB up to 60 GiB, 100 MiB up to 100 GiB,
// 500 MiB above.
std::uint64_t read_ahead_length(std::uint64_t size);

// The extension the format lists are matched against: the text after the last dot of the
// file name (either slash separates, a trailing one is ignored), ASCII letters in lower case
// and invalid UTF-8 replaced. None for a path without a file name (empty, a root, ".."), a
// name without a dot, or one whose only dot leads (".bbl"); a name ending in a dot has the
// empty extension, which no list holds.
std::optional<std::string> probe_extension(std::string_view path);

}  // namespace motilog
