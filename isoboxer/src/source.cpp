/*
 * Implements forward reading from memory, from a file descriptor, and through a buffer placed in
 * front of another source. Each source tracks how far it has read and derives its bound on the
 * remaining bytes from that. BufferedSource keeps a reference to its inner source, which must
 * outlive it and should not be read directly meanwhile, or bytes would go missing from the
 * buffered stream.
 */
#include "isoboxer/source.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace isoboxer {

vbase::Result<std::size_t, IoError> MemorySource::read(std::span<std::uint8_t> buffer) {
    const std::size_t n = std::min(buffer.size(), data_.size() - position_);
    // An empty span may hold a null pointer, which memcpy must not get even for 0 bytes.
    if (n > 0) std::memcpy(buffer.data(), data_.data() + position_, n);
    position_ += n;
    return n;
}

vbase::Result<std::unique_ptr<FileSource>, IoError> FileSource::open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return vbase::err(IoError::other(std::strerror(errno)));
    struct stat st {};
    std::uint64_t size = kUnknownRemaining;
    // Pipes and devices have no meaningful st_size, so their size stays unknown, as it does when
    // fstat fails; neither fails the open.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) size = static_cast<std::uint64_t>(st.st_size);
    return std::unique_ptr<FileSource>(new FileSource(fd, size));
}

FileSource::~FileSource() { ::close(fd_); }

vbase::Result<std::size_t, IoError> FileSource::read(std::span<std::uint8_t> buffer) {
    const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n < 0) {
        // Has its own kind so that a caller can tell it from a real failure and retry; position_
        // has not moved.
        if (errno == EINTR) return vbase::err(IoError{IoErrorKind::Interrupted, "interrupted", nullptr});
        return vbase::err(IoError::other(std::strerror(errno)));
    }
    position_ += static_cast<std::uint64_t>(n);
    return static_cast<std::size_t>(n);
}

std::uint64_t FileSource::remaining_bound() const {
    // A regular file may grow while it is read; then the bound is only a reservation cap.
    if (size_ == kUnknownRemaining) return kUnknownRemaining;
    return size_ > position_ ? size_ - position_ : 0;
}

BufferedSource::BufferedSource(ByteSource& inner, std::size_t capacity) : inner_(inner), buffer_(capacity) {}

vbase::Result<std::size_t, IoError> BufferedSource::read(std::span<std::uint8_t> buffer) {
    if (buffer.empty()) return std::size_t{0};
    if (begin_ == end_) {
        auto filled = inner_.read(buffer_);
        // begin_ and end_ are still equal here, so the next read tries the refill again.
        if (!filled) return vbase::err(std::move(filled).error());
        begin_ = 0;
        end_ = *filled;
        if (end_ == 0) return std::size_t{0};
    }
    const std::size_t n = std::min(buffer.size(), end_ - begin_);
    std::memcpy(buffer.data(), buffer_.data() + begin_, n);
    begin_ += n;
    return n;
}

std::uint64_t BufferedSource::remaining_bound() const {
    const std::uint64_t inner = inner_.remaining_bound();
    if (inner == kUnknownRemaining) return kUnknownRemaining;
    // Buffered bytes have already left the inner count. With 1000 bytes, 600 buffered and 100 of
    // them served, this gives 400 + 500 = 900.
    return inner + (end_ - begin_);
}

}  // namespace isoboxer
