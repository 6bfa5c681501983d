// The IMU pass of an hour-long Blackmagic RAW clip with 2 kHz gyroscope and accelerometer
// tracks (14.4 million 24-byte entries, each its own sample): the picture payload between
// each second's two IMU chunks is left a hole, so only the boxes and entries are written.
// Samples per second and the inner reads and seeks per sample.
#include "../tests/support/byte_writer.hpp"
#include "bench_support.hpp"
#include "motilog/blackmagic/mod.hpp"
#include "motilog/filesystem.hpp"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using motilog::bench_support::CountingStream;
using motilog::bench_support::peak_rss_mib;
using motilog::bench_support::ScratchFile;
using motilog::testing::box;
using motilog::testing::ByteWriter;
using motilog::testing::cat;
using motilog::testing::full_box;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kSeconds = 3600;
constexpr std::uint32_t kRate = 2000;  // entries per second per sensor
// 3600 × 2000 = 7,200,000 entries for each sensor. `stts`, `stsz` and `mdhd` all state this
// number, so it has to match what `write_clip` writes: one chunk of kRate entries a second.
constexpr std::uint32_t kEntries = kSeconds * kRate;
constexpr std::uint32_t kEntrySize = 24;
constexpr std::uint64_t kPictureSecond = 16ULL << 20;  // a second of picture payload, never written

// The fields must add up to kEntrySize, as `stsz` gives that one size for the whole track: 4 for
// the length, 4 for a four-letter `kind`, 12 for three floats and 4 of padding. The length is
// big-endian, the floats little-endian. The first axis climbs from 0 to 0.999 and starts again
// every 1000 entries, so k = 2500 gives 0.5.
Bytes imu_entry(const char* kind, std::uint32_t k) {
    ByteWriter w;
    const float v = static_cast<float>(k % 1000) * 0.001f;
    w.u32_be(kEntrySize).text(kind).f32_le(v).f32_le(-v).f32_le(9.81f).zeros(4);
    return w.take();
}

// One metadata track of single-entry samples at 2 kHz, a chunk a second at `offsets`.
Bytes imu_track(std::uint32_t id, const char* kind, const std::vector<std::uint64_t>& offsets) {
    // The identity matrix, which `write_clip` repeats in the movie header.
    const auto matrix = [](ByteWriter& w) {
        for (std::uint32_t v : {0x10000u, 0u, 0u, 0u, 0x10000u, 0u, 0u, 0u, 0x40000000u}) w.u32_be(v);
    };
    ByteWriter tkhd;
    // The duration here counts in the movie's timescale, 1000 a second as `mvhd` sets it, while
    // `mdhd` below counts the same hour in units of kRate.
    tkhd.u32_be(0).u32_be(0).u32_be(id).u32_be(0).u32_be(kSeconds * 1000).zeros(8).zeros(8);
    matrix(tkhd);
    tkhd.u32_be(0).u32_be(0);
    // Chunk offsets need 64 bits: a second takes over 16 MiB, so they pass 4 GiB within the first
    // five minutes.
    ByteWriter co64;
    co64.u32_be(static_cast<std::uint32_t>(offsets.size()));
    for (const std::uint64_t at : offsets) co64.u64_be(at);
    // The 1 is the data reference index: it picks the single `url ` entry of `dref`, whose flag 1
    // says that the media lies in this same file.
    const Bytes entry = box(kind, ByteWriter().zeros(6).u16_be(1).take());
    // Each table stays at one row however long the clip is: `stts` gives every sample one tick of
    // 1/2000 s, `stsc` puts kRate samples in every chunk, and `stsz` holds one shared size in
    // place of a list. Only `co64` grows, and `offsets` must hold kSeconds entries for chunks
    // times kRate to equal kEntries.
    const Bytes stbl =
        box("stbl", {full_box("stsd", 0, 0, cat({ByteWriter().u32_be(1).take(), entry})),
                     full_box("stts", 0, 0, ByteWriter().u32_be(1).u32_be(kEntries).u32_be(1).take()),
                     full_box("stsc", 0, 0, ByteWriter().u32_be(1).u32_be(1).u32_be(kRate).u32_be(1).take()),
                     full_box("stsz", 0, 0, ByteWriter().u32_be(kEntrySize).u32_be(kEntries).take()),
                     full_box("co64", 0, 0, co64.take())});
    return box("trak",
               {full_box("tkhd", 0, 1, tkhd.bytes()),
                box("mdia", {full_box("mdhd", 0, 0, ByteWriter().u32_be(0).u32_be(0).u32_be(kRate).u32_be(kEntries).u16_be(0x55c4).u16_be(0).take()),
                             full_box("hdlr", 0, 0, ByteWriter().zeros(4).text("meta").zeros(12).u8(0).take()),
                             box("minf", {full_box("nmhd", 0, 0),
                                          box("dinf", full_box("dref", 0, 0, cat({ByteWriter().u32_be(1).take(), full_box("url ", 0, 1)}))),
                                          stbl})})});
}

