#pragma once
// Insta360 trailers built in the tests: records (payload, then the 6-byte tail), an optional
// index record next to the footer, and the 72-byte footer with the total size and the
// signature, behind any bytes standing for the video.
#include "motilog/insta360/mod.hpp"
#include "support/byte_writer.hpp"
#include "support/proto_writer.hpp"
#include "support/reader_support.hpp"

#include <optional>
#include <string_view>
#include <vector>

namespace motilog::testing::insta360 {

inline constexpr std::string_view kSignature = "8db42d694ccc418790edff439fe026bf";

struct Record {
    std::uint8_t id = 0;
    Bytes payload;
    std::uint8_t format = 0;
};

// One index entry as written, which may disagree with its record.
struct Entry {
    std::uint8_t id = 0;
    std::uint32_t size = 0;
    std::uint32_t offset = 0;
};

inline Bytes footer(std::uint32_t trailer_size, bool signed_ = true) {
    ByteWriter out;
    out.zeros(32).u32_le(trailer_size).zeros(4);
    if (signed_)
        out.text(kSignature);
    else
        out.zeros(32);
    return out.take();
}

inline Bytes tail(std::uint8_t id, std::uint32_t size, std::uint8_t format = 0) {
    return ByteWriter().u8(format).u8(id).u32_le(size).take();
}

inline Bytes index_payload(const std::vector<Entry>& entries) {
    ByteWriter out;
    for (const auto& e : entries) out.u8(e.id).u8(0).u32_le(e.size).u32_le(e.offset);
    return out.take();
}

// The records in file order behind `video`; with `indexed` an index record listing them all
// (or `entries` when given) lies next to the footer.
inline Bytes trailer_file(const std::vector<Record>& records, bool indexed = false,
                          std::optional<std::vector<Entry>> entries = std::nullopt, const Bytes& video = Bytes(64, 0xAB)) {
    ByteWriter body;
    std::vector<Entry> listed;
    for (const auto& r : records) {
        listed.push_back({r.id, static_cast<std::uint32_t>(r.payload.size()), static_cast<std::uint32_t>(body.size())});
        body.append(r.payload).append(tail(r.id, static_cast<std::uint32_t>(r.payload.size()), r.format));
    }
    if (indexed) {
        const Bytes index = index_payload(entries.value_or(listed));
        body.append(index).append(tail(0, static_cast<std::uint32_t>(index.size())));
    }
    const auto total = static_cast<std::uint32_t>(body.size() + 72);
    return ByteWriter(video).append(body.bytes()).append(footer(total)).take();
}

inline IoResult<std::vector<TelemetrySample>> read(const Bytes& file, Insta360State& state, const ParseOptions& options = {},
                                                   CancelFlag cancel = new_cancel_flag()) {
    auto stream = MemoryStream::borrowing(file);
    return motilog::insta360::read_samples(stream, file.size(), {}, cancel, options, state);
}

// 56-byte motion entries: time, accelerometer, gyroscope.
inline Bytes float_entry(std::uint64_t time, std::array<double, 3> accel, std::array<double, 3> gyro) {
    ByteWriter out;
    out.u64_le(time);
    for (double v : accel) out.f64_le(v);
    for (double v : gyro) out.f64_le(v);
    return out.take();
}

inline Bytes raw_entry(std::uint64_t time, std::array<std::uint16_t, 3> accel, std::array<std::uint16_t, 3> gyro) {
    ByteWriter out;
    out.u64_le(time);
    for (auto v : accel) out.u16_le(v);
    for (auto v : gyro) out.u16_le(v);
    return out.take();
}

}  // namespace motilog::testing::insta360
