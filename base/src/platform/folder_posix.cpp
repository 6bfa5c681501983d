/*
 * Lists, walks, creates and resolves folders through POSIX calls. `read_folder` is the base:
 * `list_folder` filters its result, and `walk_folder_tree` calls it once for each folder it enters
 * and keeps the listings on a stack of its own instead of recursing. An entry's kind is settled
 * while its folder is still open, and the walk relies on that kind to decide what to enter. Memory
 * and handles that the C library hands out are held by `unique_ptr` with a matching deleter, so
 * early returns release them.
 */
#include "vbase/platform/folder.hpp"

#include "vbase/platform/os_error_posix_pvt.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace vbase::platform {

using detail::os_error;

namespace {

EntryKind kind_of_mode(mode_t mode) {
    if (S_ISREG(mode)) return EntryKind::File;
    if (S_ISDIR(mode)) return EntryKind::Folder;
    if (S_ISLNK(mode)) return EntryKind::Link;
    return EntryKind::Other;
}

EntryKind kind_of(const dirent& entry, int folder_fd) {
    switch (entry.d_type) {
        case DT_REG:
            return EntryKind::File;
        case DT_DIR:
            return EntryKind::Folder;
        case DT_LNK:
            return EntryKind::Link;
        case DT_UNKNOWN:
            break;
        default:
            return EntryKind::Other;
    }
    // Some file systems leave the type to a separate query.
    struct stat info {};
    // The query goes through the open folder, so it needs no full path, and it describes a link
    // itself instead of its target. It can fail when the entry was removed after being listed,
    // which gives Unknown.
    if (::fstatat(folder_fd, entry.d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) return EntryKind::Unknown;
    return kind_of_mode(info.st_mode);
}

// Adds a separator only where one is missing: "a" and "b" give "a/b", "/" and "etc" give "/etc",
// and an empty folder gives the bare name.
std::string join(std::string_view folder, std::string_view name) {
    std::string out(folder);
    if (!out.empty() && out.back() != '/') out += '/';
    out += name;
    return out;
}

}  // namespace

Result<std::vector<FolderEntry>, OsError> read_folder(std::string_view path) {
    const std::string text(path);
    struct Closer {
        void operator()(DIR* d) const { ::closedir(d); }
    };
    std::unique_ptr<DIR, Closer> folder(::opendir(text.c_str()));
    if (!folder) return err(os_error(errno, "opendir"));
    std::vector<FolderEntry> entries;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(folder.get());
        if (!entry) break;  // the end, or a failure that ends the listing
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        // The name is copied at once because the next `readdir` may overwrite the entry.
        entries.push_back({std::string(name), kind_of(*entry, ::dirfd(folder.get()))});
    }
    return entries;
}

std::vector<FolderEntry> list_folder(std::string_view path) {
    auto entries = read_folder(path);
    if (!entries) return {};
    std::vector<FolderEntry> out;
    out.reserve(entries->size());
    for (auto& entry : *entries) {
        if (entry.kind == EntryKind::Link || entry.kind == EntryKind::Unknown) continue;
        out.push_back(std::move(entry));
    }
    return out;
}

void walk_folder_tree(std::string_view root,
                      const std::function<void(const std::string& path, EntryKind kind)>& visit) {
    const std::string root_path(root);
    // A root that is not a folder is reported as Other, even when it is a regular file or does not
    // exist.
    visit(root_path, is_folder(root_path) ? EntryKind::Folder : EntryKind::Other);

    // One listing per open level; a folder is listed whole and closed before its entries
    // are visited, so a deep tree costs memory for its names, not open handles.
    struct Level {
        std::string path;
        std::vector<FolderEntry> entries;
        std::size_t next = 0;
    };
    std::vector<Level> stack;
    if (auto entries = read_folder(root_path)) stack.push_back({root_path, std::move(*entries)});
    while (!stack.empty()) {
        // This reference and `entry` below point into the stack, and the `push_back` at the end of
        // the loop may move its elements; neither may be used after it.
        Level& level = stack.back();
        if (level.next == level.entries.size()) {
            stack.pop_back();
            continue;
        }
        const FolderEntry& entry = level.entries[level.next++];
        if (entry.kind == EntryKind::Unknown) continue;
        std::string path = join(level.path, entry.name);
        visit(path, entry.kind);
        if (entry.kind != EntryKind::Folder) continue;
        // The folder is listed only after its own visit, so the walk sees changes the visitor made
        // in it, and a folder the visitor removed is skipped.
        if (auto entries = read_folder(path)) stack.push_back({std::move(path), std::move(*entries)});
    }
}

bool is_folder(std::string_view path) {
    const std::string text(path);
    struct stat info {};
    return ::stat(text.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

Result<void, OsError> create_folders(std::string_view path) {
    const std::string text(path);
    if (text.empty()) return err(os_error(ENOENT, "mkdir"));
    // Each prefix that ends before a separator, then the whole path.
    for (std::size_t end = 1; end <= text.size(); ++end) {
        // For "a/b//c" the prefixes made are "a", "a/b" and "a/b//c". The next test drops those
        // ending in a separator, so doubled and trailing slashes add no call, and "/" alone
        // succeeds without one.
        if (end != text.size() && text[end] != '/') continue;
        if (text[end - 1] == '/') continue;
        const std::string prefix = text.substr(0, end);
        if (::mkdir(prefix.c_str(), 0777) == 0) continue;
        const int code = errno;
        // Trying `mkdir` first and judging EEXIST afterwards also accepts a folder that another
        // process makes at the same moment, and a link to a folder. Anything else at the name is
        // reported as ENOTDIR. Parents made before a failure stay.
        if (code == EEXIST && is_folder(prefix)) continue;
        return err(os_error(code == EEXIST ? ENOTDIR : code, "mkdir"));
    }
    return {};
}

Result<std::string, OsError> canonical_path(std::string_view path) {
    const std::string text(path);
    struct Free {
        void operator()(char* p) const { std::free(p); }
    };
    // Given a null buffer, `realpath` allocates the result with malloc, hence the deleter that
    // calls `free`.
    std::unique_ptr<char, Free> resolved(::realpath(text.c_str(), nullptr));
    if (!resolved) return err(os_error(errno, "realpath"));
    return std::string(resolved.get());
}

std::optional<std::string> current_folder() {
    struct Free {
        void operator()(char* p) const { std::free(p); }
    };
    std::unique_ptr<char, Free> folder(::getcwd(nullptr, 0));
    if (!folder) return std::nullopt;
    return std::string(folder.get());
}

std::optional<std::string> executable_path() {
    std::string buffer(PATH_MAX, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    // `readlink` adds no terminator and cuts a long path without an error, so a completely filled
    // buffer may hold only part of the path and counts as unknown.
    if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return std::nullopt;
    buffer.resize(static_cast<std::size_t>(n));
    return buffer;
}

}  // namespace vbase::platform
