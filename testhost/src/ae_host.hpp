#pragma once
// An in-process effect host: the records of an entry call, the basic suite with every suite
// the effect uses, memory handles, parameters, an AEGP scene, a DrawBot drawing and worlds.
// While it exists it is the active host, which the suite functions (they carry no context)
// reach; hosts made later take over and hand back when they end.
#include "fxhostkit/abi/records.hpp"
#include "testhost/aegp_scene.hpp"
#include "testhost/draw_log.hpp"
#include "testhost/handle_heap.hpp"
#include "testhost/param_store.hpp"
#include "testhost/suite_registry.hpp"
#include "testhost/world.hpp"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace testhost {

class AeHost {
public:
    explicit AeHost(std::uint32_t appl_id = fxhostkit::abi::kApplIdAfterEffects);
    ~AeHost();
    AeHost(const AeHost&) = delete;
    AeHost& operator=(const AeHost&) = delete;

    static AeHost& active();

    SuiteRegistry& registry() { return registry_; }
    HandleHeap& heap() { return heap_; }
    ParamStore& params() { return params_; }
    AegpScene& scene() { return scene_; }
    DrawLog& draw() { return draw_; }

    // The records of the next call; `reset_records` zeroes and fills them again.
    fxhostkit::abi::InData& in_data() { return in_data_; }
    fxhostkit::abi::OutData& out_data() { return out_data_; }
    void reset_records();

    TestWorld& add_world(const WorldSpec& spec);

    // Host state the PF suites answer with, and what they were told.
    fxhostkit::abi::AppColor bg_color{9000, 10000, 11000};
    fxhostkit::abi::GpuDeviceInfo device_info{};
    fxhostkit::abi::Handle const_sequence_data = nullptr;
    std::vector<std::string> options_button_names;
    std::vector<std::uint32_t> supported_formats;
    int supported_format_clears = 0;
    struct Copy {
        fxhostkit::abi::World* src;
        fxhostkit::abi::World* dst;
    };
    std::vector<Copy> copies;
    std::map<std::string, std::int32_t> failures;
    std::int32_t failure(const std::string& call) const;

    // The world a world record belongs to, or null.
    TestWorld* world_of(const fxhostkit::abi::World* world);

    // Everything left open: suites, handles, parameter check-outs, AEGP and DrawBot objects.
    std::vector<std::string> leak_report() const;

private:
    AeHost* previous_;
    SuiteRegistry registry_;
    HandleHeap heap_;
    ParamStore params_;
    AegpScene scene_;
    DrawLog draw_;
    std::deque<std::unique_ptr<TestWorld>> worlds_;
    fxhostkit::abi::InData in_data_{};
    fxhostkit::abi::OutData out_data_{};
    fxhostkit::abi::UtilityCallbacks utils_{};
    std::uint32_t appl_id_;
};

}  // namespace testhost
