#pragma once
// The host's side of a changed parameter or a pressed button: an instance that has no
// identity of its own yet is copied under a new id first, the cached values go back to the
// host, the keyframe choice, frame rate and speed ramp are brought up to date, the plug-in
// base reacts, and "Create camera" adds the two camera layers to the composition.
#include "fxhostkit/error.hpp"
#include "vantorix_adobe/lib/commands.hpp"
#include "vantorix_adobe/lib/layer_time.hpp"
#include "vantorix_adobe/parameters/host_params_adapter.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vantorix_adobe {

// `id`: the instance id of the host's sequence data, replaced (there too) when the
// instance is copied.
fxhostkit::Result<void> user_changed_param(std::uint64_t& id, CommandContext& context, ParamId changed);

// The parameters whose change claims an identity for an instance.
bool in_stabilization_set(ParamId id);

// The speed ramp of a time-remapped layer, in percent per frame: remapped(t) read at each
// frame time t = i / fps, from 100 at the first frame to the first frame where the remapped
// time stops advancing. `read` answers the remapping at frame time t; a read that failed ends
// the list. At most `max_frames` frames are read.
std::vector<double> sample_speed_list(double fps, std::uint64_t max_frames,
                                      const std::function<RemapSample(double t)>& read);

// The layer's timing at a frame's set-up or a change, which the host does not report when it
// changes: a new effect reads its layer's speed ramp once the clip's rate is known, at its first
// frame or change, whichever comes first; after that, frames read it again where the layer's
// timing changed (its remapping, or whether it is remapped), and every change reads it again.
// True when the list or the instance's record of the timing changed: the instance's values are
// then to be read again.
bool follow_layer_timing(const fxhostkit::abi::InData* in_data, Instance& instance, HostParamsAdapter& host);

// The option text of one camera of "Create camera".
std::string camera_options(bool original, bool stabilized);

}  // namespace vantorix_adobe
