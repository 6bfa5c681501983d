#pragma once
// The operating system's folder primitives: listing, walking, creating, resolving, and the
// place of the running executable.
#include "vbase/platform/file.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vbase::platform {

enum class EntryKind : std::uint8_t {
    File,
    Folder,
    Link,     // a symbolic link (or junction), whatever it points to
    Other,    // devices, pipes, sockets
    Unknown,  // the entry's kind could not be read
};

struct FolderEntry {
    std::string name;  // the system's bytes, not necessarily UTF-8
    EntryKind kind = EntryKind::Unknown;
};

// Every entry of the folder but "." and "..", in the order the system lists them; links
// are not followed, so each entry has its own kind. Fails when the folder cannot be opened.
// Should reading the listing fail part-way, it ends there.
Result<std::vector<FolderEntry>, OsError> read_folder(std::string_view path);

// The files and folders of a folder, in the system's order: links and entries whose kind
// cannot be read are left out. Empty when the folder cannot be listed.
std::vector<FolderEntry> list_folder(std::string_view path);

// Visits `root` itself, then every entry below it in pre-order (a folder's own entry
// before its contents, each folder in the system's order), with the path formed by
// joining the names with "/". A link is visited but never entered, so links to folders
// lead nowhere while links to files read like the files; `root` itself is entered even
// when it is a link. Folders that cannot be listed and entries whose kind cannot be read
// are skipped. There is no depth limit; the walk holds no folder open while it visits.
void walk_folder_tree(std::string_view root, const std::function<void(const std::string& path, EntryKind kind)>& visit);

// Whether `path` is a folder, following links; any error counts as "no".
bool is_folder(std::string_view path);

// Creates the folder and any missing parents; an existing folder is no error.
Result<void, OsError> create_folders(std::string_view path);

// The absolute path without links, "." or ".." components; fails when the path does not
// exist.
Result<std::string, OsError> canonical_path(std::string_view path);

// The absolute path of the process's current folder, when the system tells it.
std::optional<std::string> current_folder();

// The path of the running executable's file, when the system tells it.
std::optional<std::string> executable_path();

}  // namespace vbase::platform
