/*
 * Turns an errno value and the name of the failed operation into an OsError.
 */
#pragma once
// The error record of a failed POSIX call.
#include "vbase/platform/file.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace vbase::platform::detail {

inline OsError os_error(int code, std::string_view operation) {
    OsError::Kind kind = OsError::Kind::Other;
    // ENOTDIR means that a component before the last is no folder, so nothing can exist at that
    // path. ENOENT from "open" gives "open: No such file or directory (os error 2)".
    if (code == ENOENT || code == ENOTDIR) kind = OsError::Kind::NotFound;
    if (code == EACCES || code == EPERM) kind = OsError::Kind::PermissionDenied;
    return {kind, code, fmt::format("{}: {} (os error {})", operation, std::strerror(code), code)};
}

}  // namespace vbase::platform::detail