// The camera's clip-wide items: a "meta" box of "hdlr", "keys" and typed "ilst" items.
Bytes clip_meta() {
    // Each value opens with its type number and a zero word, and the type has to fit the bytes
    // after it: 1 before text, 77 before a 32-bit integer, 71 before two floats, 23 before one.
    const std::vector<std::pair<std::string, Bytes>> items{
        {"manufacturer", ByteWriter().u32_be(1).u32_be(0).text("Blackmagic Design").take()},
        {"camera_type", ByteWriter().u32_be(1).u32_be(0).text("Blackmagic Pocket Cinema Camera 6K").take()},
        {"firmware_version", ByteWriter().u32_be(1).u32_be(0).text("8.1").take()},
        {"braw_codec_bitrate", ByteWriter().u32_be(77).u32_be(0).u32_be(112'000'000).take()},
        {"sensor_area_captured", ByteWriter().u32_be(71).u32_be(0).f32_be(6144.0f).f32_be(3456.0f).take()},
        {"sensor_line_time", ByteWriter().u32_be(23).u32_be(0).f32_be(7.5f).take()},
    };
    ByteWriter keys, ilst;
    keys.u32_be(static_cast<std::uint32_t>(items.size()));
    // An item points to its key by position, counted from 1, so keys and items must be appended in
    // the same order: `firmware_version`, third in the list, gets 3.
    std::uint32_t index = 1;
    for (const auto& [name, data] : items) {
        keys.append(box("mdta", ByteWriter().text(name).take()));
        const Bytes atom = box("data", data);
        // The item's type is the key's number rather than four letters, so its header is written
        // by hand; the 8 counts that header's own two words.
        ilst.u32_be(static_cast<std::uint32_t>(8 + atom.size())).u32_be(index++).append(atom);
    }
    return box("meta", {full_box("hdlr", 0, 0, ByteWriter().zeros(4).text("mdta").zeros(13).take()),
                        full_box("keys", 0, 0, keys.take()), box("ilst", ilst.take())});
}

// Writes at an absolute offset, whatever was written before, which lets `write_clip` skip the
// holes and fill in the media header last. A short write counts as a failure.
bool write_all(int fd, const Bytes& bytes, std::uint64_t at) {
    return ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)) == static_cast<ssize_t>(bytes.size());
}

