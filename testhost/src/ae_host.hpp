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
#include <mutex>
#include <optional>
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
    // Makes this host the active one, as when several hosts of one process take turns.
    void activate();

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

    // The next commands at frame `frame` of a composition: its current time, and the comp's
    // frame duration as their time step and scale. On the effect's layer, the layer's time at the
    // frame's start, and the frame's duration in the layer's time, by the layer's offset and
    // stretch; a reversed layer's time at the frame's end (its lower end) and a negative step.
    void show_comp_frame(int comp_item, std::int32_t frame);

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
        std::optional<fxhostkit::abi::Rect> src_rect, dst_rect;
    };
    std::vector<Copy> copies;
    std::map<std::string, std::int32_t> failures;
    std::int32_t failure(const std::string& call) const;

    // The world a world record belongs to, or null.
    TestWorld* world_of(const fxhostkit::abi::World* world);

    // The extra records of the smart render commands. The pre-render extra asks for `request`;
    // the layer checkout answers with the input world's size. The smart-render extra checks
    // out `input` (the layer's pixels, counted until checked in) and `output`, either of which
    // may be absent; `pre_render_data` is what the pre-render stored.
    fxhostkit::abi::PreRenderExtra& pre_render_extra(fxhostkit::abi::Rect request, TestWorld* input,
                                                     std::uint32_t what_gpu = 0);
    fxhostkit::abi::SmartRenderExtra& smart_render_extra(TestWorld* input, TestWorld* output, void* pre_render_data,
                                                         std::uint32_t what_gpu = 0, std::uint32_t device_index = 0);
    // Calls the pre-render output's deleter on its data, as the host does when done with it.
    void release_pre_render_data();
    struct LayerCheckout {
        std::int32_t index, checkout_id, time, time_step;
        std::uint32_t time_scale;
        fxhostkit::abi::Rect request;
    };
    std::vector<LayerCheckout> layer_checkouts;
    int pixel_checkouts = 0;
    int pixel_checkins = 0;
    int output_checkouts = 0;
    // The world the layer checkout describes and the smart render's worlds, reached by the
    // callbacks.
    TestWorld* pre_render_input = nullptr;
    TestWorld* smart_input = nullptr;
    TestWorld* smart_output = nullptr;

    // Records what a callback was given. Render threads of the host call back at once: every
    // record the callbacks keep changes under one lock.
    template <typename Change>
    void note(Change&& change) {
        std::lock_guard lock(calls_mutex_);
        change();
    }

    // Forgets what the host recorded of the calls so far (suite events, parameter check-outs and
    // updates, AEGP and DrawBot calls, copies, layer check-outs), so that a long run keeps no
    // record growing with it; the counts of what is still open stay.
    void forget_calls();

    // Everything left open: suites, handles, parameter check-outs, input pixels checked out,
    // pre-render data never deleted, AEGP and DrawBot objects.
    std::vector<std::string> leak_report() const;

private:
    AeHost* previous_;
    SuiteRegistry registry_;
    HandleHeap heap_;
    ParamStore params_;
    AegpScene scene_;
    DrawLog draw_;
    std::deque<std::unique_ptr<TestWorld>> worlds_;
    mutable std::mutex worlds_mutex_;
    std::mutex calls_mutex_;
    fxhostkit::abi::InData in_data_{};
    fxhostkit::abi::OutData out_data_{};
    fxhostkit::abi::UtilityCallbacks utils_{};
    fxhostkit::abi::PreRenderInput pre_render_input_{};
    fxhostkit::abi::PreRenderOutput pre_render_output_{};
    fxhostkit::abi::PreRenderCallbacks pre_render_callbacks_{};
    fxhostkit::abi::PreRenderExtra pre_render_extra_{};
    fxhostkit::abi::SmartRenderInput smart_input_{};
    fxhostkit::abi::SmartRenderCallbacks smart_callbacks_{};
    fxhostkit::abi::SmartRenderExtra smart_extra_{};
    std::uint32_t appl_id_;
};

}  // namespace testhost
