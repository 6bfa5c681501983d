#pragma once
// The operating system's file primitives: open, read, seek, size, existence.
// Everything above this layer works on these calls and never on a raw handle.
#include "vbase/result.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vbase::platform {

struct OsError {
    enum class Kind : std::uint8_t { NotFound, PermissionDenied, Other };
    Kind kind = Kind::Other;
    int code = 0;         // the operating system's own error number
    std::string message;  // its description, with the operation that failed
};

enum class SeekOrigin : std::uint8_t { Start, Current, End };

// An open file, read-only unless opened otherwise. Other programs may go on writing,
// renaming or deleting it.
class File {
public:
    File() = default;
    ~File();
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    static Result<File, OsError> open_read(std::string_view path);
    // An existing file, for reading and writing.
    static Result<File, OsError> open_read_write(std::string_view path);
    // A new empty file (an existing one is emptied), for writing.
    static Result<File, OsError> create(std::string_view path);

    bool is_open() const { return handle_ >= 0; }
    // Reads up to `into.size()` bytes at the current position; fewer only at the end of
    // the file (0 there).
    Result<std::size_t, OsError> read(std::span<std::uint8_t> into);
    // The new position from the start of the file.
    Result<std::uint64_t, OsError> seek(std::int64_t offset, SeekOrigin origin);
    Result<std::uint64_t, OsError> size() const;
    // False for pipes, devices and sockets.
    Result<bool, OsError> is_regular_file() const;
    void close();

private:
    explicit File(int handle) : handle_(handle) {}
    int handle_ = -1;
};

// Whether a file or folder exists at `path`; any error of the query counts as "no".
bool path_exists(std::string_view path);

// What tells one version of a file from another without opening it: its size and the time
// of its last change, in nanoseconds since the epoch; and, where the system has them, the
// file's device and number and the time its status last changed, which tell a file replaced
// by another of the same size and time. None when the query fails.
struct FileStamp {
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t status_changed_ns = 0;
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};
std::optional<FileStamp> file_stamp(std::string_view path);

// The whole of a regular file, read from its start until a read returns nothing; pipes,
// devices and folders fail (kind Other, or the open's error). A file that holds
// more than `max_bytes` fails (kind Other) once the excess is read, so neither a wrong
// size nor an endless source can claim more memory than that.
Result<std::vector<std::uint8_t>, OsError> read_whole_file(std::string_view path, std::size_t max_bytes);

}  // namespace vbase::platform
