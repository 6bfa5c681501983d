#pragma once
// Time-varying overrides of stabilisation settings: per kind, a series of keyframes on the
// clip's time line, or a host provider that answers from the host's own animated parameters.
#include "vantorix_core/orientation_map.hpp"
#include "vbase/json.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vantorix_core::keyframes {

// The discriminant is the position in the list; the names are the project file's.
enum class KeyframeType : std::uint8_t {
    Fov = 0,
    VideoRotation = 1,
    ZoomingSpeed = 2,
    ZoomingCenterX = 3,
    ZoomingCenterY = 4,
    MaxZoom = 5,
    AdditionalRotationX = 6,
    AdditionalRotationY = 7,
    AdditionalRotationZ = 8,
    AdditionalTranslationX = 9,
    AdditionalTranslationY = 10,
    AdditionalTranslationZ = 11,
    BackgroundMargin = 12,
    BackgroundFeather = 13,
    LockHorizonAmount = 14,
    LockHorizonRoll = 15,
    LensCorrectionStrength = 16,
    LightRefractionCoeff = 17,
    SmoothingParamTimeConstant = 18,
    SmoothingParamTimeConstant2 = 19,
    SmoothingParamSmoothness = 20,
    SmoothingParamPitch = 21,
    SmoothingParamRoll = 22,
    SmoothingParamYaw = 23,
    VideoSpeed = 24,
};

inline constexpr std::size_t kKeyframeTypeCount = 25;

// The project file's name of a kind; empty for a value outside the enumeration.
std::string_view keyframe_type_name(KeyframeType kind);
// Exact, case-sensitive match of a kind's name.
std::optional<KeyframeType> keyframe_type_from_name(std::string_view name);

enum class Easing : std::uint8_t { NoEasing = 0, EaseIn = 1, EaseOut = 2, EaseInOut = 3 };

std::string_view easing_name(Easing easing);
std::optional<Easing> easing_from_name(std::string_view name);

// The weight of `to` at `alpha` along the easing curve, blended with `from`.
double interpolate(Easing curve, double from, double to, double alpha);

struct Keyframe {
    std::uint32_t id = 0;
    double value = 0.0;
    Easing easing = Easing::NoEasing;

    friend bool operator==(const Keyframe&, const Keyframe&) = default;
};

class KeyframeStore;

// Answers (store, kind, keyframe-time-line milliseconds) from the host; every call holds the
// provider's own lock, so calls from all copies of one store are serialised. `varies` tells
// whether the answers for a kind can differ from one time to another; without it they may.
struct KeyframeProvider {
    using Fn = std::function<std::optional<double>(const KeyframeStore&, KeyframeType, double)>;
    using VariesFn = std::function<bool(const KeyframeStore&, KeyframeType)>;
    explicit KeyframeProvider(Fn fn, VariesFn varies = {}) : fn(std::move(fn)), varies(std::move(varies)) {}
    std::mutex mutex;
    Fn fn;
    VariesFn varies;
};

using KeyframeSeries = std::map<std::int64_t, Keyframe>;  // keyframe timestamp (µs) -> keyframe
using KeyframeMap = std::map<KeyframeType, KeyframeSeries>;

// A fresh keyframe id: uniform in 1..2147483639, from the per-thread fast generator.
std::uint32_t random_keyframe_id();

// The project file's "keyframes" object read as a whole: any malformed part refuses all of
// it, and the error says which part and why.
vbase::Result<KeyframeMap, std::string> parse_keyframes(const vbase::Json& value);

class KeyframeStore {
public:
    // Video timestamps are multiplied by this before they meet keyframe timestamps; absent
    // means 1.0.
    std::optional<double> fps_scale;
    // Kind -> keyframe timestamp (µs of the keyframe time line) -> keyframe.
    KeyframeMap keyframes;
    // Shared, not copied, by copies of the store.
    std::shared_ptr<KeyframeProvider> keyframe_provider;
    // The gyro source's sync offsets (keyed by sensor time), so that a sample's keyframe
    // values can be read at its video time without the gyro source's lock.
    OffsetMap gyro_offsets;

    // The value of `kind` at a video timestamp in milliseconds; nothing when the kind is
    // animated neither by the provider nor by stored keyframes. Never fails, never allocates
    // (apart from whatever the provider does).
    std::optional<double> value_at_video_timestamp(KeyframeType kind, double timestamp_ms) const;
    bool is_keyframed(KeyframeType kind) const;
    // Whether the value of `kind` can differ between two video times: the provider's answers
    // where it gives them, else two or more stored keyframes.
    bool varies(KeyframeType kind) const;

    // Stores `value` at a keyframe timestamp in microseconds. An existing keyframe within
    // 1000 µs (the earliest such) takes the value and keeps its id and easing; otherwise a
    // new keyframe with a random id and EaseInOut is inserted.
    void set(KeyframeType kind, std::int64_t timestamp_us, double value);

    // Replaces every stored keyframe by the content of a project's "keyframes" object. The
    // object is taken all or nothing, as the desktop application reads the same projects:
    // when any part is malformed, the store is left empty and a warning names the reason.
    // `fps_scale`, the provider and the offsets are not touched.
    void load_from_json(const vbase::Json& value);

    // The "keyframes" object: per kind, per timestamp (decimal text), {"id", "value",
    // "easing"}. A keyframe whose value is not finite is left out: JSON cannot carry it, and
    // a null in its place would make the whole object unreadable.
    vbase::Json serialize() const;
};

}  // namespace vantorix_core::keyframes
