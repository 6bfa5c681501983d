/*
 * Reads and writes an instance's parameters for two kinds of host, with the instance's shared
 * cache standing in front of the host's own definitions. A plain getter answers from the cache
 * when it holds the id and asks the host otherwise; a setter stores in the cache first and goes on
 * to the host's definition only for the After Effects kind. Where `for_host_later()` holds,
 * setters also note the id, label or enabled state in `host_behind`, which `catch_up_host` later
 * takes out and replays through the same setters. `leave_to_host` then drops cached numbers the
 * host now holds too, so that later reads fall through to the host. The getters that take a time
 * skip the cached values, except for the video speed, which comes from the instance's own list of
 * speeds.
 */
#include "vantorix_adobe/parameters/host_params_adapter.hpp"

#include "fxhostkit/pf/handle.hpp"
#include "vantorix_adobe/parameters/param_table.hpp"
#include "vantorix_plugin_base/host_values.hpp"
#include "vbase/failure.hpp"
#include "vbase/numeric.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <type_traits>
#include <utility>

namespace vantorix_adobe {

namespace abi = fxhostkit::abi;
using fxhostkit::pf::ParamDef;
using fxhostkit::pf::Parameters;

namespace {

// The answer for VideoSpeed whenever no speed ramp applies: always from `get_f64`, and from
// `get_f64_at` when the ramp is off or cannot be read, or the list of speeds is empty.
constexpr double kFixedVideoSpeed = 100.0;
const ParamError kNotFound = ParamError::text("Param not found");
const ParamError kNoLayerTime = ParamError::text("The layer's time of the frame is not known");

ParamError host_error(fxhostkit::Error error) { return ParamError::code(fxhostkit::to_raw(error)); }

// Turns a host kit result into a ParamResult so that VTRY can pass its error on. The void case
// needs a branch of its own because there is no value to move out.
template <typename T>
ParamResult<T> lift(fxhostkit::Result<T> result) {
    if (!result) return vbase::err(host_error(result.error()));
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*result);
    }
}

// The After Effects side is addressed by the enumerator's value, which must fit in 8 bits: the
// cast would fold 256 onto 0.
std::uint8_t key(ParamId id) { return static_cast<std::uint8_t>(id); }

// Change flags tell the host a value changed, unless the definition only shows it.
void mark_changed(ParamDef& def) {
    if ((def.record().ui_flags & abi::kParamUiStandardOnly) == 0) def.record().change_flags = abi::kChangeFlagValueChanged;
}

// The time must carry a frame even when its timestamp decides the lookup, because `checkout_at`
// takes the frame before it looks at the timestamp.
double frame_of(const ParamTime& time) {
    VCHECK(time.frame.has_value(), "Shouldn't happen");
    return *time.frame;
}

// `field` picks the map by value type. The value is copied out, so the caller holds no reference
// into the map once the read access ends. An empty result means the cache has no say and the host
// is to be asked; it does not stand for a default.
template <typename T>
std::optional<T> cached(const SharedParams& cache, const std::map<ParamId, T> InstanceParams::*field, ParamId id) {
    const auto params = cache->read();
    const auto& map = (*params).*field;
    const auto it = map.find(id);
    if (it == map.end()) return std::nullopt;
    return it->second;
}

// With `for_host`, the value is also one the host is to take at its next call on its interface
// thread (the adapter of a render writes none of the host's values).
template <typename T>
void store(const SharedParams& cache, std::map<ParamId, T> InstanceParams::*field, ParamId id, T value,
           bool for_host = false) {
    // The value and its mark in `host_behind` are written under one access, so a mark is not seen
    // without the value it refers to.
    auto params = cache->write();
    ((*params).*field)[id] = std::move(value);
    // Storing the same id again leaves one mark; the replay reads the cache at that time and so
    // sends the latest value.
    if (for_host) params->host_behind.values.insert(id);
}

