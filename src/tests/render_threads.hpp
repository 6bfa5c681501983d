#pragma once
// Frames rendered by render threads of the host's own, each with worlds of its own, which the
// host's callbacks (they carry no context) reach through the calling thread.
#include "render_fixture.hpp"

#include <vector>

namespace vantorix_adobe::testing {

// A thread's worlds; none where the host has no pixels to hand out.
struct ThreadWorlds {
    abi::World* input = nullptr;
    abi::World* output = nullptr;
};
// Those of the frame the calling thread renders now.
inline thread_local ThreadWorlds t_worlds;
// The host's values a render thread renders with, where the host hands each frame those of the
// moment it asked for it (a host that renders frames ahead while the user edits): its own
// copy of every definition, none for the host's own records.
inline thread_local const std::vector<abi::ParamDef>* t_values = nullptr;

namespace thread_callbacks {
// The layer is the clip's whole frame.
inline std::int32_t checkout_layer(abi::EffectRef, std::int32_t, std::int32_t, const abi::RenderRequest*, std::int32_t,
                                   std::int32_t, std::uint32_t, abi::CheckoutResult* result) {
    *result = abi::CheckoutResult{};
    result->ref_width = kClipWidth;
    result->ref_height = kClipHeight;
    result->result_rect = result->max_result_rect = {0, 0, kClipWidth, kClipHeight};
    return 0;
}
inline std::int32_t checkout_pixels(abi::EffectRef, std::int32_t, abi::World** out) {
    *out = t_worlds.input;
    return 0;
}
inline std::int32_t checkin_pixels(abi::EffectRef, std::int32_t) { return 0; }
inline std::int32_t checkout_output(abi::EffectRef, abi::World** out) {
    *out = t_worlds.output;
    return 0;
}
inline std::int32_t checkout_param(abi::EffectRef, std::int32_t index, std::int32_t, std::int32_t, std::uint32_t,
                                   abi::ParamDef* out) {
    if (index < 0 || static_cast<std::size_t>(index) >= t_values->size()) return 513;
    *out = (*t_values)[static_cast<std::size_t>(index)];
    return 0;
}
inline std::int32_t checkin_param(abi::EffectRef, abi::ParamDef*) { return 0; }
}  // namespace thread_callbacks

// One call with records of the calling thread's own.
inline std::int32_t call_on_this_thread(RawCommand command, abi::InData& in, abi::ParamDef** params, void* extra) {
    abi::OutData out{};
    return effect_main(static_cast<std::uint32_t>(command), &in, &out, params, nullptr, extra);
}

// SmartPreRender of `request`, SmartRender with `worlds`, then the host's release of the
// pre-render data, on the calling thread, with the host's values or with `values`; false when a
// call failed.
inline bool render_on_this_thread(abi::InData in, abi::Rect request, ThreadWorlds worlds,
                                  const std::vector<abi::ParamDef>* values = nullptr) {
    t_worlds = worlds;
    t_values = values;
    if (values != nullptr) {
        in.inter.checkout_param = &thread_callbacks::checkout_param;
        in.inter.checkin_param = &thread_callbacks::checkin_param;
    }
    struct Done {
        ~Done() {
            t_worlds = {};
            t_values = nullptr;
        }
    } done;
    abi::PreRenderInput pre_in{};
    pre_in.output_request.rect = request;
    abi::PreRenderOutput pre_out{};
    abi::PreRenderCallbacks pre_callbacks{&thread_callbacks::checkout_layer, {}};
    abi::PreRenderExtra pre{&pre_in, &pre_out, &pre_callbacks};
    if (call_on_this_thread(RawCommand::SmartPreRender, in, nullptr, &pre) != 0) return false;
    abi::SmartRenderInput smart_in{};
    smart_in.pre_render_data = pre_out.pre_render_data;
    abi::SmartRenderCallbacks smart_callbacks{&thread_callbacks::checkout_pixels, &thread_callbacks::checkin_pixels,
                                              &thread_callbacks::checkout_output};
    abi::SmartRenderExtra smart{&smart_in, &smart_callbacks};
    const bool rendered = call_on_this_thread(RawCommand::SmartRender, in, nullptr, &smart) == 0;
    if (pre_out.delete_pre_render_data != nullptr) pre_out.delete_pre_render_data(pre_out.pre_render_data);
    return rendered;
}

}  // namespace vantorix_adobe::testing
