#pragma once
// The suites that go with one input record, each acquired on its first use and released, in
// this order, when the bundle ends.
#include "fxhostkit/suite.hpp"

#include <array>

namespace fxhostkit::pf {

class InteractSuites {
public:
    InteractSuites();
    ~InteractSuites();
    InteractSuites(const InteractSuites&) = delete;
    InteractSuites& operator=(const InteractSuites&) = delete;

    LazySuite& pf_interface() { return cells_[0]; }
    LazySuite& utility() { return cells_[1]; }
    LazySuite& effect_sequence_data() { return cells_[2]; }
    LazySuite& param_utils() { return cells_[3]; }
    LazySuite& effect_ui() { return cells_[4]; }
    LazySuite& path() { return cells_[5]; }

private:
    std::array<LazySuite, 6> cells_;
};

}  // namespace fxhostkit::pf