// Not parameters of the host's: the cache holds them alone.
bool cache_only(ParamId id) {
    return id == ParamId::LoadedProject || id == ParamId::LoadedPreset || id == ParamId::LoadedLens;
}

}  // namespace

// Premiere is addressed by the parameter's position as `param_index_of` gives it, not by the
// enumerator's value as in `key`. Without a position the getters return their fallback and do not
// ask the host.
std::optional<std::int32_t> HostParamsAdapter::premiere_index(ParamId id) const {
    const auto index = param_index_of(id);
    if (!index) return std::nullopt;
    return static_cast<std::int32_t>(*index);
}

ParamResult<std::string> HostParamsAdapter::get_string(ParamId id) {
    // Answered from its own field, ahead of the map; `set_string` therefore writes both.
    if (id == ParamId::InstanceId) return cache_->read()->instance_id;
    if (auto text = cached(cache_, &InstanceParams::string_values, id)) return std::move(*text);
    if (premiere()) {
        const auto index = premiere_index(id);
        // An id without a position reads as an empty text and counts as success, whereas a value
        // that is not a readable text is an error below.
        if (!index) return std::string();
        auto value = pr_->read(*index, pr_->clip_time);
        if (value) {
            if (const auto* block = std::get_if<cuthostkit::ParamMemory>(&*value)) {
                if (auto text = pr_->memory_text(*block)) return std::move(*text);
            }
        }
        return vbase::err(ParamError::text("Param is not a text"));
    }
    auto def = ae_->get(key(id));
    if (!def) return vbase::err(host_error(def.error()));
    auto arbitrary = Parameters::arbitrary(*def);
    if (!arbitrary) return vbase::err(host_error(arbitrary.error()));
    auto lock = fxhostkit::pf::HandleLock::new_for(def->record());
    if (!lock) return vbase::err(host_error(lock.error()));
    // The text is copied into a string of its own while `lock` still holds the handle; a view of
    // it must not outlive this function.
    return std::string(fxhostkit::pf::text_of(*static_cast<const fxhostkit::pf::ArbTextValue*>(lock->data())));
}

// The cache takes the text before the host is touched, so when the host part fails the error is
// returned and the instance still has the new text.
ParamResult<void> HostParamsAdapter::set_string(ParamId id, std::string_view text) {
    if (id == ParamId::InstanceId) cache_->write()->instance_id = std::string(text);
    store(cache_, &InstanceParams::string_values, id, std::string(text), for_host_later() && !cache_only(id));
    if (cache_only(id)) return {};
    if (kind_ != Kind::AfterEffects) return {};
    auto def = ae_->get_mut(key(id));
    if (!def) return vbase::err(host_error(def.error()));
    auto arbitrary = Parameters::arbitrary(*def);
    if (!arbitrary) return vbase::err(host_error(arbitrary.error()));
    // Without a value handle there is nothing to lock or replace, and the text stays in the cache.
    if ((*arbitrary)->value != nullptr) {
        auto lock = fxhostkit::pf::HandleLock::new_for(def->record());
        if (!lock) return vbase::err(host_error(lock.error()));
        auto* value = static_cast<fxhostkit::pf::ArbTextValue*>(lock->data());
        // The old text is freed before the assignment overwrites the record that leads to it. In
        // the other order the call would free the new text and leak the old one.
        fxhostkit::pf::free_text_value(*value);
        *value = fxhostkit::pf::make_text_value(text);
    }
    def->record().change_flags = abi::kChangeFlagValueChanged;
    return {};
}

