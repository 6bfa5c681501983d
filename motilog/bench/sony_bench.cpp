// Sony reading at recording scale: an hour of 50 fps blocks of about 80 packs read from an MP4
// file into tags (samples per second, peak resident memory, and decoding every gyroscope
// list), and the MXF walk over a sparse 10 GiB file whose 90 000 ANC elements lie between
// skipped picture elements (elements per second and bytes read per element).
#include "bench_support.hpp"
#include "motilog/filesystem.hpp"
#include "motilog/sony/mxf.hpp"
#include "motilog/sony/sony.hpp"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using motilog::bench_support::CountingStream;
using motilog::bench_support::peak_rss_mib;
using motilog::bench_support::ScratchFile;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kHourAt50 = 180'000;
constexpr std::uint32_t kGyroPerFrame = 20;  // 1 kHz at 50 fps

void put_be(Bytes& out, std::uint64_t value, int bytes) {
    for (int b = bytes - 1; b >= 0; --b) out.push_back(static_cast<std::uint8_t>(value >> (8 * b)));
}

void put_pack(Bytes& out, std::uint16_t tag, const Bytes& value) {
    put_be(out, tag, 2);
    put_be(out, value.size(), 2);
    out.insert(out.end(), value.begin(), value.end());
}

// Tags of the local-tag table with the value sizes a camera writes for them: lens, exposure,
// colour, imager and IMU items.
constexpr std::array<std::pair<std::uint16_t, std::uint8_t>, 75> kScalarPacks{{
    {0x3210, 16}, {0x3219, 16}, {0x321A, 16}, {0x8000, 2},  {0x8001, 2},  {0x8002, 2},  {0x8003, 1},  {0x8004, 2},
    {0x8005, 2},  {0x8006, 2},  {0x8007, 8},  {0x8008, 4},  {0x8009, 4},  {0x800A, 4},  {0x800B, 4},  {0x8100, 16},
    {0x8101, 1},  {0x8102, 1},  {0x8103, 2},  {0x8104, 2},  {0x8105, 2},  {0x8106, 8},  {0x8107, 1},  {0x8108, 4},
    {0x8109, 8},  {0x810B, 2},  {0x810D, 1},  {0x810E, 2},  {0x810F, 4},  {0x8110, 4},  {0x8111, 8},  {0x8112, 4},
    {0x8114, 8},  {0xE000, 16}, {0xE108, 16}, {0xE10D, 16}, {0xE10E, 16}, {0xE10F, 8},  {0xE111, 16}, {0xE112, 16},
    {0xE300, 1},  {0xE304, 8},  {0xE400, 12}, {0xE401, 1},  {0xE402, 4},  {0xE403, 1},  {0xE404, 6},  {0xE405, 4},
    {0xE406, 4},  {0xE407, 8},  {0xE408, 4},  {0xE409, 8},  {0xE40A, 8},  {0xE40B, 4},  {0xE40C, 4},  {0xE40D, 4},
    {0xE40E, 4},  {0xE411, 1},  {0xE412, 4},  {0xE413, 1},  {0xE415, 4},  {0xE430, 12}, {0xE431, 1},  {0xE432, 4},
    {0xE433, 1},  {0xE434, 6},  {0xE435, 4},  {0xE436, 4},  {0xE437, 4},  {0xE438, 1},  {0xE439, 4},  {0xE43A, 2},
    {0xE445, 4},  {0xE447, 4},  {0xE449, 4},
}};

Bytes imu_list(std::uint32_t frame) {
    Bytes out;
    put_be(out, kGyroPerFrame, 4);
    put_be(out, 6, 4);
    for (std::uint32_t k = 0; k < kGyroPerFrame; ++k)
        for (const std::uint32_t axis : {frame + k, frame * 3 + k, 1000 + k}) put_be(out, axis & 0x7FFF, 2);
    return out;
}

// One frame's block: the 28-byte header, 75 scalar packs, the gyroscope and accelerometer
// lists and a local set of two lens records: 80 packs, values varying with the frame.
Bytes block(std::uint32_t frame) {
    Bytes out{0x00, 0x1C};
    out.resize(28, 0);
    for (const auto& [tag, size] : kScalarPacks) {
        Bytes value(size, 0);
        for (std::size_t k = 0; k < value.size(); ++k) value[k] = static_cast<std::uint8_t>(frame + k);
        put_pack(out, tag, value);
    }
    const Bytes imu = imu_list(frame);
    put_pack(out, 0xE43B, imu);
    put_pack(out, 0xE44B, imu);
    Bytes lens;
    put_pack(lens, 0xE208, Bytes(12, 0x40));
    put_pack(lens, 0xE209, Bytes(26, 0x41));
    put_pack(out, 0x8300, lens);
    return out;
}

