#pragma once
// What outlives the instances: the record kept for each registration of the effect (the
// parameter map of ParamsSetup, the parameter count and the shared manager cache), the AEGP
// plug-in id and the Premiere filter's way to the manager cache.
//
// The record lives on the plug-in's own heap; the host's global-data handle holds a shared
// reference to it, so a reader outside an entry call never reaches host memory that was
// unlocked, moved or freed.
#include "fxhostkit/pf/parameters.hpp"
#include "vantorix_plugin_base/base_instance.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

namespace vantorix_adobe {

using vantorix_plugin_base::PluginGlobal;

struct EffectGlobalData {
    // Set once, at the first ParamsSetup on this record.
    std::optional<fxhostkit::pf::ParamMap> param_map;
    std::uint64_t param_count = 1;
    PluginGlobal global;

    EffectGlobalData();
    EffectGlobalData(const EffectGlobalData&) = delete;
    EffectGlobalData& operator=(const EffectGlobalData&) = delete;
    // Drops the parameter map, then `drop_plugin_global`; the last record alive also ends the
    // library's worker threads.
    ~EffectGlobalData();
};

using SharedGlobalData = std::shared_ptr<EffectGlobalData>;

// Empties the instance map, then logs "dropping plugin: {}", one "arc count: {}" per cached
// manager and "dropped plugin: {}" while it empties the manager cache.
void drop_plugin_global(PluginGlobal& global);

// The record behind the Premiere filter: replaced at each Premiere GlobalSetup, cleared at
// GlobalSetdown.
void set_premiere_plugin_global(SharedGlobalData data);
void clear_premiere_plugin_global(const EffectGlobalData* data);
SharedGlobalData premiere_plugin_global();

std::int32_t aegp_plugin_id();
void set_aegp_plugin_id(std::int32_t id);

}  // namespace vantorix_adobe
