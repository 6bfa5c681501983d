/*
 * Wraps POSIX descriptors in a move-only owner and builds whole-file reading and path queries
 * beside it. The three ways to open all pass through `open_handle`, which retries interrupted
 * calls and refuses folders. A failed system call comes back as an OsError made from its errno
 * before another call can change it. The value -1 marks a File without a descriptor: its
 * operations answer EBADF and closing it does nothing. `read_whole_file` depends on `File::read`
 * returning 0 for a non-empty area only at the end of the file.
 */
#include "vbase/platform/file.hpp"

#include "vbase/platform/os_error_posix_pvt.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vbase::platform {

using detail::os_error;

File::~File() { close(); }

File::File(File&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

File& File::operator=(File&& other) noexcept {
    // The descriptor held so far is closed first, or it would leak; the test keeps a self-move
    // from closing the one that is to stay.
    if (this != &other) {
        close();
        handle_ = other.handle_;
        other.handle_ = -1;
    }
    return *this;
}

namespace {

Result<int, OsError> open_handle(std::string_view path, int flags) {
    const std::string text(path);
    int handle = -1;
    do {
        // The mode counts only with O_CREAT, and the process's umask narrows it: 0666 under umask
        // 022 makes a file of mode 0644.
        handle = ::open(text.c_str(), flags | O_CLOEXEC, 0666);
    } while (handle < 0 && errno == EINTR);
    if (handle < 0) return err(os_error(errno, "open"));
    struct stat info {};
    if (::fstat(handle, &info) != 0) {
        // Saved first, because `close` may overwrite errno.
        const int code = errno;
        ::close(handle);
        return err(os_error(code, "fstat"));
    }
    // POSIX lets a folder be opened read-only, so that case is turned into an error here.
    if (S_ISDIR(info.st_mode)) {
        ::close(handle);
        return err(os_error(EISDIR, "open"));
    }
    return handle;
}

}  // namespace

Result<File, OsError> File::open_read(std::string_view path) {
    // Non-blocking, so that a named pipe opens at once instead of waiting for a writer.
    VTRY(const int handle, open_handle(path, O_RDONLY | O_NONBLOCK));
    return File(handle);
}

Result<File, OsError> File::open_read_write(std::string_view path) {
    VTRY(const int handle, open_handle(path, O_RDWR | O_NONBLOCK));
    return File(handle);
}

Result<File, OsError> File::create(std::string_view path) {
    VTRY(const int handle, open_handle(path, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK));
    return File(handle);
}

Result<std::size_t, OsError> File::read(std::span<std::uint8_t> into) {
    if (handle_ < 0) return err(os_error(EBADF, "read"));
    std::size_t total = 0;
    // One request may return less than asked (signals, large counts); go on until the
    // area is full or the file ends, so that a short count always means the end.
    while (total < into.size()) {
        const ssize_t n = ::read(handle_, into.data() + total, into.size() - total);
        if (n < 0) {
            if (errno == EINTR) continue;
            // The bytes read before the error are not reported although the position has moved
            // past them, so a caller must seek before trying again.
            return err(os_error(errno, "read"));
        }
        if (n == 0) break;
        total += static_cast<std::size_t>(n);
    }
    return total;
}

Result<std::uint64_t, OsError> File::seek(std::int64_t offset, SeekOrigin origin) {
    if (handle_ < 0) return err(os_error(EBADF, "seek"));
    const int whence = origin == SeekOrigin::Start ? SEEK_SET : origin == SeekOrigin::Current ? SEEK_CUR : SEEK_END;
    const off_t position = ::lseek(handle_, static_cast<off_t>(offset), whence);
    if (position < 0) return err(os_error(errno, "seek"));
    return static_cast<std::uint64_t>(position);
}

Result<std::uint64_t, OsError> File::size() const {
    if (handle_ < 0) return err(os_error(EBADF, "fstat"));
    struct stat info {};
    if (::fstat(handle_, &info) != 0) return err(os_error(errno, "fstat"));
    return static_cast<std::uint64_t>(info.st_size);
}

Result<bool, OsError> File::is_regular_file() const {
    if (handle_ < 0) return err(os_error(EBADF, "fstat"));
    struct stat info {};
    if (::fstat(handle_, &info) != 0) return err(os_error(errno, "fstat"));
    return S_ISREG(info.st_mode);
}

// Resetting to -1 makes a second call, or the destructor after it, harmless: the system may
// already have given the same number to another open file.
void File::close() {
    if (handle_ >= 0) {
        ::close(handle_);
        handle_ = -1;
    }
}

Result<std::vector<std::uint8_t>, OsError> read_whole_file(std::string_view path, std::size_t max_bytes) {
    // Keeps the `+ 1` and the doubling below from overflowing size_t.
    max_bytes = std::min<std::size_t>(max_bytes, SIZE_MAX / 2);
    VTRY(File file, File::open_read(path));
    // Pipes and devices have no whole to read.
    VTRY(const bool regular, file.is_regular_file());
    if (!regular) return err(OsError{OsError::Kind::Other, 0, "read: not a regular file"});
    VTRY(const std::uint64_t size, file.size());
    std::vector<std::uint8_t> bytes;
    // The reported size is only a first guess; the loop reads what the file really holds.
    bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(size, max_bytes)) + 1);
    // The spare byte lets a file of the reported size end without growing the buffer: 4 bytes
    // reported give a buffer of 5, the first read fills 4, and the second has one byte free and
    // returns 0.
    std::size_t filled = 0;
    for (;;) {
        // A full buffer must grow before the next read, since a read into no space also returns 0
        // and would pass for the end. With a limit of 10, a full 5 grows to min(10, 10) + 1 = 11;
        // a full 11 proves the excess and stops the loop.
        if (filled == bytes.size()) {
            if (bytes.size() > max_bytes) break;
            bytes.resize(std::min<std::size_t>(max_bytes, bytes.size() * 2) + 1);
        }
        VTRY(const std::size_t n, file.read(std::span(bytes).subspan(filled)));
        if (n == 0) break;
        filled += n;
    }
    if (filled > max_bytes) {
        return err(OsError{OsError::Kind::Other, 0, fmt::format("read: the file holds more than {} bytes", max_bytes)});
    }
    bytes.resize(filled);
    return bytes;
}

bool path_exists(std::string_view path) {
    const std::string text(path);
    struct stat info {};
    // `stat` follows links, so a link whose target is gone counts as absent.
    return ::stat(text.c_str(), &info) == 0;
}

std::optional<FileStamp> file_stamp(std::string_view path) {
    const std::string text(path);
    struct stat info {};
    if (::stat(text.c_str(), &info) != 0 || info.st_size < 0) return std::nullopt;
    // Whole seconds and the rest in one number: 2 s and 5 ns give 2'000'000'005.
    const auto ns = [](const struct timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
    return FileStamp{.size = static_cast<std::uint64_t>(info.st_size),
                     .modified_ns = ns(info.st_mtim),
                     .device = static_cast<std::uint64_t>(info.st_dev),
                     .inode = static_cast<std::uint64_t>(info.st_ino),
                     .status_changed_ns = ns(info.st_ctim)};
}

}  // namespace vbase::platform
