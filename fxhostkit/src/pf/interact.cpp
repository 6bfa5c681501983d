#include "fxhostkit/pf/interact.hpp"

#include "fxhostkit/suites.hpp"

namespace fxhostkit::pf {

InteractSuites::InteractSuites()
    : cells_{LazySuite(suites::kAegpPfInterface), LazySuite(suites::kUtility), LazySuite(suites::kEffectSequenceData),
             LazySuite(suites::kParamUtils), LazySuite(suites::kEffectUi), LazySuite(suites::kPath)} {}

InteractSuites::~InteractSuites() {
    for (auto& cell : cells_) cell.reset();
}

}  // namespace fxhostkit::pf
