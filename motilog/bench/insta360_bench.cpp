// The Insta360 reading of an hour at 1 kHz: a trailer whose motion record holds 3.6 million
// entries, in the 56-byte float form (about 200 MB) and the 20-byte raw form, read with the
// time shift after the walk. Entries per second, and the peak resident memory of the process
// (the file itself is held in memory too) with its growth during the run.
#include "motilog/insta360/mod.hpp"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <bit>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kHourAt1kHz = 3'600'000;

void put_le(Bytes& out, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Record 3, then record 1 next to the footer (the backward walk reads it first, so that its
// raw flag chooses the entry form), then the footer.
Bytes hour_file(bool raw) {
    const std::size_t entry = raw ? 20 : 56;
    Bytes out(64, 0);
    out.reserve(out.size() + kHourAt1kHz * entry + 256);
    for (std::size_t i = 0; i < kHourAt1kHz; ++i) {
        put_le(out, 1'000'000 + i * 1000, 8);
        if (raw)
            for (int k = 0; k < 6; ++k) put_le(out, 32768 + static_cast<std::uint16_t>(i % 1000) - 500, 2);
        else
            for (int k = 0; k < 6; ++k) put_le(out, std::bit_cast<std::uint64_t>(0.001 * static_cast<double>(i % 997 + k)), 8);
    }
    out.push_back(0);
    out.push_back(3);
    put_le(out, kHourAt1kHz * entry, 4);
    // Fields 24 (a first-frame time of 8) and 62 (the raw flag) of the settings message.
    const Bytes settings{0xC0, 0x01, 0x08, 0xF0, 0x03, static_cast<std::uint8_t>(raw ? 1 : 0)};
    out.insert(out.end(), settings.begin(), settings.end());
    out.push_back(0);
    out.push_back(1);
    put_le(out, settings.size(), 4);
    const std::uint64_t trailer = out.size() - 64 + 72;
    out.insert(out.end(), 32, 0);
    put_le(out, trailer, 4);
    out.insert(out.end(), 4, 0);
    constexpr std::string_view kSignature = "8db42d694ccc418790edff439fe026bf";
    out.insert(out.end(), kSignature.begin(), kSignature.end());
    return out;
}

double peak_rss_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_Insta360HourOfMotion(benchmark::State& state) {
    const bool raw = state.range(0) != 0;
    const Bytes file = hour_file(raw);
    const double before = peak_rss_mib();
    std::size_t entries = 0;
    for (auto _ : state) {
        auto stream = motilog::MemoryStream::borrowing(file);
        motilog::Insta360State reader_state;
        const auto samples =
            motilog::insta360::read_samples(stream, file.size(), {}, motilog::new_cancel_flag(), {}, reader_state);
        if (!samples) {
            state.SkipWithError(samples.error().message.c_str());
            return;
        }
        const auto* gyro = samples->front().tag_map->at(motilog::tags_impl::TagGroup::Gyroscope)
                               .at(motilog::tags_impl::TagKey::Data)
                               .value.get_if<motilog::tags_impl::TagValueKind::Vec_TimeVector3_f64>();
        entries = motilog::tags_impl::lazy_value_get(*gyro).size();
        benchmark::DoNotOptimize(entries);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kHourAt1kHz));
    state.counters["entries"] = static_cast<double>(entries);
    state.counters["file_MiB"] = static_cast<double>(file.size()) / (1024.0 * 1024.0);
    state.counters["peak_rss_MiB"] = peak_rss_mib();
    state.counters["rss_growth_MiB"] = peak_rss_mib() - before;
}

}  // namespace

BENCHMARK(BM_Insta360HourOfMotion)->ArgName("raw")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);
