#pragma once
// JSON text as the project document and the camera script carry it.
//
// Members and elements keep their order. Integers are written as integers; a float is
// written in its shortest form that reads back to the same double, always with a fraction
// or an exponent (30.0, 0.5, 1e-7, 1e16): positional from 1e-4 up to below 1e16, otherwise
// as digits and an exponent without "+" or leading zeros. A float that is NaN or infinite
// is written as null. Texts are escaped as JSON requires and otherwise written as they are;
// a text that is not valid UTF-8 cannot be written, which is the writer's only error.
#include "vbase/json.hpp"
#include "vbase/result.hpp"

#include <string>

namespace vantorix_core::project {

// One member or element a line, two blanks of indentation per level, ": " between key and
// value, "{}" and "[]" for empty containers, no line feed after the last bracket.
vbase::Result<std::string, std::string> write_pretty_json(const vbase::Json& value);

// No blanks or line feeds at all.
vbase::Result<std::string, std::string> write_compact_json(const vbase::Json& value);

// Appends `value` as the writer writes a float (null when not finite), for callers that
// write long lists of numbers without building a document.
void append_json_float(std::string& out, double value);

// The JSON number of a 32-bit float: its own shortest digits, so that 0.1f is written as
// 0.1 and reads back, rounded to 32 bits, as the same float. Not finite: null.
vbase::Json json_f32(float value);

}  // namespace vantorix_core::project
