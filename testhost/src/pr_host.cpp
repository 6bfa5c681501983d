/*
 * Plays a video editing host for a plug-in by filling function tables that answer from data a test
 * has set up. The suite functions carry no host argument, so they reach their data through the
 * active PrHost, which the constructor installs and the destructor gives up. Functions that return
 * a status first ask failure(), which logs the call and may make it fail before any output is
 * written. Memory handed out stays in a map until it is disposed, and leak_report reads that map
 * together with the registry's suite counts.
 */
#include "testhost/suite_table_pvt.hpp"
#include "testhost/pr_host.hpp"

#include "vbase/failure.hpp"

#include <fmt/format.h>

#include <atomic>
#include <cstring>

namespace testhost {

namespace abi = cuthostkit::abi;

// Each group of three bytes forms a 24-bit number cut into four 6-bit indexes. Bytes missing from
// the last group count as zero and their characters become '=': the single byte 0x4D gives indexes
// 19 and 16, hence "TQ==". Empty input gives an empty string.
std::string base64_text(std::span<const std::uint8_t> bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0) |
                                (i + 2 < bytes.size() ? bytes[i + 2] : 0);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
    }
    return out;
}

namespace {

using detail::at;
using detail::table;

// Both codes have the top bit set, so they are negative as int32_t and distinct from the 0 that
// means success.
constexpr std::int32_t kInvalidParms = static_cast<std::int32_t>(0x80000001);
constexpr std::int32_t kNoKeyframeAfterInTime = static_cast<std::int32_t>(0x800B0000);
std::atomic<PrHost*> g_active{nullptr};

PrHost& host() { return PrHost::active(); }

// Returns from the enclosing function, so it has to come before any output is written. The name is
// both the entry in `calls` and the key a test uses in `failures`. ptr_size and dispose_ptr return
// no status and do without it, so they are not logged.
#define TESTHOST_CALL(name)                                 \
    if (const auto code = host().failure(name); code != 0) \
    return code

const abi::BasicSuite* get_basic_suite() { return host().registry().basic_suite(); }

std::int32_t device_info(std::uint32_t version, std::uint32_t, abi::GpuDeviceInfo* out) {
    TESTHOST_CALL("GpuDevice.device_info");
    // Reached only when the call was not made to fail: a failing one shows in `calls` but leaves
    // no version here.
    host().note_device_info(version);
    *out = host().device_info;
    return 0;
}

// A handle is the frame's index plus one, not a real address. Null becomes -1 and is refused; with
// two frames, handle 2 gives index 1 and handle 3 is out of range.
PrHost::Frame* frame_of(abi::PPixHand frame) {
    const auto id = static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(frame)) - 1;
    if (id < 0 || id >= static_cast<std::int64_t>(host().frames.size())) return nullptr;
    return &host().frames[static_cast<std::size_t>(id)];
}

std::int32_t gpu_ppix_data(abi::PPixHand frame, void** out) {
    TESTHOST_CALL("GpuDevice.gpu_ppix_data");
    auto* f = frame_of(frame);
    if (f == nullptr) return kInvalidParms;
    *out = f->device_memory;
    return 0;
}

std::int32_t bounds(abi::PPixHand frame, abi::Rect* out) {
    TESTHOST_CALL("PPix.bounds");
    auto* f = frame_of(frame);
    if (f == nullptr) return kInvalidParms;
    *out = f->bounds;
    return 0;
}

std::int32_t row_bytes(abi::PPixHand frame, std::int32_t* out) {
    TESTHOST_CALL("PPix.row_bytes");
    auto* f = frame_of(frame);
    if (f == nullptr) return kInvalidParms;
    *out = f->row_bytes;
    return 0;
}

std::int32_t pixel_format(abi::PPixHand frame, std::uint32_t* out) {
    TESTHOST_CALL("PPix.pixel_format");
    auto* f = frame_of(frame);
    if (f == nullptr) return kInvalidParms;
    *out = f->pixel_format;
    return 0;
}

std::uint32_t ptr_size(const char* ptr) { return host().size_of(ptr); }
void dispose_ptr(char* ptr) { host().dispose(ptr); }

std::int32_t input_node(abi::NodeId node, std::int32_t index, std::int64_t* offset, abi::NodeId* out) {
    TESTHOST_CALL("VideoSegment.input_node");
    const auto it = host().nodes.find(node);
    // An unknown node and an input that was not set give the same code, and both outputs stay
    // untouched.
    if (it == host().nodes.end() || !it->second.inputs.contains(index)) return kInvalidParms;
    *offset = 0;
    *out = it->second.inputs.at(index);
    return 0;
}

