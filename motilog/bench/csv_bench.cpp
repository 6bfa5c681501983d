// CSV records per second on a 100 MB buffer of 100-byte rows, with the readers' settings,
// against a plain split of the same buffer at line feeds and commas.
#include "motilog/util/csv.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstring>
#include <random>
#include <string_view>
#include <vector>

namespace {

constexpr std::size_t kBufferBytes = 100'000'000;
// Divides kBufferBytes exactly, so the buffer is filled by 1,000,000 whole rows with no partial
// row at the end.
constexpr std::size_t kRowBytes = 100;

// Rows of eight decimal fields, each padded to exactly 100 bytes with its line feed.
const std::vector<std::uint8_t>& rows() {
    // Built on the first call and shared by the benchmarks below, so their rates compare over
    // identical bytes. The fixed seed keeps the generator's sequence the same from run to run.
    static const std::vector<std::uint8_t> buffer = [] {
        std::vector<std::uint8_t> out;
        out.reserve(kBufferBytes);
        std::mt19937 rng(5);
        std::uniform_real_distribution<double> value(-100.0, 100.0);
        std::string row;
        while (out.size() + kRowBytes <= kBufferBytes) {
            row = fmt::format("{:.6f}", value(rng) + 1000.0);
            for (int i = 0; i < 7; ++i) row += fmt::format(",{:.6f}", value(rng));
            // This pads and does not cut: the first field has at most 11 characters and the other
            // seven at most 12 with their comma, 95 in total against 99. The blanks become the
            // tail of the last field, which gives the trimming settings something to remove.
            row.resize(kRowBytes - 1, ' ');
            row += '\n';
            out.insert(out.end(), row.begin(), row.end());
        }
        return out;
    }();
    return buffer;
}

void run_csv(benchmark::State& state, const motilog::util::CsvSettings& settings) {
    const auto& buffer = rows();
    std::int64_t records = 0;
    for (auto _ : state) {
        auto stream = motilog::MemoryStream::borrowing(buffer);
        motilog::util::CsvReader reader(stream, settings);
        for (;;) {
            auto record = reader.next();
            // Both levels are tested before the double dereference below, which needs a record to
            // be present.
            if (!record || !*record) break;
            // Index 7 is the last of the eight fields in a row. Using its address keeps the
            // parsing from being optimized away.
            benchmark::DoNotOptimize((**record)[7].data());
            ++records;
        }
    }
    // The total of records really delivered over all iterations, not a number derived from the
    // buffer size.
    state.SetItemsProcessed(records);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(buffer.size()));
}

void BM_CsvRows_UnicodeTrimFlexible(benchmark::State& state) { run_csv(state, motilog::util::csv_presets::kRunCam); }
BENCHMARK(BM_CsvRows_UnicodeTrimFlexible)->Unit(benchmark::kMillisecond);

void BM_CsvRows_AsciiTrim(benchmark::State& state) { run_csv(state, motilog::util::csv_presets::kBlackboxExport); }
BENCHMARK(BM_CsvRows_AsciiTrim)->Unit(benchmark::kMillisecond);

void BM_CsvRows_NoTrimNoUtf8Check(benchmark::State& state) {
    // Members of the settings not named here keep their defaults.
    run_csv(state, {.require_utf8 = false});
}
BENCHMARK(BM_CsvRows_NoTrimNoUtf8Check)->Unit(benchmark::kMillisecond);

// The floor: lines found with memchr and fields with a comma search, no quoting, trimming
// or checks, on the same buffer.
void BM_PlainLineSplit(benchmark::State& state) {
    const auto& buffer = rows();
    std::int64_t records = 0;
    // Declared outside the loops because clear() keeps the capacity, so later rows do not
    // allocate.
    std::vector<std::string_view> fields;
    for (auto _ : state) {
        const char* p = reinterpret_cast<const char*>(buffer.data());
        const char* end = p + buffer.size();
        while (p < end) {
            const char* eol = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
            if (!eol) eol = end;
            const std::string_view line(p, static_cast<std::size_t>(eol - p));
            fields.clear();
            std::size_t start = 0;
            for (;;) {
                const std::size_t comma = line.find(',', start);
                // Without a further comma, npos - start is a huge count that substr clips to the
                // end of the line. For "12,3" the first pass gives "12" and the second "3".
                fields.push_back(line.substr(start, comma - start));
                if (comma == std::string_view::npos) break;
                start = comma + 1;
            }
            benchmark::DoNotOptimize(fields[7].data());
            ++records;
            // Steps over the line feed. After the last row this equals end and the loop stops.
            p = eol + 1;
        }
    }
    state.SetItemsProcessed(records);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(buffer.size()));
}
BENCHMARK(BM_PlainLineSplit)->Unit(benchmark::kMillisecond);

}  // namespace
