#include "fxhostkit/pf/suites/effect.hpp"

#include "fxhostkit/abi/suites.hpp"
#include "fxhostkit/suites.hpp"

namespace fxhostkit::pf::suites {

Result<abi::Handle> EffectSequenceDataSuite::const_sequence_data(InteractSuites& bundle, abi::EffectRef effect_ref) {
    VTRY(const auto* suite, bundle.effect_sequence_data().force());
    namespace sd = abi::effect_sequence_data_suite;
    abi::Handle handle = nullptr;
    VTRY_VOID(call_suite<sd::ConstSequenceData>(*suite, sd::kConstSequenceData, effect_ref, &handle));
    return handle;
}

void EffectUiSuite::set_options_button_name(InteractSuites& bundle, abi::EffectRef effect_ref) {
    auto suite = bundle.effect_ui().force();
    if (!suite) return;
    namespace ui = abi::effect_ui_suite;
    (void)call_suite<ui::SetOptionsButtonName>(**suite, ui::kSetOptionsButtonName, effect_ref, "Open Vantorix");
}

Result<void*> CustomUiSuite::drawing_reference(void* context) {
    VTRY(const auto suite, acquire_suite(fxhostkit::suites::kCustomUi));
    namespace cu = abi::custom_ui_suite;
    void* drawing = nullptr;
    VTRY_VOID(call_suite<cu::DrawingReference>(suite, cu::kDrawingReference, context, &drawing));
    return drawing;
}

}  // namespace fxhostkit::pf::suites
