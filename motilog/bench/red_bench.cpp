// A RED clip of three sparse 4 GiB segments: each a header atom, then a second at a time 24
// frame atoms of 4 MiB (only their first 4 KiB written, the picture left a hole) and one
// motion atom of 1000 records, closed by a padding atom. Atoms per second and the bytes the
// reader takes from the files, counted through the file-access functions.
#include "../tests/support/byte_writer.hpp"
#include "bench_support.hpp"
#include "motilog/filesystem.hpp"
#include "motilog/red/clip.hpp"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace motilog;
using motilog::bench_support::ScratchFile;
using motilog::testing::ByteWriter;
using motilog::testing::cat;
using Bytes = std::vector<std::uint8_t>;

// One more than a 32-bit unsigned integer can hold, so positions and sizes within a segment are
// kept in 64 bits.
constexpr std::uint64_t kSegmentSize = 4ULL << 30;
constexpr std::uint32_t kSegments = 3;
constexpr std::uint64_t kFrameAtom = 4ULL << 20;  // padded size of a frame atom
constexpr std::uint32_t kFramesPerSecond = 24;
constexpr std::uint32_t kMotionPerSecond = 1000;
constexpr std::uint64_t kAlignment = 4096;

// Shared by all open files, since the reader opens and owns the `CountedFile` objects and the
// benchmark never holds one. Atomic, so that calls from several threads would still add up.
std::atomic<std::uint64_t> g_reads{0}, g_seeks{0}, g_bytes{0};

// A file read through plain system calls, each call counted.
class CountedFile final : public SeekableStream {
public:
    // Takes over the descriptor; the destructor closes it, so the caller must not.
    explicit CountedFile(int fd) : fd_(fd) {}
    ~CountedFile() override { ::close(fd_); }
    // Counts the call before making it, so failed reads and the empty read at the end of the file
    // count too. Bytes are added only after the error check, because -1 cast to unsigned would
    // wreck the total. A short read is returned as it is.
    IoResult<std::size_t> read(std::span<std::uint8_t> into) override {
        ++g_reads;
        const ssize_t n = ::read(fd_, into.data(), into.size());
        if (n < 0) return vbase::err(IoError{IoErrorKind::Other, "read failed", {}});
        g_bytes += static_cast<std::uint64_t>(n);
        return static_cast<std::size_t>(n);
    }
    IoResult<std::uint64_t> seek(SeekFrom to) override {
        ++g_seeks;
        const int whence = to.origin == SeekFrom::Origin::Start ? SEEK_SET
                           : to.origin == SeekFrom::Origin::End ? SEEK_END
                                                                 : SEEK_CUR;
        const off_t at = ::lseek(fd_, static_cast<off_t>(to.offset), whence);
        if (at < 0) return vbase::err(IoError{IoErrorKind::InvalidInput, "seek failed", {}});
        return static_cast<std::uint64_t>(at);
    }

private:
    int fd_;
};

std::string name_of(std::string_view path) { return std::filesystem::path(path).filename().string(); }
std::string folder_of(std::string_view path) { return std::filesystem::path(path).parent_path().string(); }
// With the error code passed in, a folder that cannot be opened gives an end iterator, and so an
// empty list instead of an exception. Each entry pairs the bare file name with its path.
filesystem::FolderEntries entries_of(std::string_view folder) {
    filesystem::FolderEntries out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
        out.emplace_back(e.path().filename().string(), e.path().string());
    return out;
}
IoResult<filesystem::OpenedFile> open_counted(std::string_view path) {
    // `open` needs a terminated string, which a `string_view` does not promise, hence the copy.
    const int fd = ::open(std::string(path).c_str(), O_RDONLY);
    if (fd < 0) return vbase::err(IoError{IoErrorKind::NotFound, "open failed", {}});
    // The size comes from seeking to the end; the next call goes back to the start, or the
    // reader's first read would find nothing. Neither call passes through `CountedFile`, so they
    // stay out of the seek count.
    const off_t size = ::lseek(fd, 0, SEEK_END);
    ::lseek(fd, 0, SEEK_SET);
    return filesystem::OpenedFile{std::make_unique<CountedFile>(fd), static_cast<std::uint64_t>(size)};
}

