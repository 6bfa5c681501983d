#pragma once
// Byte input of the telemetry package: the input/output error that every reader fails
// with, forward byte sources, seekable streams, and a bounds-checked cursor over bytes.
#include "vbase/result.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace motilog {

enum class IoErrorKind : std::uint8_t {
    NotFound,
    PermissionDenied,
    UnexpectedEof,
    InvalidData,
    InvalidInput,
    Unsupported,
    OutOfMemory,
    Other,
};

std::string_view io_error_kind_name(IoErrorKind kind);

struct IoError {
    IoErrorKind kind = IoErrorKind::Other;
    std::string message;
    std::optional<int> os_code;  // the operating system's error number, when it made the error

    // "IoError(UnexpectedEof, "…")": names the kind and the message.
    std::string debug_text() const;
};

IoError unexpected_eof(std::string message);

template <typename T>
using IoResult = vbase::Result<T, IoError>;

// Bytes read forward, as a box parser or a line reader takes them.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Up to `into.size()` bytes; 0 only at the end of the data.
    virtual IoResult<std::size_t> read(std::span<std::uint8_t> into) = 0;

    // Exactly `into.size()` bytes, or an UnexpectedEof error when the data ends first.
    IoResult<void> read_exact(std::span<std::uint8_t> into);
    // Everything up to the end of the data, appended to `out`.
    IoResult<void> read_to_end(std::vector<std::uint8_t>& out);
};

struct SeekFrom {
    enum class Origin : std::uint8_t { Start, End, Current };
    Origin origin = Origin::Start;
    std::int64_t offset = 0;  // from the start: taken as unsigned

    static SeekFrom start(std::uint64_t offset) { return {Origin::Start, static_cast<std::int64_t>(offset)}; }
    static SeekFrom end(std::int64_t offset) { return {Origin::End, offset}; }
    static SeekFrom current(std::int64_t offset) { return {Origin::Current, offset}; }
};

// A readable, seekable byte stream, owned by whoever opened it; destroying it releases
// the file.
class SeekableStream : public ByteSource {
public:
    // The new position from the start. Seeking before the start is an InvalidInput error.
    virtual IoResult<std::uint64_t> seek(SeekFrom to) = 0;

    IoResult<void> rewind();
    IoResult<std::uint64_t> position();
};

// A stream over bytes in memory, owned or borrowed.
class MemoryStream final : public SeekableStream {
public:
    explicit MemoryStream(std::vector<std::uint8_t> bytes) : owned_(std::move(bytes)), view_(owned_) {}
    // Borrows `bytes`, which must outlive the stream.
    static MemoryStream borrowing(std::span<const std::uint8_t> bytes) { return MemoryStream(bytes); }

    MemoryStream(const MemoryStream&) = delete;
    MemoryStream& operator=(const MemoryStream&) = delete;
    MemoryStream(MemoryStream&& other) noexcept;

    IoResult<std::size_t> read(std::span<std::uint8_t> into) override;
    IoResult<std::uint64_t> seek(SeekFrom to) override;

private:
    explicit MemoryStream(std::span<const std::uint8_t> bytes) : view_(bytes) {}
    std::vector<std::uint8_t> owned_;
    std::span<const std::uint8_t> view_;
    std::uint64_t position_ = 0;
};

// A checked read position over borrowed bytes; every read advances it. The parse
// functions of tag values get one over their raw bytes.
class ByteCursor {
public:
    explicit ByteCursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::span<const std::uint8_t> bytes() const { return bytes_; }
    std::uint64_t position() const { return position_; }
    std::uint64_t remaining() const { return bytes_.size() - position_; }

    // The next `n` bytes, or an UnexpectedEof error naming the count and the offset.
    IoResult<std::span<const std::uint8_t>> take(std::uint64_t n);
    IoResult<void> skip(std::uint64_t n);

    IoResult<std::uint8_t> read_u8();
    IoResult<std::int8_t> read_i8();
    IoResult<std::uint16_t> read_u16_be();
    IoResult<std::uint16_t> read_u16_le();
    IoResult<std::int16_t> read_i16_be();
    IoResult<std::int16_t> read_i16_le();
    IoResult<std::uint32_t> read_u32_be();
    IoResult<std::uint32_t> read_u32_le();
    IoResult<std::int32_t> read_i32_be();
    IoResult<std::int32_t> read_i32_le();
    IoResult<std::uint64_t> read_u64_be();
    IoResult<std::uint64_t> read_u64_le();
    IoResult<std::int64_t> read_i64_be();
    IoResult<std::int64_t> read_i64_le();
    IoResult<float> read_f32_be();
    IoResult<float> read_f32_le();
    IoResult<double> read_f64_be();
    IoResult<double> read_f64_le();

private:
    template <typename U>
    IoResult<U> read_unsigned(bool big_endian);

    std::span<const std::uint8_t> bytes_;
    std::uint64_t position_ = 0;
};

// Big-endian and little-endian loads and stores on a byte area the caller has checked.
std::uint32_t load_u32_be(const std::uint8_t* p);
std::uint64_t load_u64_be(const std::uint8_t* p);
std::uint32_t load_u32_le(const std::uint8_t* p);
std::uint64_t load_u64_le(const std::uint8_t* p);
void store_u32_be(std::uint8_t* p, std::uint32_t value);
void store_u64_be(std::uint8_t* p, std::uint64_t value);

}  // namespace motilog
