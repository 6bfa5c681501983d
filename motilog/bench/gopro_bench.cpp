// The GoPro reading of an hour-long clip (3600 one-second GPMF payloads, gyroscope and
// accelerometer at 200 Hz, both orientation streams at 30 Hz): the probe with the reading,
// the reading alone with the bytes it reads (box tree and payloads), the gyroscope decoding
// throughput, and beside them ffmpeg copying the same data stream out as the reference.
#include "../tests/probe_support.hpp"
#include "motilog/gopro/gopro.hpp"
#include "motilog/gopro/klv.hpp"
#include "motilog/probe.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

namespace {

using namespace motilog;
using namespace motilog::probe_testing;

constexpr double kPayloads = 3600;

const std::string& hour_clip_path() {
    static const std::string path = [] {
        const std::string file = std::string(VANTORIX_BINARY_DIR) + "/gpmf-hour-clip.mp4";
        const std::string script = std::string(VANTORIX_SOURCE_DIR) + "/scripts/telemetry_fixtures/gpmf.py";
        if (read_file(file).empty() && std::system(("python3 '" + script + "' --hour '" + file + "'").c_str()) != 0)
            std::abort();
        return file;
    }();
    return path;
}

CountingStream hour_clip() {
    const Bytes file = read_file(hour_clip_path());
    CountingStream stream(file.size());
    stream.put(0, file);
    return stream;
}

void BM_GoProProbeAndRead(benchmark::State& state) {
    CountingStream stream = hour_clip();
    const std::uint64_t size = read_file(hour_clip_path()).size();
    for (auto _ : state) {
        auto result = detect_and_parse_stream(stream, size, "/nonexistent-bench/clip.mp4", {}, new_cancel_flag(), {});
        if (!result || !result->samples || result->samples->size() != kPayloads + 1) state.SkipWithError("no samples");
        benchmark::DoNotOptimize(result);
    }
    state.counters["payloads_per_s"] = benchmark::Counter(kPayloads, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_GoProProbeAndRead)->Unit(benchmark::kMillisecond);

// The reading alone after the detection, as the probe calls it; the payloads' values stay
// unparsed, as the reading leaves them.
void BM_GoProReadSamples(benchmark::State& state) {
    CountingStream stream = hour_clip();
    const Bytes file = read_file(hour_clip_path());
    const auto detected = gopro::detect_file(file, {});
    if (!detected) {
        state.SkipWithError("not detected");
        return;
    }
    std::uint64_t iterations = 0;
    stream.bytes_read = 0;
    for (auto _ : state) {
        GoProState copy = *detected;
        auto samples = gopro::read_samples(copy, stream, file.size(), {}, new_cancel_flag(), {});
        benchmark::DoNotOptimize(samples);
        ++iterations;
    }
    state.counters["payloads_per_s"] = benchmark::Counter(kPayloads, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["MiB_read"] = static_cast<double>(stream.bytes_read) / static_cast<double>(iterations) / (1 << 20);
    state.counters["file_MiB"] = static_cast<double>(file.size()) / (1 << 20);
}
BENCHMARK(BM_GoProReadSamples)->Unit(benchmark::kMillisecond);

// One payload's 200 gyroscope triples, decoded from their item bytes.
void BM_GpmfGyroDecode(benchmark::State& state) {
    Bytes item{'G', 'Y', 'R', 'O', 's', 6, 0, 200};
    for (int k = 0; k < 200 * 3; ++k) {
        item.push_back(static_cast<std::uint8_t>(k >> 8));
        item.push_back(static_cast<std::uint8_t>(k));
    }
    gopro::klv::KlvHeader header;
    header.data_type = 's';
    header.struct_size = 6;
    header.repeat = 200;
    for (auto _ : state) {
        const tags_impl::TagValue value = gopro::klv::decode_gpmf_value(header, item);
        const auto* lazy = value.get_if<tags_impl::TagValueKind::Vec_Vector3_i16>();
        benchmark::DoNotOptimize(tags_impl::lazy_value_get(*lazy).data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * item.size()));
}
BENCHMARK(BM_GpmfGyroDecode);

// The reference: ffmpeg demuxing the same metadata stream and copying its packets out.
void BM_FfmpegDataCopy(benchmark::State& state) {
    const std::string command = "ffmpeg -nostdin -v error -i '" + hour_clip_path() + "' -map 0:d:0 -c copy -f data -y /dev/null";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) state.SkipWithError("ffmpeg failed");
    state.counters["payloads_per_s"] = benchmark::Counter(kPayloads, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_FfmpegDataCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
