#pragma once
// YAML documents read into JSON values. Mappings keep their document order (a repeated key
// takes the later value in the first key's place); plain scalars are typed by the YAML 1.2
// core schema: null, ~ and the empty scalar are null; true and false (also True, TRUE, ...)
// are booleans; integers, decimal with leading zeros allowed ("08" is 8), or after 0o or 0x,
// are unsigned when not negative and signed otherwise (a float when too large); "1.", ".5",
// "1e3", ".inf" and ".nan" are floats; anything else is text. Quoted scalars stay text.
// Tags such as !!opencv-matrix are ignored, but !!str keeps a scalar as text. A key that is
// not a scalar becomes its compact JSON text.
#include "vbase/json.hpp"
#include "vbase/result.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace motilog::util {

struct YamlLimits {
    // Deeper documents are refused: the parser recurses per level, and so do copies of the
    // value.
    int max_depth = vbase::kMaxJsonDepth;
    // What the value may take, estimated as 128 bytes a node plus its texts (more than a
    // node takes), anchored copies included; aliases cannot expand a small text beyond it.
    // The cap is at least 64 times the text's length.
    std::size_t max_bytes = 32ULL << 20;
};

// One document (none gives null). The error is the parser's message with its line and
// column, for a text that is not YAML, holds more than one document, nests too deeply or
// expands too far.
vbase::Result<vbase::Json, std::string> yaml_to_json(std::string_view text, const YamlLimits& limits = {});

}  // namespace motilog::util
