/*
 * Finds the host's basic suite and reads a filter's parameters and keyframes through the video
 * segment suite, converting raw records into the library's own values. Both readers take the node
 * from the host's instance record and accept parameter numbers that start at 1.
 */
#include "cuthostkit/gpu_filter.hpp"

#include "vbase/failure.hpp"

#include <cstring>

namespace cuthostkit {

// Missing records give null, but a present table without the function fails the check.
const abi::BasicSuite* basic_suite_of(const abi::PrSuites* suites) {
    if (suites == nullptr || suites->utility_funcs == nullptr) return nullptr;
    const auto get = suites->utility_funcs->get_basic_suite;
    VCHECK(get != nullptr, "The host's utility functions have no basic suite function");
    return get();
}

Result<ParamValue> GpuFilterInstance::get_param(const suites::VideoSegmentSuite& video_segment,
                                                const abi::FilterInstance* instance, std::int32_t index,
                                                std::int64_t time) {
    VCHECK(instance != nullptr, "assertion failed: !self.instance_ptr.is_null()");
    // The suite counts from 0, so index 1 asks for parameter 0.
    VTRY(const auto param, video_segment.param(instance->node_id, index - 1, time));
    // The array takes its size from the record and the span below demands 41, so a changed record
    // size stops the build.
    std::array<std::uint8_t, sizeof(abi::Param)> bytes{};
    std::memcpy(bytes.data(), &param, bytes.size());
    return param_value_from_record(std::span<const std::uint8_t, 41>(bytes));
}

Result<std::pair<std::int64_t, KeyframeInterpolationMode>> GpuFilterInstance::next_keyframe_time(
    const suites::VideoSegmentSuite& video_segment, const abi::FilterInstance* instance, std::int32_t index) {
    VCHECK(instance != nullptr, "assertion failed: !self.instance_ptr.is_null()");
    VTRY(const auto next, video_segment.next_keyframe(instance->node_id, index - 1, -1));
    return std::pair{next.first, keyframe_interpolation_from_raw(next.second)};
}

}  // namespace cuthostkit
