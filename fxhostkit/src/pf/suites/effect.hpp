#pragma once
// Effect suites reached through the input record's bundle: the read-only sequence data, the
// Options button's name, and the drawing reference of a custom control.
#include "fxhostkit/abi/records.hpp"
#include "fxhostkit/error.hpp"
#include "fxhostkit/pf/interact.hpp"

namespace fxhostkit::pf::suites {

struct EffectSequenceDataSuite {
    // The read-only sequence data handle that render threads use; `MissingSuite` without the suite.
    static Result<abi::Handle> const_sequence_data(InteractSuites& bundle, abi::EffectRef effect_ref);
};

struct EffectUiSuite {
    // Names the Options button "Open Vantorix"; a host error or a missing suite is ignored.
    static void set_options_button_name(InteractSuites& bundle, abi::EffectRef effect_ref);
};

struct CustomUiSuite {
    // The drawing reference of an event's context ("PF Effect Custom UI Suite" 1).
    static Result<void*> drawing_reference(void* context);
};

}  // namespace fxhostkit::pf::suites
