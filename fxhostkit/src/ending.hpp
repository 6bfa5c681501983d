#pragma once
// The host calls a wrapper makes as it ends. An internal failure raised there (a null entry in
// the host's table, a result code outside the known set) would end the host process from a
// destructor, so it ends only the release: the failure hook has logged it, one more line says
// what was left unreleased, and the destructor returns.
#include "vbase/failure.hpp"
#include "vbase/log.hpp"

#include <exception>
#include <string_view>

namespace fxhostkit {

template <typename Release>
void end_quietly(std::string_view target, std::string_view what, Release&& release) noexcept {
    try {
        release();
    } catch (const std::exception& failure) {
        try {
            VLOG_ERROR(target, "Failed to release {}: {}", what, failure.what());
        } catch (...) {
        }
    } catch (...) {
    }
}

}  // namespace fxhostkit
