/*
 * Turns a file access error into the forms its consumers need: a message, a debug form for the
 * log, the text of the underlying cause, and an I/O error for the telemetry package. The error is
 * a variant, and its index selects the entry in two parallel tables, one of message formats and
 * one of names. A visitor then supplies the payload, with locations shortened before they are
 * quoted. A new alternative therefore needs an entry in both tables, at its own position, and a
 * case in both visitors.
 */
#include "vantorix_core/filesystem/file_access_error.hpp"

#include "motilog/tags_impl/debug_text.hpp"
#include "vbase/log.hpp"
#include "vbase/overloaded.hpp"

#include <fmt/format.h>

#include <array>

namespace vantorix_core::filesystem {

namespace {

// Display texts by variant, in declaration order; "{}" takes the payload.
constexpr std::array<std::string_view, std::variant_size_v<FileAccessError::Variant>> kDisplayTexts = {
    "Invalid url {}",
    "Not a file url {}",
    "Not a folder url {}",
    "Path doesn't have a parent {}",
    "Invalid path {}",
    "Invalid file descriptor {}",
    "Unknown error",
    "IO error: {}",
    "String error: {}",
};

// The size comes from the variant, so one entry too many does not compile, while a missing one
// compiles and leaves an empty name at the end. Index 1 must be NotAFile, as in the table above.
constexpr std::array<std::string_view, std::variant_size_v<FileAccessError::Variant>> kVariantNames = {
    "InvalidUrl", "NotAFile", "NotAFolder", "NoParent", "InvalidPath", "InvalidFD", "Unknown", "IOError", "Utf8Error",
};

// Locations are quoted bounded: a path of megabytes that names no file makes no error text, and
// no log line, of its own size.
std::string bounded(std::string_view text) { return vbase::log::bounded_quote(text); }

std::string debug_quoted(std::string_view text) {
    std::string out;
    motilog::tags_impl::append_debug_text(out, bounded(text));
    return out;
}

// Shared by both text forms, so the URL and the kind of its fault look the same in each. Only the
// URL is quoted; the kind is a bare name.
std::string invalid_url_pair(const FileAccessError::InvalidUrl& e) { return fmt::format("({}, {})", debug_quoted(e.text), e.kind); }

}  // namespace

// Without error_len the text ended in the middle of a sequence. With valid_up_to 5 and error_len 1
// the message is "invalid UTF-8 sequence of 1 bytes from index 5".
std::string Utf8DecodeError::to_string() const {
    if (error_len) return fmt::format("invalid UTF-8 sequence of {} bytes from index {}", *error_len, valid_up_to);
    return fmt::format("incomplete UTF-8 byte sequence from index {}", valid_up_to);
}

std::string Utf8DecodeError::debug_text() const {
    // Doubled braces print as single ones: the same values give Utf8DecodeError { valid_up_to: 5,
    // error_len: Some(1) }.
    return fmt::format("Utf8DecodeError {{ valid_up_to: {}, error_len: {} }}", valid_up_to,
                       error_len ? fmt::format("Some({})", *error_len) : std::string("None"));
}

std::string FileAccessError::to_string() const {
    // The format is picked at run time, so fmt cannot check it while compiling. A table text with
    // more placeholders than its visitor case has arguments would throw when the error is printed.
    const auto text = fmt::runtime(kDisplayTexts[value.index()]);
    return std::visit(vbase::Overloaded{
                          [&](const InvalidUrl& e) { return fmt::format(text, invalid_url_pair(e)); },
                          [&](const NotAFile& e) { return fmt::format(text, bounded(e.location)); },
                          [&](const NotAFolder& e) { return fmt::format(text, bounded(e.location)); },
                          [&](const NoParent& e) { return fmt::format(text, bounded(e.location)); },
                          [&](const InvalidPath& e) { return fmt::format(text, bounded(e.location)); },
                          [&](const InvalidFD& e) { return fmt::format(text, e.fd); },
                          [&](const Unknown&) { return fmt::format(text); },
                          [&](const IOError& e) { return fmt::format(text, e.error.debug_text()); },
                          [&](const Utf8Error& e) { return fmt::format(text, e.error.debug_text()); },
                      },
                      value);
}

std::string FileAccessError::debug_text() const {
    const std::string_view name = kVariantNames[value.index()];
    // Each case must return std::string, because std::visit requires one common return type.
    const std::string payload = std::visit(vbase::Overloaded{
                                               [](const InvalidUrl& e) { return invalid_url_pair(e); },
                                               [](const NotAFile& e) { return debug_quoted(e.location); },
                                               [](const NotAFolder& e) { return debug_quoted(e.location); },
                                               [](const NoParent& e) { return debug_quoted(e.location); },
                                               [](const InvalidPath& e) { return debug_quoted(e.location); },
                                               [](const InvalidFD& e) { return std::to_string(e.fd); },
                                               [](const Unknown&) { return std::string(); },
                                               [](const IOError& e) { return e.error.debug_text(); },
                                               [](const Utf8Error& e) { return e.error.debug_text(); },
                                           },
                                           value);
    // Unknown carries no payload, and the general form would print it as "Unknown()".
    if (std::holds_alternative<Unknown>(value)) return std::string(name);
    return fmt::format("{}({})", name, payload);
}

// IOError and Utf8Error wrap another error and give its text. The other alternatives are
// themselves the cause, so they have no source.
std::optional<std::string> FileAccessError::source() const {
    if (const auto* io = std::get_if<IOError>(&value)) return io->error.message;
    if (const auto* utf8 = std::get_if<Utf8Error>(&value)) return utf8->error.to_string();
    return std::nullopt;
}

motilog::IoError FileAccessError::to_io_error() const {
    std::optional<int> os_code;
    // The system's error code is carried over where there is one. The original kind is not: the
    // result has kind Other, and the details survive in the message.
    if (const auto* io = std::get_if<IOError>(&value)) os_code = io->error.os_code;
    return motilog::IoError{motilog::IoErrorKind::Other, to_string(), os_code};
}

}  // namespace vantorix_core::filesystem
