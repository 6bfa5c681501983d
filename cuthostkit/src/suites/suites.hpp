#pragma once
// The GPU-filter host's suites, acquired through the basic suite kept for the running filter
// call. A suite that cannot be acquired is `NotImplemented`; nothing is logged.
#include "cuthostkit/abi/records.hpp"
#include "cuthostkit/types.hpp"
#include "fxhostkit/suite.hpp"

#include <array>
#include <optional>
#include <utility>

namespace cuthostkit::suites {

using fxhostkit::SuiteRef;

// `NotImplemented` when no basic suite is kept or the host refuses.
Result<SuiteRef> acquire_suite(const char* name, std::int32_t version);

// Calls a suite function that reports through a host error code.
template <typename Fn, typename... Args>
Result<void> call_pr_suite(const SuiteRef& suite, int position, Args&&... args) {
    return check(suite.function<Fn>(position)(std::forward<Args>(args)...));
}

class GpuDeviceSuite {
public:
    static constexpr const char* kName = "MediaCore GPU Device Suite";
    static constexpr std::int32_t kVersion = 2;
    static Result<GpuDeviceSuite> acquire();
    Result<abi::GpuDeviceInfo> device_info(std::uint32_t device_index) const;
    Result<void*> gpu_ppix_data(abi::PPixHand frame) const;

    explicit GpuDeviceSuite(SuiteRef suite) : suite_(std::move(suite)) {}
    SuiteRef suite_;
};

struct GpuImageProcessingSuite {
    static constexpr const char* kName = "MediaCore GPU Image Processing Suite";
    static constexpr std::int32_t kVersion = 1;
    static Result<GpuImageProcessingSuite> acquire();
    SuiteRef suite_;
};

class MemoryManagerSuite {
public:
    static constexpr const char* kName = "Premiere Memory Manager Suite";
    static constexpr std::int32_t kVersion = 4;
    static Result<MemoryManagerSuite> acquire();
    void dispose_ptr(char* ptr) const;
    std::uint32_t ptr_size(const char* ptr) const;

    explicit MemoryManagerSuite(SuiteRef suite) : suite_(std::move(suite)) {}
    SuiteRef suite_;
};

class PPixSuite {
public:
    static constexpr const char* kName = "Premiere PPix Suite";
    static constexpr std::int32_t kVersion = 1;
    static Result<PPixSuite> acquire();
    Result<abi::Rect> bounds(abi::PPixHand frame) const;
    Result<std::int32_t> row_bytes(abi::PPixHand frame) const;
    // An unknown format is an internal failure.
    Result<PixelFormat> pixel_format(abi::PPixHand frame) const;

    explicit PPixSuite(SuiteRef suite) : suite_(std::move(suite)) {}
    SuiteRef suite_;
};

struct PPix2Suite {
    static constexpr const char* kName = "Premiere PPix 2 Suite";
    static constexpr std::int32_t kVersion = 3;
    static Result<PPix2Suite> acquire();
    SuiteRef suite_;
};

class VideoSegmentSuite {
public:
    static constexpr const char* kName = "MediaCore Video Segment Suite";
    static constexpr std::int32_t kVersion = 9;
    static Result<VideoSegmentSuite> acquire();

    // A node's property by its key, parsed by the key's kind; host errors come back as values.
    NodePropertyValue get_node_property(abi::NodeId node, NodePropertyKey key) const;
    // The node's input `index`.
    Result<abi::NodeId> input_node(abi::NodeId node, std::int32_t index) const;
    // The owning node (the clip of an effect node).
    Result<abi::NodeId> owner_node(abi::NodeId node) const;
    // A time converted into the node's media time.
    Result<std::int64_t> node_info(abi::NodeId node, std::int64_t time) const;
    // A parameter's record at a time (index counted from 0).
    Result<abi::Param> param(abi::NodeId node, std::int32_t index, std::int64_t time) const;
    // The time and raw interpolation of the parameter's next keyframe after `time`.
    Result<std::pair<std::int64_t, std::int32_t>> next_keyframe(abi::NodeId node, std::int32_t index,
                                                                std::int64_t time) const;

    explicit VideoSegmentSuite(SuiteRef suite) : suite_(std::move(suite)) {}
    SuiteRef suite_;
};

struct TimeSuite {
    // The host's time base, read once per process; without a kept basic suite, the suite or a
    // successful call, 254,016,000,000.
    static double ticks_per_second();
};

// The six suites of one filter instance, released in this order when the bundle ends.
class GpuFilterSuites {
public:
    // The other five, after the device suite; the first that is missing gives `NotImplemented`
    // and releases those already acquired.
    static Result<GpuFilterSuites> complete(GpuDeviceSuite device);
    GpuFilterSuites(GpuFilterSuites&&) noexcept = default;
    GpuFilterSuites& operator=(GpuFilterSuites&&) noexcept = default;
    ~GpuFilterSuites();

    const GpuDeviceSuite& gpu_device() const { return *gpu_device_; }
    const MemoryManagerSuite& memory_manager() const { return *memory_manager_; }
    const PPixSuite& ppix() const { return *ppix_; }
    const VideoSegmentSuite& video_segment() const { return *video_segment_; }

private:
    GpuFilterSuites() = default;
    void release();

    std::optional<GpuDeviceSuite> gpu_device_;
    std::optional<GpuImageProcessingSuite> gpu_image_processing_;
    std::optional<MemoryManagerSuite> memory_manager_;
    std::optional<PPixSuite> ppix_;
    std::optional<PPix2Suite> ppix2_;
    std::optional<VideoSegmentSuite> video_segment_;
};

}  // namespace cuthostkit::suites
