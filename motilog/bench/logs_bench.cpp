// The flight-controller and device logs: DataFlash records per second and the reader's peak
// resident memory on a 500 MB log streamed from a generator (most records of a type the
// reader does not keep, so its memory shows as flat), and ESP gyroscope samples per second
// with the cached model tables against the formula at every step, both outputs compared.
#include "../tests/support/dataflash_writer.hpp"
#include "../tests/support/esplog_writer.hpp"
#include "motilog/ardupilot/bin.hpp"
#include "motilog/esplog/mini_decompressor.hpp"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstring>
#include <random>

namespace {

using motilog::testing::Bytes;
using motilog::testing::DataFlashWriter;
namespace md = motilog::esplog::mini_decompressor;

constexpr std::uint64_t kLogBytes = 500'000'000;

// The FMT records, then a period of 99 BARO records and one IMU record, repeated to `size`.
class SyntheticLog final : public motilog::SeekableStream {
public:
    explicit SyntheticLog(std::uint64_t size) : size_(size) {
        head_ = DataFlashWriter()
                    .fmt(10, "IMU", "QBffffff", "TimeUS,I,GyrX,GyrY,GyrZ,AccX,AccY,AccZ")
                    .fmt(20, "BARO", "QBfff", "TimeUS,I,Alt,Press,Temp")
                    .bytes();
        DataFlashWriter period;
        for (int i = 0; i < 99; ++i) period.record(20, "QBfff", {std::uint64_t(i), std::uint64_t{0}, 1.0, 2.0, 3.0});
        period.record(10, "QBffffff", {std::uint64_t{7}, std::uint64_t{0}, 0.1, 0.2, 0.3, 1.0, 2.0, 3.0});
        period_ = period.bytes();
    }
    motilog::IoResult<std::size_t> read(std::span<std::uint8_t> into) override {
        std::size_t done = 0;
        while (done < into.size() && position_ < size_) {
            const auto [bytes, offset] = locate(position_);
            const std::size_t n = std::min<std::uint64_t>({into.size() - done, bytes->size() - offset, size_ - position_});
            std::memcpy(into.data() + done, bytes->data() + offset, n);
            done += n;
            position_ += n;
        }
        return done;
    }
    motilog::IoResult<std::uint64_t> seek(motilog::SeekFrom to) override {
        const std::int64_t base = to.origin == motilog::SeekFrom::Origin::Start ? 0
                                  : to.origin == motilog::SeekFrom::Origin::End ? static_cast<std::int64_t>(size_)
                                                                                : static_cast<std::int64_t>(position_);
        position_ = static_cast<std::uint64_t>(base + to.offset);
        return position_;
    }

private:
    std::pair<const Bytes*, std::size_t> locate(std::uint64_t at) const {
        if (at < head_.size()) return {&head_, at};
        return {&period_, (at - head_.size()) % period_.size()};
    }
    std::uint64_t size_;
    std::uint64_t position_ = 0;
    Bytes head_, period_;
};

void BM_DataFlashRecords(benchmark::State& state) {
    std::int64_t records = 0;
    for (auto _ : state) {
        SyntheticLog log(kLogBytes);
        const auto lists = motilog::ardupilot::bin::read_sensor_lists(log, kLogBytes, {}, motilog::new_cancel_flag());
        if (!lists.has_value()) state.SkipWithError("the synthetic log failed");
        records += static_cast<std::int64_t>(kLogBytes / 37);  // BARO records are 26 bytes, IMU 36: about
        benchmark::DoNotOptimize(lists);
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["records/s"] = benchmark::Counter(static_cast<double>(records), benchmark::Counter::kIsRate);
    state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kLogBytes));
}
BENCHMARK(BM_DataFlashRecords)->Unit(benchmark::kMillisecond)->Iterations(1);

// Blocks of 200 samples at a scale that codes about a byte a symbol.
struct EspBlocks {
    std::vector<std::array<std::uint8_t, md::kBufferSize>> buffers;
    std::size_t samples_per_block = 200;
    EspBlocks() {
        std::mt19937 rng(109);
        std::uniform_int_distribution<int> symbol(-20, 20);
        for (int b = 0; b < 64; ++b) {
            motilog::testing::EspSymbols triples(samples_per_block);
            for (auto& t : triples)
                for (int& s : t) s = symbol(rng);
            const Bytes block = motilog::testing::encode_esp_block(triples, 2, 11);
            auto& buffer = buffers.emplace_back();
            std::copy(block.begin(), block.end(), buffer.begin());
        }
    }
};

template <bool Cached>
void BM_EspBlocks(benchmark::State& state) {
    static const EspBlocks blocks;
    std::vector<md::Triple> slots(blocks.samples_per_block), reference(blocks.samples_per_block);
    std::int64_t samples = 0;
    for (auto _ : state) {
        for (const auto& buffer : blocks.buffers) {
            const auto r = Cached ? md::decode_block({}, buffer, slots) : md::decode_block_uncached({}, buffer, slots);
            if (!r) state.SkipWithError("a block failed");
            samples += static_cast<std::int64_t>(slots.size());
        }
    }
    // The two ways must give the same samples.
    for (const auto& buffer : blocks.buffers) {
        (void)md::decode_block({}, buffer, slots);
        (void)md::decode_block_uncached({}, buffer, reference);
        if (slots != reference) state.SkipWithError("cached and formula decoding differ");
    }
    state.counters["samples/s"] = benchmark::Counter(static_cast<double>(samples), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EspBlocks<true>)->Name("BM_EspBlocks/cached_tables");
BENCHMARK(BM_EspBlocks<false>)->Name("BM_EspBlocks/formula_every_step");

}  // namespace
