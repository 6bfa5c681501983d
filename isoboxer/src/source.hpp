#pragma once
// Byte sources the parser reads from: strictly forward, never seeking.
#include "isoboxer/error.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace isoboxer {

inline constexpr std::uint64_t kUnknownRemaining = std::numeric_limits<std::uint64_t>::max();

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Reads up to buffer.size() bytes; 0 means the end of the data. Fewer bytes than asked
    // may come back at any time.
    virtual vbase::Result<std::size_t, IoError> read(std::span<std::uint8_t> buffer) = 0;
    // An upper bound of the bytes still to come, or kUnknownRemaining. Only reservations
    // use it, so that a size claimed by the file never reserves more than can arrive.
    virtual std::uint64_t remaining_bound() const { return kUnknownRemaining; }
};

// A cursor over bytes in memory, starting at 0.
class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::span<const std::uint8_t> data) : data_(data) {}
    vbase::Result<std::size_t, IoError> read(std::span<std::uint8_t> buffer) override;
    std::uint64_t remaining_bound() const override { return data_.size() - position_; }
    std::size_t position() const { return position_; }

private:
    std::span<const std::uint8_t> data_;
    std::size_t position_ = 0;
};

// A plain file: every read is one read request to the operating system, nothing buffered.
class FileSource final : public ByteSource {
public:
    // Opens `path` for reading; on failure the error tells why.
    static vbase::Result<std::unique_ptr<FileSource>, IoError> open(const std::string& path);
    ~FileSource() override;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;
    vbase::Result<std::size_t, IoError> read(std::span<std::uint8_t> buffer) override;
    std::uint64_t remaining_bound() const override;

private:
    FileSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    int fd_;
    std::uint64_t size_;
    std::uint64_t position_ = 0;
};

inline constexpr std::size_t kBufferedReaderCapacity = 524288;  // bytes, 512 KiB

// Serves reads from a buffer that is refilled by one read of up to `capacity` bytes from
// the inner source; a read returns fewer bytes than asked when the buffer holds fewer.
class BufferedSource final : public ByteSource {
public:
    explicit BufferedSource(ByteSource& inner, std::size_t capacity = kBufferedReaderCapacity);
    vbase::Result<std::size_t, IoError> read(std::span<std::uint8_t> buffer) override;
    std::uint64_t remaining_bound() const override;

private:
    ByteSource& inner_;
    std::vector<std::uint8_t> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

}  // namespace isoboxer