std::int32_t node_property(abi::NodeId node, const char* name, char** out) {
    TESTHOST_CALL("VideoSegment.node_property");
    const auto it = host().nodes.find(node);
    if (it == host().nodes.end() || name == nullptr) return kInvalidParms;
    const auto property = it->second.properties.find(name);
    if (property == it->second.properties.end()) return kInvalidParms;
    const auto& text = property->second;
    *out = host().allocate({reinterpret_cast<const std::uint8_t*>(text.c_str()), text.size() + 1}, true);
    return 0;
}

std::int32_t get_param(abi::NodeId, std::int32_t index, std::int64_t time, abi::Param* out) {
    TESTHOST_CALL("VideoSegment.param");
    // A value set for this exact time wins over the one set for any time. The node is ignored, so
    // parameters are shared by all nodes.
    if (const auto at = host().params_at.find({index, time}); at != host().params_at.end()) {
        *out = at->second;
        return 0;
    }
    if (const auto any = host().params.find(index); any != host().params.end()) {
        *out = any->second;
        return 0;
    }
    return kInvalidParms;
}

// The node and the starting time are ignored: each index has one configured answer. A caller that
// steps from keyframe to keyframe gets the same time again until the test changes the entry.
std::int32_t next_keyframe_time(abi::NodeId, std::int32_t index, std::int64_t, std::int64_t* out_time,
                                std::int32_t* out_interpolation) {
    TESTHOST_CALL("VideoSegment.next_keyframe_time");
    const auto it = host().next_keyframes.find(index);
    if (it == host().next_keyframes.end()) return kNoKeyframeAfterInTime;
    *out_time = it->second.first;
    *out_interpolation = it->second.second;
    return 0;
}

std::int32_t media_time(abi::NodeId node, std::int64_t time, std::int64_t* out) {
    TESTHOST_CALL("VideoSegment.media_time");
    *out = host().media_time ? host().media_time(node, time) : time;
    return 0;
}

std::int32_t owner_node(abi::NodeId node, abi::NodeId* out) {
    TESTHOST_CALL("VideoSegment.owner_node");
    const auto it = host().nodes.find(node);
    // A negative owner stands for no owner and is refused like an unknown node.
    if (it == host().nodes.end() || it->second.owner < 0) return kInvalidParms;
    *out = it->second.owner;
    return 0;
}

std::int32_t ticks_per_second(std::int64_t* out) {
    TESTHOST_CALL("Time.ticks_per_second");
    *out = host().ticks_per_second;
    return 0;
}

#undef TESTHOST_CALL

// A free function, so that the names below are the suite functions rather than members of PrHost.
void register_pr_suites(SuiteRegistry& registry) {
    namespace gd = abi::gpu_device_suite;
    namespace pp = abi::ppix_suite;
    namespace mm = abi::memory_manager_suite;
    namespace vs = abi::video_segment_suite;
    registry.provide("MediaCore GPU Device Suite", 2,
                      table(16, {at(gd::kDeviceInfo, &device_info), at(gd::kGpuPPixData, &gpu_ppix_data)}));
    // Registered under its name and version, but with null entries only: there is no function in
    // it to call.
    registry.provide("MediaCore GPU Image Processing Suite", 1, std::vector<fxhostkit::abi::SuiteFunction>(8, nullptr));
    registry.provide("Premiere Memory Manager Suite", 4,
                      table(16, {at(mm::kPtrSize, &ptr_size), at(mm::kDisposePtr, &dispose_ptr)}));
    registry.provide("Premiere PPix Suite", 1,
                      table(8, {at(pp::kBounds, &bounds), at(pp::kRowBytes, &row_bytes), at(pp::kPixelFormat, &pixel_format)}));
    registry.provide("Premiere PPix 2 Suite", 3, std::vector<fxhostkit::abi::SuiteFunction>(8, nullptr));
    registry.provide("MediaCore Video Segment Suite", 9,
                      table(32, {at(vs::kInputNode, &input_node), at(vs::kNodeProperty, &node_property),
                                 at(vs::kParam, &get_param), at(vs::kNextKeyframeTime, &next_keyframe_time),
                                 at(vs::kMediaTime, &media_time), at(vs::kOwnerNode, &owner_node)}));
    registry.provide("Premiere Time Suite", 1, table(4, {at(abi::time_suite::kTicksPerSecond, &ticks_per_second)}));
}

}  // namespace

// The exchange makes this host active and remembers the one before, so hosts can nest. The
// pointers set below lead from instance_ to suites_ to utility_, all members of this object, and
// hold only while it lives at its address.
PrHost::PrHost() : previous_(g_active.exchange(this)) {
    register_pr_suites(registry_);
    utility_.get_basic_suite = &get_basic_suite;
    suites_.utility_funcs = &utility_;
    instance_.suites = &suites_;
}

PrHost::~PrHost() {
    PrHost* expected = this;
    // Swaps only if this host is still the active one, so ending an outer host does not displace
    // an inner one. Ended in reverse order of their making, hosts hand back the one before: after
    // A and then B, the end of B makes A active again.
    g_active.compare_exchange_strong(expected, previous_);
}