// ftyp, one 64-bit media box of a hole and two IMU chunks a second, the movie box at the end.
bool write_clip(const std::string& path) {
    const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    if (fd < 0) return false;
    const Bytes ftyp = box("ftyp", ByteWriter().text("qt  ").u32_be(0).text("qt  ").take());
    const std::uint64_t mdat_at = ftyp.size();
    // Leaves room for the 16-byte media header, whose size is known only after the loop.
    std::uint64_t at = mdat_at + 16;
    std::vector<std::uint64_t> gyro_at, accel_at;
    Bytes gyro_chunk, accel_chunk;
    bool ok = write_all(fd, ftyp, 0);
    for (std::uint32_t s = 0; ok && s < kSeconds; ++s) {
        // Moving on without writing makes the hole. With a 20-byte `ftyp`, the first gyroscope
        // chunk lands at 36 + 16,777,216 = 16,777,252 and the accelerometer chunk 48,000 bytes
        // later.
        at += kPictureSecond;
        gyro_chunk.clear();
        accel_chunk.clear();
        for (std::uint32_t k = 0; k < kRate; ++k) {
            // The entry number runs on across seconds, so the values do not depend on where chunks
            // begin.
            const Bytes g = imu_entry("mogy", s * kRate + k), a = imu_entry("moac", s * kRate + k);
            gyro_chunk.insert(gyro_chunk.end(), g.begin(), g.end());
            accel_chunk.insert(accel_chunk.end(), a.begin(), a.end());
        }
        gyro_at.push_back(at);
        ok = write_all(fd, gyro_chunk, at);
        at += gyro_chunk.size();
        accel_at.push_back(at);
        ok = ok && write_all(fd, accel_chunk, at);
        at += accel_chunk.size();
    }
    ByteWriter mdat;
    // A 32-bit size of 1 says that the real size follows the type in 64 bits. It counts from the
    // header's start and includes the holes, about 56.6 GiB in all.
    mdat.u32_be(1).text("mdat").u64_be(at - mdat_at);
    ByteWriter mvhd;
    mvhd.u32_be(0).u32_be(0).u32_be(1000).u32_be(kSeconds * 1000).u32_be(0x10000).u16_be(0x100).zeros(10);
    for (std::uint32_t v : {0x10000u, 0u, 0u, 0u, 0x10000u, 0u, 0u, 0u, 0x40000000u}) mvhd.u32_be(v);
    // The next free track number, as the tracks below take 1 and 2.
    mvhd.zeros(24).u32_be(3);
    const Bytes moov = box("moov", {full_box("mvhd", 0, 0, mvhd.take()), imu_track(1, "mogy", gyro_at),
                                    imu_track(2, "moac", accel_at), clip_meta()});
    // `at` now stands at the end of the media box, so the movie box follows it with no gap. After
    // an earlier failure both writes are skipped, and the file is still closed.
    ok = ok && write_all(fd, mdat.take(), mdat_at) && write_all(fd, moov, at);
    ::close(fd);
    return ok;
}

void BM_BlackmagicImuHour(benchmark::State& state) {
    // Local, so the clip is removed on every return, also when writing it failed halfway.
    const ScratchFile scratch("blackmagic-hour.braw");
    if (!write_clip(scratch.path().string())) {
        state.SkipWithError("the clip could not be written");
        return;
    }
    std::uint64_t reads = 0, seeks = 0, bytes_read = 0, file_size = 0;
    for (auto _ : state) {
        // Opening the file is part of the timed work; writing it is not. `file` must outlive
        // `stream`, which holds only a reference to the inner stream.
        auto file = motilog::filesystem::open_file(scratch.path().string());
        if (!file) {
            state.SkipWithError("the clip did not open");
            break;
        }
        file_size = file->size;
        CountingStream stream(*file->stream);
        motilog::BlackmagicState bm;
        auto samples = motilog::blackmagic::read_samples(bm, stream, file->size, {}, motilog::new_cancel_flag(), {});
        // An empty result counts as an error, or a reader that found no samples would show up as a
        // very fast one.
        if (!samples || samples->empty()) {
            state.SkipWithError("the clip did not read");
            break;
        }
        reads += stream.reads;
        seeks += stream.seeks;
        bytes_read += stream.bytes_read;
        benchmark::DoNotOptimize(samples);
    }
    // Both tracks' entries over all iterations, 14.4 million for one. A read for each entry would
    // show as 1.0 `reads_per_sample`, a read for each of the 7200 chunks as 0.0005.
    const double per = static_cast<double>(state.iterations()) * 2.0 * kEntries;
    state.SetItemsProcessed(static_cast<std::int64_t>(per));
    state.counters["reads_per_sample"] = static_cast<double>(reads) / per;
    state.counters["seeks_per_sample"] = static_cast<double>(seeks) / per;
    state.counters["bytes_read_MiB"] = static_cast<double>(bytes_read) / static_cast<double>(state.iterations()) / (1 << 20);
    state.counters["file_GiB"] = static_cast<double>(file_size) / (1 << 30);
    // The mark covers the whole process so far, including the writing of the clip and any
    // benchmark run earlier.
    state.counters["peak_rss_MiB"] = peak_rss_mib();
}
BENCHMARK(BM_BlackmagicImuHour)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
