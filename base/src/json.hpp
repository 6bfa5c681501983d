#pragma once
// The one JSON value type of the system: members keep their order, and unsigned, signed
// and floating numbers stay apart, as the stored formats require.
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "vbase/result.hpp"

namespace vbase {

using Json = nlohmann::ordered_json;

// Deeper documents are refused: copying and destroying nested values recurses, so untrusted
// text (project files, host parameters) must not choose the depth.
inline constexpr int kMaxJsonDepth = 128;

// Parses untrusted text into a value; the error is a readable message.
Result<Json, std::string> parse_json(std::string_view text, int max_depth = kMaxJsonDepth);

// Appends a member to an object (a null value becomes one) without first looking for one of
// the same name, as the object's own insertion does, which makes building a large object
// quadratic. The name must be new to the object.
void append_member(Json& object, std::string name, Json value);

}  // namespace vbase
