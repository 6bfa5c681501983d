#pragma once
// The two ways the effect host asks for a frame: the smart render of CPU or GPU worlds with
// the context its pre-render left, and the legacy render with the context of FrameSetup.
// Both describe the host's buffers to the core and hand it the frame's time; a frame the
// core cannot render gets the input instead on CPU worlds, and is an error on GPU worlds.
// A success has written every pixel of the output.
#include "fxhostkit/error.hpp"
#include "fxhostkit/pf/command.hpp"
#include "vantorix_adobe/lib/commands.hpp"
#include "vantorix_core/gpu/frame_buffer.hpp"

#include <cstdint>

namespace vantorix_adobe {

fxhostkit::Result<void> smart_render(CommandContext& context, fxhostkit::pf::Command& command, bool is_gpu);

// The input shown in an output of CPU pixels: the host's copy of the part both worlds hold,
// top-left onto top-left, and the rest of a larger output transparent black, so that the
// whole output is written. An output of no pixels needs nothing; an input of none is a frame
// not rendered. Missing worlds or a missing copy function are BadCallbackParameter.
fxhostkit::Result<void> copy_input(const fxhostkit::abi::InData* in_data, fxhostkit::abi::World* input,
                                   fxhostkit::abi::World* output);
fxhostkit::Result<void> legacy_render(CommandContext& context, fxhostkit::pf::Command& command);

// The host time current_time / time_scale in microseconds, rounded, saturating (NaN gives 0).
std::int64_t host_time_us(std::int32_t current_time, std::uint32_t time_scale);

// The whole frame of a frame value f: the next one only when f is more than 0.999 of the
// way to it. The fraction is compared with a margin for the representation error of f, so
// that 41.999 is frame 41 and 41.9991 frame 42.
double whole_frame(double f);

// The rate at which footage of a clip whose rate is given as `fps` runs: a rate rounded from an
// NTSC rate (n × 1000 / 1001 fps, such as 29.97, 23.976 or 59.94) is that rate, any other the
// rate itself.
double footage_rate(double fps);

// The start, at `fps`, of the frame that `t_us` falls in at the footage's rate; a frame value
// within 0.001 below the next frame counts as the next frame. A host shows footage of a rounded
// NTSC rate at its exact rate, whose frames the rounded rate's drift a frame from in about a
// thousand, and frame k the host shows is the clip's frame k at `fps`.
std::int64_t snap_to_frame(std::int64_t t_us, double fps);

// The largest centred part of an input of in_w × in_h that has the video's proportions; the
// whole input when the two aspects differ by 0.1 or less.
vantorix_core::gpu::FrameBufferRect aspect_crop(std::uint64_t in_w, std::uint64_t in_h, std::uint64_t video_w,
                                                std::uint64_t video_h);

}  // namespace vantorix_adobe
