#pragma once
// What one effect instance does with the host's commands: the footage and project at
// sequence set-up, the output size and the core manager handed to the host for each frame,
// and the trim range that follows the layer.
#include "fxhostkit/abi/records.hpp"
#include "fxhostkit/error.hpp"
#include "fxhostkit/pf/command.hpp"
#include "fxhostkit/pf/parameters.hpp"
#include "vantorix_adobe/lib/instance.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace vantorix_adobe {

using vantorix_plugin_base::ManagerRef;
using vantorix_plugin_base::PluginGlobal;

struct CommandContext {
    PluginGlobal& global;
    fxhostkit::pf::Parameters& params;
    void* sequence_id;  // where the 8-byte instance id lies, or null
    fxhostkit::abi::InData* in_data;
    fxhostkit::abi::OutData* out_data;
};

// The manager and the instance's parameter cache, from a set-up command to the render.
struct RenderContext {
    ManagerRef manager;
    SharedParams params;
};

// A heap box that records its type, so that a pointer coming back from the host is checked
// before it is used.
struct RenderContextBox {
    static constexpr std::uint64_t kTag = 0x5643'5458'5243'5458ULL;
    std::uint64_t tag = kTag;
    RenderContext context;
};
// Null when `data` is not a box of ours.
RenderContextBox* render_context_of(void* data);
// The host's deleter of pre-render data; catches everything.
extern "C" void delete_render_context(void* data);

inline constexpr std::string_view kNoFootageMessage =
    "Unable to find the footage path.\nUse the \"Browse\" button and load the project file or a video file.";

// The live instance of a command's id; an id not in the map is logged and damages the call.
fxhostkit::Result<SharedInstance> instance_of(std::uint64_t id);

fxhostkit::Result<void> handle_command(std::uint64_t id, CommandContext& context, fxhostkit::pf::Command& command);

// The manager's trim follows the in and out points of the footage's layer, as it does before
// each frame the host asks for.
void follow_layer_trim(const fxhostkit::abi::InData* in_data, const ManagerRef& manager);

// Adds two host times; exact while the common scale fits, else through seconds.
std::pair<std::int32_t, std::uint32_t> add_host_times(std::int32_t a, std::uint32_t a_scale, std::int32_t b,
                                                      std::uint32_t b_scale);

// Writes `text` and a terminating zero into a host message field, cut to fit.
void write_message(char (&field)[256], std::string_view text);

}  // namespace vantorix_adobe
