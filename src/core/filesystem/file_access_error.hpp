#pragma once
// The error of every file access: a location that is not a usable URL or path, or what
// the operating system or the text decoding reported. The core error carries it whole.
#include "motilog/io.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vantorix_core::filesystem {

// Bytes read as text that are not UTF-8.
struct Utf8DecodeError {
    std::size_t valid_up_to = 0;  // bytes of valid text before the bad sequence
    // Length of the invalid sequence; none when the text ends inside a sequence.
    std::optional<std::size_t> error_len;

    std::string to_string() const;
    // "Utf8DecodeError { valid_up_to: 3, error_len: Some(1) }"
    std::string debug_text() const;

    friend bool operator==(const Utf8DecodeError&, const Utf8DecodeError&) = default;
};

class FileAccessError {
public:
    // `kind` names the URL parser's failure.
    struct InvalidUrl {
        std::string text;
        std::string kind;
    };
    struct NotAFile {
        std::string location;
    };
    struct NotAFolder {
        std::string location;
    };
    struct NoParent {
        std::string location;
    };
    struct InvalidPath {
        std::string location;
    };
    struct InvalidFD {
        std::int32_t fd = 0;
    };
    struct Unknown {};
    struct IOError {
        motilog::IoError error;
    };
    struct Utf8Error {
        Utf8DecodeError error;
    };
    // In declaration order.
    using Variant = std::variant<InvalidUrl, NotAFile, NotAFolder, NoParent, InvalidPath, InvalidFD, Unknown, IOError,
                                 Utf8Error>;

    template <typename V, typename = std::enable_if_t<std::is_constructible_v<Variant, V&&>>>
    FileAccessError(V&& variant) : value(std::forward<V>(variant)) {}

    Variant value;

    // What error chains and status texts show: "Not a file url C:\clip.mp4".
    std::string to_string() const;
    // What the logs show: the variant name and the payload's debug form, "NotAFile(\"C:\\clip.mp4\")".
    std::string debug_text() const;
    // The display text of the inner error, for IOError and Utf8Error; none for the others.
    std::optional<std::string> source() const;

    // The I/O error of kind Other that carries this error to a stream reader, with the
    // display text as its message (and the inner operating-system code, if any).
    motilog::IoError to_io_error() const;
};

}  // namespace vantorix_core::filesystem

namespace vantorix_core {
using filesystem::FileAccessError;
}  // namespace vantorix_core