ParamResult<bool> HostParamsAdapter::get_bool(ParamId id) {
    // Status is kept as a text; as a bool it is true for exactly "OK" and false for any other
    // text.
    if (id == ParamId::Status) {
        const auto status = get_string(ParamId::Status);
        if (!status) return vbase::err(status.error());
        return *status == "OK";
    }
    if (auto value = cached(cache_, &InstanceParams::bool_values, id)) return *value;
    if (premiere()) {
        const auto index = premiere_index(id);
        if (!index) return false;
        auto value = pr_->read(*index, pr_->clip_time);
        if (value) {
            if (const auto* flag = std::get_if<bool>(&*value)) return *flag;
        }
        // An unreadable flag, or a value of another type, reads as false; the numeric getters
        // report an error in that case.
        return false;
    }
    auto def = ae_->get(key(id));
    if (!def) return vbase::err(host_error(def.error()));
    VTRY(const auto* box, lift(Parameters::checkbox(*def)));
    return box->value != 0;
}

ParamResult<void> HostParamsAdapter::set_bool(ParamId id, bool value) {
    // The flag is derived from the status text, so a bool written to it is dropped and reported as
    // success.
    if (id == ParamId::Status) return {};
    store(cache_, &InstanceParams::bool_values, id, value, for_host_later());
    if (kind_ != Kind::AfterEffects) return {};
    auto def = ae_->get_mut(key(id));
    if (!def) return vbase::err(host_error(def.error()));
    VTRY(auto* box, lift(Parameters::checkbox(*def)));
    box->value = value ? 1 : 0;
    mark_changed(*def);
    return {};
}

ParamResult<double> HostParamsAdapter::get_f64(ParamId id) {
    // As soon as either source dimension is set, both ids answer from the source size; only at 0
    // by 0 are the cache and the host asked. The read access ends with this block, before `cached`
    // takes one of its own.
    if (id == ParamId::OutputWidth || id == ParamId::OutputHeight) {
        const auto params = cache_->read();
        if (params->source_width != 0 || params->source_height != 0)
            return static_cast<double>(id == ParamId::OutputWidth ? params->source_width : params->source_height);
    }
    // Tested ahead of the cache, so no stored value can replace the constant; `set_f64` accepts
    // and drops writes to this id.
    if (id == ParamId::VideoSpeed) return kFixedVideoSpeed;
    if (auto value = cached(cache_, &InstanceParams::f64_values, id)) return *value;
    if (premiere()) {
        const auto index = premiere_index(id);
        if (!index) return vbase::err(kNotFound);
        auto value = pr_->read(*index, pr_->clip_time);
        if (value) {
            if (const auto* number = std::get_if<double>(&*value)) return *number;
        }
        return vbase::err(kNotFound);
    }
    auto def = ae_->get(key(id));
    if (!def) return vbase::err(host_error(def.error()));
    VTRY(const auto* slider, lift(Parameters::float_slider(*def)));
    return slider->value;
}

ParamResult<void> HostParamsAdapter::set_f64(ParamId id, double value) {
    if (id == ParamId::VideoSpeed) return {};
    // A slider holds a value within its range, as the host keeps it, whatever an imported
    // project says: the cache answers what the host holds, and a restored instance keeps it.
    value = held_slider_value(id, value);
    store(cache_, &InstanceParams::f64_values, id, value, for_host_later());
    if (kind_ != Kind::AfterEffects) return {};
    auto def = ae_->get_mut(key(id));
    if (!def) return vbase::err(host_error(def.error()));
    VTRY(auto* slider, lift(Parameters::float_slider(*def)));
    slider->value = value;
    mark_changed(*def);
    return {};
}

ParamResult<std::int32_t> HostParamsAdapter::get_i32(ParamId id) {
    if (auto value = cached(cache_, &InstanceParams::i32_values, id)) return *value;
    if (premiere()) {
        const auto index = premiere_index(id);
        if (!index) return vbase::err(kNotFound);
        auto value = pr_->read(*index, pr_->clip_time);
        if (value) {
            // The host counts popup entries from 1 and the instance from 0: the host's 3 is 2
            // here.
            if (const auto* number = std::get_if<std::int32_t>(&*value)) return *number - 1;
        }
        return vbase::err(kNotFound);
    }
    auto def = ae_->get(key(id));
    if (!def) return vbase::err(host_error(def.error()));
    VTRY(const auto* popup, lift(Parameters::popup(*def)));
    return popup->value - 1;
}

