/*
 * Gives both error types two text forms, a plain one for messages and a debug one that shows which
 * kind is held; a BaseError that wraps a core or parameter error hands the request on to that
 * error's method of the same form.
 */
#include "vantorix_plugin_base/errors.hpp"

#include "vbase/overloaded.hpp"

namespace vantorix_plugin_base {

std::string ParamError::to_string() const {
    // The visitor has one branch per alternative, so a new alternative does not compile until it
    // gets one.
    return std::visit(vbase::Overloaded{[](std::int32_t code) { return fmt::format("Host error {}", code); },
                                        [](const std::string& text) { return text; }},
                      value);
}

std::string ParamError::debug_text() const {
    // Code 5 gives Host(5), while a text is tagged Text and quoted.
    return std::visit(vbase::Overloaded{[](std::int32_t code) { return fmt::format("Host({})", code); },
                                        [](const std::string& text) { return fmt::format("Text({:?})", text); }},
                      value);
}

std::string BaseError::to_string() const {
    return std::visit(vbase::Overloaded{[](const std::string& text) { return text; },
                                        [](const vantorix_core::CoreError& e) { return e.to_string(); },
                                        [](const ParamError& e) { return e.to_string(); }},
                      value);
}

std::string BaseError::debug_text() const {
    return std::visit(vbase::Overloaded{[](const std::string& text) { return fmt::format("{:?}", text); },
                                        [](const vantorix_core::CoreError& e) { return e.debug_text(); },
                                        [](const ParamError& e) { return e.debug_text(); }},
                      value);
}

}  // namespace vantorix_plugin_base