PrHost& PrHost::active() {
    PrHost* host = g_active.load();
    VCHECK(host != nullptr, "No test host is active");
    return *host;
}

abi::NodeId PrHost::add_node() {
    // Ids follow the node count, 100 for the first and 101 for the second, so they stay unique
    // only while no node is removed from the map.
    const auto id = static_cast<abi::NodeId>(nodes.size() + 100);
    nodes[id] = Node{};
    return id;
}

void PrHost::set_property(abi::NodeId node, const std::string& name, const std::string& text) {
    // at() throws for an unknown node instead of creating it, as it does in set_owner and
    // set_input.
    nodes.at(node).properties[name] = text;
}

void PrHost::set_owner(abi::NodeId node, abi::NodeId owner) { nodes.at(node).owner = owner; }

void PrHost::set_input(abi::NodeId node, std::int32_t index, abi::NodeId input) { nodes.at(node).inputs[index] = input; }

abi::PPixHand PrHost::add_frame(const Frame& frame) {
    frames.push_back(frame);
    // Taken after the push, the size is the new frame's index plus one, which frame_of undoes; the
    // first frame is 1, so no frame gets a null handle.
    return reinterpret_cast<abi::PPixHand>(static_cast<std::uintptr_t>(frames.size()));
}

void PrHost::set_param(std::int32_t index, std::int64_t time, const abi::Param& param) { params_at[{index, time}] = param; }

void PrHost::set_param(std::int32_t index, const abi::Param& param) { params[index] = param; }

abi::Param PrHost::param_record(std::int32_t type, std::span<const std::uint8_t> value) {
    abi::Param param{};
    param.type = type;
    // A value longer than the field is cut; after a shorter one the remaining bytes stay as the
    // initialisation left them.
    std::memcpy(param.value, value.data(), std::min(value.size(), sizeof param.value));
    return param;
}

abi::Param PrHost::param_f64(double value) {
    std::uint8_t bytes[8];
    std::memcpy(bytes, &value, sizeof bytes);
    return param_record(6, bytes);
}

// Not marked as text, so leak_report does not list it even when nobody disposes it.
char* PrHost::make_memory(std::span<const std::uint8_t> bytes) { return allocate(bytes, false); }

void PrHost::set_next_keyframe(std::int32_t index, std::int64_t time, std::int32_t interpolation) {
    next_keyframes[index] = {time, interpolation};
}

void PrHost::note_device_info(std::uint32_t version) {
    std::lock_guard lock(mutex_);
    device_info_versions.push_back(version);
}

std::int32_t PrHost::failure(const std::string& call) {
    std::lock_guard lock(mutex_);
    // Logged whether or not the call is to fail. The entry in `failures` is not used up, so each
    // later call of that name fails too. The lock ends with this function, which lets the suite
    // function go on to allocate and take the same mutex.
    calls.push_back(call);
    const auto it = failures.find(call);
    return it == failures.end() ? 0 : it->second;
}

char* PrHost::allocate(std::span<const std::uint8_t> bytes, bool text) {
    // make_unique zeroes the array, so the extra byte always ends the data and leak_report can
    // read a block as a C string. The recorded size leaves that byte out, and an empty request
    // still gets an address of its own.
    auto data = std::make_unique<char[]>(bytes.size() + 1);
    if (!bytes.empty()) std::memcpy(data.get(), bytes.data(), bytes.size());
    // Taken before the move below empties `data`; moving the unique_ptr does not change the
    // address.
    char* ptr = data.get();
    std::lock_guard lock(mutex_);
    memory_[ptr] = Block{std::move(data), static_cast<std::uint32_t>(bytes.size()), text};
    return ptr;
}

bool PrHost::dispose(char* ptr) {
    std::lock_guard lock(mutex_);
    // Erasing the entry frees the block. A pointer that is unknown or already disposed gives false
    // and is not counted.
    if (memory_.erase(ptr) == 0) return false;
    ++disposed_;
    return true;
}

std::uint32_t PrHost::size_of(const char* ptr) const {
    std::lock_guard lock(mutex_);
    const auto it = memory_.find(ptr);
    // An unknown pointer reads as 0, the same as an empty block.
    return it == memory_.end() ? 0 : it->second.size;
}

std::vector<std::string> PrHost::leak_report() const {
    std::vector<std::string> report;
    for (const auto& [suite, count] : registry_.unbalanced())
        report.push_back(fmt::format("suite \"{}\" {} acquired {} more times than released", suite.first, suite.second,
                                     count));
    std::lock_guard lock(mutex_);
    for (const auto& [ptr, block] : memory_)
        if (block.text) report.push_back(fmt::format("property text {:?} not disposed", std::string(ptr)));
    return report;
}

}  // namespace testhost
