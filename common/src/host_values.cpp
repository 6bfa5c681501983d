/*
 * Carries values between the host's controls and a core manager. Towards the manager, parameters
 * are read through HostParams into a new caching that replaces the instance's last one; a
 * signature over the settings and a comparison at one frame show when that caching is out of date.
 * Towards the host, a loaded project's values and keyframes go to the controls, while adjustable
 * values that the user set or keyframed are left alone. Values that a control holds differently
 * come back to the caller, for the Status text. One table pairs controls with keyframe kinds for
 * both directions.
 */
#include "vantorix_plugin_base/host_values.hpp"

#include "vbase/log.hpp"
#include "vbase/numeric.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <map>

namespace vantorix_plugin_base {

namespace {

constexpr const char* kTarget = "vantorix_plugin_base";
using vantorix_core::keyframes::KeyframeType;
using vantorix_core::stabilization::InterpolationKind;

struct KeyframedParam {
    ParamId id;
    KeyframeType kind;
    // Only a comparison with 1.0 uses this number: any other scale makes scaled() divide by 100,
    // so an entry with another factor needs a change there too.
    double scale;  // stored value = read value × scale
};

// In the order they are cached.
constexpr std::array<KeyframedParam, 10> kKeyframedParams = {{
    {ParamId::Fov, KeyframeType::Fov, 1.0},
    {ParamId::ZoomLimit, KeyframeType::MaxZoom, 1.0},
    {ParamId::Smoothness, KeyframeType::SmoothingParamSmoothness, 0.01},
    {ParamId::LensCorrectionStrength, KeyframeType::LensCorrectionStrength, 0.01},
    {ParamId::HorizonLockAmount, KeyframeType::LockHorizonAmount, 1.0},
    {ParamId::HorizonLockRoll, KeyframeType::LockHorizonRoll, 1.0},
    {ParamId::VideoSpeed, KeyframeType::VideoSpeed, 0.01},
    {ParamId::Rotation, KeyframeType::VideoRotation, 1.0},
    {ParamId::AdditionalYaw, KeyframeType::AdditionalRotationX, 1.0},
    {ParamId::AdditionalPitch, KeyframeType::AdditionalRotationY, 1.0},
}};

// Divides as the table's percentages are meant (50 / 100 = 0.5 exactly), not as a
// multiplication by 0.01 would round.
double scaled(const KeyframedParam& p, double value) { return p.scale == 1.0 ? value : value / 100.0; }

// The time, in microseconds, that the caching keys a frame's value by; the look for changed
// keyframes finds the frame's cached value by the same key.
std::int64_t frame_time_us(double frame, double fps) {
    // At 30 fps frame 1 gives 33333 and frame 2 gives 66667. At very high rates two frames can
    // round to the same key, and the later one then shares the earlier one's entry.
    return vbase::to_i64(vbase::round_half_away(frame / fps * 1'000'000.0));
}

// The popup's index of each kind.
std::int32_t interpolation_popup_index(InterpolationKind kind) {
    switch (kind) {
        case InterpolationKind::Lanczos4: return 0;
        case InterpolationKind::RobidouxSharp: return 1;
        case InterpolationKind::Bilinear: return 2;
        case InterpolationKind::Bicubic: return 3;
        case InterpolationKind::Robidoux: return 4;
        case InterpolationKind::Mitchell: return 5;
        case InterpolationKind::CatmullRom: return 6;
    }
    // Reached only for a value outside the enumerators, which then shows as the first entry.
    return 0;
}

ParamId param_of_kind(KeyframeType kind) {
    for (const auto& p : kKeyframedParams) {
        if (p.kind == kind) return p.id;
    }
    // The write-back asks only for kinds it has already found in the table, so this fallback does
    // not come into play there.
    return ParamId::Fov;
}

}  // namespace

std::string_view loaded_status(bool loaded) { return loaded ? "OK" : "Project not loaded"; }

void set_loaded_controls(HostParams& host, bool loaded) {
    // Results are dropped on purpose of the signature: one control that refuses the change does
    // not keep the others from being switched.
    for (const ParamId id : kLoadedStateControls) (void)host.set_enabled(id, loaded);
    (void)host.set_label(ParamId::OpenVantorix, loaded ? "Open in Vantorix" : "Open Vantorix");
}

void set_loaded_state(HostParams& host, bool loaded) {
    set_loaded_controls(host, loaded);
    (void)host.set_string(ParamId::Status, loaded_status(loaded));
}

namespace {

struct SignatureMix {
    std::uint64_t h = 0xCBF29CE484222325ULL;
    void add(std::uint64_t word) {
        h ^= word + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
        h *= 0x100000001B3ULL;
    }
    void add(double value) { add(std::bit_cast<std::uint64_t>(value)); }
};

}  // namespace

// Covers what cache_keyframed_params reads except the per-frame values of keyframed parameters,
// whose edits keyframes_changed_at looks for instead. Anything new that the caching depends on
// must be added here, or a change of it goes unnoticed.
std::uint64_t keyframe_signature(const BaseInstance& base, HostParams& host, bool use_project_keyframes,
                                 std::uint64_t frame_count, double fps) {
    SignatureMix mix;
    mix.add(std::uint64_t{use_project_keyframes});
    mix.add(std::uint64_t{base.cache_keyframes_every_frame});
    mix.add(frame_count);
    mix.add(fps);
    mix.add(host.keyframe_time_base());
    for (const auto& p : kKeyframedParams) {
        const bool keyframed = host.is_keyframed(p.id);
        mix.add(std::uint64_t{keyframed} + 2);
        // An unkeyframed VideoSpeed is cached as 1.0 whatever its control says, so its value has
        // no place in the signature.
        if (keyframed || p.id == ParamId::VideoSpeed) continue;
        const auto value = host.get_f64(p.id);
        if (value) {
            mix.add(*value);
        } else {
            // A failed read adds a marker of its own, so that a parameter that becomes readable,
            // or stops being so, changes the signature.
            mix.add(std::uint64_t{0xE});
        }
    }
    return mix.h;
}

// Samples a single frame, so false means only that no difference was found there. Failed reads
// count as unchanged.
bool keyframes_changed_at(const BaseInstance& base, HostParams& host, std::uint64_t frame, double fps) {
    if (!base.cache_keyframes_every_frame) return false;
    // Taking the shared pointer lets go of the record's lock before the host is asked; the caching
    // itself never changes, so it can be read without one.
    const SharedParamKeyframeValues values = base.param_keyframes->read()->values;
    const double at = static_cast<double>(frame);
    const std::int64_t t = frame_time_us(at, fps);
    for (const auto& p : kKeyframedParams) {
        // The speed list is read from the layer at a parameter change, not from keyframes.
        if (p.id == ParamId::VideoSpeed || !host.is_keyframed(p.id)) continue;
        const auto series = values->store.keyframes.find(p.kind);
        if (series == values->store.keyframes.end()) continue;
        const auto cached = series->second.find(t);
        // A frame the caching has no value of its own for (past the clip, or merged with a
        // neighbour) says nothing of a change.
        if (cached == series->second.end()) continue;
        const auto value = host.get_f64_at(p.id, ParamTime{.frame = at, .timestamp_us = t});
        // The fresh value goes through the same scaling as the cached one, so an unchanged
        // parameter matches bit for bit and no tolerance is needed.
        if (value && std::bit_cast<std::uint64_t>(scaled(p, *value)) != std::bit_cast<std::uint64_t>(cached->second.value))
            return true;
    }
    return false;
}

// The store is built completely before the record is locked, so the slow host reads hold nobody up
// and readers see either the old caching or the finished new one.
void cache_keyframed_params(BaseInstance& base, HostParams& host, bool use_project_keyframes,
                            std::uint64_t frame_count, double fps) {
    const std::uint64_t signature = keyframe_signature(base, host, use_project_keyframes, frame_count, fps);
    vantorix_core::keyframes::KeyframeStore store;
    for (const auto& p : kKeyframedParams) {
        const std::string_view name = param_id_name(p.id);
        if (host.is_keyframed(p.id)) {
            VLOG_INFO(kTarget, "param: {} is keyframed, cache_keyframes_every_frame: {}", name,
                      base.cache_keyframes_every_frame);
            // With per-frame caching off, a keyframed parameter gets no entry at all, not even a
            // constant.
            if (!base.cache_keyframes_every_frame) continue;
            for (std::uint64_t i = 0; i < std::min(frame_count, kMaxCachedFrames); ++i) {
                const double frame = static_cast<double>(i);
                const std::int64_t t = frame_time_us(frame, fps);
                auto value = host.get_f64_at(p.id, ParamTime{.frame = frame, .timestamp_us = t});
                // A frame whose read failed is left out, and keyframes_changed_at later passes
                // over that gap.
                if (value) store.set(p.kind, t, scaled(p, *value));
            }
        } else {
            VLOG_INFO(kTarget, "param: {} NOT keyframed", name);
            if (p.id == ParamId::VideoSpeed) {
                store.set(p.kind, 0, 1.0);
                continue;
            }
            // A constant is stored as one keyframe at time 0; a Smoothness of 50 becomes 0.5.
            if (auto value = host.get_f64(p.id)) store.set(p.kind, 0, scaled(p, *value));
        }
    }
    auto values = std::make_shared<ParamKeyframeValues>(ParamKeyframeValues{std::move(store), use_project_keyframes});
    auto record = base.param_keyframes->write();
    record->replace(std::move(values));
    // Set under the same write lock as the values, so no reader pairs a new caching with the old
    // signature.
    record->signature = signature;
}

// Copies what it needs from the manager in short locked sections and calls the host only outside
// them. The first host error ends the write-back: controls written before it keep their new
// values, and the list of held values is not returned.
ParamResult<std::vector<HeldValue>> write_back_project_values(const BaseInstance& base, HostParams& host,
                                                              const vantorix_core::CoreManager& manager) {
    double smoothness = 0.0;
    double horizon_amount = 0.0;
    double horizon_roll = 0.0;
    {
        const auto s = manager.smoothing->read();
        smoothness = s->current().get_parameter("smoothness");
        // With the lock disabled both values stay 0, even if the project stores others.
        if (s->horizon_lock.enabled) {
            horizon_amount = s->horizon_lock.amount;
            horizon_roll = s->horizon_lock.roll;
        }
    }
    double fov = 0.0, zoom_limit = 0.0, lens_correction = 0.0, rotation = 0.0;
    std::array<double, 3> additional{};
    {
        const auto p = manager.params->read();
        fov = p->fov;
        // A project without a zoom limit shows as 0.
        zoom_limit = p->max_zoom.value_or(0.0);
        lens_correction = p->lens_correction_amount * 100.0;
        additional = p->additional_rotation;
        rotation = p->video_rotation;
    }
    // What the user set since the write-back was due stays: the user's value is the later one.
    const auto write = [&](ParamId id, auto value) -> ParamResult<void> {
        if (base.set_by_user.contains(id)) return {};
        return set_unless_keyframed(host, id, value);
    };
    // An adjustable value, and what its control holds of it.
    std::vector<HeldValue> held;
    const auto write_adjustable = [&](ParamId id, double value, double written) -> ParamResult<void> {
        if (base.set_by_user.contains(id) || host.is_keyframed(id)) return {};
        // The control is read back after writing because the host may keep another value than it
        // was given. The comparison is with the project's value, not the written one: a lens
        // correction of 120 is written as 100 and is therefore reported as 120 held at 100.
        VTRY_VOID(host.set_f64(id, written));
        const auto holds = host.get_f64(id);
        if (holds && std::bit_cast<std::uint64_t>(*holds) != std::bit_cast<std::uint64_t>(value))
            held.push_back({id, value, *holds});
        return {};
    };
    VTRY_VOID(write_adjustable(ParamId::Fov, fov, fov));
    // Project fractions become the control's percentages, the reverse of scaled(): 0.5 is written
    // as 50.
    VTRY_VOID(write_adjustable(ParamId::Smoothness, smoothness * 100.0, smoothness * 100.0));
    VTRY_VOID(write_adjustable(ParamId::ZoomLimit, zoom_limit, zoom_limit));
    VTRY_VOID(write_adjustable(ParamId::LensCorrectionStrength, lens_correction, std::min(lens_correction, 100.0)));
    VTRY_VOID(write_adjustable(ParamId::HorizonLockAmount, horizon_amount, horizon_amount));
    VTRY_VOID(write_adjustable(ParamId::HorizonLockRoll, horizon_roll, horizon_roll));
    VTRY_VOID(write_adjustable(ParamId::AdditionalYaw, additional[0], additional[0]));
    VTRY_VOID(write_adjustable(ParamId::AdditionalPitch, additional[1], additional[1]));
    VTRY_VOID(write_adjustable(ParamId::Rotation, rotation, rotation));

    const auto method = static_cast<std::int32_t>(manager.gyro->read()->integration_method);
    VTRY_VOID(write(ParamId::IntegrationMethod, method));
    // The cast picks the double overload of set_unless_keyframed; an unsigned 64-bit value would
    // fit the three overloads equally badly and not compile.
    VTRY_VOID(write(ParamId::OutputWidth, static_cast<double>(base.output_width)));
    VTRY_VOID(write(ParamId::OutputHeight, static_cast<double>(base.output_height)));

    const auto interpolation = manager.stabilization->read()->interpolation;
    VTRY_VOID(write(ParamId::Interpolation, interpolation_popup_index(interpolation)));

    // The project's keyframes of the ten adjustable kinds, for the host's keyframe operation.
    std::vector<HostKeyframe> project_keyframes;
    bool any_keyframes = false;
    {
        const auto store = manager.keyframes->read();
        for (const auto& [kind, series] : store->keyframes) {
            // Counted before the filter below, so keyframes of a kind without a control also
            // switch UseVantorixsKeyframes on.
            if (!series.empty()) any_keyframes = true;
            const bool adjustable = std::any_of(kKeyframedParams.begin(), kKeyframedParams.end(),
                                                [&, wanted = kind](const KeyframedParam& p) { return p.kind == wanted; });
            if (!adjustable) continue;
            for (const auto& [timestamp, keyframe] : series) {
                project_keyframes.push_back({param_of_kind(kind), timestamp, keyframe.value});
            }
        }
    }
    VTRY_VOID(write(ParamId::UseVantorixsKeyframes, any_keyframes));

    std::optional<std::string> preset;
    preset = manager.input->read()->preset_name;
    // The preset and lens names only report what is loaded, so they are written without the checks
    // for user or keyframed values. Without a preset the old text stays.
    if (preset) VTRY_VOID(host.set_string(ParamId::LoadedPreset, *preset));
    const std::string lens_name = manager.lens->read()->display_name();
    VTRY_VOID(host.set_string(ParamId::LoadedLens, lens_name));

    const bool speed_keyframes = std::any_of(project_keyframes.begin(), project_keyframes.end(),
                                             [](const HostKeyframe& k) { return k.id == ParamId::VideoSpeed; });
    if (speed_keyframes) {
        // The speed table is read here only, so it is built here, per frame of the clip, and
        // dropped again: a manager does not keep a table of millions of entries that nothing reads.
        vantorix_core::StabilizationParams speed;
        {
            const auto p = manager.params->read();
            // These three fields are all that update_speed_timestamps reads from its params; if it
            // comes to read another, copy that here as well.
            speed.num_frames = p->num_frames;
            speed.fps = p->fps;
            speed.video_speed = p->video_speed;
        }
        update_speed_timestamps(speed, *manager.keyframes->read(), false, true);
        for (auto& keyframe : project_keyframes) {
            // Only speed keyframes are moved from clip time to played time; the other kinds keep
            // their clip timestamps.
            if (keyframe.id == ParamId::VideoSpeed) keyframe.timestamp_us = speed.map_timestamp(keyframe.timestamp_us);
        }
    }
    for (const auto& keyframe : project_keyframes) VTRY_VOID(host.reserved_op16(keyframe));
    return held;
}

namespace {
// Written by held_values_status and recognised by names_held_values, so both must go on using this
// one text.
constexpr std::string_view kHeldValues = "Project values out of range: ";
}  // namespace

std::string held_values_status(HostParams& host, const std::vector<HeldValue>& held) {
    std::vector<std::string> parts;
    for (const auto& value : held)
        parts.push_back(fmt::format("{} {:g} held at {:g}", host.control_label(value.id), value.project, value.held));
    // An empty list gives the prefix alone, which names_held_values still accepts.
    return fmt::format("{}{}", kHeldValues, fmt::join(parts, ", "));
}

bool names_held_values(std::string_view status) { return status.starts_with(kHeldValues); }

// Skipping a keyframed parameter counts as success, so a caller that must know whether the value
// was written has to ask is_keyframed itself.
ParamResult<void> set_unless_keyframed(HostParams& host, ParamId id, double value) {
    if (host.is_keyframed(id)) return {};
    return host.set_f64(id, value);
}

ParamResult<void> set_unless_keyframed(HostParams& host, ParamId id, std::int32_t value) {
    if (host.is_keyframed(id)) return {};
    return host.set_i32(id, value);
}

ParamResult<void> set_unless_keyframed(HostParams& host, ParamId id, bool value) {
    if (host.is_keyframed(id)) return {};
    return host.set_bool(id, value);
}

// 90 gives 270, and 0 gives 0 rather than 360. The remainder keeps its sign, so an input above 360
// gives a negative angle: 450 becomes -90.
double input_rotation_for(double video_rotation) { return std::fmod(360.0 - video_rotation, 360.0); }

void update_speed_timestamps(vantorix_core::StabilizationParams& params,
                             const vantorix_core::keyframes::KeyframeStore& keyframes, bool invert,
                             bool clip_to_played) {
    const auto own = keyframes.keyframes.find(KeyframeType::VideoSpeed);
    const bool keyframed = own != keyframes.keyframes.end() && !own->second.empty();
    // The early returns leave timestamp_map as it was; they do not clear it.
    if (!keyframed && params.video_speed == 1.0) return;
    // Without a frame rate there is no frame time to map.
    if (!(params.fps > 0.0) || !std::isfinite(params.fps)) return;
    std::map<std::int64_t, std::int64_t> table;
    double sum = 0.0;
    double previous = 0.0;
    const std::uint64_t frames = std::min(params.num_frames, kMaxCachedFrames);
    for (std::uint64_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) * 1000.0 / params.fps;
        double v = keyframes.value_at_video_timestamp(KeyframeType::VideoSpeed, t).value_or(params.video_speed);
        if (invert) v = 1.0 / v;
        // Adds up the played time in milliseconds, each step using the speed at its end frame. At
        // 50 fps and speed 2, frame 1 lies at 20 ms and adds 10, pairing clip time 20000 µs with
        // played time 10000 µs; inverted, the speed is 0.5 and the played time 40000 µs.
        sum += (t - previous) / v;
        previous = t;
        const std::int64_t clip_us = vbase::to_i64(vbase::round_half_away(t * 1000.0));
        const std::int64_t played_us = vbase::to_i64(vbase::round_half_away(sum * 1000.0));
        if (clip_to_played) {
            table.emplace(clip_us, played_us);
        } else {
            // Where several frames round to the same played time, emplace keeps the first one.
            table.emplace(played_us, clip_us);
        }
    }
    params.timestamp_map = std::move(table);
}

// Case-sensitive, and the bare suffix counts as a project path too.
bool is_project_path(std::string_view path) {
    constexpr std::string_view kSuffix = ".vantorix";
    return path.size() >= kSuffix.size() && path.ends_with(kSuffix);
}

void set_integration_method(vantorix_core::CoreManager& manager, std::int32_t index) {
    constexpr std::size_t kUnknownMethod = 0xFF;
    auto g = manager.gyro->write();
    // A negative index would wrap to a huge number in the cast, so it is replaced first.
    g->integration_method = index < 0 ? kUnknownMethod : static_cast<std::size_t>(index);
    // Runs under the same write lock, so no reader finds the new method with transforms not yet
    // applied for it.
    g->apply_transforms();
}

}  // namespace vantorix_plugin_base
