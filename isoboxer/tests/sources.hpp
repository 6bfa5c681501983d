/*
 * Feeds the same movie bytes to read_movie through sources that differ in how they deliver them,
 * so a parse can be checked for not depending on read sizes. read_movie_via builds the source for
 * a SourceKind and parses from it; InterruptingSource has no kind and is wrapped around a source
 * directly.
 */
#pragma once
// The byte sources every parse is repeated over.
#include "isoboxer/isoboxer.hpp"

#include <functional>
#include <string>
#include <vector>

namespace isoboxer::testing {

// Returns one byte per call, as a slow pipe may.
class OneByteSource final : public ByteSource {
public:
    explicit OneByteSource(ByteSource& inner) : inner_(inner) {}
    vbase::Result<std::size_t, IoError> read(std::span<std::uint8_t> buffer) override {
        // The minimum keeps an empty buffer empty; first(1) on an empty span is undefined.
        return inner_.read(buffer.first(std::min<std::size_t>(buffer.size(), 1)));
    }

private:
    // Not owned: the inner source must outlive this wrapper.
    ByteSource& inner_;
};

// Reports every second request as interrupted before serving it.
class InterruptingSource final : public ByteSource {
public:
    explicit InterruptingSource(ByteSource& inner) : inner_(inner) {}
    vbase::Result<std::size_t, IoError> read(std::span<std::uint8_t> buffer) override {
        // Calls 1, 3, 5 fail and 2, 4, 6 go through; a failed call leaves the inner source
        // untouched, so a retry loses no bytes.
        if ((calls_++ & 1) == 0) return vbase::err(IoError{IoErrorKind::Interrupted, "interrupted", nullptr});
        return inner_.read(buffer);
    }

private:
    ByteSource& inner_;
    unsigned calls_ = 0;
};

enum class SourceKind { Memory, File, Buffered, OneByte };
inline const char* source_name(SourceKind k) {
    switch (k) {
        case SourceKind::Memory: return "memory";
        case SourceKind::File: return "file";
        case SourceKind::Buffered: return "buffered";
        case SourceKind::OneByte: return "one-byte";
    }
    return "?";
}
// A new kind has to be added here as well as to the two switches, or loops over this array miss
// it.
inline constexpr SourceKind kAllSources[] = {SourceKind::Memory, SourceKind::File, SourceKind::Buffered,
                                             SourceKind::OneByte};

// Reads `path` (whose bytes are `data`) through a source of the given kind.
inline Result<MovieInfo> read_movie_via(SourceKind kind, const std::vector<std::uint8_t>& data,
                                        const std::string& path) {
    switch (kind) {
        case SourceKind::Memory: return read_movie(data);
        case SourceKind::File: {
            auto file = FileSource::open(path);
            if (!file) return vbase::err(Error::io(file.error()));
            return read_movie(**file);
        }
        case SourceKind::Buffered: {
            auto file = FileSource::open(path);
            if (!file) return vbase::err(Error::io(file.error()));
            BufferedSource buffered(**file);
            return read_movie(buffered);
        }
        case SourceKind::OneByte: {
            MemorySource memory(data);
            OneByteSource one(memory);
            return read_movie(one);
        }
    }
    // Reached only for a value outside the enumerators, since every case returns.
    return vbase::err(Error::moov_missing());
}

}  // namespace isoboxer::testing
