// The frame stream alone over a synthetic flight log (40 fields at 4 kHz, 200 MB by
// default; VANTORIX_BENCH_BLACKBOX_MB sets another size): frames and bytes per second.
#include "avionlog/lib.hpp"
#include "avionlog_test/blackbox_writer.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

// Only an unset variable gives 200: strtoul turns text that does not start with a number into 0,
// which asks for a log of 0 bytes.
std::size_t log_megabytes() {
    const char* mb = std::getenv("VANTORIX_BENCH_BLACKBOX_MB");
    return mb ? static_cast<std::size_t>(std::strtoul(mb, nullptr, 10)) : 200;
}

// The static is built on the first call and then shared, so the log is generated once however
// often the library re-enters the benchmark. The caller shifts by 20 to get bytes: 200 becomes
// 209,715,200.
const std::vector<std::uint8_t>& flight_log() {
    static const auto bytes = avionlog_test::synthetic_flight_log(log_megabytes() << 20);
    return bytes;
}

void BM_FrameStream(benchmark::State& state) {
    const auto& bytes = flight_log();
    std::size_t frames = 0;
    for (auto _ : state) {
        // A log keeps its read position, so each pass needs a new cursor and header parse.
        avionlog::BlackboxLogCursor cursor{bytes, true};
        auto found = avionlog::parse_blackbox_log_header(cursor);
        auto& log = std::get<avionlog::BlackboxLog>(found);
        frames = 0;
        std::int64_t sum = 0;
        while (auto frame = avionlog::next_blackbox_frame(log)) {
            if (const auto* main = std::get_if<avionlog::BlackboxFrame::Main>(&frame->kind)) sum += main->values[2];
            ++frames;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.counters["frames"] = static_cast<double>(frames);
    // The rate flag multiplies by the iteration count, so `frames` must be the count of one pass;
    // the byte total below has to multiply by itself.
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsIterationInvariantRate);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_FrameStream)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
