/*
 * Wraps the host's function tables so that the filter code gets values and errors instead of raw
 * out-parameters and codes. Each wrapper holds one SuiteRef, looks a function up by its position,
 * and calls it with a local that the host fills. Codes pass through check(), so a local is
 * returned only after the host reported success; property reads carry the error inside their value
 * instead. Acquiring needs a basic suite to be kept, as a FilterCallScope does, so acquire inside
 * a filter call. GpuFilterSuites gathers six wrappers for an instance and controls the order in
 * which they are released.
 */
#include "cuthostkit/suites/suites.hpp"

#include "fxhostkit/pf/arb_string.hpp"
#include "vbase/log.hpp"

#include <cstring>
#include <mutex>

namespace cuthostkit::suites {

namespace gd = abi::gpu_device_suite;
namespace pp = abi::ppix_suite;
namespace mm = abi::memory_manager_suite;
namespace vs = abi::video_segment_suite;
namespace ts = abi::time_suite;

Result<SuiteRef> acquire_suite(const char* name, std::int32_t version) {
    auto suite = fxhostkit::try_acquire_suite(name, version);
    if (!suite) return vbase::err(Error::NotImplemented);
    return std::move(*suite);
}

// Suite has to offer kName and kVersion and be brace-constructible from a SuiteRef. Both the
// classes with an explicit constructor and the plain aggregates meet this, so a new wrapper of
// either form works without changes here.
template <typename Suite>
Result<Suite> acquire_typed() {
    VTRY(auto suite, acquire_suite(Suite::kName, Suite::kVersion));
    return Suite{std::move(suite)};
}

Result<GpuDeviceSuite> GpuDeviceSuite::acquire() { return acquire_typed<GpuDeviceSuite>(); }

Result<abi::GpuDeviceInfo> GpuDeviceSuite::device_info(std::uint32_t device_index) const {
    // Zeroed first, so a field that the host leaves unwritten reads as zero and not as stack
    // contents.
    abi::GpuDeviceInfo info{};
    VTRY_VOID(call_pr_suite<gd::DeviceInfo>(suite_, gd::kDeviceInfo, gd::kDeviceInfoVersion, device_index, &info));
    return info;
}

Result<void*> GpuDeviceSuite::gpu_ppix_data(abi::PPixHand frame) const {
    // Success does not promise a non-null address: if the host reports 0 without writing, the null
    // set here is what the caller gets.
    void* data = nullptr;
    VTRY_VOID(call_pr_suite<gd::GpuPPixData>(suite_, gd::kGpuPPixData, frame, &data));
    return data;
}

Result<GpuImageProcessingSuite> GpuImageProcessingSuite::acquire() { return acquire_typed<GpuImageProcessingSuite>(); }

Result<MemoryManagerSuite> MemoryManagerSuite::acquire() { return acquire_typed<MemoryManagerSuite>(); }

// Called directly and not through call_pr_suite, so a failure to free is not reported to the
// caller.
void MemoryManagerSuite::dispose_ptr(char* ptr) const { suite_.function<mm::DisposePtr>(mm::kDisposePtr)(ptr); }

std::uint32_t MemoryManagerSuite::ptr_size(const char* ptr) const {
    return suite_.function<mm::PtrSize>(mm::kPtrSize)(ptr);
}

Result<PPixSuite> PPixSuite::acquire() { return acquire_typed<PPixSuite>(); }

Result<abi::Rect> PPixSuite::bounds(abi::PPixHand frame) const {
    abi::Rect rect{};
    VTRY_VOID(call_pr_suite<pp::Bounds>(suite_, pp::kBounds, frame, &rect));
    return rect;
}

Result<std::int32_t> PPixSuite::row_bytes(abi::PPixHand frame) const {
    std::int32_t row_bytes = 0;
    VTRY_VOID(call_pr_suite<pp::RowBytes>(suite_, pp::kRowBytes, frame, &row_bytes));
    return row_bytes;
}

Result<PixelFormat> PPixSuite::pixel_format(abi::PPixHand frame) const {
    // Read as a raw integer because the host's values are not the ordinals of PixelFormat:
    // 0x61726762 becomes Bgra4444_8u, which is ordinal 0.
    std::uint32_t format = 0;
    VTRY_VOID(call_pr_suite<pp::PixelFormat>(suite_, pp::kPixelFormat, frame, &format));
    return pixel_format_from_raw(format);
}

Result<PPix2Suite> PPix2Suite::acquire() { return acquire_typed<PPix2Suite>(); }

Result<VideoSegmentSuite> VideoSegmentSuite::acquire() { return acquire_typed<VideoSegmentSuite>(); }

// The host hands out a block of text that this method copies, gives back through the memory
// manager suite, and then parses. The order matters: the copy must exist before the block is
// disposed.
NodePropertyValue VideoSegmentSuite::get_node_property(abi::NodeId node, NodePropertyKey key) const {
    // An owned string, because the host needs a terminated name and a string_view does not promise
    // one.
    const std::string name(property_name(key));
    char* text = nullptr;
    // The code is tested by hand and not with check(), since Error is itself one of the
    // alternatives of NodePropertyValue. On failure the text pointer is not touched.
    if (const auto code = suite_.function<vs::NodeProperty>(vs::kNodeProperty)(node, name.c_str(), &text); code != 0)
        return error_from_raw(code);
    // Null text is treated as empty. What that yields depends on the key: an empty string for
    // Text, empty bytes for Bytes, UnparsedText for a number.
    std::string value = text != nullptr ? std::string(text) : std::string();
    if (text != nullptr) {
        // The memory suite is acquired for each read that returned text. If that fails it is only
        // logged, because the copy is already complete and the read can still succeed.
        if (auto memory = MemoryManagerSuite::acquire()) {
            memory->dispose_ptr(text);
        } else {
            VLOG_ERROR("cuthostkit::suites::video_segment",
                       "Failed to dispose pointer in get_node_property. Failed to acquire memory suite: {}",
                       memory.error());
        }
    }
    // Checked after the dispose step, so that a failure here does not skip it. It applies to every
    // kind, numbers included.
    VCHECK(fxhostkit::pf::is_utf8(value), "The host's text of property {} is not UTF-8", name);
    return parse_node_property(key, value);
}

Result<abi::NodeId> VideoSegmentSuite::input_node(abi::NodeId node, std::int32_t index) const {
    // The host's call also writes an offset. It needs a place to go but is not passed on.
    std::int64_t offset = 0;
    abi::NodeId input = 0;
    VTRY_VOID(call_pr_suite<vs::InputNode>(suite_, vs::kInputNode, node, index, &offset, &input));
    return input;
}

Result<abi::NodeId> VideoSegmentSuite::owner_node(abi::NodeId node) const {
    abi::NodeId owner = 0;
    VTRY_VOID(call_pr_suite<vs::OwnerNode>(suite_, vs::kOwnerNode, node, &owner));
    return owner;
}

Result<std::int64_t> VideoSegmentSuite::node_info(abi::NodeId node, std::int64_t time) const {
    std::int64_t media_time = 0;
    VTRY_VOID(call_pr_suite<vs::MediaTime>(suite_, vs::kMediaTime, node, time, &media_time));
    return media_time;
}

Result<abi::Param> VideoSegmentSuite::param(abi::NodeId node, std::int32_t index, std::int64_t time) const {
    abi::Param param{};
    VTRY_VOID(call_pr_suite<vs::GetParam>(suite_, vs::kParam, node, index, time, &param));
    return param;
}

Result<std::pair<std::int64_t, std::int32_t>> VideoSegmentSuite::next_keyframe(abi::NodeId node, std::int32_t index,
                                                                               std::int64_t time) const {
    std::int64_t key_time = 0;
    // Handed back as the host's number; keyframe_interpolation_from_raw is what turns such a
    // number into a mode.
    std::int32_t interpolation = 0;
    VTRY_VOID(call_pr_suite<vs::NextKeyframeTime>(suite_, vs::kNextKeyframeTime, node, index, time, &key_time,
                                               &interpolation));
    return std::pair{key_time, interpolation};
}

// The first call settles the value for the whole process, and call_once makes concurrent first
// callers wait for it. If the suite cannot be reached in that call, the fallback stays, since
// later calls do not try again.
double TimeSuite::ticks_per_second() {
    static std::once_flag once;
    // At this base a second divides evenly for common frame rates: 254,016,000,000 / 24 is
    // 10,584,000,000 ticks a frame. A double holds whole numbers of this size exactly.
    static double ticks = 254'016'000'000.0;
    std::call_once(once, [] {
        auto suite = acquire_suite("Premiere Time Suite", 1);
        if (!suite) return;
        std::int64_t value = 0;
        if (call_pr_suite<ts::TicksPerSecond>(*suite, ts::kTicksPerSecond, &value)) ticks = static_cast<double>(value);
    });
    return ticks;
}

// Each VTRY that fails returns early and destroys the local bundle, whose destructor releases
// whatever was acquired up to then. That is why each suite is put into the bundle before the next
// one is asked for.
Result<GpuFilterSuites> GpuFilterSuites::complete(GpuDeviceSuite device) {
    GpuFilterSuites bundle;
    bundle.gpu_device_.emplace(std::move(device));
    VTRY(auto image_processing, GpuImageProcessingSuite::acquire());
    bundle.gpu_image_processing_.emplace(std::move(image_processing));
    VTRY(auto memory, MemoryManagerSuite::acquire());
    bundle.memory_manager_.emplace(std::move(memory));
    VTRY(auto ppix, PPixSuite::acquire());
    bundle.ppix_.emplace(std::move(ppix));
    VTRY(auto ppix2, PPix2Suite::acquire());
    bundle.ppix2_.emplace(std::move(ppix2));
    VTRY(auto video_segment, VideoSegmentSuite::acquire());
    bundle.video_segment_.emplace(std::move(video_segment));
    // Moving the bundle out leaves its optionals engaged, so the destructor of the local still
    // runs release() over the moved-from wrappers.
    return bundle;
}

GpuFilterSuites::~GpuFilterSuites() { release(); }

// Members would otherwise be destroyed in reverse order of declaration. Resetting them by hand
// gives the declared order, device suite first; a new suite needs its own line here to keep its
// place. Empty optionals are skipped, so a half-filled bundle can be released too.
void GpuFilterSuites::release() {
    gpu_device_.reset();
    gpu_image_processing_.reset();
    memory_manager_.reset();
    ppix_.reset();
    ppix2_.reset();
    video_segment_.reset();
}

}  // namespace cuthostkit::suites
