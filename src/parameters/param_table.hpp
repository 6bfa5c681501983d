#pragma once
// The effect's parameters as the host shows them: one constant table of definitions (groups
// hold their members), added in order at ParamsSetup, and the process-wide map from
// `ParamId` to host index that the first ParamsSetup leaves.
#include "fxhostkit/error.hpp"
#include "fxhostkit/pf/parameters.hpp"
#include "vantorix_plugin_base/param_id.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace vantorix_adobe {

using vantorix_plugin_base::ParamId;

struct ParamDefinition {
    enum class Kind : std::uint8_t { HiddenText, DisplayText, FloatSlider, Checkbox, Button, Group, Popup };
    Kind kind;
    std::string_view id_name;
    std::string_view label{};
    double min = 0.0, max = 0.0, default_value = 0.0;  // float slider; checkbox: default 0 or 1
    bool expanded = false;                              // group
    std::vector<ParamDefinition> members{};             // group
    std::vector<std::string_view> options{};            // popup
    std::string_view default_option{};                  // popup
};

// The 13 top-level entries, in the order they are added.
const std::vector<ParamDefinition>& param_table();

// Adds `entry` (a group with its members and its end) through the host; skipped entries add
// nothing. The first refusal of the host ends it with that code.
fxhostkit::Result<void> define_params(fxhostkit::pf::Parameters& params, const ParamDefinition& entry,
                                      std::uint32_t appl_id);

// Logo, then the whole table: the map is complete when it succeeds.
fxhostkit::Result<void> add_all_params(fxhostkit::pf::Parameters& params, std::uint32_t appl_id);

// The number of options of a popup of the table; none for any other parameter.
std::optional<std::size_t> popup_choice_count(ParamId id);
// The valid range (least, greatest) of a float slider of the table; none for any other parameter.
std::optional<std::pair<double, double>> slider_range(ParamId id);
// The value a float slider of the table holds when the effect writes `value` into it: within
// its range, as the host keeps it, but for the zoom limit's 0, which the effect writes for a
// project without a limit and which means none. NaN and the values of other parameters stand.
double held_slider_value(ParamId id, double value);

// The label the host shows for a parameter of the table; its name where the table gives none.
std::string_view param_label(ParamId id);

fxhostkit::pf::ParamKey param_key(ParamId id);

// The map of the first ParamsSetup of the process; later maps are dropped.
void set_param_index(const fxhostkit::pf::ParamMap& map);
const fxhostkit::pf::ParamMap* param_index();
std::optional<std::uint64_t> param_index_of(ParamId id);

}  // namespace vantorix_adobe
