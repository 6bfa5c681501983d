#pragma once
// What the file-based benchmarks share: a scratch folder in the build tree for the large files
// they write once, the process's peak resident memory, and a stream that counts what a reader
// asks of the one below it.
#include "motilog/io.hpp"

#include <sys/resource.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

namespace motilog::bench_support {

// A large file a benchmark writes, in a scratch folder of the build tree; removed with the
// object, so a static one lasts the run and a local one the benchmark.
class ScratchFile {
public:
    explicit ScratchFile(const std::string& name) {
        const std::filesystem::path folder = std::filesystem::path(VANTORIX_BINARY_DIR) / "bench-scratch";
        std::filesystem::create_directories(folder);
        path_ = folder / name;
    }
    ~ScratchFile() {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The high-water mark of the whole process so far, in MiB.
inline double peak_rss_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB on Linux
}

// Passes reads and seeks through to `inner`, counting them and the bytes delivered.
class CountingStream final : public SeekableStream {
public:
    explicit CountingStream(SeekableStream& inner) : inner_(inner) {}

    IoResult<std::size_t> read(std::span<std::uint8_t> into) override {
        ++reads;
        auto n = inner_.read(into);
        if (n) bytes_read += *n;
        return n;
    }
    IoResult<std::uint64_t> seek(SeekFrom to) override {
        ++seeks;
        return inner_.seek(to);
    }

    std::uint64_t reads = 0;
    std::uint64_t seeks = 0;
    std::uint64_t bytes_read = 0;

private:
    SeekableStream& inner_;
};

}  // namespace motilog::bench_support