// The leading 16-bit size includes the four bytes of size, type and id: a single float makes an
// item of 8 bytes that declares 8.
Bytes item(std::uint8_t type, std::uint8_t id, const Bytes& data) {
    return ByteWriter().u16_be(static_cast<std::uint16_t>(4 + data.size())).u8(type).u8(id).append(data).take();
}

// The start of an atom: its declared size, type and `body`, padded to the alignment.
Bytes atom_head(std::uint32_t declared, std::string_view type, const Bytes& body) {
    Bytes out = ByteWriter().u32_be(declared).text(type).append(body).take();
    // Rounds up to a multiple of 4096: 120 bytes become 4096, and 4096 stay 4096. `declared` is
    // written as given and may differ from the length returned, which frame atoms rely on.
    out.resize((out.size() + kAlignment - 1) / kAlignment * kAlignment, 0);
    return out;
}

Bytes header_atom() {
    constexpr std::array<std::uint8_t, 16> kMarker{0x72, 0x64, 0x78, 0x02, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x52, 0x45, 0x44, 0x20};
    const Bytes items = cat({item(0x10, 160, ByteWriter().text("KOMODO 6K").take()),
                             item(0x20, 102, ByteWriter().f32_be(24.0f).take()),
                             item(0x10, 112, ByteWriter().text("50mm T1.5").take())});
    // The three items take 13, 8 and 13 bytes, so the size before them is 34. The body is 60 + 16
    // + 2 + 34 = 112 bytes and the atom declares 120 with its size and type, then is padded to one
    // 4096-byte block.
    const Bytes body = cat({Bytes(60, 0), Bytes(kMarker.begin(), kMarker.end()),
                            ByteWriter().u16_be(static_cast<std::uint16_t>(items.size())).take(), items});
    return atom_head(static_cast<std::uint32_t>(8 + body.size()), "RED2", body);
}

Bytes frame_head(std::uint32_t frame) {
    // Makes the vectors change from frame to frame within a small range: frame 257 gives f = 57
    // and a first component of 0.57.
    const float f = static_cast<float>(frame % 100);
    const Bytes items = cat({item(0x20, 107, ByteWriter().f32_be(50.0f).take()),
                             item(0x60, 108, ByteWriter().u32_be(1200 + frame % 7).take()),
                             item(0x20, 127, ByteWriter().f32_be(0.01f * f).f32_be(-9.8f).f32_be(0.1f).take()),
                             item(0x20, 128, ByteWriter().f32_be(0.5f).f32_be(-0.01f * f).f32_be(0.2f).take())});
    const Bytes body = cat({Bytes(86, 0), ByteWriter().u16_be(static_cast<std::uint16_t>(items.size())).take(), items});
    // Declares 4,194,204 bytes while only the first 4096 are returned. Rounded up to the
    // alignment, the declared size is exactly `kFrameAtom`, the step by which the writer moves on;
    // the two must agree or the next atom would not be found.
    return atom_head(static_cast<std::uint32_t>(kFrameAtom - 100), std::string_view("RDI\x01", 4), body);
}

Bytes motion_atom(std::uint64_t second) {
    ByteWriter records;
    for (std::uint32_t k = 0; k < kMotionPerSecond; ++k) {
        const auto v = static_cast<std::int16_t>(k % 500);
        // Each record takes 20 bytes: an 8-byte time and six 16-bit values. Times advance by 1000
        // within a second of 1,000,000, so record 5 of second 2 is stamped 2,005,000.
        records.u64_be(second * 1'000'000 + k * 1000).i16_be(v).i16_be(-981).i16_be(3).i16_be(1).i16_be(-v).i16_be(2);
    }
    // The filler and the 8 bytes of size and type place the first record at offset 4096. With
    // 20,000 bytes of records the atom declares 24,096 and is padded to 24,576.
    const Bytes body = cat({Bytes(kAlignment - 8, 0), records.take()});
    return atom_head(static_cast<std::uint32_t>(8 + body.size()), std::string_view("RDX\x02", 4), body);
}

