/*
 * Declares the binary layout shared with the host: packed records, the table of filter callbacks,
 * and the function types and positions for each suite. The host reaches the filter through
 * FilterFunctions, and the filter gets from its FilterInstance to the suites through PrSuites and
 * UtilityFuncs. Field order, widths and packing are the contract, so a change that shifts a field
 * must be stopped by the assertions rather than found at run time. The sizes assume 8-byte
 * pointers.
 */
#pragma once
// The GPU-filter host's records and suite functions. The host's records are packed (the
// filter instance's pointers sit at unaligned offsets); each offset is checked below.
#include "fxhostkit/abi/basic_suite.hpp"
#include "fxhostkit/abi/records.hpp"

#include <cstddef>
#include <cstdint>

namespace cuthostkit::abi {

using fxhostkit::abi::BasicSuite;
using fxhostkit::abi::GpuDeviceInfo;

#pragma pack(push, 1)

// The host's utility functions; the one at position 7 gives the basic suite.
using GetBasicSuiteFn = const BasicSuite* (*)();
// Seven skipped pointers of 8 bytes put the needed function at offset 56.
struct UtilityFuncs {
    void* reserved[7];
    GetBasicSuiteFn get_basic_suite;
};
static_assert(offsetof(UtilityFuncs, get_basic_suite) == 56);
static_assert(sizeof(UtilityFuncs) == 64);

// The pointer follows 28 bytes directly. With normal alignment it would move to 32 and the record
// would grow from 36 to 40 bytes.
struct PrSuites {
    std::uint8_t reserved[28];
    UtilityFuncs* utility_funcs;
};
static_assert(offsetof(PrSuites, utility_funcs) == 28);
static_assert(sizeof(PrSuites) == 36);

// Offsets add up as 8 + 4 + 4 = 16 for node_id, then 20 for private_data and 28 for in_render.
// Since private_data is not on an 8-byte boundary, read and write it through the record, not
// through an ordinary pointer to the field.
struct FilterInstance {
    PrSuites* suites;
    std::uint32_t device_index;
    std::uint8_t reserved[4];
    std::int32_t node_id;
    void* private_data;
    std::int32_t in_render;
};
static_assert(offsetof(FilterInstance, suites) == 0);
static_assert(offsetof(FilterInstance, device_index) == 8);
static_assert(offsetof(FilterInstance, node_id) == 16);
static_assert(offsetof(FilterInstance, private_data) == 20);
static_assert(offsetof(FilterInstance, in_render) == 28);
static_assert(sizeof(FilterInstance) == 32);

// The two times and the 12 reserved bytes take 28 bytes, which is where the width starts.
struct RenderParams {
    std::int64_t clip_time;       // ticks
    std::int64_t frame_duration;  // ticks of one frame
    std::uint8_t reserved[12];
    std::uint32_t render_width;
    std::uint32_t render_height;
};
static_assert(offsetof(RenderParams, clip_time) == 0);
static_assert(offsetof(RenderParams, frame_duration) == 8);
static_assert(offsetof(RenderParams, render_width) == 28);
static_assert(offsetof(RenderParams, render_height) == 32);
static_assert(sizeof(RenderParams) == 36);

// A parameter's value: its type, then the value bytes.
struct Param {
    // Tells how the value bytes are to be read. They start at offset 4 with no alignment promised,
    // so copy them out instead of casting their address to a wider type.
    std::int32_t type;
    std::uint8_t value[37];
};
static_assert(offsetof(Param, value) == 4);
static_assert(sizeof(Param) == 41);

struct FilterInfo {
    std::uint32_t interface_version;
    std::uint8_t reserved[16];
};
static_assert(sizeof(FilterInfo) == 20);

#pragma pack(pop)

// Declared after the packing ends; four 4-byte integers have no padding either way.
struct Rect {
    std::int32_t left, top, right, bottom;
};
static_assert(sizeof(Rect) == 16);

using PPixHand = struct PPixOpaque*;
using NodeId = std::int32_t;

using CreateFn = std::int32_t (*)(FilterInstance*);
using DisposeFn = std::int32_t (*)(FilterInstance*);
using FrameDependenciesFn = std::int32_t (*)(FilterInstance*, const RenderParams*, void* query);
using RenderFn = std::int32_t (*)(FilterInstance*, const RenderParams*, const PPixHand* frames, std::size_t frame_count,
                                  PPixHand* out_frame);
// The order of the members is what the host relies on. frame_dependencies and precompute have the
// same type, so swapping them would still compile and pass both assertions.
struct FilterFunctions {
    CreateFn create;
    DisposeFn dispose;
    FrameDependenciesFn frame_dependencies;
    FrameDependenciesFn precompute;
    RenderFn render;
};
static_assert(offsetof(FilterFunctions, render) == 32);
static_assert(sizeof(FilterFunctions) == 40);

using GpuFilterEntryFn = std::int32_t (*)(std::uint32_t host_version, std::int32_t* index, std::int32_t startup,
                                          PrSuites* suites, FilterFunctions* functions, FilterInfo* info);

// "MediaCore GPU Device Suite" 2.
namespace gpu_device_suite {
// Here and in the suites below, each number is the zero-based position of a function in the
// suite's table, and the alias of the same name is its signature. Change them only as a pair: a
// wrong position calls another function with the wrong arguments.
inline constexpr int kDeviceInfo = 1, kGpuPPixData = 11;
// Passed as the first argument of DeviceInfo to name the record layout wanted in out.
inline constexpr std::uint32_t kDeviceInfoVersion = 2;
using DeviceInfo = std::int32_t (*)(std::uint32_t version, std::uint32_t device_index, GpuDeviceInfo* out);
using GpuPPixData = std::int32_t (*)(PPixHand, void** out_data);
}  // namespace gpu_device_suite

// "Premiere PPix Suite" 1.
namespace ppix_suite {
inline constexpr int kBounds = 2, kRowBytes = 3, kPixelFormat = 5;
using Bounds = std::int32_t (*)(PPixHand, Rect* out);
using RowBytes = std::int32_t (*)(PPixHand, std::int32_t* out);
using PixelFormat = std::int32_t (*)(PPixHand, std::uint32_t* out);
}  // namespace ppix_suite

// "Premiere Memory Manager Suite" 4.
namespace memory_manager_suite {
inline constexpr int kPtrSize = 3, kDisposePtr = 11;
using PtrSize = std::uint32_t (*)(const char* ptr);
using DisposePtr = void (*)(char* ptr);
}  // namespace memory_manager_suite

// "MediaCore Video Segment Suite" 9.
namespace video_segment_suite {
// The parameter index given to GetParam and NextKeyframeTime counts from 0, while the callers in
// GpuFilterInstance count from 1.
inline constexpr int kInputNode = 11, kNodeProperty = 15, kParam = 17, kNextKeyframeTime = 18, kMediaTime = 19,
                     kOwnerNode = 26;
using InputNode = std::int32_t (*)(NodeId node, std::int32_t input_index, std::int64_t* out_offset, NodeId* out_node);
using NodeProperty = std::int32_t (*)(NodeId node, const char* name, char** out_text);
using GetParam = std::int32_t (*)(NodeId node, std::int32_t index, std::int64_t time, Param* out);
using NextKeyframeTime = std::int32_t (*)(NodeId node, std::int32_t index, std::int64_t time, std::int64_t* out_time,
                                          std::int32_t* out_interpolation);
using MediaTime = std::int32_t (*)(NodeId node, std::int64_t time, std::int64_t* out_time);
using OwnerNode = std::int32_t (*)(NodeId node, NodeId* out_owner);
}  // namespace video_segment_suite

// "Premiere Time Suite" 1.
namespace time_suite {
// The ticks counted here are the unit of clip_time and frame_duration in RenderParams.
inline constexpr int kTicksPerSecond = 0;
using TicksPerSecond = std::int32_t (*)(std::int64_t* out);
}

}  // namespace cuthostkit::abi
