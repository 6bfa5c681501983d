// read_movie and index building on a file with an hour of 200 Hz timed metadata.
#include "../tests/box_writer.hpp"

#include "isoboxer/isoboxer.hpp"
#include "isoboxer/unstable.hpp"

#include <benchmark/benchmark.h>

namespace {

using namespace isoboxer::testing;

// Together with kRate this gives 3600 * 200 = 720,000 samples in 3600 chunks.
constexpr std::uint32_t kSeconds = 3600;
constexpr std::uint32_t kRate = 200;  // samples per second, one chunk per second

// Built on the first call and shared by the benchmarks, which call it before their timed loops, so
// building it is not measured.
const Bytes& hour_file() {
    static const Bytes file = [] {
        const std::uint32_t samples = kSeconds * kRate;
        std::vector<std::uint32_t> sizes(samples);
        // Sizes run from 24 to 40 bytes, so the file needs a size for each sample and not one
        // common size.
        for (std::uint32_t i = 0; i < samples; ++i) sizes[i] = 24 + i % 17;
        std::uint64_t payload = 0;
        for (auto s : sizes) payload += s;
        // ftyp, mdat, then moov: the offsets point into the mdat.
        const Bytes head = ftyp();
        // The 8 bytes are the mdat header, size and code; the first sample lies right behind it.
        const std::uint32_t first = static_cast<std::uint32_t>(head.size() + 8);
        std::vector<std::uint32_t> chunks(kSeconds);
        std::uint64_t at = first;
        for (std::uint32_t c = 0; c < kSeconds; ++c) {
            // Offsets count from the start of the file. The payload stays below 720,000 * 40 =
            // 28.8 million bytes, so 32 bits are enough.
            chunks[c] = static_cast<std::uint32_t>(at);
            for (std::uint32_t k = 0; k < kRate; ++k) at += sizes[c * kRate + k];
        }
        Bytes file = head;
        // A box size includes its own 8-byte header.
        put_u32(file, static_cast<std::uint32_t>(8 + payload));
        put_code(file, "mdat");
        file.resize(file.size() + payload, 0x5A);
        const Bytes entry = box("camm", cat({zeros(6), Bytes{0, 1}}));
        // The track clock ticks kRate times a second and a sample lasts one tick, so the 720,000
        // samples fill the hour that the movie header states in thousandths.
        append(file, moov({mvhd(1000, kSeconds * 1000),
                           trak(1, "meta", kRate,
                                cat({stsd(1, entry), stts({{samples, 1}}), stsc({{1, kRate, 1}}), stsz(0, sizes),
                                     stco(chunks)}))}));
        return file;
    }();
    return file;
}

void BM_ReadMovie_Memory(benchmark::State& state) {
    const Bytes& file = hour_file();
    for (auto _ : state) {
        auto movie = isoboxer::read_movie(file);
        benchmark::DoNotOptimize(movie);
    }
    // Counts the whole file, mdat included, so the rate is not that of parsing moov alone.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}
BENCHMARK(BM_ReadMovie_Memory)->Unit(benchmark::kMillisecond);

// The same bytes behind the 512 KiB buffered reader, as large files are read.
void BM_ReadMovie_Buffered(benchmark::State& state) {
    const Bytes& file = hour_file();
    for (auto _ : state) {
        // Reading uses a source up, so each round needs new ones.
        isoboxer::MemorySource memory(file);
        isoboxer::BufferedSource buffered(memory);
        auto movie = isoboxer::read_movie(buffered);
        benchmark::DoNotOptimize(movie);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}
BENCHMARK(BM_ReadMovie_Buffered)->Unit(benchmark::kMillisecond);

void BM_BuildSampleTable(benchmark::State& state) {
    // Parsed once outside the loop, so that only the index is timed.
    const auto movie = isoboxer::read_movie(hour_file());
    const auto& track = movie->tracks.at(0);
    for (auto _ : state) {
        auto index = isoboxer::unstable::build_sample_table(track);
        benchmark::DoNotOptimize(index);
    }
    // One item is one sample: 720,000 for each iteration.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kSeconds * kRate);
}
BENCHMARK(BM_BuildSampleTable)->Unit(benchmark::kMillisecond);

void BM_ReadMovieAndIndex(benchmark::State& state) {
    const Bytes& file = hour_file();
    for (auto _ : state) {
        auto movie = isoboxer::read_movie(file);
        auto index = isoboxer::unstable::build_sample_table(movie->tracks.at(0));
        benchmark::DoNotOptimize(index);
    }
}
BENCHMARK(BM_ReadMovieAndIndex)->Unit(benchmark::kMillisecond);

}  // namespace
