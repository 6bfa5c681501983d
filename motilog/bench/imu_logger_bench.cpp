// WitMotion readers on large logs made in memory: rows per second of each text layout on a
// 100 MB file, and packets per second of a packet log.
#include "motilog/witmotion/mod.hpp"

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace motilog;

constexpr std::size_t kTextBytes = 100u << 20;

struct TextLog {
    std::vector<std::uint8_t> bytes;
    // Data rows without the header line, kept for the rows_per_s counter.
    std::size_t rows = 0;
};

// Header and rows of `layout` up to about 100 MB.
TextLog text_log(WitmotionLayout layout) {
    // The four layouts carry the same sensor values and differ in header, separators and time
    // form. In each, the first acceleration has a decimal comma and the other values a point.
    std::string header;
    std::string row_format;
    switch (layout) {
        case WitmotionLayout::Txt:
            header = "Time(s)\tChipTime\tax(g)\tay(g)\taz(g)\twx(deg/s)\twy(deg/s)\twz(deg/s)\tAngleX(deg)\tAngleY(deg)\t"
                     "AngleZ(deg)\thx\thy\thz\tq0\tq1\tq2\tq3\n";
            row_format = "0.1\t2023-05-01 12:{:02}:{:02}.{:03}\t0,0123\t-0.9876\t0.0456\t1.2345\t-2.3456\t3.4567\t"
                         "10.25\t-20.5\t179.9\t-7\t12\t300\t0.9999\t0.0101\t-0.0102\t0.0103\n";
            break;
        case WitmotionLayout::Txt2:
            header = "Date Time ax ay az wx wy wz AngleX AngleY AngleZ hx hy hz q0 q1 q2 q3\n";
            // Single spaces separate the columns and also the date from the time, while two spaces
            // follow the time.
            row_format = "2023-05-01 12:{:02}:{:02}.{:03}  0,0123 -0.9876 0.0456 1.2345 -2.3456 3.4567 10.25 -20.5 "
                         "179.9 -7 12 300 0.9999 0.0101 -0.0102 0.0103\n";
            break;
        case WitmotionLayout::Txt3:
            header = "time\tAccX(g)\tAccY(g)\tAccZ(g)\tAsX(\u00B0/s)\tAsY(\u00B0/s)\tAsZ(\u00B0/s)\tAngleX(\u00B0)\t"
                     "AngleY(\u00B0)\tAngleZ(\u00B0)\tHX(uT)\tHY(uT)\tHZ(uT)\tQ0()\tQ1()\tQ2()\tQ3()\n";
            // A colon, not a point, comes before the milliseconds here and in the default layout,
            // whose rows are the same text as these.
            row_format = "2023-05-01 12:{:02}:{:02}:{:03}\t0,0123\t-0.9876\t0.0456\t1.2345\t-2.3456\t3.4567\t10.25\t"
                         "-20.5\t179.9\t-7\t12\t300\t0.9999\t0.0101\t-0.0102\t0.0103\n";
            break;
        default:
            // The \xA1\xE3 pairs are raw bytes that are not valid UTF-8, unlike the degree signs
            // in the Txt3 header. A hex escape takes in every hex digit after it, so the character
            // that follows must not be one; here it is a slash or a bracket.
            header = "Chip Time()\tAcceleration X(g)\tAcceleration Y(g)\tAcceleration Z(g)\tAngular velocity X(\xA1\xE3/s)\t"
                     "Angular velocity Y(\xA1\xE3/s)\tAngular velocity Z(\xA1\xE3/s)\tAngle X(\xA1\xE3)\tAngle Y(\xA1\xE3)\t"
                     "Angle Z(\xA1\xE3)\tMagnetic field X(?t)\tMagnetic field Y(?t)\tMagnetic field Z(?t)\t"
                     "Quaternions 0()\tQuaternions 1()\tQuaternions 2()\tQuaternions 3()\n";
            row_format = "2023-05-01 12:{:02}:{:02}:{:03}\t0,0123\t-0.9876\t0.0456\t1.2345\t-2.3456\t3.4567\t10.25\t"
                         "-20.5\t179.9\t-7\t12\t300\t0.9999\t0.0101\t-0.0102\t0.0103\n";
            break;
    }
    TextLog log;
    std::string text = header;
    // The last row starts below kTextBytes and is shorter than 256 bytes, so the text does not
    // reallocate while it grows.
    text.reserve(kTextBytes + 256);
    while (text.size() < kTextBytes) {
        // Rows are 5 ms apart, 200 to the second. Row 12,345 is at 61,725 ms and gets the time
        // 12:01:01 and 725 ms.
        const std::size_t ms = log.rows * 5;
        // The format is chosen at run time, so the compiler cannot check it. Each one needs its
        // three placeholders in the order minute, second, millisecond.
        fmt::format_to(std::back_inserter(text), fmt::runtime(row_format), ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
        ++log.rows;
    }
    log.bytes.assign(text.begin(), text.end());
    return log;
}

void BM_WitmotionText(benchmark::State& state) {
    // The Arg values at the registration are the enumerators' numbers. One without its own case in
    // text_log gets the default text.
    const auto layout = static_cast<WitmotionLayout>(state.range(0));
    const TextLog log = text_log(layout);
    for (auto _ : state) {
        auto stream = MemoryStream::borrowing(log.bytes);
        auto result = witmotion::read_samples(layout, stream, log.bytes.size(), new_cancel_flag(), {});
        if (!result) state.SkipWithError("reading failed");
        benchmark::DoNotOptimize(result);
    }
    // kIsRate divides by the elapsed time, so the value passed is the total over all iterations.
    state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(log.rows) * static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate);
    state.SetBytesProcessed(static_cast<std::int64_t>(log.bytes.size()) * state.iterations());
}
BENCHMARK(BM_WitmotionText)->Arg(1)->Arg(2)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_WitmotionPackets(benchmark::State& state) {
    constexpr std::size_t kPackets = 1'000'000;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(kPackets * 11);
    for (std::size_t i = 0; i < kPackets; ++i) {
        // The five types take turns, so a million packets hold 200,000 of each.
        const std::uint8_t type = std::array<std::uint8_t, 5>{0x51, 0x52, 0x53, 0x54, 0x59}[i % 5];
        // The third byte is the low byte of the packet number, so the checksum changes from packet
        // to packet. The final 0 holds its place until the sum is known.
        std::array<std::uint8_t, 11> p{0x55, type, static_cast<std::uint8_t>(i), 1, 2, 3, 4, 5, 6, 7, 0};
        unsigned sum = 0;
        for (std::size_t k = 0; k < 10; ++k) sum += p[k];
        // The checksum is the sum of the first ten bytes modulo 256. Packet 0 gives 85 + 81 + 0 +
        // 28 = 194; packet 255 gives 449, stored as 193.
        p[10] = static_cast<std::uint8_t>(sum);
        bytes.insert(bytes.end(), p.begin(), p.end());
    }
    for (auto _ : state) {
        auto stream = MemoryStream::borrowing(bytes);
        auto result = witmotion::read_samples(WitmotionLayout::Binary, stream, bytes.size(), new_cancel_flag(), {});
        benchmark::DoNotOptimize(result);
    }
    state.counters["packets_per_s"] =
        benchmark::Counter(static_cast<double>(kPackets) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WitmotionPackets)->Unit(benchmark::kMillisecond);

}  // namespace
