#pragma once
// The one error type of the stabilization core. Every value has a display text (what status
// texts and error chains show) and a debug form (what the logs show); the three variants
// that wrap another error report it as their cause.
#include "motilog/io.hpp"
#include "vantorix_core/filesystem/file_access_error.hpp"
#include "vantorix_core/lens_profile/json_error.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace vantorix_core {

class CoreError {
public:
    using SizePair = std::pair<std::uint64_t, std::uint64_t>;  // width, height

    struct NoStabilizationData {
        std::int64_t timestamp = 0;  // of the frame without computed data
    };
    struct BufferTooSmall {};
    struct SizeTooSmall {};
    // Two sizes that should have been equal, in the order the failing check gives them.
    struct SizeMismatch {
        SizePair first;
        SizePair second;
    };
    struct InvalidStride {
        std::int32_t stride = 0;
        std::int32_t width = 0;  // the bound the stride must exceed
    };
    struct InputBufferEmpty {};
    struct OutputBufferEmpty {};
    struct NoCachedWgpuInstance {
        std::string key;
    };
    struct UnsupportedFormat {
        std::string name;  // of the file
    };
    struct InvalidData {};
    struct JSONError {
        lens_profile::JsonError error;
    };
    struct FilesystemError {
        FileAccessError error;
    };
    struct IOError {
        motilog::IoError error;
    };
    struct Unknown {};

    // In declaration order.
    using Variant = std::variant<NoStabilizationData, BufferTooSmall, SizeTooSmall, SizeMismatch, InvalidStride,
                                 InputBufferEmpty, OutputBufferEmpty, NoCachedWgpuInstance, UnsupportedFormat,
                                 InvalidData, JSONError, FilesystemError, IOError, Unknown>;

    template <typename V, typename = std::enable_if_t<std::is_constructible_v<Variant, V&&>>>
    CoreError(V&& variant) : value(std::forward<V>(variant)) {}
    // The errors a core operation meets become variants, kept whole.
    CoreError(lens_profile::JsonError error) : value(JSONError{std::move(error)}) {}
    CoreError(FileAccessError error) : value(FilesystemError{std::move(error)}) {}
    CoreError(motilog::IoError error) : value(IOError{std::move(error)}) {}

    Variant value;

    std::string to_string() const;
    // "SizeMismatch((1920, 1080), (3840, 2160))"; the wrapped errors in their debug forms.
    std::string debug_text() const;
    // The same content with one payload value per line.
    std::string pretty_debug_text() const;
    // The display text of the wrapped error of JSONError, FilesystemError and IOError.
    std::optional<std::string> source() const;
    // The whole chain below this error, nearest cause first, as `display_error_chain`
    // prints it.
    std::vector<std::string> causes() const;
};

}  // namespace vantorix_core

template <>
struct fmt::formatter<vantorix_core::CoreError> : fmt::formatter<std::string_view> {
    template <typename Context>
    auto format(const vantorix_core::CoreError& error, Context& ctx) const {
        return fmt::formatter<std::string_view>::format(error.to_string(), ctx);
    }
};

template <>
struct fmt::formatter<vantorix_core::FileAccessError> : fmt::formatter<std::string_view> {
    template <typename Context>
    auto format(const vantorix_core::FileAccessError& error, Context& ctx) const {
        return fmt::formatter<std::string_view>::format(error.to_string(), ctx);
    }
};
