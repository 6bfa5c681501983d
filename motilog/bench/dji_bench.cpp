// An hour of DJI metadata at 30 fps: 108 000 frame messages with 8 attitude quaternions each,
// decoded and turned into tags as the track reading does (the track walk's reading of the
// bytes is the probe benchmark's).
#include "motilog/dji/mod.hpp"
#include "motilog/dji/product_meta.hpp"

#include <benchmark/benchmark.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Protobuf varint: seven bits per byte, lowest first, with the high bit set while more follow. 300
// becomes AC 02, and zero still writes one byte.
void varint(Bytes& out, std::uint64_t v) {
    while (v >= 0x80) {
        out.push_back(static_cast<std::uint8_t>(v | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(v));
}

void f32(Bytes& out, std::uint32_t number, float v) {
    // The key holds the field number above a three-bit wire type, and 5 means four bytes follow:
    // field 4 gives 37. The shifts below write them little-endian on any host.
    varint(out, number << 3 | 5);
    const auto bits = std::bit_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
}

// The length comes before the body, so the body must be complete when this is called. Nested
// messages are therefore built from the inside out.
void message(Bytes& out, std::uint32_t number, const Bytes& body) {
    varint(out, number << 3 | 2);
    varint(out, body.size());
    out.insert(out.end(), body.begin(), body.end());
}

std::vector<Bytes> hour_of_frames() {
    constexpr int kFrames = 108'000;
    std::vector<Bytes> samples;
    samples.reserve(kFrames);
    for (int i = 0; i < kFrames; ++i) {
        Bytes header, attitude, imu, frame, product;
        varint(header, 2 << 3);
        // The cast comes before the product because the last frame's value, 3,604,602,633, does
        // not fit a 32-bit int.
        varint(header, 1'000'000 + std::uint64_t(i) * 33'367);
        for (int k = 0; k < 8; ++k) {
            // The angle runs on across frames: frame 0 ends at 0.007 and frame 1 starts at 0.008.
            // Cosine and sine with two zeros give a quaternion of unit length.
            const double a = 0.001 * (i * 8 + k);
            Bytes q;
            f32(q, 1, static_cast<float>(std::cos(a)));
            f32(q, 2, static_cast<float>(std::sin(a)));
            f32(q, 3, 0.0f);
            f32(q, 4, 0.0f);
            message(attitude, 3, q);
        }
        f32(attitude, 4, 0.5f);
        // From here each message is wrapped in the next: attitude in imu, header and imu in frame,
        // frame in product.
        message(imu, 2, attitude);
        message(frame, 1, header);
        message(frame, 3, imu);
        message(product, 3, frame);
        samples.push_back(std::move(product));
    }
    return samples;
}

void BM_DjiHourOfFrames(benchmark::State& state) {
    static const std::vector<Bytes> samples = hour_of_frames();
    std::size_t bytes = 0;
    for (const auto& s : samples) bytes += s.size();
    for (auto _ : state) {
        // A fresh state for each pass. It is declared before the reading that is built on it, so
        // it is destroyed after it.
        motilog::DjiState dji;
        motilog::dji::MetaTrackReading reading(dji, {});
        std::uint64_t index = 0;
        for (const auto& s : samples) {
            auto m = motilog::dji::ProductMeta::decode(s);
            auto tags = reading.handle(*m, index++);
            benchmark::DoNotOptimize(tags);
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * samples.size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_DjiHourOfFrames)->Unit(benchmark::kMillisecond);

}  // namespace
