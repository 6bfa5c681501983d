#pragma once
// The core manager that renders one effect instance: from the caches when they hold one
// for the instance's key, else built with the plug-in's defaults and loaded from a video,
// a ".vantorix" project or the embedded project data, with the host parameters written
// into it and the project's values written back once.
#include "vantorix_core/core_error.hpp"
#include "vantorix_core/core_manager.hpp"
#include "vantorix_plugin_base/base_instance.hpp"
#include "vantorix_plugin_base/errors.hpp"
#include "vantorix_plugin_base/host_params.hpp"
#include "vbase/result.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace vantorix_plugin_base {

// Who asks for the manager. Only the parameter-change path runs on the host's interface
// thread; a modal dialog on a render thread would hang the render (forever when the host
// renders without a user) while the instance is held, so there problems go to the log.
enum class RequestPath : std::uint8_t { Render, ParamChange };

// `width` × `height`: the host's frame size for this call, 0 × 0 without a frame. `frame`:
// the clip's frame the call renders, where it renders a whole frame. `frames_bring_caching`:
// the manager is for frames that carry the instance's latest keyframe caching
// (`FrameKeyframes`) and put it in place themselves, so that the call need not wait for the
// frame rendering from the manager to do it; without, a caller that uses the manager at once
// (the Premiere filter, Create camera) finds it on that caching. The caller holds the instance
// for writing for the whole call.
vbase::Result<ManagerRef, BaseError> stab_manager_for_key(BaseInstance& base, HostParams& host, PluginGlobal& global,
                                                          std::uint64_t width, std::uint64_t height,
                                                          RequestPath path,
                                                          std::optional<std::uint64_t> frame = std::nullopt,
                                                          bool frames_bring_caching = false);

// The manager that renders the instance's frames, or null when there is nothing to stabilise
// with: the request failed, or its manager holds no clip. Then the frame shows the input; the
// reason is logged when it differs from the last one logged for the instance.
ManagerRef manager_for_frame(BaseInstance& base, HostParams& host, PluginGlobal& global, std::uint64_t width,
                             std::uint64_t height, std::optional<std::uint64_t> frame = std::nullopt,
                             bool frames_bring_caching = false);

// Switches the loaded state off and gives "load_gyro_data error: {}" with the error.
std::string map_load_error(HostParams& host, const vantorix_core::CoreError& error);

// A manager with the plug-in's defaults; its lens database is that of the most recently
// used manager of the global cache whose database is loaded, if any.
ManagerRef new_default_manager(PluginGlobal& global);

}  // namespace vantorix_plugin_base
