#pragma once
// What the format probe hands back: the detected camera type with what its detector found,
// and the samples of the reading, each with its tags.
#include "motilog/tags_impl/tags.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace motilog {

struct GoProInfo {
    std::optional<std::string> model;
    bool has_accurate_timestamps = false;
};
struct SonyInfo {
    std::optional<std::string> model;
};
struct DjiInfo {
    std::optional<std::string> model;
};
struct Insta360Info {
    std::optional<std::string> model;
};
struct DesktopImuLogInfo {
    std::string vendor = "gcsv";  // also the display name
};
struct BlackBoxInfo {
    std::optional<std::string> firmware_revision;
    bool is_csv = false;  // a CSV export rather than a binary log
};
struct BlackmagicInfo {
    std::optional<std::string> camera_model;
};
struct RedInfo {
    std::optional<std::string> text;  // present: shown as "RED", else "RED RAW"
};
struct RunCamInfo {
    std::optional<std::string> camera_model;
};
struct WitMotionInfo {};
struct PhoneAppsInfo {};
struct ArduPilotInfo {};
struct VuzeInfo {
    std::optional<std::string> camera_model;
};
struct KandaoInfo {};
struct QooCamEgoInfo {
    std::string camera_model;
};
struct CammInfo {};
struct EspLogInfo {};
struct CookeInfo {};
struct SenseFlowInfo {};
struct FreeflyInfo {};

// The detected telemetry source; the alternatives in the probe's fixed order.
class CameraType {
public:
    using Info = std::variant<GoProInfo, SonyInfo, DjiInfo, Insta360Info, DesktopImuLogInfo, BlackBoxInfo,
                              BlackmagicInfo, RedInfo, RunCamInfo, WitMotionInfo, PhoneAppsInfo, ArduPilotInfo,
                              VuzeInfo, KandaoInfo, QooCamEgoInfo, CammInfo, EspLogInfo, CookeInfo, SenseFlowInfo,
                              FreeflyInfo>;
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
    std::optional<tags_impl::GroupedTags> tag_map;  // absent for units that carry no tags
    std::optional<std::int32_t> video_rotation;     // degrees, from the first video track's header
    std::uint64_t sample_index = 0;                 // position among its reader's units
    std::uint64_t track_index = 0;                  // position of its track in the movie
    double timestamp_ms = 0.0;                      // start, from the start of the recording
    double duration_ms = 0.0;
};

struct TelemetryInput {
    CameraType camera_type;
    std::optional<std::vector<TelemetrySample>> samples;  // absent when the reading failed
};

}  // namespace motilog
