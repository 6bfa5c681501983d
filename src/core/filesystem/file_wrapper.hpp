#pragma once
// An open file as the readable, seekable stream that the telemetry readers parse. One owner
// at a time: it is moved (typically into a box behind the stream interface), never shared.
#include "motilog/io.hpp"
#include "vantorix_core/filesystem/file_access_error.hpp"
#include "vbase/platform/file.hpp"
#include "vbase/result.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vantorix_core::filesystem {

class FileWrapper final : public motilog::SeekableStream {
public:
    // Opens the local file at `path` for reading and records its size. `url` is the
    // location as the caller was given it (a file URL or the path itself).
    static vbase::Result<FileWrapper, FileAccessError> open(std::string_view path, std::string url);

    // A wrapper around an already open file, or around none: without a file every read and
    // seek fails with an I/O error of kind Other.
    FileWrapper(vbase::platform::File file, std::string url, std::uint64_t size);

    FileWrapper(FileWrapper&& other) noexcept;
    FileWrapper& operator=(FileWrapper&&) = delete;
    FileWrapper(const FileWrapper&) = delete;
    FileWrapper& operator=(const FileWrapper&) = delete;
    // Logs "FileWrapper::drop {url}" (debug, `vantorix_core::filesystem`), then closes.
    ~FileWrapper() override;

    motilog::IoResult<std::size_t> read(std::span<std::uint8_t> into) override;
    motilog::IoResult<std::uint64_t> seek(motilog::SeekFrom to) override;

    const std::string& url() const { return url_; }
    // Bytes, as the file was when it was opened.
    std::uint64_t size() const { return size_; }
    bool has_file() const { return file_.is_open(); }

private:
    vbase::platform::File file_;
    std::string url_;
    std::uint64_t size_ = 0;
    bool owner_ = true;  // false once moved from: only the last owner logs its drop
};

// The operating system's error as the streams report it.
motilog::IoError io_error_of(const vbase::platform::OsError& error);

}  // namespace vantorix_core::filesystem

namespace vantorix_core {
using filesystem::FileWrapper;
}  // namespace vantorix_core
