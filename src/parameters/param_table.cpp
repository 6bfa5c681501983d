#include "vantorix_adobe/parameters/param_table.hpp"

#include "fxhostkit/pf/handle.hpp"
#include "vbase/failure.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>

namespace vantorix_adobe {

namespace abi = fxhostkit::abi;
using fxhostkit::Result;
using fxhostkit::pf::ParamDef;
using fxhostkit::pf::ParamKind;
using fxhostkit::pf::Parameters;
using Kind = ParamDefinition::Kind;

namespace {

ParamDefinition hidden(std::string_view id) { return {.kind = Kind::HiddenText, .id_name = id}; }
ParamDefinition slider(std::string_view id, std::string_view label, double min, double max, double dflt) {
    return {.kind = Kind::FloatSlider, .id_name = id, .label = label, .min = min, .max = max, .default_value = dflt};
}
ParamDefinition checkbox(std::string_view id, std::string_view label, bool dflt) {
    return {.kind = Kind::Checkbox, .id_name = id, .label = label, .default_value = dflt ? 1.0 : 0.0};
}
ParamDefinition button(std::string_view id, std::string_view label) {
    return {.kind = Kind::Button, .id_name = id, .label = label};
}
ParamDefinition group(std::string_view id, std::string_view label, bool expanded, std::vector<ParamDefinition> members) {
    return {.kind = Kind::Group, .id_name = id, .label = label, .expanded = expanded, .members = std::move(members)};
}
ParamDefinition popup(std::string_view id, std::string_view label, std::vector<std::string_view> options,
                      std::string_view dflt) {
    return {.kind = Kind::Popup, .id_name = id, .label = label, .options = std::move(options), .default_option = dflt};
}

std::vector<ParamDefinition> build_table() {
    return {
        hidden("InstanceId"),
        hidden("ProjectPath"),
        hidden("ProjectData"),
        hidden("EmbeddedLensProfile"),
        hidden("EmbeddedPreset"),
        group("ProjectGroup", "Vantorix project", true,
              {{.kind = Kind::DisplayText, .id_name = "Status", .label = "Status"},
               button("LoadCurrent", "Load for current file"), button("Browse", "Browse"),
               button("LoadLens", "Load preset/lens profile"), button("OpenVantorix", "Open Vantorix"),
               button("ReloadProject", "Reload project"), button("OpenRecentProject", "Last saved project")}),
        group("AdjustGroup", "Adjust parameters", true,
              {slider("Smoothness", "Smoothness", 1, 300, 50), slider("ZoomLimit", "Zoom limit", 51, 300, 130),
               slider("LensCorrectionStrength", "Lens correction", 0, 100, 100),
               slider("HorizonLockAmount", "Horizon lock", 0, 100, 0),
               slider("HorizonLockRoll", "Horizon roll", -100, 100, 0),
               slider("AdditionalPitch", "Additional pitch", -180, 180, 0),
               slider("AdditionalYaw", "Additional yaw", -180, 180, 0),
               slider("Rotation", "Video rotation", -360, 360, 0),
               slider("InputRotation", "Input rotation", -360, 360, 0), slider("Fov", "FOV", 0.1, 3, 1),
               slider("VideoSpeed", "Video speed", 0.0001, 1000, 100),
               checkbox("DisableStretch", "Disable Vantorix's stretch", false),
               popup("IntegrationMethod", "Integration method",
                     {"None", "Complementary", "VQF", "Simple gyro", "Simple gyro + accel", "Mahony", "Madgwick"},
                     "VQF")}),
        group("KeyframesGroup", "Keyframes", false,
              {checkbox("UseVantorixsKeyframes", "Use Vantorix's keyframes", false),
               checkbox("StabilizationSpeedRamp", "Adjust stabilization to speed", true),
               button("RecalculateKeyframes", "Recalculate keyframes"), button("CreateCamera", "Create camera")}),
        group("OutputSizeGroup", "Output size", false,
              {slider("OutputWidth", "Width", 1, 16384, 3840), slider("OutputHeight", "Height", 1, 16384, 2160),
               button("OutputSizeToTimeline", "Fit to timeline"), button("OutputSizeSwap", "Swap"),
               popup("Interpolation", "Interpolation",
                     {"Lanczos4", "RobidouxSharp", "Bilinear", "Bicubic", "Robidoux", "Mitchell", "CatmullRom"},
                     "Lanczos4")}),
        checkbox("ToggleOverview", "Stabilization overview", false),
        checkbox("DontDrawOutside", "Don't draw outside source clip", false),
        checkbox("IncludeProjectData", "Embed .vantorix data in plugin", false),
        group("InfoGroup", "Info", true,
              {{.kind = Kind::DisplayText, .id_name = "LoadedProject", .label = "Loaded project"},
               {.kind = Kind::DisplayText, .id_name = "LoadedPreset", .label = "Loaded preset"},
               {.kind = Kind::DisplayText, .id_name = "LoadedLens", .label = "Loaded lens profile"}}),
    };
}

ParamId resolve(std::string_view name) {
    auto id = vantorix_plugin_base::param_id_from_name(name);
    VCHECK(id.has_value(), "Unknown parameter name in the table: {}", name);
    return *id;
}

bool skipped(const ParamDefinition& entry, ParamId id, std::uint32_t appl_id) {
    switch (entry.kind) {
        case Kind::Group: return entry.id_name == "InfoGroup";
        case Kind::Checkbox: return entry.id_name == "DontDrawOutside";
        case Kind::FloatSlider: return id == ParamId::VideoSpeed || id == ParamId::FusionStartFrame;
        case Kind::Button:
            return id == ParamId::LoadCurrent || (entry.id_name == "CreateCamera" && appl_id != abi::kApplIdAfterEffects);
        default: return false;
    }
}

// A text parameter's default value: a host handle holding an empty text, handed to the host.
Result<abi::Handle> empty_text_handle() {
    VTRY(auto handle, fxhostkit::pf::Handle::new_text(fxhostkit::pf::make_text_value("")));
    return handle.give_to_host();
}

Result<void> add_text(Parameters& params, ParamId id, std::string_view name, std::uint32_t ui_flags,
                      std::int16_t width, std::int16_t height) {
    ParamDef def;
    def.set_kind(ParamKind::Arbitrary);
    def.set_name(name);
    auto& record = def.record();
    record.ui_flags = ui_flags;
    record.ui_width = width;
    record.ui_height = height;
    record.flags = abi::kParamFlagCannotTimeVary;
    VTRY(record.u.arbitrary.dephault, empty_text_handle());
    return params.add(def, param_key(id));
}

Result<void> add_one(Parameters& params, const ParamDefinition& entry, ParamId id, std::uint32_t appl_id);

Result<void> add_group(Parameters& params, const ParamDefinition& entry, ParamId id, std::uint32_t appl_id) {
    {
        ParamDef start;
        start.set_kind(ParamKind::Null);
        start.record().param_type = static_cast<std::int32_t>(fxhostkit::pf::ParamType::GroupStart);
        start.set_name(entry.label);
        start.record().flags = entry.expanded ? 0 : abi::kParamFlagStartCollapsed;
        VTRY_VOID(params.add(start, param_key(id)));
    }
    for (const auto& member : entry.members) VTRY_VOID(define_params(params, member, appl_id));
    ParamDef end;
    end.set_kind(ParamKind::Null);
    end.record().param_type = static_cast<std::int32_t>(fxhostkit::pf::ParamType::GroupEnd);
    return params.add(end, param_key(resolve(std::string(entry.id_name) + "End")));
}

Result<void> add_one(Parameters& params, const ParamDefinition& entry, ParamId id, std::uint32_t appl_id) {
    switch (entry.kind) {
        case Kind::HiddenText: return add_text(params, id, entry.id_name, abi::kParamUiNoEcwLayout, 0, 0);
        case Kind::DisplayText:
            return add_text(params, id, entry.label, abi::kParamUiCustom | abi::kParamUiDontErase, 250, 60);
        case Kind::Group: return add_group(params, entry, id, appl_id);
        default: break;
    }
    ParamDef def;
    auto& record = def.record();
    switch (entry.kind) {
        case Kind::FloatSlider: {
            def.set_kind(ParamKind::FloatSlider);
            def.set_name(entry.label);
            auto& fs = record.u.float_slider;
            fs.value = entry.default_value;
            fs.valid_min = fs.slider_min = static_cast<float>(entry.min);
            fs.valid_max = fs.slider_max = static_cast<float>(entry.max);
            fs.dephault = static_cast<float>(entry.default_value);
            fs.precision = 1;
            record.flags = abi::kParamFlagSupervise;
            break;
        }
        case Kind::Checkbox: {
            def.set_kind(ParamKind::CheckBox);
            def.set_name(entry.label);
            const bool on = entry.default_value != 0.0;
            record.u.checkbox.value = on ? 1 : 0;
            record.u.checkbox.dephault = on ? 1 : 0;
            def.set_value_string("");
            record.flags = abi::kParamFlagSupervise;
            break;
        }
        case Kind::Button:
            def.set_kind(ParamKind::Button);
            def.set_value_string(entry.label);
            record.flags = abi::kParamFlagSupervise | abi::kParamFlagCannotTimeVary;
            break;
        case Kind::Popup: {
            def.set_kind(ParamKind::Popup);
            def.set_name(entry.label);
            std::string joined;
            std::int16_t chosen = 0;
            for (std::size_t i = 0; i < entry.options.size(); ++i) {
                if (i != 0) joined += '|';
                joined += entry.options[i];
                if (chosen == 0 && entry.options[i] == entry.default_option) chosen = static_cast<std::int16_t>(i + 1);
            }
            if (chosen == 0) chosen = 1;
            def.set_value_string(joined);
            record.u.popup.num_choices = static_cast<std::int16_t>(entry.options.size());
            record.u.popup.dephault = chosen;
            record.u.popup.value = chosen;
            record.flags = abi::kParamFlagSupervise;
            break;
        }
        default: break;
    }
    return params.add(def, param_key(id));
}

struct IndexCell {
    std::once_flag once;
    std::unique_ptr<const fxhostkit::pf::ParamMap> map;
    std::atomic<const fxhostkit::pf::ParamMap*> published{nullptr};
};

IndexCell& index_cell() {
    static IndexCell cell;
    return cell;
}

}  // namespace

const std::vector<ParamDefinition>& param_table() {
    static const std::vector<ParamDefinition> table = build_table();
    return table;
}

namespace {

const ParamDefinition* find_definition(const std::vector<ParamDefinition>& entries, std::string_view name) {
    for (const auto& entry : entries) {
        if (entry.id_name == name) return &entry;
        if (const auto* member = find_definition(entry.members, name)) return member;
    }
    return nullptr;
}

}  // namespace

std::optional<std::size_t> popup_choice_count(ParamId id) {
    const auto* entry = find_definition(param_table(), vantorix_plugin_base::param_id_name(id));
    if (entry == nullptr || entry->kind != Kind::Popup) return std::nullopt;
    return entry->options.size();
}

std::optional<std::pair<double, double>> slider_range(ParamId id) {
    const auto* entry = find_definition(param_table(), vantorix_plugin_base::param_id_name(id));
    if (entry == nullptr || entry->kind != Kind::FloatSlider) return std::nullopt;
    return std::pair{entry->min, entry->max};
}

std::string_view param_label(ParamId id) {
    const auto* entry = find_definition(param_table(), vantorix_plugin_base::param_id_name(id));
    return entry == nullptr || entry->label.empty() ? vantorix_plugin_base::param_id_name(id) : entry->label;
}

double held_slider_value(ParamId id, double value) {
    if (id == ParamId::ZoomLimit && value == 0.0) return value;
    const auto range = slider_range(id);
    return range && !std::isnan(value) ? std::clamp(value, range->first, range->second) : value;
}

fxhostkit::pf::ParamKey param_key(ParamId id) {
    return {static_cast<std::uint8_t>(id), vantorix_plugin_base::param_id_name(id)};
}

Result<void> define_params(Parameters& params, const ParamDefinition& entry, std::uint32_t appl_id) {
    const ParamId id = resolve(entry.id_name);
    if (skipped(entry, id, appl_id)) return {};
    return add_one(params, entry, id, appl_id);
}

Result<void> add_all_params(Parameters& params, std::uint32_t appl_id) {
    ParamDef logo;
    logo.set_kind(ParamKind::Null);
    logo.record().flags = abi::kParamFlagCannotTimeVary;
    logo.record().ui_flags = abi::kParamUiCustom;
    logo.record().ui_width = 250;
    logo.record().ui_height = 60;
    VTRY_VOID(params.add(logo, param_key(ParamId::Logo)));
    for (const auto& entry : param_table()) VTRY_VOID(define_params(params, entry, appl_id));
    return {};
}

void set_param_index(const fxhostkit::pf::ParamMap& map) {
    auto& cell = index_cell();
    std::call_once(cell.once, [&] {
        cell.map = std::make_unique<const fxhostkit::pf::ParamMap>(map);
        cell.published.store(cell.map.get(), std::memory_order_release);
    });
}

const fxhostkit::pf::ParamMap* param_index() { return index_cell().published.load(std::memory_order_acquire); }

std::optional<std::uint64_t> param_index_of(ParamId id) {
    const auto* map = param_index();
    if (map == nullptr) return std::nullopt;
    const auto it = map->find(static_cast<std::uint8_t>(id));
    if (it == map->end()) return std::nullopt;
    return it->second.index;
}

}  // namespace vantorix_adobe
