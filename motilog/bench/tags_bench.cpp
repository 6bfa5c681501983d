// Costs on the loader's paths: debug texts of floats (against fmt's shortest formatting),
// typed lookups of parsed tags, normalising a file's IMU readings, and the timescale scan
// over a head-and-tail buffer.
#include "motilog/tags_impl.hpp"
#include "motilog/util/imu_samples.hpp"
#include "motilog/util/mp4.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <random>

namespace {

using namespace motilog;
using namespace motilog::tags_impl;

// The fixed seed gives both formatting benchmarks the same 1024 values, so their times can be
// compared.
std::vector<double> random_doubles() {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> exponent(-8, 20);
    std::vector<double> out(1024);
    // Drawing the exponent evenly spreads the magnitudes from 1e-8 to 1e20, where drawing the
    // value itself would give almost only huge numbers. An exponent of 3.5 gives about 3162, and a
    // further random bit picks the sign.
    for (double& v : out) v = std::pow(10.0, exponent(rng)) * (rng() & 1 ? 1 : -1);
    return out;
}

void BM_DebugTextF64(benchmark::State& state) {
    const auto values = random_doubles();
    std::string out;
    for (auto _ : state) {
        for (double v : values) {
            // Clearing keeps the capacity, so after the first few values the time is that of
            // formatting and not of allocation.
            out.clear();
            append_debug_f64(out, v);
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(values.size()));
}
BENCHMARK(BM_DebugTextF64);

void BM_FmtShortestF64(benchmark::State& state) {
    const auto values = random_doubles();
    // Starts with storage inside the object, enough for any one of these texts, so this side does
    // not allocate either.
    fmt::memory_buffer out;
    for (auto _ : state) {
        for (double v : values) {
            out.clear();
            fmt::format_to(std::back_inserter(out), "{}", v);
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(values.size()));
}
BENCHMARK(BM_FmtShortestF64);

// The 32 values are stored already parsed, so the loop measures finding an entry and checking its
// type, not decoding. Key 17 is among them, so this is the cost of a hit.
void BM_TypedLookupParsed(benchmark::State& state) {
    TagTable table;
    for (std::uint32_t k = 0; k < 32; ++k)
        table.emplace(TagKey::unknown(k), TagDescription{TagGroup::Default, TagKey::unknown(k), std::nullopt, "x",
                                                         LazyValue<double>::from_parsed(k, format_as_debug<double>)});
    for (auto _ : state) benchmark::DoNotOptimize(table.get_f64(TagKey::unknown(17)));
}
BENCHMARK(BM_TypedLookupParsed);

// Each sample lasts 1000 ms, so `readings_per_sample` is also the rate in Hz. Gyroscope and
// accelerometer get equally long lists of raw integers, each with a scale of 16.4 for the
// normalising to apply.
TelemetryInput imu_input(std::size_t samples, std::size_t readings_per_sample) {
    std::vector<TelemetrySample> list;
    for (std::size_t s = 0; s < samples; ++s) {
        TelemetrySample sample;
        sample.tag_map = GroupedTags{};
        sample.duration_ms = 1000.0;
        for (TagGroup group : {TagGroup::Gyroscope, TagGroup::Accelerometer}) {
            std::vector<Vector3<std::int16_t>> readings(readings_per_sample, {1, 2, 3});
            add_tag(*sample.tag_map,
                    {group, TagKey::Data, std::nullopt, "data",
                     LazyValue<std::vector<Vector3<std::int16_t>>>::from_parsed(
                         std::move(readings), format_as_debug<std::vector<Vector3<std::int16_t>>>)},
                    ParseOptions{});
            add_tag(*sample.tag_map,
                    {group, TagKey::Scale, std::nullopt, "scale", LazyValue<double>::from_parsed(16.4, format_as_debug<double>)},
                    ParseOptions{});
        }
        list.push_back(std::move(sample));
    }
    return TelemetryInput{DjiInfo{}, std::move(list)};
}

void BM_NormaliseImuSamples(benchmark::State& state) {
    // Built once outside the timed loop; only the normalising is measured.
    const auto input = imu_input(100, static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(util::normalise_imu_samples(input, std::string("XYZ")));
    // A gyroscope reading and its accelerometer partner count as one item: with 200 readings an
    // iteration has 20,000 items, not 40,000.
    state.SetItemsProcessed(state.iterations() * 100 * state.range(0));
}
BENCHMARK(BM_NormaliseImuSamples)->Arg(200)->Arg(2000);

void BM_PatchZeroTimescaleScan(benchmark::State& state) {
    // The argument is in MiB: 30 gives 31,457,280 bytes. All are 0x55, the letter U, so no box
    // name such as mvhd occurs anywhere in the buffer.
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(state.range(0)) << 20, 0x55);
    for (auto _ : state) {
        util::patch_zero_timescale(buffer);
        // The call's only visible effect is on the buffer, so the compiler is made to treat memory
        // as read here and cannot drop the writes.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(buffer.size()));
}
BENCHMARK(BM_PatchZeroTimescaleScan)->Arg(30);

}  // namespace
