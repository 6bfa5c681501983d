#pragma once
// The effect host's error codes. Each value is the host's raw 32-bit code itself; codes outside
// the known set end the current call as internal failures.
#include "vbase/result.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <string_view>

namespace fxhostkit {

enum class Error : std::uint32_t {
    None = 0,
    Generic = 1,
    Struct = 2,
    Parameter = 3,
    OutOfMemory = 4,
    WrongThread = 5,
    ConstProjectModification = 6,
    Reserved11 = 11,
    MissingSuite = 13,
    InternalStructDamaged = 512,
    InvalidIndex = 513,
    UnrecogizedParameterType = 514,
    InvalidCallback = 515,
    BadCallbackParameter = 516,
    InterruptCancel = 517,
    CannotParseKeyframeText = 518,
    Unknown10007 = 10007,
    InvalidParms = 0x80000001,
    StringNotFound = 0x800A0000,
    StringBufferTooSmall = 0x800A0001,
};

// The error of a raw code; an unknown code is an internal failure.
Error error_from_raw(std::int32_t code);
// The code handed back to the host.
inline std::int32_t to_raw(Error error) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(error)); }
// Debug name ("MissingSuite") and display text ("Could no aquire suite.").
std::string_view error_name(Error error);
std::string_view error_text(Error error);

template <typename T>
using Result = vbase::Result<T, Error>;

// Success for 0, otherwise the code's error.
Result<void> check(std::int32_t code);

}  // namespace fxhostkit

// "{}" prints the debug name, the form the entry point logs.
template <>
struct fmt::formatter<fxhostkit::Error> : fmt::formatter<std::string_view> {
    template <typename Context>
    auto format(fxhostkit::Error error, Context& context) const {
        return fmt::formatter<std::string_view>::format(fxhostkit::error_name(error), context);
    }
};
