/*
 * Joins an error and its causes, in the given order, into one text without a trailing newline.
 */
#include "vbase/result.hpp"

namespace vbase {

std::string display_error_chain(std::string_view error, std::span<const std::string> causes) {
    std::string text(error);
    if (causes.empty()) return text;
    text += "\nCaused by:";
    for (const auto& cause : causes) {
        text += "\n    ";
        text += cause;
    }
    return text;
}

}  // namespace vbase
