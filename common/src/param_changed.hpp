#pragma once
// What a changed parameter or a pressed button of the effect does: file dialogs, starting
// the desktop application, its last project, the embedded project data, stale marks on
// the instance's managers and dropping them from the caches.
#include "vantorix_plugin_base/base_instance.hpp"
#include "vantorix_plugin_base/host_params.hpp"

namespace vantorix_plugin_base {

// The host calls the manager request right after this returns, which rebuilds what was
// dropped here. The error is that of a host parameter operation; what the steps before it
// did stays done.
ParamResult<void> param_changed(BaseInstance& base, HostParams& host, PluginGlobal& global, ParamId id);

// Empties the instance's cache, then drops from the global cache every manager of the
// instance's keys that nothing else holds.
void evict_unused_managers(BaseInstance& base, PluginGlobal& global);

// An instance whose effect is gone lets go of what its next build makes again: its managers (as
// `evict_unused_managers`) and its host values cached as keyframes, which for a keyframed
// parameter hold one value per frame of the clip.
void release_clips(BaseInstance& base, PluginGlobal& global);

// Reads "settings.json" again into the shared settings map: the desktop application writes
// "exeLocation" and "lastProject" while the host runs. A file that cannot be read leaves
// the map as it was.
void reload_settings();

// Each of these draws a fresh computation id and requests the recomputations from that
// stage on. Where the manager may be shared, the caller holds its `hold_for_change` from the
// change of the inputs to the mark.
void mark_smoothing_stale(vantorix_core::CoreManager& manager);
void mark_zoom_stale(vantorix_core::CoreManager& manager);
void mark_undistortion_stale(vantorix_core::CoreManager& manager);

}  // namespace vantorix_plugin_base
