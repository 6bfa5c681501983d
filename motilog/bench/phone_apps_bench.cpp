// Phone-app recordings at size: Sensor Logger rows per second on a 100 MB export read from a
// file, and GF Recorder's whitespace collapsing in 64 KiB reads against a stream that hands out
// one byte per read.
#include "bench_support.hpp"
#include "motilog/filesystem.hpp"
#include "motilog/phone_apps/gf_recorder.hpp"
#include "motilog/phone_apps/sensor_logger.hpp"
#include "motilog/tags_impl.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace {

using motilog::bench_support::ScratchFile;

// A lower bound and not the exact size: the writing loop stops at the first chunk that reaches it,
// so the file ends up to about 1 MiB larger.
constexpr std::uint64_t kSensorLoggerBytes = 100'000'000;

// 100 Hz rows of time, acceleration, angular rate and magnetic field; written once.
const std::filesystem::path& sensor_logger_file(std::uint64_t& rows) {
    // Declared before `written_rows` because the lambda below writes to its path. Both are
    // function statics, so the export is built on the first call and reused by later ones.
    static const ScratchFile file("sensor-logger.csv");
    static const std::uint64_t written_rows = [] {
        std::uint64_t count = 0;
        std::ofstream out(file.path(), std::ios::binary | std::ios::trunc);
        std::string text =
            "SamplingTime,AccelerationX,AccelerationY,AccelerationZ,GyroX,GyroY,GyroZ,MagneticFieldX,MagneticFieldY,"
            "MagneticFieldZ\n";
        std::uint64_t size = 0;
        for (std::uint64_t k = 0; size < kSensorLoggerBytes; ++k) {
            // Row k is stamped k hundredths of a second after the start: k = 250 gives
            // 1700000002.500000. A double near 1.7e9 still resolves steps below a microsecond, so
            // the six printed decimals keep the rows distinct.
            const double t = 1'700'000'000.0 + static_cast<double>(k) * 0.01;
            // A sawtooth from 0 to 0.999 that repeats every 1000 rows, or 10 seconds. Row 1250 has
            // s = 0.25, so its first acceleration is -0.25 and its second 9.56.
            const double s = static_cast<double>(k % 1000) / 1000.0;
            fmt::format_to(std::back_inserter(text), "{:.6f},{:.6f},{:.6f},{:.6f},{:.6f},{:.6f},{:.6f},{:.4f},{:.4f},{:.4f}\n",
                           t, s - 0.5, 9.81 - s, 0.25 * s, 0.01 * s, -0.02 * s, 0.03 * s, 20.0 + s, -12.0 * s, 40.0);
            ++count;
            // Rows gather in memory and go out in chunks of just over 1 MiB. `size` grows only
            // here, so the loop condition sees the bytes already handed to the stream and not
            // those still in `text`.
            if (text.size() > (1 << 20)) {
                out.write(text.data(), static_cast<std::streamsize>(text.size()));
                size += text.size();
                text.clear();
            }
        }
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        return count;
    }();
    // Assigned on every call, since the lambda that counts the rows runs only on the first.
    rows = written_rows;
    return file.path();
}

void BM_SensorLoggerFile(benchmark::State& state) {
    std::uint64_t rows = 0;
    const auto& path = sensor_logger_file(rows);
    // Taken after the writing lambda has returned, when its stream is closed and flushed, so the
    // byte rate rests on the real file size.
    const std::uint64_t bytes = std::filesystem::file_size(path);
    std::size_t gyro = 0;
    for (auto _ : state) {
        // Opened anew in each iteration, so the reader starts at the first byte and the cost of
        // opening is part of the time.
        auto file = motilog::filesystem::open_file(path.string());
        if (!file) {
            state.SkipWithError("the export did not open");
            break;
        }
        auto samples = motilog::phone_apps::sensor_logger::read_samples(*file->stream, {});
        // The whole export must come back as one sample. Checking this first also makes the
        // `front()` below valid.
        if (!samples || samples->size() != 1) {
            state.SkipWithError("the export did not read");
            break;
        }
        const auto& tags = *samples->front().tag_map;
        const auto& data = tags.at(motilog::tags_impl::TagGroup::Gyroscope).at(motilog::tags_impl::TagKey::Data);
        // `gyro` stays 0 if the data tag holds a list of another kind, which then shows in the
        // `gyro_samples` counter.
        if (const auto* list = data.value.get_if<motilog::tags_impl::TagValueKind::Vec_TimeVector3_f64>())
            gyro = motilog::tags_impl::lazy_value_get(*list).size();
        benchmark::DoNotOptimize(samples->data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * rows));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["gyro_samples"] = static_cast<double>(gyro);
    state.counters["peak_rss_MiB"] = motilog::bench_support::peak_rss_mib();
}
BENCHMARK(BM_SensorLoggerFile)->Unit(benchmark::kMillisecond)->Iterations(1);

// GF Recorder's text: columns padded by runs of blanks, as the app aligns them.
const std::vector<std::uint8_t>& gf_text() {
    static const std::vector<std::uint8_t> text = [] {
        std::string out = "Time      Xg        Yg        Zg        Pitch     Roll      Yaw\n";
        // Seven columns of ten characters and a newline make 71 bytes a row, so 16 MiB takes about
        // 236,000 rows. No value outgrows its column at that count.
        for (std::uint64_t k = 0; out.size() < (16U << 20); ++k) {
            const double s = static_cast<double>(k % 997) / 997.0;
            fmt::format_to(std::back_inserter(out), "{:<10.3f}{:<10.4f}{:<10.4f}{:<10.4f}{:<10.4f}{:<10.4f}{:<10.4f}\n",
                           static_cast<double>(k) * 0.01, s, -s, 1.0 - s, 0.1 * s, -0.2 * s, 0.3 * s);
        }
        return std::vector<std::uint8_t>(out.begin(), out.end());
    }();
    return text;
}

// Hands out one byte per read, as some host streams do.
class OneBytePerRead final : public motilog::ByteSource {
public:
    explicit OneBytePerRead(motilog::ByteSource& inner) : inner_(inner) {}
    motilog::IoResult<std::size_t> read(std::span<std::uint8_t> into) override {
        // `first(1)` needs at least one byte in the span, so an empty request is passed on as it
        // is.
        return inner_.read(into.empty() ? into : into.first(1));
    }

private:
    // Not owned: the wrapped source must outlive this object. The benchmark declares it first, so
    // it is destroyed last.
    motilog::ByteSource& inner_;
};

void BM_GfRecorderCollapse(benchmark::State& state) {
    const auto& text = gf_text();
    std::size_t collapsed = 0;
    for (auto _ : state) {
        // A new stream for each iteration, because the previous one has been read through.
        auto memory = motilog::MemoryStream::borrowing(text);
        OneBytePerRead trickle(memory);
        // The cast gives both branches the common base type; without it the conditional would mix
        // two unrelated classes. Argument 1 selects the one-byte reads, 0 the memory stream
        // directly.
        motilog::ByteSource& source = state.range(0) != 0 ? static_cast<motilog::ByteSource&>(trickle) : memory;
        auto out = motilog::phone_apps::gf_recorder::collapse_whitespace(source, text.size());
        if (!out) {
            state.SkipWithError("the text did not collapse");
            break;
        }
        collapsed = out->size();
        benchmark::DoNotOptimize(out->data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["collapsed_MiB"] = static_cast<double>(collapsed) / (1 << 20);
}
BENCHMARK(BM_GfRecorderCollapse)->Arg(0)->Arg(1)->ArgName("one_byte_reads")->Unit(benchmark::kMillisecond);

}  // namespace
