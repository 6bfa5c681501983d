/*
 * Answers the host parameter interface from public maps that a test fills and inspects directly. A
 * setter first asks `check` for an injected error and only then records and stores, so a failed
 * write leaves no trace. `get_f64_at` looks in the curves first and falls back to the plain value.
 * `Status`, `VideoSpeed` and the two output sizes follow rules of their own inside the accessors.
 */
#pragma once
// An in-memory host for the plug-in base: parameter values by identifier with the host
// adapter's fixed rules, per-frame values of keyframed parameters, a record of every write,
// and errors injectable per operation and identifier.
#include "vantorix_plugin_base/host_params.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vantorix_plugin_base::testing {

// Half of the key under which an injected error is found, the identifier being the other half.
// Plain and timed reads are separate, so one can be failed without naming the other.
enum class Op : std::uint8_t {
    SetEnabled, SetLabel, Message, SetF64, GetF64, GetF64At, SetBool, GetBool, GetBoolAt,
    SetString, GetString, SetI32, GetI32, Keyframe,
};

class FakeHost final : public HostParams {
public:
    using Value = std::variant<double, bool, std::string, std::int32_t>;

    // The value is kept as text whatever its type; numbers go through `std::to_string`, so a
    // double of 1.5 is recorded as "1.500000".
    struct Write {
        Op op;
        ParamId id;
        std::string value;
    };

    // The values a fresh effect instance shows: the parameter table's defaults.
    FakeHost() {
        for (ParamId id : {ParamId::ProjectPath, ParamId::ProjectData, ParamId::EmbeddedLensProfile,
                           ParamId::EmbeddedPreset, ParamId::Status, ParamId::LoadedProject, ParamId::LoadedPreset,
                           ParamId::LoadedLens}) {
            values[id] = std::string();
        }
        // The explicit type decides which alternative the variant holds, and the getters accept
        // only their own.
        values[ParamId::InstanceId] = std::string("1234");
        for (auto [id, v] : std::initializer_list<std::pair<ParamId, double>>{
                 {ParamId::Fov, 1.0}, {ParamId::Smoothness, 50.0}, {ParamId::ZoomLimit, 130.0},
                 {ParamId::LensCorrectionStrength, 100.0}, {ParamId::HorizonLockAmount, 0.0},
                 {ParamId::HorizonLockRoll, 0.0}, {ParamId::AdditionalPitch, 0.0}, {ParamId::AdditionalYaw, 0.0},
                 {ParamId::InputRotation, 0.0}, {ParamId::Rotation, 0.0}, {ParamId::OutputWidth, 0.0},
                 {ParamId::OutputHeight, 0.0}}) {
            values[id] = v;
        }
        for (ParamId id : {ParamId::DisableStretch, ParamId::UseVantorixsKeyframes, ParamId::ToggleOverview,
                           ParamId::IncludeProjectData, ParamId::StabilizationSpeedRamp}) {
            values[id] = false;
        }
        values[ParamId::IntegrationMethod] = std::int32_t{1};
        values[ParamId::Interpolation] = std::int32_t{0};
    }

    // The alternative held acts as the parameter's type. Assigning here directly bypasses the
    // write record and the injected errors.
    std::map<ParamId, Value> values;
    // Keyframed parameters: one value per frame, the last repeated beyond the end.
    std::map<ParamId, std::vector<double>> curves;
    // The size pair the adapter keeps; while either is non-zero, OutputWidth and
    // OutputHeight answer it.
    std::pair<double, double> output_size{0.0, 0.0};
    std::map<std::pair<Op, ParamId>, ParamError> errors;
    std::map<ParamId, bool> enabled;
    std::map<ParamId, std::string> labels;
    std::vector<Write> writes;
    std::vector<std::string> messages;
    std::vector<HostKeyframe> keyframes;
    std::uint64_t reads_at = 0;

    // A second call for the same pair replaces the first error. An error stays in force for every
    // later call until the test erases it.
    void fail(Op op, ParamId id, ParamError error = ParamError::code(-7)) { errors.insert_or_assign({op, id}, error); }
    std::size_t write_count(ParamId id) const {
        std::size_t n = 0;
        // The comparison adds 0 or 1; writes of all value types to the identifier count together.
        for (const auto& w : writes) n += w.id == id;
        return n;
    }
    // Unlike the interface's getters, this and `text` throw when the entry is missing or holds
    // another type.
    double f64(ParamId id) const { return std::get<double>(values.at(id)); }
    const std::string& text(ParamId id) const { return std::get<std::string>(values.at(id)); }

