#pragma once
// File access by location: a file URL or a plain local path. Every file that the host, the
// user or a project names passes through here: conversions between URLs and local paths,
// the file name and folder of a location, existence tests, folder listings, and opening
// and reading files. The URL and path rules of this platform apply (see url.hpp).
//
// Every operation but `parse_url` and `util::open_file_callback` writes one debug line
// under "vantorix_core::filesystem": its name, its arguments and, where it has one, its
// result in debug form. Those that return a plain text or flag also write a failure as an
// error record whose message is the error's debug form, and fall back to an empty text or
// false.
#include "motilog/filesystem.hpp"
#include "vantorix_core/filesystem/file_access_error.hpp"
#include "vantorix_core/filesystem/file_wrapper.hpp"
#include "vbase/result.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantorix_core::filesystem {

// (file name, file URL) of every entry of a folder.
using FolderEntries = motilog::filesystem::FolderEntries;

// A location that the file functions can follow everywhere: a relative local path joined
// to the current folder as it is at the call; a URL, an absolute path and empty text
// unchanged. A path is resolved once, where it enters the core: the other functions take a
// relative path for no local file.
std::string absolute_location(std::string_view location);

// The local path of a location: a URL converted (InvalidUrl, NotAFile), a plain path
// unchanged.
vbase::Result<std::string, FileAccessError> parse_url(std::string_view url);
// `parse_url` as text; empty for empty text and on failure.
std::string url_to_path(std::string_view url);
// The file URL of an absolute local path; a URL unchanged; empty for empty text and on
// failure.
std::string path_to_url(std::string_view path);
// The file name of a location; a text without "://" and separators is one already. Empty
// for a folder (except a camera clip folder ending in ".RDC"), for empty text and on
// failure.
std::string get_filename(std::string_view url);
// The folder URL (ending with "/") of a location: a folder's own, otherwise its parent's.
// A text ending with "/" is one already. Empty for empty text and on failure.
std::string get_folder(std::string_view url);
// The URL of `filename` in a folder, the name percent-encoded whole (a "/" too); empty for
// an empty folder. `can_create` changes nothing.
std::string get_file_url(std::string_view folder_url, std::string_view filename, bool can_create);
// Whether a file or folder exists at the location, following links.
bool exists(std::string_view url);
bool exists_in_folder(std::string_view folder_url, std::string_view filename);
// Whether the file exists and opens for reading.
bool can_open_file(std::string_view url);
// Opens for reading; with `writing`, an existing file for reading and writing, otherwise a
// new empty file.
vbase::Result<FileWrapper, FileAccessError> open_file(std::string_view url, bool writing);
// The whole file.
vbase::Result<std::vector<std::uint8_t>, FileAccessError> read(std::string_view url);
vbase::Result<std::string, FileAccessError> read_to_string(std::string_view url);
// The same from a regular file of at most `max_bytes` only, however it grows while it is read:
// a device, a pipe or a folder (or a link to one) fails, and so does a larger file, before
// more than the bound is held.
vbase::Result<std::string, FileAccessError> read_to_string(std::string_view url, std::size_t max_bytes);
// Bounds of the texts read whole: a project document, with the motion data of a long clip;
// a lens profile or a preset.
inline constexpr std::size_t kMaxProjectTextBytes = std::size_t{1} << 30;
inline constexpr std::size_t kMaxProfileTextBytes = std::size_t{16} << 20;
// The files and folders of a folder, links left out, in the system's order; empty when it
// cannot be listed.
FolderEntries list_folder(std::string_view folder_url);

// The four functions the telemetry package's file layer calls once they are installed
// (motilog::filesystem::set_functions): get_filename, get_folder, list_folder and
// util::open_file_callback.
motilog::filesystem::FilesystemFunctions telemetry_file_functions();

}  // namespace vantorix_core::filesystem

namespace vantorix_core::util {

// Opens a location for the telemetry readers: the file behind the stream interface and its
// size, or an I/O error of kind Other that carries the file access error, which is also
// logged ("Failed to open file: {}").
motilog::IoResult<motilog::filesystem::OpenedFile> open_file_callback(std::string_view location);

// Installs `filesystem::telemetry_file_functions()` in the telemetry package, once per
// process whoever calls it and however often; until then the package uses plain paths. The
// first core manager calls it.
void register_motilog_filesystem();

}  // namespace vantorix_core::util
