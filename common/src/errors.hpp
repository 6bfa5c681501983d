#pragma once
// The error of a manager request: a text of the plug-in base, a core error as the core
// returned it, or a host parameter error passed on unchanged.
#include "vantorix_core/core_error.hpp"
#include "vantorix_plugin_base/host_params.hpp"

#include <fmt/format.h>

#include <string>
#include <variant>

namespace vantorix_plugin_base {

struct BaseError {
    std::variant<std::string, vantorix_core::CoreError, ParamError> value;

    BaseError(std::string text) : value(std::move(text)) {}
    BaseError(vantorix_core::CoreError error) : value(std::move(error)) {}
    BaseError(ParamError error) : value(std::move(error)) {}

    std::string to_string() const;
    std::string debug_text() const;
};

}  // namespace vantorix_plugin_base

template <>
struct fmt::formatter<vantorix_plugin_base::BaseError> : fmt::formatter<std::string_view> {
    template <typename Context>
    auto format(const vantorix_plugin_base::BaseError& error, Context& ctx) const {
        return fmt::formatter<std::string_view>::format(error.to_string(), ctx);
    }
};
