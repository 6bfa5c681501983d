#pragma once
// The one JSON value type of the system: members keep their order, and unsigned, signed
// and floating numbers stay apart, as the stored formats require.
#include <nlohmann/json.hpp>

namespace vbase {

using Json = nlohmann::ordered_json;

}  // namespace vbase
