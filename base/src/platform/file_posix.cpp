#include "vbase/platform/file.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vbase::platform {

namespace {

OsError os_error(int code, std::string_view operation) {
    OsError::Kind kind = OsError::Kind::Other;
    if (code == ENOENT || code == ENOTDIR) kind = OsError::Kind::NotFound;
    if (code == EACCES || code == EPERM) kind = OsError::Kind::PermissionDenied;
    return {kind, code, fmt::format("{}: {} (os error {})", operation, std::strerror(code), code)};
}

}  // namespace

File::~File() { close(); }

File::File(File&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = other.handle_;
        other.handle_ = -1;
    }
    return *this;
}

Result<File, OsError> File::open_read(std::string_view path) {
    const std::string text(path);
    int handle = -1;
    do {
        handle = ::open(text.c_str(), O_RDONLY | O_CLOEXEC);
    } while (handle < 0 && errno == EINTR);
    if (handle < 0) return err(os_error(errno, "open"));
    struct stat info {};
    if (::fstat(handle, &info) != 0) {
        const int code = errno;
        ::close(handle);
        return err(os_error(code, "fstat"));
    }
    if (S_ISDIR(info.st_mode)) {
        ::close(handle);
        return err(os_error(EISDIR, "open"));
    }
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

void File::close() {
    if (handle_ >= 0) {
        ::close(handle_);
        handle_ = -1;
    }
}

bool path_exists(std::string_view path) {
    const std::string text(path);
    struct stat info {};
    return ::stat(text.c_str(), &info) == 0;
}

}  // namespace vbase::platform
