#pragma once
// A host's undo: one step for each user action, holding what the effect changed in answer to
// it, and one for each change an effect made of the host's values on its own (in a call that
// was no user action). Each step keeps the host's state before and after it: the parameters'
// values and keyframes, the texts, and the effect's sequence data in its flattened form, which
// the host hands back to the effect when it goes back to either. A new step drops the steps
// undone before it.
#include "testhost/arb_values.hpp"
#include "testhost/param_store.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testhost {

struct HostState {
    ParamStore::Values params;
    ArbValues::Saved texts;
    std::vector<std::uint8_t> sequence;
};

class UndoHistory {
public:
    void record(std::string what, HostState before, HostState after);
    // The state the host goes back to, and the step; null when there is none to undo or redo.
    const HostState* undo();
    const HostState* redo();
    // The names of the steps that an undo would take back, the latest last.
    std::vector<std::string> done() const;

private:
    struct Step {
        std::string what;
        HostState before;
        HostState after;
    };
    std::vector<Step> steps_;
    std::size_t done_ = 0;
};

}  // namespace testhost