    ParamResult<void> set_enabled(ParamId id, bool on) override {
        VTRY_VOID(check(Op::SetEnabled, id));
        enabled[id] = on;
        return {};
    }
    ParamResult<void> set_label(ParamId id, std::string_view text) override {
        // The label of `Status` is its string value, so it is recorded as a `SetString` write, and
        // an error injected for `SetLabel` does not reach it.
        if (id == ParamId::Status) return set_string(id, text);
        VTRY_VOID(check(Op::SetLabel, id));
        labels[id] = std::string(text);
        return {};
    }
    ParamResult<void> reserved_op3(std::string_view message) override {
        messages.emplace_back(message);
        return {};
    }
    ParamResult<void> set_f64(ParamId id, double value) override {
        VTRY_VOID(check(Op::SetF64, id));
        writes.push_back({Op::SetF64, id, std::to_string(value)});
        // A write to `VideoSpeed` is recorded but not stored, as `get_f64` answers 100 for it
        // regardless.
        if (id != ParamId::VideoSpeed) values[id] = value;
        return {};
    }
    ParamResult<double> get_f64(ParamId id) override {
        VTRY_VOID(check(Op::GetF64, id));
        if (id == ParamId::VideoSpeed) return 100.0;
        // One non-zero half is enough for both to come from the pair: with {1920, 0},
        // `OutputHeight` answers 0 even if `values` holds another height.
        if ((id == ParamId::OutputWidth || id == ParamId::OutputHeight) &&
            (output_size.first != 0.0 || output_size.second != 0.0)) {
            return id == ParamId::OutputWidth ? output_size.first : output_size.second;
        }
        const auto it = values.find(id);
        if (it == values.end() || !std::holds_alternative<double>(it->second)) {
            return vbase::err(ParamError::text("Param not found"));
        }
        return std::get<double>(it->second);
    }
    ParamResult<double> get_f64_at(ParamId id, const ParamTime& time) override {
        VTRY_VOID(check(Op::GetF64At, id));
        // Counted after the check, so a read failed by injection is left out, while one without a
        // frame is included.
        ++reads_at;
        if (!time.frame) return vbase::err(ParamError::text("no frame"));
        const auto curve = curves.find(id);
        // Without a curve the plain read decides, so an error injected for `GetF64` also fails
        // this call.
        if (curve == curves.end() || curve->second.empty()) return get_f64(id);
        const auto& v = curve->second;
        const double f = *time.frame;
        // The fraction is cut off and the index held inside the curve: with three values, frame
        // 1.9 reads index 1 and frame 7 reads index 2. Frames at or below zero are sorted out
        // before the cast, because converting a negative double to an unsigned type can be
        // undefined.
        const std::size_t i = f <= 0.0 ? 0 : std::min(static_cast<std::size_t>(f), v.size() - 1);
        return v[i];
    }
    ParamResult<void> set_bool(ParamId id, bool value) override {
        VTRY_VOID(check(Op::SetBool, id));
        writes.push_back({Op::SetBool, id, value ? "true" : "false"});
        // `Status` keeps its text: `get_bool` reads it as a string, and a bool stored here would
        // make that read throw.
        if (id != ParamId::Status) values[id] = value;
        return {};
    }
    ParamResult<bool> get_bool(ParamId id) override {
        VTRY_VOID(check(Op::GetBool, id));
        // True for exactly "OK"; any other status text, the initial empty one included, reads as
        // false.
        if (id == ParamId::Status) return text(ParamId::Status) == "OK";
        const auto it = values.find(id);
        // A missing or differently typed entry is false here, not an error as in `get_f64` and
        // `get_i32`.
        if (it == values.end() || !std::holds_alternative<bool>(it->second)) return false;
        return std::get<bool>(it->second);
    }
    ParamResult<bool> get_bool_at(ParamId id, const ParamTime&) override {
        VTRY_VOID(check(Op::GetBoolAt, id));
        // The time is ignored, and an error injected for `GetBool` applies as well as one for
        // `GetBoolAt`.
        return get_bool(id);
    }
    ParamResult<void> set_string(ParamId id, std::string_view text) override {
        VTRY_VOID(check(Op::SetString, id));
        writes.push_back({Op::SetString, id, std::string(text)});
        values[id] = std::string(text);
        return {};
    }
    ParamResult<std::string> get_string(ParamId id) override {
        VTRY_VOID(check(Op::GetString, id));
        const auto it = values.find(id);
        // An absent entry reads as empty text, so a caller cannot tell it from a parameter that
        // was set to nothing.
        if (it == values.end() || !std::holds_alternative<std::string>(it->second)) return std::string();
        return std::get<std::string>(it->second);
    }
    ParamResult<void> set_i32(ParamId id, std::int32_t index) override {
        VTRY_VOID(check(Op::SetI32, id));
        writes.push_back({Op::SetI32, id, std::to_string(index)});
        values[id] = index;
        return {};
    }
    ParamResult<std::int32_t> get_i32(ParamId id) override {
        VTRY_VOID(check(Op::GetI32, id));
        const auto it = values.find(id);
        if (it == values.end() || !std::holds_alternative<std::int32_t>(it->second)) {
            return vbase::err(ParamError::text("Param not found"));
        }
        return std::get<std::int32_t>(it->second);
    }
    // An entry with an empty curve still counts as keyframed, although its timed reads then give
    // the plain value.
    bool is_keyframed(ParamId id) override { return curves.contains(id); }
    std::vector<ParamId> reserved_list15() override { return {}; }
    ParamResult<void> reserved_op16(const HostKeyframe& keyframe) override {
        // The error is looked up by the identifier inside the keyframe; a refused keyframe is not
        // added to the list.
        VTRY_VOID(check(Op::Keyframe, keyframe.id));
        keyframes.push_back(keyframe);
        return {};
    }
    ParamResult<void> reserved_op17() override { return {}; }

private:
    // Returns a copy of the stored error and consumes nothing, which is why an injected failure
    // repeats.
    ParamResult<void> check(Op op, ParamId id) const {
        if (const auto it = errors.find({op, id}); it != errors.end()) return vbase::err(it->second);
        return {};
    }
};

}  // namespace vantorix_plugin_base::testing
