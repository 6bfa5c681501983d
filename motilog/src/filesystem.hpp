#pragma once
// How the telemetry package reaches files: four primitives (file name, folder, folder
// listing, open) that work on local paths by default and that the embedding code may
// replace, all four at once and once per process, with its own (the core's understand
// "file://" URLs); and three operations built on them.
#include "motilog/io.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace motilog::filesystem {

struct OpenedFile {
    std::unique_ptr<SeekableStream> stream;
    std::uint64_t size = 0;  // bytes
};

using FolderEntries = std::vector<std::pair<std::string, std::string>>;  // (name, path or URL)

// Plain functions without captured state: they are called from any parsing thread.
struct FilesystemFunctions {
    std::string (*get_filename)(std::string_view path) = nullptr;
    std::string (*get_folder)(std::string_view path) = nullptr;
    FolderEntries (*list_folder)(std::string_view folder) = nullptr;
    IoResult<OpenedFile> (*open_file)(std::string_view path) = nullptr;

    // FilesystemFunctions { get_filename: 0x…, get_folder: 0x…, list_folder: 0x…, open_file: 0x… }
    std::string debug_text() const;
};

// Fills the process-wide cell. A second call is an internal failure ("Functions can be set
// only once: …"), and the first record stays in force.
void set_functions(FilesystemFunctions functions);

// After the last slash, else after the last backslash, else the whole text.
std::string get_filename(std::string_view path);
// The text before the last separator; a text ending in a separator comes back unchanged,
// and one without a separator, a bare file name, gives the current folder "." (an empty
// text gives an empty one).
std::string get_folder(std::string_view path);
// (name, path) of every entry but symbolic links, in the system's order; empty when the
// folder cannot be listed.
FolderEntries list_folder(std::string_view folder);
// Opens for reading; other programs may go on writing, renaming or deleting the file.
IoResult<OpenedFile> open_file(std::string_view path);

// The whole file.
IoResult<std::vector<std::uint8_t>> read(std::string_view path);
// After the file name's last dot, in ASCII lower case; empty without a dot.
std::string get_extension(std::string_view path);
// The file with the same name as `path` but the extension `ext` (used as given): first
// tried beside the path on the local file system, then looked for in the folder's listing.
std::optional<std::string> find_sibling_file(std::string_view path, std::string_view ext);

}  // namespace motilog::filesystem