// With four choices, 7 is stored as 3 and -2 as 0. An id without a choice count keeps the value as
// given.
ParamResult<void> HostParamsAdapter::set_i32(ParamId id, std::int32_t value) {
    // A popup's index stays among its options, whatever a restored or imported value says.
    if (const auto choices = popup_choice_count(id); choices && *choices > 0)
        value = static_cast<std::int32_t>(std::clamp<std::int64_t>(value, 0, static_cast<std::int64_t>(*choices) - 1));
    store(cache_, &InstanceParams::i32_values, id, value, for_host_later());
    if (kind_ != Kind::AfterEffects) return {};
    auto def = ae_->get_mut(key(id));
    if (!def) return vbase::err(host_error(def.error()));
    VTRY(auto* popup, lift(Parameters::popup(*def)));
    // 1-based in the host, computed wide: the value is at most the host's own count.
    const std::int64_t host_count = std::max<std::int64_t>(popup->num_choices, 1);
    // With three entries in the host, index 1 becomes 2 and index 5 becomes 3. The sum is taken in
    // 64 bits because the largest 32-bit index plus one would overflow, and a count of 0 is raised
    // to 1 so that the clamp's bounds stay in order.
    popup->value = static_cast<std::int32_t>(std::clamp<std::int64_t>(std::int64_t{value} + 1, 1, host_count));
    mark_changed(*def);
    return {};
}

// Shared path for changes to how a control looks: `edit` works on a private copy, which is then
// handed to the host as a UI update. If `edit` fails, the host is not called with the half-changed
// copy.
ParamResult<void> HostParamsAdapter::push_copy(ParamId id,
                                               const std::function<ParamResult<void>(ParamDef&)>& edit) {
    auto def = ae_->get_mut(key(id));
    if (!def) return vbase::err(host_error(def.error()));
    // An own copy: a checked-out definition goes back to the host at once.
    ParamDef copy = def->own_copy();
    { auto done = std::move(*def); }
    VTRY_VOID(edit(copy));
    return lift(Parameters::update_param_ui(copy));
}

ParamResult<void> HostParamsAdapter::set_label(ParamId id, std::string_view text) {
    // The status control shows its text value, so its label is written as a string parameter,
    // cache included.
    if (id == ParamId::Status) return set_string(ParamId::Status, text);
    // One pending label is kept per id, so a later text replaces an earlier one that the host has
    // not taken yet.
    if (for_host_later()) cache_->write()->host_behind.labels[id] = std::string(text);
    if (kind_ != Kind::AfterEffects) return {};
    return push_copy(id, [&](ParamDef& copy) -> ParamResult<void> {
        if (id == ParamId::OpenVantorix) {
            // The text of a button is its value string, not its name. The kind is checked first,
            // since that string may be set only on a button definition.
            VTRY_VOID(lift(Parameters::typed(copy, fxhostkit::pf::ParamKind::Button, "button")));
            copy.set_value_string(text);
            return {};
        }
        copy.set_name(text);
        return {};
    });
}

ParamResult<void> HostParamsAdapter::set_enabled(ParamId id, bool enabled) {
    if (id == ParamId::VideoSpeed) return {};
    if (for_host_later()) cache_->write()->host_behind.enabled[id] = enabled;
    if (kind_ != Kind::AfterEffects) return {};
    return push_copy(id, [&](ParamDef& copy) -> ParamResult<void> {
        auto& record = copy.record();
        // The mask keeps the low ten bits except 0x20, and the disabled flag is added only when
        // asked for. The next line sets 0x20 in `flags` in both cases, whether the control is
        // enabled or not.
        record.ui_flags = (record.ui_flags & 0x3DF) | (enabled ? 0 : abi::kParamUiDisabled);
        record.flags = (record.flags & 0x3C6) | 0x20;
        return {};
    });
}

std::string HostParamsAdapter::control_label(ParamId id) { return std::string(param_label(id)); }

