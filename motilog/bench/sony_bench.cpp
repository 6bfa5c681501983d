// Sony reading at recording scale: an hour of 50 fps blocks of about 80 packs walked into
// tags (blocks per second, peak resident memory, and decoding every gyroscope list), and the
// MXF walk over a sparse 10 GiB file whose 90 000 ANC elements lie between skipped picture
// elements (elements per second and bytes read per element).
#include "../tests/probe_support.hpp"
#include "motilog/sony/mxf.hpp"
#include "motilog/sony/sony.hpp"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <vector>

namespace {

using motilog::probe_testing::Bytes;
using motilog::probe_testing::CountingStream;

// 3600 seconds at 50 blocks a second.
constexpr std::size_t kHourAt50 = 180'000;

// Tag and length are written high byte first, then `length` copies of `fill`: tag 0xE40E with
// length 4 starts E4 0E 00 04. The length has two bytes, so it must not exceed 65,535.
void put_pack(Bytes& out, std::uint16_t tag, std::size_t length, std::uint8_t fill) {
    out.insert(out.end(), {static_cast<std::uint8_t>(tag >> 8), static_cast<std::uint8_t>(tag),
                           static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)});
    out.insert(out.end(), length, fill);
}

// 79 four-byte packs and a gyroscope list of 20 samples.
Bytes block() {
    Bytes out;
    for (std::uint16_t k = 0; k < 79; ++k) put_pack(out, static_cast<std::uint16_t>(0xE400 + k % 0x50), 4, 1);
    // The length 128 covers 8 bytes of list header, a count of 20 and an element size of 6, and
    // the 120 bytes added next. Changing the number of samples means changing all three together.
    out.insert(out.end(), {0xE4, 0x3B, 0x00, 8 + 120, 0, 0, 0, 20, 0, 0, 0, 6});
    out.insert(out.end(), 120, 2);
    return out;
}

double peak_rss_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux gives `ru_maxrss` in KiB, hence the division. It is the highest value since the
    // process started and never falls, so a run also shows the peak of those before it.
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_SonyHourOfBlocks(benchmark::State& state) {
    const Bytes one = block();
    std::size_t gyro_samples = 0;
    for (auto _ : state) {
        std::vector<motilog::tags_impl::GroupedTags> frames;
        frames.reserve(kHourAt50);
        // Every parsed block stays in `frames`, so the peak memory is that of a whole hour held at
        // once. The result is dereferenced unchecked, which relies on the block from `block()`
        // being parsed.
        for (std::size_t k = 0; k < kHourAt50; ++k) frames.push_back(*motilog::sony::parse_rtmd_packs(one, {}));
        // With argument 1 every list is also fetched; at 20 samples a block that adds 3,600,000
        // per iteration. With 0 the counter stays at zero.
        if (state.range(0) != 0)
            for (const auto& tags : frames)
                gyro_samples += tags.at(motilog::tags_impl::TagGroup::Gyroscope)
                                    .get_vec_vector3_i16(motilog::tags_impl::TagKey::Data)
                                    ->size();
        benchmark::DoNotOptimize(frames.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kHourAt50));
    state.counters["peak_rss_MiB"] = peak_rss_mib();
    state.counters["gyro_samples"] = static_cast<double>(gyro_samples);
}
BENCHMARK(BM_SonyHourOfBlocks)->Arg(0)->Arg(1)->ArgName("decode_gyro")->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_SonyMxfSparseWalk(benchmark::State& state) {
    constexpr std::uint64_t kElements = 90'000;
    constexpr std::uint64_t kSize = 10ULL << 30;
    // Integer division gives 119,304 bytes, so the elements end 58,240 bytes before the end of the
    // file.
    constexpr std::uint64_t kStride = kSize / kElements;
    const Bytes anc = [] {
        Bytes value{0x00, 0x01, 0x00, 0x09, 0x01, 0x04, 0x00, 0x24, 0x00, 0x00, 0x00, 0x24, 0x00, 0x00, 0x00, 0x01,
                    0x43, 0x05, 0x00, 0x00};
        put_pack(value, 0xE40E, 4, 1);
        value.insert(value.end(), 28, 0);
        Bytes out(motilog::sony::mxf::kAncDataKey.begin(), motilog::sony::mxf::kAncDataKey.end());
        // One byte is enough for the length because the value is 20 + 8 + 28 = 56 bytes: the short
        // BER form goes up to 127. A longer value would need the long form used for the picture.
        out.push_back(static_cast<std::uint8_t>(value.size()));
        out.insert(out.end(), value.begin(), value.end());
        return out;
    }();
    // Each stride: an ANC element, then a picture element filling the rest.
    CountingStream stream(kSize);
    for (std::uint64_t k = 0; k < kElements; ++k) {
        Bytes head = anc;
        // What remains of the stride after the ANC element, the 16-byte key and the 9-byte length,
        // so the picture ends exactly where the next ANC element begins.
        const std::uint64_t picture = kStride - anc.size() - 16 - 9;
        const Bytes key{0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0D, 0x01, 0x03, 0x01, 0x15, 0x01, 0x05, 0x00};
        head.insert(head.end(), key.begin(), key.end());
        // The long BER form: 0x88 says that eight length bytes follow, written by the next line
        // from the highest down.
        head.push_back(0x88);
        for (int b = 7; b >= 0; --b) head.push_back(static_cast<std::uint8_t>(picture >> (8 * b)));
        stream.put(k * kStride, std::move(head));
    }
    std::size_t samples = 0;
    for (auto _ : state) {
        (void)stream.seek(motilog::SeekFrom::start(0));
        // A new state for each iteration, so nothing is carried over from an earlier walk.
        motilog::SonyState sony;
        const auto read = motilog::sony::read_samples(sony, stream, kSize, {}, motilog::new_cancel_flag(), {});
        // A failed read does not stop the benchmark; it shows as 0 in the `samples` counter.
        samples = read ? read->size() : 0;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kElements));
    state.counters["samples"] = static_cast<double>(samples);
    // The stream's byte count runs on over all iterations, so it is divided by their number as
    // well as by the elements.
    state.counters["bytes_read_per_element"] =
        static_cast<double>(stream.bytes_read) / static_cast<double>(state.iterations() * kElements);
}
BENCHMARK(BM_SonyMxfSparseWalk)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