// Writes one segment; its atom count, or 0 when it could not be written.
std::uint64_t write_segment(const std::string& path, std::uint32_t segment) {
    const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    if (fd < 0) return 0;
    // Sets the full length without writing data, so the parts no atom head covers stay holes and
    // read as zeros.
    bool ok = ::ftruncate(fd, static_cast<off_t>(kSegmentSize)) == 0;
    const auto put = [&](const Bytes& b, std::uint64_t at) {
        // After one failure `ok` stays false and later calls write nothing. A short write counts
        // as a failure as well.
        ok = ok && ::pwrite(fd, b.data(), b.size(), static_cast<off_t>(at)) == static_cast<ssize_t>(b.size());
    };
    std::uint64_t at = 0, atoms = 1;
    put(header_atom(), at);
    at += kAlignment;
    // Every motion atom has the same length whatever its second, so one built for second 0 gives
    // the size for all.
    const std::uint64_t motion_size = motion_atom(0).size();
    const std::uint64_t second_size = kFramesPerSecond * kFrameAtom + motion_size;
    // A second is written only if it fits whole with 4096 bytes left for the closing atom. At
    // 100,687,872 bytes a second, 42 fit, which makes 1 + 42 * 25 + 1 = 1052 atoms in a segment.
    for (std::uint64_t s = 0; ok && at + second_size + kAlignment <= kSegmentSize; ++s) {
        for (std::uint32_t f = 0; f < kFramesPerSecond; ++f) {
            put(frame_head(static_cast<std::uint32_t>(s * kFramesPerSecond + f)), at);
            at += kFrameAtom;
        }
        // Segments start 100 seconds apart. With 42 seconds in each, the times rise from one
        // segment to the next and never overlap.
        put(motion_atom(segment * 100 + s), at);
        at += motion_size;
        atoms += kFramesPerSecond + 1;
    }
    // The rest, one padding atom the reader passes over.
    put(atom_head(static_cast<std::uint32_t>(kSegmentSize - at), "free", {}), at);
    ::close(fd);
    // The closing atom is added here. A written segment has at least two atoms, so 0 can stand for
    // failure.
    return ok ? atoms + 1 : 0;
}

void BM_RedThreeSegments(benchmark::State& state) {
    // The static makes the installation happen once, however often the benchmark function is
    // entered. It must come before the reading, or the files would be opened without being
    // counted.
    static const bool installed = [] {
        filesystem::set_functions({&name_of, &folder_of, &entries_of, &open_counted});
        return true;
    }();
    (void)installed;
    // Holds the scratch files until the function returns, so they outlive the timed reading.
    std::vector<std::unique_ptr<ScratchFile>> files;
    std::uint64_t atoms = 0;
    RedClipInfo clip;
    for (std::uint32_t k = 0; k < kSegments; ++k) {
        files.push_back(std::make_unique<ScratchFile>("A001_C001_" + std::to_string(k + 1) + ".R3D"));
        const std::uint64_t n = write_segment(files.back()->path().string(), k);
        if (n == 0) {
            state.SkipWithError("a segment could not be written");
            return;
        }
        atoms += n;
        clip.files.push_back(files.back()->path().string());
    }
    // Reset after the segments are written and just before the loop, so the counters cover the
    // reader's work in this run alone.
    g_reads = g_seeks = g_bytes = 0;
    std::size_t frames = 0;
    for (auto _ : state) {
        // Each iteration works on its own copy, so anything the reader changes in it does not
        // reach the next.
        RedClipInfo info = clip;
        auto samples = red::read_samples(info, {}, new_cancel_flag(), {});
        if (!samples) {
            state.SkipWithError(samples.error().message.c_str());
            break;
        }
        // One sample is left out of the count. The clip holds 3 * 42 * 24 = 3024 frame atoms, the
        // figure to compare this with.
        frames = samples->size() - 1;
        benchmark::DoNotOptimize(samples);
    }
    const double iterations = static_cast<double>(state.iterations());
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * atoms));
    state.counters["atoms"] = static_cast<double>(atoms);
    state.counters["frames"] = static_cast<double>(frames);
    state.counters["bytes_read_MiB"] = static_cast<double>(g_bytes.load()) / iterations / (1 << 20);
    state.counters["bytes_read_per_atom"] = static_cast<double>(g_bytes.load()) / iterations / static_cast<double>(atoms);
    state.counters["reads_per_atom"] = static_cast<double>(g_reads.load()) / iterations / static_cast<double>(atoms);
    state.counters["seeks_per_atom"] = static_cast<double>(g_seeks.load()) / iterations / static_cast<double>(atoms);
}
BENCHMARK(BM_RedThreeSegments)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
