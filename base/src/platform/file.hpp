#pragma once
// The operating system's file primitives, for reading: open, read, seek, size, existence.
// Everything above this layer works on these calls and never on a raw handle.
#include "vbase/result.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vbase::platform {

struct OsError {
    enum class Kind : std::uint8_t { NotFound, PermissionDenied, Other };
    Kind kind = Kind::Other;
    int code = 0;         // the operating system's own error number
    std::string message;  // its description, with the operation that failed
};

enum class SeekOrigin : std::uint8_t { Start, Current, End };

// An open file, read-only. Other programs may go on writing, renaming or deleting it.
class File {
public:
    File() = default;
    ~File();
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    static Result<File, OsError> open_read(std::string_view path);

    bool is_open() const { return handle_ >= 0; }
    // Reads up to `into.size()` bytes at the current position; fewer only at the end of
    // the file (0 there).
    Result<std::size_t, OsError> read(std::span<std::uint8_t> into);
    // The new position from the start of the file.
    Result<std::uint64_t, OsError> seek(std::int64_t offset, SeekOrigin origin);
    Result<std::uint64_t, OsError> size() const;
    void close();

private:
    explicit File(int handle) : handle_(handle) {}
    int handle_ = -1;
};

// Whether a file or folder exists at `path`; any error of the query counts as "no".
bool path_exists(std::string_view path);

}  // namespace vbase::platform