namespace {

// The host's own number of a definition, as the cache keeps it (a popup counted from 0); none
// for a definition of another kind.
template <typename T>
std::optional<T> host_number(Parameters& ae, ParamId id) {
    using fxhostkit::pf::ParamKind;
    using fxhostkit::pf::raw_type_of;
    auto def = ae.get(key(id));
    if (!def) return std::nullopt;
    // The type tag is checked before the matching member of `u` is read. As a definition has one
    // type, at most one of the three instantiations yields a number for an id.
    const auto& record = def->record();
    if constexpr (std::is_same_v<T, double>) {
        if (record.param_type == raw_type_of(ParamKind::FloatSlider)) return record.u.float_slider.value;
    } else if constexpr (std::is_same_v<T, bool>) {
        if (record.param_type == raw_type_of(ParamKind::CheckBox)) return record.u.checkbox.value != 0;
    } else {
        if (record.param_type == raw_type_of(ParamKind::Popup)) return record.u.popup.value - 1;
    }
    return std::nullopt;
}

// Doubles are compared by bit pattern: a NaN equals the same NaN, and 0.0 differs from -0.0, the
// reverse of what == says.
template <typename T>
bool same_bits(T a, T b) {
    if constexpr (std::is_same_v<T, double>) return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
    return a == b;
}

}  // namespace

// Brings the host's number for `id` up to the cached one. The lambda answers in three ways: empty
// when its map lacks the id, so the next map is tried; true when the host holds or has taken the
// value; false when the parameter is keyframed or the setter failed. False also comes back when no
// map has the id, and the caller then looks for a text.
bool HostParamsAdapter::catch_up_number(ParamId id) {
    const auto one = [&](auto field) -> std::optional<bool> {
        const auto value = cached(cache_, field, id);
        if (!value) return std::nullopt;
        // A single value must not be written over a parameter that the host animates.
        if (is_keyframed(id)) return false;
        using T = std::decay_t<decltype(*value)>;
        // An equal value is not written again, which would flag a change to the host where there
        // is none.
        if (const auto held = host_number<T>(*ae_, id); held && same_bits(*held, *value)) return true;
        if constexpr (std::is_same_v<T, double>) {
            return set_f64(id, *value).has_value();
        } else if constexpr (std::is_same_v<T, bool>) {
            return set_bool(id, *value).has_value();
        } else {
            return set_i32(id, *value).has_value();
        }
    };
    if (const auto done = one(&InstanceParams::f64_values)) return *done;
    if (const auto done = one(&InstanceParams::bool_values)) return *done;
    if (const auto done = one(&InstanceParams::i32_values)) return *done;
    return false;
}

// `kind_` alone does not settle this: the definitions must be at hand and the application id must
// be that of After Effects itself.
bool HostParamsAdapter::undone_with_host() const {
    const auto* in_data = ae_->in_data();
    return kind_ == Kind::AfterEffects && ae_->has_definitions() && in_data != nullptr &&
           in_data->appl_id == abi::kApplIdAfterEffects;
}

// Hands numbers back to the host by erasing them from the cache, but only where the host's number
// is bit for bit the same. With 12.5 on both sides the entry goes and later reads give the host's
// 12.5; with 12.0 in the host the cached 12.5 stays.
void HostParamsAdapter::leave_to_host(std::span<const ParamId> ids) {
    if (!undone_with_host()) return;
    for (const ParamId id : ids) {
        const auto f64 = host_number<double>(*ae_, id);
        const auto flag = host_number<bool>(*ae_, id);
        const auto index = host_number<std::int32_t>(*ae_, id);
        // Taken after the host has been read and given up at the end of each turn, so the cache is
        // not held during host calls.
        auto params = cache_->write();
        const auto forget = [&](auto& map, const auto& held) {
            const auto it = map.find(id);
            if (it != map.end() && held && same_bits(it->second, *held)) map.erase(it);
        };
        forget(params->f64_values, f64);
        forget(params->bool_values, flag);
        forget(params->i32_values, index);
    }
}

