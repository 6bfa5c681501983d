#pragma once
// What a GPU filter function needs of its call: the basic suite kept for the call, and the
// filter instance's parameter values and keyframes.
#include "cuthostkit/abi/records.hpp"
#include "cuthostkit/suites/suites.hpp"
#include "cuthostkit/types.hpp"
#include "fxhostkit/suite.hpp"

#include <utility>

namespace cuthostkit {

// The basic suite the suites record's utility functions give; a null function is an internal
// failure, a null record gives none.
const abi::BasicSuite* basic_suite_of(const abi::PrSuites* suites);

// Keeps the basic suite of a filter call for the scope's lifetime.
class FilterCallScope {
public:
    explicit FilterCallScope(const abi::PrSuites* suites) : scope_(basic_suite_of(suites)) {}

private:
    fxhostkit::BasicSuiteScope scope_;
};

struct GpuFilterInstance {
    // The value of the parameter at the 1-based host index at a time, from the effect node of
    // the instance record; a null record is an internal failure.
    static Result<ParamValue> get_param(const suites::VideoSegmentSuite& video_segment,
                                        const abi::FilterInstance* instance, std::int32_t index, std::int64_t time);
    // The time in ticks of the parameter's next keyframe, asked from time -1, and its
    // interpolation.
    static Result<std::pair<std::int64_t, KeyframeInterpolationMode>> next_keyframe_time(
        const suites::VideoSegmentSuite& video_segment, const abi::FilterInstance* instance, std::int32_t index);
};

}  // namespace cuthostkit
