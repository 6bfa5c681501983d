#pragma once
// An in-process GPU-filter host: the packed suites and filter instance records, a node graph
// with text properties handed out as host memory, frames, parameter records per index and
// time, a next-keyframe table, the time base and the time conversion of clip nodes.
#include "cuthostkit/abi/records.hpp"
#include "testhost/suite_registry.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace testhost {

// Bytes as the host writes them into a text property (the filter's opaque data): base64 with
// padding.
std::string base64_text(std::span<const std::uint8_t> bytes);

class PrHost {
public:
    PrHost();
    ~PrHost();
    PrHost(const PrHost&) = delete;
    PrHost& operator=(const PrHost&) = delete;

    static PrHost& active();

    SuiteRegistry& registry() { return registry_; }
    cuthostkit::abi::PrSuites* suites_record() { return &suites_; }
    cuthostkit::abi::FilterInstance& instance() { return instance_; }

    // Nodes and their properties.
    cuthostkit::abi::NodeId add_node();
    void set_property(cuthostkit::abi::NodeId node, const std::string& name, const std::string& text);
    void set_owner(cuthostkit::abi::NodeId node, cuthostkit::abi::NodeId owner);
    void set_input(cuthostkit::abi::NodeId node, std::int32_t index, cuthostkit::abi::NodeId input);

    struct Frame {
        cuthostkit::abi::Rect bounds{};
        std::int32_t row_bytes = 0;
        std::uint32_t pixel_format = 0;
        void* device_memory = nullptr;
    };
    cuthostkit::abi::PPixHand add_frame(const Frame& frame);

    // Parameter records, by host index counted from 0, at a time or at every time.
    void set_param(std::int32_t index, std::int64_t time, const cuthostkit::abi::Param& param);
    void set_param(std::int32_t index, const cuthostkit::abi::Param& param);
    static cuthostkit::abi::Param param_record(std::int32_t type, std::span<const std::uint8_t> value);
    static cuthostkit::abi::Param param_f64(double value);
    // Host memory holding the bytes, as a parameter of type 10 refers to it.
    char* make_memory(std::span<const std::uint8_t> bytes);

    void set_next_keyframe(std::int32_t index, std::int64_t time, std::int32_t interpolation);

    std::int64_t ticks_per_second = 254'016'000'000;
    // Media time of a time on a node; the identity by default.
    std::function<std::int64_t(cuthostkit::abi::NodeId, std::int64_t)> media_time;
    cuthostkit::abi::GpuDeviceInfo device_info{};
    std::vector<std::uint32_t> device_info_versions;
    std::map<std::string, std::int32_t> failures;
    std::vector<std::string> calls;
    std::int32_t failure(const std::string& call);
    void note_device_info(std::uint32_t version);

    // Texts and memory blocks the host handed out that were never disposed.
    std::vector<std::string> leak_report() const;
    int disposed_pointers() const { return disposed_; }
    // Frees every text and block handed out, disposed or not.
    void dispose_all_for_test() {
        std::lock_guard lock(mutex_);
        memory_.clear();
    }
    cuthostkit::abi::UtilityFuncs& utility_funcs_for_test() { return utility_; }

    // Reached through the suite functions.
    struct Node {
        std::map<std::string, std::string> properties;
        cuthostkit::abi::NodeId owner = -1;
        std::map<std::int32_t, cuthostkit::abi::NodeId> inputs;
    };
    std::map<cuthostkit::abi::NodeId, Node> nodes;
    std::vector<Frame> frames;
    std::map<std::pair<std::int32_t, std::int64_t>, cuthostkit::abi::Param> params_at;
    std::map<std::int32_t, cuthostkit::abi::Param> params;
    std::map<std::int32_t, std::pair<std::int64_t, std::int32_t>> next_keyframes;
    char* allocate(std::span<const std::uint8_t> bytes, bool text);
    bool dispose(char* ptr);
    std::uint32_t size_of(const char* ptr) const;

private:
    PrHost* previous_;
    SuiteRegistry registry_;
    cuthostkit::abi::UtilityFuncs utility_{};
    cuthostkit::abi::PrSuites suites_{};
    cuthostkit::abi::FilterInstance instance_{};
    struct Block {
        std::unique_ptr<char[]> data;
        std::uint32_t size;
        bool text;
    };
    // Filter renders of several threads call back at once: the calls, the device queries and the
    // memory handed out change under it.
    mutable std::mutex mutex_;
    std::map<const char*, Block> memory_;
    int disposed_ = 0;
};

}  // namespace testhost
