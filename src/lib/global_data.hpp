#pragma once
// What outlives the instances: the record kept for each registration of the effect (the
// parameter map of ParamsSetup, the parameter count and the shared manager cache), the AEGP
// plug-in id and the Premiere filter's way to the manager cache.
//
// The record lives on the plug-in's own heap, kept here under a number until its registration
// is set down; the host's global-data handle holds only that number. A reader outside an entry
// call holds a shared reference and never reaches host memory that was unlocked, moved or
// freed, and a record that the host never set down is still found, and released, when the
// library is unloaded.
//
// A host may register the effect more than once in a process (the effect and its GPU filter,
// or one registration per document). The instances, the sequence handles held for them and
// the Premiere filter's record are the process's, not one registration's: they live as long
// as any record does, and one registration's set-down leaves the others' as they were.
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
    // Made by a GlobalSetup in Premiere Pro; fixed before the record is kept.
    bool premiere = false;

    EffectGlobalData();
    EffectGlobalData(const EffectGlobalData&) = delete;
    EffectGlobalData& operator=(const EffectGlobalData&) = delete;
    // Drops the parameter map, then `drop_plugin_global`; only the last record alive empties
    // the instance map, and it also ends the library's worker threads.
    ~EffectGlobalData();
};

using SharedGlobalData = std::shared_ptr<EffectGlobalData>;

// Keeps the record of a new registration; the number, never 0, names it from then on.
std::uint64_t keep_global_record(SharedGlobalData record);
// The kept record of that number, or none.
SharedGlobalData kept_global_record(std::uint64_t number);
// Stops keeping it and hands back the reference that was kept, for the caller to drop. When it
// was the record behind the Premiere filter, the oldest other kept record takes its place
// (a Premiere one first), or the place is emptied when none is kept.
SharedGlobalData release_global_record(std::uint64_t number);
// Keeps a record that a set-down at the process's exit lets go of: its drop would end the pool's
// workers and release the instances while the exit destroys what they reach, so the process
// ends around it instead.
void leave_for_exit(SharedGlobalData record);
// Releases every record still kept and empties the Premiere slot: for the library's unload,
// when no host call can come any more and the host's handles are never read again.
void release_global_records();

// Empties the instance map (unless other records still use it), then logs "dropping plugin: {}",
// one "arc count: {}" per cached manager and "dropped plugin: {}" while it empties the manager
// cache.
void drop_plugin_global(PluginGlobal& global, bool empty_instance_map = true);

// The record behind the Premiere filter: the first Premiere GlobalSetup's, kept while it is,
// so that the filter and that registration's effect share one manager cache (a second
// Premiere GlobalSetup leaves it); see `release_global_record` for its successor.
void set_premiere_plugin_global(SharedGlobalData data);
SharedGlobalData premiere_plugin_global();

std::int32_t aegp_plugin_id();
void set_aegp_plugin_id(std::int32_t id);

}  // namespace vantorix_adobe
