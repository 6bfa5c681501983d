/*
 * Converts between file URLs and local paths, and tests, opens, reads and lists what they name
 * through the platform layer. The name, folder and existence queries each have an inner helper
 * that returns a result; the public function logs that result, records a failure and falls back to
 * empty text or false. Opening and reading return the error to the caller instead. They convert
 * the location with url_to_path, so a conversion failure is recorded there and the platform call
 * then receives an empty path. The last functions hand some of these operations to the telemetry
 * package as callbacks.
 */
#include "vantorix_core/filesystem/access.hpp"

#include "motilog/tags_impl/debug_text.hpp"
#include "motilog/util/text.hpp"
#include "vantorix_core/filesystem/url.hpp"
#include "vantorix_core/util/utf8.hpp"
#include "vbase/log.hpp"
#include "vbase/platform/file.hpp"
#include "vbase/platform/folder.hpp"

#include <array>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>

namespace vantorix_core::filesystem {

namespace {

constexpr const char* kTarget = "vantorix_core::filesystem";
// Fixed at compile time and passed to each path helper here, so that joining, splitting and URL
// conversion agree on separators and roots.
constexpr PathStyle kStyle = kNativePathStyle;

// The log lines quote locations bounded: a path or URL that no file system takes (a mistaken or
// hostile parameter of megabytes) makes no line of its own size.
std::string bounded(std::string_view text) { return vbase::log::bounded_quote(text); }

std::string debug_quoted(std::string_view text) {
    std::string out;
    motilog::tags_impl::append_debug_text(out, bounded(text));
    return out;
}

std::string lossy(std::string_view bytes) {
    return motilog::util::utf8_lossy({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

// The branch on the type is made at compile time because debug_quoted takes text and would not
// compile for a bool. A true flag gives Ok(true), a failure gives Err(...) with the error's debug
// form.
template <typename T>
std::string result_text(const vbase::Result<T, FileAccessError>& result) {
    if (!result) return "Err(" + result.error().debug_text() + ")";
    if constexpr (std::is_same_v<T, bool>) {
        return *result ? "Ok(true)" : "Ok(false)";
    } else {
        return "Ok(" + debug_quoted(*result) + ")";
    }
}

// Writes a swallowed failure as its own record.
template <typename T>
void record_failure(const vbase::Result<T, FileAccessError>& result) {
    // The error text goes in as an argument, not as the format, so braces in a quoted path are not
    // read as placeholders.
    if (!result) VLOG_ERROR(kTarget, "{}", result.error().debug_text());
}

bool has_separator(std::string_view text) { return text.find_first_of("/\\") != std::string_view::npos; }

// Empty text and a bare name return before the conversion, which would refuse a relative name.
// What is left needs a disk query, since only the file system can tell a folder from a file
// without an extension.
vbase::Result<std::string, FileAccessError> file_name_of(std::string_view url) {
    if (url.empty()) return std::string();
    if (!is_url(url) && !has_separator(url)) return std::string(url);  // a bare name: no disk access
    VTRY(std::string path, parse_url(url));
    // A camera clip folder counts as a file.
    if (vbase::platform::is_folder(path) && !path.ends_with(".RDC")) return std::string();
    auto name = path_file_name(path, kStyle);
    if (!name) return vbase::err(FileAccessError::NotAFile{std::string(url)});
    return std::move(*name);
}

// For /a/b this gives the URL of /a/b/ if b is a folder on disk, otherwise that of /a/. A location
// that does not exist is therefore treated like a file and yields its parent.
vbase::Result<std::string, FileAccessError> folder_of(std::string_view url) {
    if (url.empty()) return std::string();
    // The trailing slash is taken at its word: no conversion and no disk access, so the folder
    // need not exist.
    if (url.back() == '/') return std::string(url);
    VTRY(std::string path, parse_url(url));
    std::string folder;
    if (vbase::platform::is_folder(path)) {
        folder = path_to_url(path);
    } else {
        const auto parent = path_parent(path, kStyle);
        if (!parent) return vbase::err(FileAccessError::NoParent{std::string(url)});
        folder = path_to_url(*parent);
    }
    // An empty text here means that path_to_url failed. Adding the slash to it would turn the
    // failure into "/", which looks like a real location.
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder;
}

vbase::Result<bool, FileAccessError> exists_at(std::string_view url) {
    // Empty text is a plain false and not an error, so callers that probe an unset location leave
    // no error record.
    if (url.empty()) return false;
    VTRY(const std::string path, parse_url(url));
    return vbase::platform::path_exists(path);
}

FileAccessError io_error(motilog::IoError error) { return FileAccessError::IOError{std::move(error)}; }

}  // namespace

std::string absolute_location(std::string_view location) {
    std::string absolute(location);
    // path_to_file_url succeeds only for an absolute path or a URL, so its failure serves as the
    // test for a relative one. If the current folder cannot be determined, the location is
    // returned as it came.
    if (!location.empty() && !is_url(location) && !path_to_file_url(location, kStyle)) {
        if (const auto folder = vbase::platform::current_folder()) absolute = path_join(*folder, location, kStyle);
    }
    VLOG_DEBUG(kTarget, "absolute_location | location: {} -> {}", bounded(location), debug_quoted(absolute));
    return absolute;
}

vbase::Result<std::string, FileAccessError> parse_url(std::string_view url) {
    auto path = location_to_path(url, kStyle);
    if (path) return std::move(*path);
    // A malformed URL keeps the name of its syntax error for the message. Any other conversion
    // failure becomes NotAFile with the location as given.
    if (path.error().kind == PathConversionError::Kind::InvalidUrl) {
        return vbase::err(
            FileAccessError::InvalidUrl{std::string(url), std::string(url_syntax_error_name(path.error().syntax))});
    }
    return vbase::err(FileAccessError::NotAFile{std::string(url)});
}

std::string url_to_path(std::string_view url) {
    // Empty text is answered here with an empty success, because passing it to parse_url could
    // record an error for a location that is merely unset.
    const auto result = url.empty() ? vbase::Result<std::string, FileAccessError>(std::string()) : parse_url(url);
    VLOG_DEBUG(kTarget, "url_to_path | url: {} -> {}", bounded(url), result_text(result));
    record_failure(result);
    return result ? *result : std::string();
}

std::string path_to_url(std::string_view path) {
    vbase::Result<std::string, FileAccessError> result = std::string();
    if (!path.empty()) {
        auto url = path_to_file_url(path, kStyle);
        if (url) {
            result = std::move(*url);
        } else {
            std::string_view named = path;
            // Affects the error text alone: //?/C:/x is reported as C:/x, without the four
            // characters of the prefix.
            if (kStyle == PathStyle::Windows && named.starts_with("//?/")) named.remove_prefix(4);
            result = vbase::err(FileAccessError::NotAFile{std::string(named)});
        }
    }
    VLOG_DEBUG(kTarget, "path_to_url | path: {} -> {}", bounded(path), result_text(result));
    record_failure(result);
    return result ? *result : std::string();
}

std::string get_filename(std::string_view url) {
    const auto result = file_name_of(url);
    VLOG_DEBUG(kTarget, "get_filename | url: {} -> {}", bounded(url), result_text(result));
    record_failure(result);
    return result ? *result : std::string();
}

std::string get_folder(std::string_view url) {
    const auto result = folder_of(url);
    VLOG_DEBUG(kTarget, "get_folder | url: {} -> {}", bounded(url), result_text(result));
    record_failure(result);
    return result ? *result : std::string();
}

std::string get_file_url(std::string_view folder_url, std::string_view filename, bool can_create) {
    std::string url;
    if (!folder_url.empty()) {
        url = folder_url;
        if (url.back() != '/' && url.back() != '\\') url += '/';
        url += encode_name(filename);
    }
    VLOG_DEBUG(kTarget, "get_file_url | folder_url: {} | filename: {} | can_create: {} -> {}", bounded(folder_url),
               bounded(filename), can_create, debug_quoted(url));
    return url;
}

bool exists(std::string_view url) {
    const auto result = exists_at(url);
    VLOG_DEBUG(kTarget, "exists | url: {} -> {}", bounded(url), result_text(result));
    record_failure(result);
    // The success test must come first, since a failed result holds no flag to read.
    return result && *result;
}

bool exists_in_folder(std::string_view folder_url, std::string_view filename) {
    // The empty name has to be ruled out before the lookup: it would produce the URL of the folder
    // itself, and an existing folder would then pass for a found file.
    const bool found = !folder_url.empty() && !filename.empty() && exists(get_file_url(folder_url, filename, false));
    VLOG_DEBUG(kTarget, "exists_in_folder | folder_url: {} | filename: {} -> {}", bounded(folder_url),
               bounded(filename), found);
    return found;
}

bool can_open_file(std::string_view url) {
    VLOG_DEBUG(kTarget, "can_open_file | url: {}", bounded(url));
    // A missing file is answered without an attempt to open it. The file opened below is a
    // temporary that ends with the statement, so the answer describes this moment and a later open
    // can still fail.
    if (!exists(url)) return false;
    return open_file(url, false).has_value();
}

vbase::Result<FileWrapper, FileAccessError> open_file(std::string_view url, bool writing) {
    VLOG_DEBUG(kTarget, "open_file | url: {} | writing: {}", bounded(url), writing);
    const std::string path = url_to_path(url);
    if (!writing) return FileWrapper::open(path, std::string(url));
    // The existence test picks the call: read and write access for what is there, creation for
    // what is not. Its outcome is logged by exists as a separate debug line.
    auto file = exists(url) ? vbase::platform::File::open_read_write(path) : vbase::platform::File::create(path);
    if (!file) return vbase::err(io_error(io_error_of(file.error())));
    // The size is taken once, at opening, and stored in the wrapper. The reading branch leaves
    // that to FileWrapper::open.
    const auto size = file->size();
    if (!size) return vbase::err(io_error(io_error_of(size.error())));
    return FileWrapper(std::move(file).value(), std::string(url), *size);
}

vbase::Result<std::vector<std::uint8_t>, FileAccessError> read(std::string_view url) {
    VLOG_DEBUG(kTarget, "read | url: {}", bounded(url));
    VTRY(FileWrapper file, open_file(url, false));
    std::vector<std::uint8_t> bytes;
    try {
        // One allocation for the file as it was opened; more only if it has grown since.
        bytes.resize(static_cast<std::size_t>(file.size()));
        std::size_t filled = 0;
        // One read may deliver less than was asked for, so each pass continues behind the bytes
        // already filled. With 10 bytes expected and a first read of 6, the second asks for 4.
        while (filled < bytes.size()) {
            auto n = file.read(std::span(bytes).subspan(filled));
            if (!n) return vbase::err(io_error(std::move(n).error()));
            // A read of 0 before the buffer is full means the file has become shorter since it was
            // opened.
            if (*n == 0) break;
            filled += *n;
        }
        // Cuts off the zero bytes that resize put behind the last byte read; without this a
        // shortened file would seem to end in zeros.
        bytes.resize(filled);
        // Whatever the file gained since it was opened follows until a read returns 0.
        std::array<std::uint8_t, 16 * 1024> more{};
        // Runs at least once: for an unchanged file the first read returns 0 and ends it.
        for (;;) {
            auto n = file.read(more);
            if (!n) return vbase::err(io_error(std::move(n).error()));
            if (*n == 0) break;
            bytes.insert(bytes.end(), more.begin(), more.begin() + static_cast<std::ptrdiff_t>(*n));
        }
    } catch (const std::bad_alloc&) {
        // Both resize and insert can throw, bad_alloc when memory runs out and length_error when
        // the size exceeds what a vector can hold. Both become the same error result, so neither
        // exception leaves the function.
        return vbase::err(io_error({motilog::IoErrorKind::OutOfMemory, "out of memory reading the file", std::nullopt}));
    } catch (const std::length_error&) {
        return vbase::err(io_error({motilog::IoErrorKind::OutOfMemory, "out of memory reading the file", std::nullopt}));
    }
    return bytes;
}

namespace {

vbase::Result<std::string, FileAccessError> utf8_text(const std::vector<std::uint8_t>& bytes) {
    std::string text(bytes.begin(), bytes.end());
    // Nothing is replaced or dropped: one invalid sequence fails the whole text, and the error
    // tells how many bytes before it were valid.
    if (const auto fault = util::utf8_fault(text)) {
        return vbase::err(FileAccessError::Utf8Error{Utf8DecodeError{fault->valid_up_to, fault->error_len}});
    }
    return text;
}

}  // namespace

vbase::Result<std::string, FileAccessError> read_to_string(std::string_view url) {
    VLOG_DEBUG(kTarget, "read_to_string | url: {}", bounded(url));
    VTRY(std::vector<std::uint8_t> bytes, read(url));
    return utf8_text(bytes);
}

vbase::Result<std::string, FileAccessError> read_to_string(std::string_view url, std::size_t max_bytes) {
    VLOG_DEBUG(kTarget, "read_to_string | url: {}", bounded(url));
    // Does not go through read, which sizes its buffer from the file. The bound is handed to the
    // platform call, so it applies during the read and not afterwards.
    auto bytes = vbase::platform::read_whole_file(url_to_path(url), max_bytes);
    if (!bytes) return vbase::err(io_error(io_error_of(bytes.error())));
    return utf8_text(*bytes);
}

FolderEntries list_folder(std::string_view folder_url) {
    const std::string folder = url_to_path(folder_url);
    FolderEntries entries;
    for (const auto& entry : vbase::platform::list_folder(folder)) {
        // The join uses the name's raw bytes, and the conversion to valid UTF-8 is applied to the
        // joined path, because the URL is built from text.
        entries.emplace_back(lossy(entry.name), path_to_url(lossy(path_join(folder, entry.name, kStyle))));
    }
    // The list text grows with the folder, so it is built only when the debug level will write it.
    if (vbase::log::enabled(vbase::log::Level::Debug)) {
        std::string list = "[";
        for (const auto& [name, url] : entries) {
            // The text starts as "[", so a length above 1 means that an entry precedes this one
            // and a separator is due.
            if (list.size() > 1) list += ", ";
            list += "(" + debug_quoted(name) + ", " + debug_quoted(url) + ")";
        }
        list += "]";
        VLOG_DEBUG(kTarget, "list_folder | folder_url: {} -> {}", bounded(folder_url), list);
    }
    return entries;
}

motilog::filesystem::FilesystemFunctions telemetry_file_functions() {
    // The members are filled by position, so this order must match the order of the fields in
    // FilesystemFunctions.
    return {&get_filename, &get_folder, &list_folder, &util::open_file_callback};
}

}  // namespace vantorix_core::filesystem

namespace vantorix_core::util {

motilog::IoResult<motilog::filesystem::OpenedFile> open_file_callback(std::string_view location) {
    auto file = filesystem::open_file(location, false);
    if (!file) {
        VLOG_ERROR("vantorix_core::util", "Failed to open file: {}", file.error().debug_text());
        return vbase::err(file.error().to_io_error());
    }
    // Read before the wrapper is moved out. The braces below evaluate from left to right, so
    // asking for the size there would query an object already moved from.
    const std::uint64_t size = file->size();
    return motilog::filesystem::OpenedFile{std::make_unique<filesystem::FileWrapper>(std::move(file).value()), size};
}

void register_motilog_filesystem() {
    // The package accepts one installation only; the flag makes every later call a no-op.
    static std::once_flag registered;
    // Concurrent callers wait here until the first has finished, so the functions are installed
    // when any call returns. If the installation throws, the flag stays unset and the next call
    // tries again.
    std::call_once(registered, [] { motilog::filesystem::set_functions(filesystem::telemetry_file_functions()); });
}

}  // namespace vantorix_core::util
