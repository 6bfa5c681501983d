// The probe's reading on large sparse files (no disk, no memory beyond what is read) whose
// head holds the boxes of an ffmpeg file and whose media box runs to the end: bytes read,
// reads and seeks of the head-and-tail read and of the box-tree read the track readers
// make, and detection time per MiB read ahead.
#include "../tests/probe_support.hpp"
#include "motilog/format_table.hpp"
#include "motilog/track_samples.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

namespace {

using namespace motilog;
using namespace motilog::probe_testing;

// ftyp and moov of a fixture file, then an "mdat" that covers the rest of `size` bytes.
CountingStream large_file(std::uint64_t size) {
    static const Bytes head = [] {
        const std::string fixture = std::string(VANTORIX_BINARY_DIR) + "/telemetry-fixtures/meta-after-rotated-video.mp4";
        const std::string script = std::string(VANTORIX_SOURCE_DIR) + "/scripts/telemetry_fixtures/make_track_fixtures.py";
        if (read_file(fixture).empty() &&
            std::system(("python3 '" + script + "' '" + std::string(VANTORIX_BINARY_DIR) + "/telemetry-fixtures'").c_str()) != 0)
            std::abort();
        const Bytes file = read_file(fixture);
        Bytes out;
        for (std::size_t at = 0; at + 8 <= file.size();) {
            const std::uint32_t length = load_u32_be(file.data() + at);
            const std::string type(file.begin() + static_cast<std::ptrdiff_t>(at + 4), file.begin() + static_cast<std::ptrdiff_t>(at + 8));
            if (type == "ftyp" || type == "moov")
                out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(at), file.begin() + static_cast<std::ptrdiff_t>(at + length));
            at += length == 1 ? load_u64_be(file.data() + at + 8) : length;
        }
        return out;
    }();
    CountingStream stream(size);
    Bytes mdat(16);
    store_u32_be(mdat.data(), 1);
    std::copy_n("mdat", 4, mdat.begin() + 4);
    store_u64_be(mdat.data() + 8, size - head.size());
    stream.put(0, head).put(head.size(), mdat);
    return stream;
}

void report(benchmark::State& state, const CountingStream& stream, std::uint64_t iterations) {
    state.counters["MiB_read"] = static_cast<double>(stream.bytes_read) / static_cast<double>(iterations) / (1 << 20);
    state.counters["reads"] = static_cast<double>(stream.reads) / static_cast<double>(iterations);
    state.counters["seeks"] = static_cast<double>(stream.seeks) / static_cast<double>(iterations);
}

// The whole probe: head and tail, extension, the twenty rows, no sidecar beside.
void BM_ProbeSparseFile(benchmark::State& state) {
    const auto size = static_cast<std::uint64_t>(state.range(0)) * kGiB + static_cast<std::uint64_t>(state.range(1));
    CountingStream stream = large_file(size);
    std::uint64_t iterations = 0;
    for (auto _ : state) {
        auto result = detect_and_parse_stream(stream, size, "/nonexistent-bench/clip.mp4", {}, new_cancel_flag(), {});
        benchmark::DoNotOptimize(result);
        ++iterations;
    }
    report(state, stream, iterations);
    state.SetBytesProcessed(static_cast<std::int64_t>(stream.bytes_read));
}
BENCHMARK(BM_ProbeSparseFile)->Args({5, 0})->Args({30, 1})->Args({100, 1})->Unit(benchmark::kMillisecond);

// The box tree of the same files, as the track readers read it before their samples.
void BM_BoxTreeSparseFile(benchmark::State& state) {
    const auto size = static_cast<std::uint64_t>(state.range(0)) * kGiB + static_cast<std::uint64_t>(state.range(1));
    CountingStream stream = large_file(size);
    std::uint64_t iterations = 0;
    for (auto _ : state) {
        auto movie = read_box_tree(stream, size);
        if (!movie || movie->tracks.size() != 3) state.SkipWithError("the box tree did not read");
        benchmark::DoNotOptimize(movie);
        ++iterations;
    }
    report(state, stream, iterations);
}
BENCHMARK(BM_BoxTreeSparseFile)->Args({5, 0})->Args({30, 1})->Args({100, 1})->Unit(benchmark::kMillisecond);

// The detection pass alone over a buffer of N MiB: bytes processed give the time per MiB.
void BM_DetectionPerMiB(benchmark::State& state) {
    const Bytes buffer(static_cast<std::size_t>(state.range(0)) * kMiB, 0x20);
    const ParseOptions options;
    const DetectInput input{buffer, "/nonexistent-bench/clip", options};
    for (auto _ : state) {
        for (const FormatRow& row : default_format_table()) benchmark::DoNotOptimize(row.detect(input));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(buffer.size()));
}
BENCHMARK(BM_DetectionPerMiB)->Arg(8)->Arg(20)->Arg(200)->Unit(benchmark::kMicrosecond);

}  // namespace
