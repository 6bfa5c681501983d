/*
 * Adapts an operating-system file to the stream interface, so that code written against
 * motilog::SeekableStream can parse it. open takes the size once, at opening, and later reads and
 * seeks go straight to the file, each after a check that it is open. Errors from the platform file
 * pass through io_error_of, so callers see one error form whichever step failed.
 */
#include "vantorix_core/filesystem/file_wrapper.hpp"

#include "vbase/log.hpp"

#include <utility>

namespace vantorix_core::filesystem {

namespace {

constexpr std::string_view kLogTarget = "vantorix_core::filesystem";

motilog::IoError no_file() { return {motilog::IoErrorKind::Other, "the file is not open", std::nullopt}; }

}  // namespace

// Keeps the message and the code as they are and narrows only the kind: not found and permission
// denied keep their meaning, and whatever else the system reports becomes Other.
motilog::IoError io_error_of(const vbase::platform::OsError& error) {
    using Kind = vbase::platform::OsError::Kind;
    const motilog::IoErrorKind kind = error.kind == Kind::NotFound           ? motilog::IoErrorKind::NotFound
                                      : error.kind == Kind::PermissionDenied ? motilog::IoErrorKind::PermissionDenied
                                                                             : motilog::IoErrorKind::Other;
    return {kind, error.message, error.code};
}

vbase::Result<FileWrapper, FileAccessError> FileWrapper::open(std::string_view path, std::string url) {
    auto file = vbase::platform::File::open_read(path);
    if (!file) return vbase::err(FileAccessError::IOError{io_error_of(file.error())});
    const auto size = file->size();
    if (!size) return vbase::err(FileAccessError::IOError{io_error_of(size.error())});
    return FileWrapper(std::move(file).value(), std::move(url), *size);
}

FileWrapper::FileWrapper(vbase::platform::File file, std::string url, std::uint64_t size)
    : file_(std::move(file)), url_(std::move(url)), size_(size) {}

// std::exchange clears the flag of the source in the same step that copies it, so when open hands
// its result on by moves, only one of the wrappers writes the drop line.
FileWrapper::FileWrapper(FileWrapper&& other) noexcept
    : file_(std::move(other.file_)),
      url_(std::move(other.url_)),
      size_(other.size_),
      owner_(std::exchange(other.owner_, false)) {}

FileWrapper::~FileWrapper() {
    // Before the file closes, so the line marks the moment the file is let go.
    if (owner_) VLOG_DEBUG(kLogTarget, "FileWrapper::drop {}", url_);
}

motilog::IoResult<std::size_t> FileWrapper::read(std::span<std::uint8_t> into) {
    if (!file_.is_open()) return vbase::err(no_file());
    auto n = file_.read(into);
    if (!n) return vbase::err(io_error_of(n.error()));
    return *n;
}

motilog::IoResult<std::uint64_t> FileWrapper::seek(motilog::SeekFrom to) {
    if (!file_.is_open()) return vbase::err(no_file());
    using Origin = vbase::platform::SeekOrigin;
    const Origin origin = to.origin == motilog::SeekFrom::Origin::Start ? Origin::Start
                          : to.origin == motilog::SeekFrom::Origin::End ? Origin::End
                                                                         : Origin::Current;
    auto position = file_.seek(to.offset, origin);
    if (!position) return vbase::err(io_error_of(position.error()));
    return *position;
}

}  // namespace vantorix_core::filesystem