void HostParamsAdapter::catch_up_host(std::optional<ParamId> skipped, CaughtUp kept) {
    // Returning here leaves `host_behind` untouched, so a later call that has definitions can
    // still deliver it.
    if (kind_ != Kind::AfterEffects || !ae_->has_definitions()) return;
    HostBehind behind;
    {
        auto params = cache_->write();
        if (params->host_behind.empty()) return;
        // The pending work is moved into a local. The setters below need write access themselves,
        // so this one ends with the block, and whatever they record lands in the fresh
        // `host_behind`, not in the sets being walked.
        behind = std::exchange(params->host_behind, HostBehind{});
    }
    for (const ParamId id : behind.values) {
        // `skipped` holds back only the value; its enabled state and label are still sent below. A
        // text is tried only when no number was delivered.
        if (id == skipped || catch_up_number(id)) continue;
        // The value the instance renders with now; none where a change has handed it back to the host.
        if (auto text = cached(cache_, &InstanceParams::string_values, id)) (void)set_string(id, *text);
    }
    // Results are discarded so that one control the host refuses does not keep the rest from being
    // updated.
    for (const auto& [id, enabled] : behind.enabled) (void)set_enabled(id, enabled);
    for (const auto& [id, text] : behind.labels) (void)set_label(id, text);
    if (kept == CaughtUp::InstanceKeeps) return;
    // The host's from here: its undo of this step brings the frames back with it.
    leave_to_host(std::vector<ParamId>(behind.values.begin(), behind.values.end()));
    // The host's value of `skipped` is the user's, newer than the render's: the instance keeps
    // neither (an undo may bring back this instance rather than the copy the change goes on with).
    if (skipped && behind.values.contains(*skipped) && undone_with_host()) {
        auto params = cache_->write();
        params->f64_values.erase(*skipped);
        params->bool_values.erase(*skipped);
        params->i32_values.erase(*skipped);
    }
}

ParamResult<ParamDef> HostParamsAdapter::checkout_at(ParamId id, const ParamTime& time) {
    const auto* in_data = ae_->in_data();
    const double frame = frame_of(time);
    if (in_data == nullptr || !time.timestamp_us) {
        const double step = in_data != nullptr ? static_cast<double>(in_data->time_step) : 0.0;
        // Without a timestamp the time is the frame times the host's step: frame 12 at step 1001
        // gives 12012. Without `in_data` the step is 0, and so is the time.
        return lift(ae_->checkout(key(id), vbase::saturating_cast<std::int32_t>(std::round(frame * step))));
    }
    // A keyframe means the same at any comp rate: the value is the host's at the layer time that
    // shows the frame's clip time, which the timestamp gives to the microsecond.
    if (!clock_) clock_ = std::make_shared<LayerClock>(in_data);
    // Half a microsecond in seconds, the most by which a rounded timestamp can be off, with a
    // little slack for floating-point error at the edge. A frame at 1001/24000 s, or 41708.33
    // microseconds, has the timestamp 41708 and is 0.33 off, so it still matches.
    constexpr double kTimestampTolerance = 0.5e-6 * (1.0 + 1e-9);
    const auto at = clock_->layer_time_of(static_cast<double>(*time.timestamp_us) / 1'000'000.0, kTimestampTolerance);
    // Never another time's value in place of it.
    if (!at) return vbase::err(kNoLayerTime);
    // The value goes with the step and scale the clock returned for it; those of `in_data` may not
    // fit it.
    return lift(ae_->checkout(key(id), at->value, at->step, at->scale));
}