Bytes box(const char* type, const Bytes& content) {
    Bytes out;
    put_be(out, 8 + content.size(), 4);
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

// Version 0, flags 0 unless given, then `content`.
Bytes full_box(const char* type, const Bytes& content, std::uint32_t flags = 0) {
    Bytes body;
    put_be(body, flags, 4);
    body.insert(body.end(), content.begin(), content.end());
    return box(type, body);
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// The movie box of one metadata track ("rtmd" entries) whose samples lie at `offsets`.
Bytes movie_box(const std::vector<std::uint32_t>& sizes, const std::vector<std::uint64_t>& offsets) {
    constexpr std::uint32_t kTimescale = 50'000;
    constexpr std::uint32_t kFrame = 1'000;
    const auto count = static_cast<std::uint32_t>(sizes.size());
    Bytes mvhd(8, 0), tkhd(8, 0), mdhd(8, 0), hdlr(4, 0), stts, stsc, stsz, co64;
    put_be(mvhd, 1000, 4);
    put_be(mvhd, count * 20ULL, 4);
    mvhd.resize(mvhd.size() + 80, 0);
    put_be(tkhd, 1, 4);
    tkhd.resize(tkhd.size() + 24, 0);
    for (const std::uint32_t m : {0x10000U, 0U, 0U, 0U, 0x10000U, 0U, 0U, 0U, 0x40000000U}) put_be(tkhd, m, 4);
    tkhd.resize(tkhd.size() + 8, 0);
    put_be(mdhd, kTimescale, 4);
    put_be(mdhd, static_cast<std::uint64_t>(count) * kFrame, 4);
    put_be(mdhd, 0x55C40000, 4);
    for (const char c : std::string("meta")) hdlr.push_back(static_cast<std::uint8_t>(c));
    hdlr.resize(hdlr.size() + 12, 0);
    for (const char c : std::string("Timed Metadata")) hdlr.push_back(static_cast<std::uint8_t>(c));
    hdlr.push_back(0);
    Bytes entry(6, 0);
    put_be(entry, 1, 2);
    Bytes stsd;
    put_be(stsd, 1, 4);
    const Bytes rtmd = box("rtmd", entry);
    stsd.insert(stsd.end(), rtmd.begin(), rtmd.end());
    for (const std::uint32_t v : {1U, count, kFrame}) put_be(stts, v, 4);
    for (const std::uint32_t v : {1U, 1U, 1U, 1U}) put_be(stsc, v, 4);
    put_be(stsz, 0, 4);
    put_be(stsz, count, 4);
    for (const std::uint32_t size : sizes) put_be(stsz, size, 4);
    put_be(co64, count, 4);
    for (const std::uint64_t offset : offsets) put_be(co64, offset, 8);
    Bytes dref;
    put_be(dref, 1, 4);
    const Bytes url = full_box("url ", {}, 1);
    dref.insert(dref.end(), url.begin(), url.end());
    const Bytes stbl = box("stbl", cat({full_box("stsd", stsd), full_box("stts", stts), full_box("stsc", stsc),
                                        full_box("stsz", stsz), full_box("co64", co64)}));
    const Bytes minf = box("minf", cat({full_box("nmhd", {}), box("dinf", full_box("dref", dref)), stbl}));
    const Bytes trak = box("trak", cat({full_box("tkhd", tkhd, 1), box("mdia", cat({full_box("mdhd", mdhd),
                                                                                      full_box("hdlr", hdlr), minf}))}));
    return box("moov", cat({full_box("mvhd", mvhd), trak}));
}

// ftyp, a 64-bit media box with the hour of blocks, and the movie box at the end, as a
// camera writes it. Made once per run.
// Null when the file could not be written.
const std::filesystem::path* hour_file() {
    static const ScratchFile file("sony-hour.mp4");
    static const bool written = [] {
        std::ofstream out(file.path(), std::ios::binary | std::ios::trunc);
        const Bytes ftyp = box("ftyp", Bytes{'X', 'A', 'V', 'C', 0, 0, 0, 1, 'X', 'A', 'V', 'C', 'm', 'p', '4', '2'});
        Bytes head = ftyp;
        const std::size_t mdat_at = head.size();
        put_be(head, 1, 4);
        head.insert(head.end(), {'m', 'd', 'a', 't'});
        put_be(head, 0, 8);  // its size, once the blocks are written
        out.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
        std::vector<std::uint32_t> sizes;
        std::vector<std::uint64_t> offsets;
        std::uint64_t at = head.size();
        for (std::uint32_t frame = 0; frame < kHourAt50; ++frame) {
            const Bytes one = block(frame);
            out.write(reinterpret_cast<const char*>(one.data()), static_cast<std::streamsize>(one.size()));
            sizes.push_back(static_cast<std::uint32_t>(one.size()));
            offsets.push_back(at);
            at += one.size();
        }
        const Bytes moov = movie_box(sizes, offsets);
        out.write(reinterpret_cast<const char*>(moov.data()), static_cast<std::streamsize>(moov.size()));
        Bytes mdat_size;
        put_be(mdat_size, at - mdat_at, 8);
        out.seekp(static_cast<std::streamoff>(mdat_at + 8));
        out.write(reinterpret_cast<const char*>(mdat_size.data()), 8);
        return out.good();
    }();
    return written ? &file.path() : nullptr;
}

void BM_SonyHourMp4File(benchmark::State& state) {
    const auto* path = hour_file();
    if (path == nullptr) {
        state.SkipWithError("the hour file could not be written");
        return;
    }
    std::size_t samples = 0;
    double decode_ms = 0.0;
    std::size_t gyro_samples = 0;
    std::uint64_t file_size = 0;
    for (auto _ : state) {
        auto file = motilog::filesystem::open_file(path->string());
        if (!file) {
            state.SkipWithError("the hour file did not open");
            break;
        }
        file_size = file->size;
        motilog::SonyState sony;
        auto read = motilog::sony::read_samples(sony, *file->stream, file->size, {}, motilog::new_cancel_flag(), {});
        if (!read || read->size() != kHourAt50) {
            state.SkipWithError("the hour file did not read");
            break;
        }
        samples = read->size();
        if (state.range(0) != 0) {
            const auto start = std::chrono::steady_clock::now();
            for (const auto& sample : *read)
                if (const auto* gyro = sample.tag_map->at(motilog::tags_impl::TagGroup::Gyroscope)
                                           .get_vec_vector3_i16(motilog::tags_impl::TagKey::Data))
                    gyro_samples += gyro->size();
            decode_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        }
        benchmark::DoNotOptimize(read->data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * samples));
    state.counters["file_MiB"] = static_cast<double>(file_size) / (1 << 20);
    state.counters["peak_rss_MiB"] = peak_rss_mib();
    state.counters["gyro_samples"] = static_cast<double>(gyro_samples);
    state.counters["gyro_decode_ms"] = decode_ms / static_cast<double>(state.iterations());
}
// Without decoding first: the peak is the process's, so the second run shows the larger one.
BENCHMARK(BM_SonyHourMp4File)->Arg(0)->Arg(1)->ArgName("decode_gyro")->Unit(benchmark::kMillisecond)->Iterations(1);

// An ANC data element holding one packet of real-time metadata (a readout-time pack).
Bytes anc_element() {
    Bytes value{0x00, 0x01, 0x00, 0x09, 0x01, 0x04, 0x00, 0x24, 0x00, 0x00, 0x00, 0x24, 0x00, 0x00, 0x00, 0x01,
                0x43, 0x05, 0x00, 0x00};
    put_pack(value, 0xE40E, Bytes(4, 1));
    value.insert(value.end(), 28, 0);
    Bytes out(motilog::sony::mxf::kAncDataKey.begin(), motilog::sony::mxf::kAncDataKey.end());
    out.push_back(static_cast<std::uint8_t>(value.size()));
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

void BM_SonyMxfSparseWalk(benchmark::State& state) {
    constexpr std::uint64_t kElements = 90'000;
    constexpr std::uint64_t kSize = 10ULL << 30;
    constexpr std::uint64_t kStride = kSize / kElements;
    const ScratchFile scratch("sony-sparse.mxf");
    const auto& path = scratch.path();
    {
        // Each stride: an ANC element, then the key and 8-byte length of a picture element
        // that fills the rest of it; only these headers are written, the pictures stay holes.
        const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
        if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(kSize)) != 0) {
            if (fd >= 0) ::close(fd);
            state.SkipWithError("the sparse file could not be made");
            return;
        }
        const Bytes anc = anc_element();
        constexpr std::array<std::uint8_t, 16> kPictureKey{0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01,
                                                           0x0D, 0x01, 0x03, 0x01, 0x15, 0x01, 0x05, 0x00};
        for (std::uint64_t k = 0; k < kElements; ++k) {
            Bytes head = anc;
            head.insert(head.end(), kPictureKey.begin(), kPictureKey.end());
            head.push_back(0x88);
            // The last picture runs to the end of the file.
            const std::uint64_t end = k + 1 == kElements ? kSize : (k + 1) * kStride;
            put_be(head, end - k * kStride - anc.size() - 16 - 9, 8);
            if (::pwrite(fd, head.data(), head.size(), static_cast<off_t>(k * kStride)) !=
                static_cast<ssize_t>(head.size())) {
                ::close(fd);
                state.SkipWithError("the sparse file could not be written");
                return;
            }
        }
        ::close(fd);
    }
    std::size_t samples = 0;
    std::uint64_t bytes_read = 0, reads = 0, seeks = 0;
    for (auto _ : state) {
        auto file = motilog::filesystem::open_file(path.string());
        if (!file) {
            state.SkipWithError("the sparse file did not open");
            break;
        }
        CountingStream stream(*file->stream);
        motilog::SonyState sony;
        const auto read = motilog::sony::read_samples(sony, stream, file->size, {}, motilog::new_cancel_flag(), {});
        samples = read ? read->size() : 0;
        bytes_read += stream.bytes_read;
        reads += stream.reads;
        seeks += stream.seeks;
    }
    const double elements = static_cast<double>(state.iterations() * kElements);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kElements));
    state.counters["samples"] = static_cast<double>(samples);
    state.counters["bytes_read_per_element"] = static_cast<double>(bytes_read) / elements;
    state.counters["reads_per_element"] = static_cast<double>(reads) / elements;
    state.counters["seeks_per_element"] = static_cast<double>(seeks) / elements;
    state.counters["stride_bytes"] = static_cast<double>(kStride);
}
BENCHMARK(BM_SonyMxfSparseWalk)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
