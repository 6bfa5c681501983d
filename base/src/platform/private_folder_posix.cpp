/*
 * Opens a folder, checks it through the open descriptor, and then reaches its files relative to
 * that descriptor. `PrivateFolder::open` decides once whether the folder is acceptable; the file
 * methods build on that and go through `open_at`, which refuses a link at the name and does not
 * wait on a pipe. Checks use `fstat` on what was opened, not the path again, so a rename in
 * between cannot swap the object checked. The object owns its descriptor, with -1 after a move.
 */
#include "vbase/platform/private_folder.hpp"

#include "vbase/platform/os_error_posix_pvt.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace vbase::platform {

using detail::os_error;

namespace {

constexpr mode_t kWritableByOthers = S_IWGRP | S_IWOTH;
constexpr mode_t kOpenToOthers = S_IRWXG | S_IRWXO;

// O_NOFOLLOW makes the open fail when the name itself is a link. `mode` matters only when the
// flags contain O_CREAT.
int open_at(int folder, std::string_view name, int flags, mode_t mode) {
    const std::string text(name);
    int handle = -1;
    do {
        handle = ::openat(folder, text.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    } while (handle < 0 && errno == EINTR);
    return handle;
}

// Back to blocking writes and reads, which a regular file never waits on anyway.
void clear_non_blocking(int handle) {
    const int flags = ::fcntl(handle, F_GETFL);
    if (flags >= 0) (void)::fcntl(handle, F_SETFL, flags & ~O_NONBLOCK);
}

}  // namespace

std::string_view describe(FolderRefusal refusal) {
    switch (refusal) {
        case FolderRefusal::Unavailable: return "not to be had";
        case FolderRefusal::NotAFolder: return "not a folder of its own (a link or a file)";
        case FolderRefusal::OtherOwner: return "owned by another user";
        case FolderRefusal::WritableByOthers: return "writable by other users";
    }
    return "refused";
}

PrivateFolder::PrivateFolder(PrivateFolder&& other) noexcept
    : handle_(other.handle_), path_(std::move(other.path_)) {
    // Without this both objects would close the same descriptor.
    other.handle_ = -1;
}

PrivateFolder& PrivateFolder::operator=(PrivateFolder&& other) noexcept {
    if (this != &other) {
        if (handle_ >= 0) ::close(handle_);
        handle_ = other.handle_;
        path_ = std::move(other.path_);
        other.handle_ = -1;
    }
    return *this;
}

PrivateFolder::~PrivateFolder() {
    if (handle_ >= 0) ::close(handle_);
}

Result<PrivateFolder, FolderRefusal> PrivateFolder::open(std::string_view path, const PrivateFolderRules& rules) {
    std::string target(path);
    if (target.empty()) return err(FolderRefusal::Unavailable);
    // A name that exists already, as whatever it is, is judged below.
    if (rules.create) (void)::mkdir(target.c_str(), 0700);
    if (rules.follow_link) {
        struct Free {
            void operator()(char* p) const { std::free(p); }
        };
        // The resolved path holds no link, so the O_NOFOLLOW below still passes and refuses only a
        // link put there since.
        std::unique_ptr<char, Free> resolved(::realpath(target.c_str(), nullptr));
        if (!resolved) return err(errno == ENOTDIR ? FolderRefusal::NotAFolder : FolderRefusal::Unavailable);
        target = resolved.get();
    }
    // Non-blocking, so that a pipe planted at the path cannot hold the open.
    const int handle = ::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (handle < 0) {
        return err(errno == ELOOP || errno == ENOTDIR ? FolderRefusal::NotAFolder : FolderRefusal::Unavailable);
    }
    // Takes ownership before the checks, so each refusal below closes the descriptor through the
    // destructor.
    PrivateFolder folder(handle, std::move(target));
    struct stat info {};
    if (::fstat(handle, &info) != 0) return err(FolderRefusal::Unavailable);
    if (!S_ISDIR(info.st_mode)) return err(FolderRefusal::NotAFolder);
    // Ownership comes before the mode: only the owner's mode bits mean anything here, since an
    // owner could change them again at will.
    if (info.st_uid != ::geteuid()) return err(FolderRefusal::OtherOwner);
    // Mode 0755 has 0055 open to others, so this branch sets it to 0700, while 0700 needs no call.
    // Without the rule 0755 is accepted, because only write bits count there, and 0775 is refused
    // for its group write bit 0020.
    if (rules.close_to_others) {
        if ((info.st_mode & kOpenToOthers) != 0 && ::fchmod(handle, 0700) != 0) {
            return err(FolderRefusal::WritableByOthers);
        }
    } else if ((info.st_mode & kWritableByOthers) != 0) {
        return err(FolderRefusal::WritableByOthers);
    }
    return folder;
}

Result<File, OsError> PrivateFolder::create_file(std::string_view name) const {
    // O_TRUNC is left out on purpose of order: it would empty an existing file before the checks
    // below could reject it. A new file gets mode 0600 and passes them with its single name; an
    // existing one keeps its mode.
    const int handle = open_at(handle_, name, O_WRONLY | O_CREAT, 0600);
    if (handle < 0) return err(os_error(errno, "open"));
    File file(handle);
    struct stat info {};
    if (::fstat(handle, &info) != 0) return err(os_error(errno, "fstat"));
    // Only a file that is this user's alone is emptied: a second name (a hard link) could be
    // that of a file elsewhere.
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || info.st_nlink != 1) {
        return err(OsError{OsError::Kind::Other, 0, "open: not a regular file of this user's alone"});
    }
    if (::ftruncate(handle, 0) != 0) return err(os_error(errno, "ftruncate"));
    clear_non_blocking(handle);
    return file;
}

Result<File, OsError> PrivateFolder::replace_file(std::string_view name) const {
    const std::string text(name);
    // O_EXCL makes the open fail when anything stands at the name, even a dangling link, so a
    // descriptor gained here belongs to a new file.
    int handle = open_at(handle_, name, O_WRONLY | O_CREAT | O_EXCL, 0600);
    // `unlinkat` with no flags removes a link itself, not its target, and fails on a folder, which
    // then stays and ends in an error. If something new appears at the name before the second
    // attempt, O_EXCL fails that one too; there is no third.
    if (handle < 0 && errno == EEXIST && ::unlinkat(handle_, text.c_str(), 0) == 0) {
        handle = open_at(handle_, name, O_WRONLY | O_CREAT | O_EXCL, 0600);
    }
    if (handle < 0) return err(os_error(errno, "open"));
    clear_non_blocking(handle);
    return File(handle);
}

Result<std::vector<std::uint8_t>, OsError> PrivateFolder::read_file(std::string_view name,
                                                                    std::size_t max_bytes) const {
    // Without O_CREAT a missing name fails with ENOENT, reported as NotFound; a link fails with
    // ELOOP, reported as Other.
    const int handle = open_at(handle_, name, O_RDONLY, 0);
    if (handle < 0) return err(os_error(errno, "open"));
    File file(handle);
    return read_whole_file(file, max_bytes);
}

}  // namespace vbase::platform
