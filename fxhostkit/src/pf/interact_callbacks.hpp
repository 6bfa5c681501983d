#pragma once
// The host's arbitrary-data callbacks for the plug-in's text payload (`ArbString`).
#include "fxhostkit/abi/records.hpp"
#include "fxhostkit/error.hpp"
#include "fxhostkit/pf/parameters.hpp"

namespace fxhostkit::pf {

// Handles one callback for the arbitrary parameter of `key`; a callback addressed to another
// parameter's own id succeeds without touching anything.
Result<void> arbitrary_callback(abi::ArbCallbackExtra* extra, ParamKey key);

}  // namespace fxhostkit::pf
