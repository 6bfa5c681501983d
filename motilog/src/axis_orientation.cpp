/*
 * Turns a text of axis letters into a mapping and applies it to a vector, parsing the text anew on
 * each apply call.
 */
#include "motilog/axis_orientation.hpp"

#include "vbase/log.hpp"

namespace motilog {

namespace {
constexpr std::string_view kLogTarget = "motilog::axis_orientation";
}

std::optional<AxisOrientation> parse_axis_orientation(std::string_view text) {
    if (text.size() < 3) {
        VLOG_ERROR(kLogTarget, "Invalid orientation {}", text);
        return std::nullopt;
    }
    AxisOrientation mapping;
    for (std::size_t i = 0; i < 3; ++i) {
        const char letter = text[i];
        switch (letter) {
            case 'X': case 'Y': case 'Z':
                // The distance from 'X' is the input component, so 'Z' gives 2. "ZYx" yields
                // source {2, 1, 0} with only the last negated, and (1, 2, 3) becomes (3, 2, -1).
                mapping.source[i] = static_cast<std::uint8_t>(letter - 'X');
                mapping.negate[i] = false;
                break;
            case 'x': case 'y': case 'z':
                mapping.source[i] = static_cast<std::uint8_t>(letter - 'x');
                mapping.negate[i] = true;
                break;
            default:
                VLOG_ERROR(kLogTarget, "Invalid orientation {}", letter);
                return std::nullopt;
        }
    }
    return mapping;
}

Vector3d apply_axis_orientation(const Vector3d& value, std::string_view text) {
    const auto mapping = parse_axis_orientation(text);
    return mapping ? mapping->apply(value) : value;
}

}  // namespace motilog
