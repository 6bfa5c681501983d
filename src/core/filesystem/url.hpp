#pragma once
// Locations as text: URL syntax, and the conversions between file URLs and local paths.
//
// Everything here is pure string work and touches no disk. The conversions exist in two
// rule sets, one per path style: Windows paths (drive letters and UNC shares, either
// separator) and POSIX paths (absolute paths from "/"). Both rule sets are available on
// every platform, so that each can be checked anywhere; the file access layer uses the
// style of the platform it runs on.
#include "vbase/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorix_core::filesystem {

// Why a text is no URL.
enum class UrlSyntaxError : std::uint8_t {
    MissingScheme,       // no "scheme:" in front
    EmptyHost,           // a scheme that needs a host has none
    InvalidPort,         // not a decimal number up to 65535
    InvalidIpv4Address,  // a host that ends in a number but is no IPv4 address
    InvalidIpv6Address,  // a bracketed host that is no IPv6 address
    InvalidDomain,       // an internationalised name that has no ASCII form
    ForbiddenHostCharacter,
};

// The error's name, as the debug form of an invalid URL shows it: "MissingScheme", ...
std::string_view url_syntax_error_name(UrlSyntaxError error);

// A URL parsed by the WHATWG URL syntax, without a base URL. Texts are kept as the syntax
// serialises them: the scheme in lower case, the host in its ASCII form, every path
// segment percent-encoded.
struct Url {
    std::string scheme;
    std::optional<std::string> host;  // empty for "file:///…"; none for "mailto:…"
    std::optional<std::uint16_t> port;
    bool opaque_path = false;       // "mailto:x": no hierarchical path; `path` holds the text
    std::vector<std::string> path;  // the segments, "." and ".." already applied
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    static vbase::Result<Url, UrlSyntaxError> parse(std::string_view text);
};

// The host of a URL, as written after "//", in its serialised form: a lower-case ASCII
// domain, a dotted IPv4 address, or a bracketed IPv6 address.
vbase::Result<std::string, UrlSyntaxError> parse_special_host(std::string_view text);

enum class PathStyle : std::uint8_t { Windows, Posix };

#ifdef _WIN32
inline constexpr PathStyle kNativePathStyle = PathStyle::Windows;
#else
inline constexpr PathStyle kNativePathStyle = PathStyle::Posix;
#endif

// A location text is a URL exactly when it contains "://".
bool is_url(std::string_view location);

struct PathConversionError {
    enum class Kind : std::uint8_t {
        InvalidUrl,  // the text holds "://" but is no URL; `syntax` tells why
        NotAFile,    // a URL, or a path, that names no local file
    };
    Kind kind = Kind::NotAFile;
    UrlSyntaxError syntax = UrlSyntaxError::MissingScheme;

    friend bool operator==(const PathConversionError&, const PathConversionError&) = default;
};

// The local path a location names. A URL is parsed and converted; a segment that
// percent-decodes to bytes that are not UTF-8, or to a NUL or a path separator, names no
// file. Any other text is a plain path and comes back unchanged, except that the Windows
// rules remove a leading "//?/".
vbase::Result<std::string, PathConversionError> location_to_path(std::string_view location, PathStyle style);

// The file URL of an absolute local path. A text that is already a URL comes back
// unchanged; a relative path fails with NotAFile. "." components drop out, ".." components
// stay, and a trailing separator is kept as a trailing slash.
vbase::Result<std::string, PathConversionError> path_to_file_url(std::string_view path, PathStyle style);

// Percent-encodes one path component (upper-case hexadecimal digits): C0 controls, DEL,
// space, " # % / < > ? ` { } and every byte of a non-ASCII character. The POSIX rules
// also encode \ and |, which a POSIX file name may hold but a URL would read as a
// separator or a drive letter's colon.
std::string encode_path_segment(std::string_view component, PathStyle style);

// Percent-encodes every byte but ASCII letters, digits and - . _ ~.
std::string encode_name(std::string_view name);

// The last component of a path (a trailing separator ignored); none for a root, a drive, a
// share, "..", or an empty path.
std::optional<std::string> path_file_name(std::string_view path, PathStyle style);

// The path without its last component; none when nothing but a root, drive or share is
// left. The parent of a bare relative name is the empty path.
std::optional<std::string> path_parent(std::string_view path, PathStyle style);

// `name` inside the folder `folder`, with one separator between them.
std::string path_join(std::string_view folder, std::string_view name, PathStyle style);

}  // namespace vantorix_core::filesystem