// The comp's frames along which a remapped layer's time is found (the command's step and
// scale), and the remapping as the instance last read it, give a keyed value at another time
// when they change.
std::uint64_t HostParamsAdapter::keyframe_time_base() {
    if (premiere() || ae_->in_data() == nullptr) return 0;
    const auto* in_data = ae_->in_data();
    // Step and scale fill separate halves of the word, so 1001/24000 and 24000/1001 give different
    // keys.
    const std::uint64_t frames = (std::uint64_t{static_cast<std::uint32_t>(in_data->time_step)} << 32) | in_data->time_scale;
    // Multiplying by an odd constant modulo 2^64 maps different inputs to different results, so no
    // two pairs of step and scale merge before the remapping is mixed in.
    return frames * 0x9E3779B97F4A7C15ULL ^ remapping_of(cache_->read()->time_remap_hash);
}

ParamResult<double> HostParamsAdapter::get_f64_at(ParamId id, const ParamTime& time) {
    if (id == ParamId::VideoSpeed) {
        const auto ramp = get_bool(ParamId::StabilizationSpeedRamp);
        if (!ramp || !*ramp) return kFixedVideoSpeed;
        const double frame = frame_of(time);
        const auto params = cache_->read();
        if (params->video_speeds.empty()) return kFixedVideoSpeed;
        const auto index = vbase::saturating_cast<std::uint64_t>(std::trunc(frame));
        // The fraction is cut off, so frame 3.7 uses entry 3, and a frame past the end uses the
        // last speed.
        return index >= params->video_speeds.size() ? params->video_speeds.back()
                                                    : params->video_speeds[static_cast<std::size_t>(index)];
    }
    if (premiere()) {
        const auto index = premiere_index(id);
        if (!index) return vbase::err(kNotFound);
        // Premiere takes its time in ticks: frame 2.5 at 10 ticks per frame asks for tick 25.
        const auto host_time = vbase::saturating_cast<std::int64_t>(std::round(frame_of(time) * static_cast<double>(pr_->ticks_per_frame)));
        auto value = pr_->read(*index, host_time);
        if (value) {
            if (const auto* number = std::get_if<double>(&*value)) return *number;
        }
        return vbase::err(kNotFound);
    }
    // The cache keeps one value per id with no time attached, so it cannot answer for a given
    // frame; the host is asked each time.
    VTRY(auto def, checkout_at(id, time));
    VTRY(const auto* slider, lift(Parameters::float_slider(def)));
    return slider->value;
}

ParamResult<bool> HostParamsAdapter::get_bool_at(ParamId id, const ParamTime& time) {
    if (premiere()) {
        const auto index = premiere_index(id);
        if (!index) return false;
        const auto host_time = vbase::saturating_cast<std::int64_t>(std::round(frame_of(time) * static_cast<double>(pr_->ticks_per_frame)));
        auto value = pr_->read(*index, host_time);
        if (value) {
            if (const auto* flag = std::get_if<bool>(&*value)) return *flag;
        }
        return false;
    }
    VTRY(auto def, checkout_at(id, time));
    VTRY(const auto* box, lift(Parameters::checkbox(def)));
    return box->value != 0;
}

bool HostParamsAdapter::is_keyframed(ParamId id) {
    if (id == ParamId::VideoSpeed) {
        const auto ramp = get_bool(ParamId::StabilizationSpeedRamp);
        if (!ramp || !*ramp) return false;
        // Video speed has no keyframes of its own here; with the ramp on, a list of speeds that is
        // not empty counts as such.
        return !cache_->read()->video_speeds.empty();
    }
    if (premiere()) {
        const auto index = premiere_index(id);
        if (!index) return false;
        const auto next = pr_->next_keyframe(*index);
        // Only the explicit answer that no keyframe follows counts as not keyframed. Any other
        // error is taken as keyframed.
        return next || next.error() != cuthostkit::Error::NoKeyframeAfterInTime;
    }
    auto def = ae_->get(key(id));
    if (def) {
        if (const auto count = Parameters::keyframe_count(*def)) return *count > 0;
    }
    // Reached when the host gives no definition or no count; the instance's own record of
    // keyframed parameters then decides.
    return cache_->read()->keyframed_params.contains(id);
}

}  // namespace vantorix_adobe
