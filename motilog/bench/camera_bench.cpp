// An hour of CAMM gyroscope and accelerometer samples at 1 kHz each (7.2 million 16-byte
// samples of one metadata track) read through a counting stream: samples per second and
// the inner reads and seeks per sample. And the Kandao reader's bytes per second on 200 MB
// of records, its stream reads counted the same way.
#include "../tests/probe_support.hpp"
#include "../tests/support/byte_writer.hpp"
#include "motilog/camm/mod.hpp"
#include "motilog/kandao/mod.hpp"

#include <benchmark/benchmark.h>

namespace {

using namespace motilog;
using motilog::testing::box;
using motilog::testing::ByteWriter;
using motilog::testing::cat;
using motilog::testing::full_box;
using probe_testing::CountingStream;
using Bytes = std::vector<std::uint8_t>;

// Two sensor types share the track, so an hour at 1 kHz each gives 7,200,000 samples. The mdhd box
// below states the same hour as 7,200,000 ticks at 2000 per second, one tick per sample.
constexpr std::uint32_t kCammSamples = 2 * 3600 * 1000;
// The stsz box gives this one size for the whole track, so it must equal what camm_hour writes per
// sample: two 16-bit fields and three floats, 2 + 2 + 12 = 16.
constexpr std::uint32_t kSampleSize = 16;

// ftyp, a movie of one metadata track whose samples lie in one chunk, then the media box.
Bytes camm_head(std::uint64_t chunk_offset_after_head) {
    // Identity transform: 1.0 is 0x10000 in 16.16 fixed point, but the last corner is 2.30 fixed
    // point, where 1.0 is 0x40000000.
    const auto matrix = [](ByteWriter& w) {
        for (std::uint32_t v : {0x10000u, 0u, 0u, 0u, 0x10000u, 0u, 0u, 0u, 0x40000000u}) w.u32_be(v);
    };
    ByteWriter mvhd;
    mvhd.u32_be(0).u32_be(0).u32_be(1000).u32_be(3'600'000).u32_be(0x10000).u16_be(0x100).zeros(10);
    matrix(mvhd);
    mvhd.zeros(24).u32_be(2);
    ByteWriter tkhd;
    tkhd.u32_be(0).u32_be(0).u32_be(1).u32_be(0).u32_be(3'600'000).zeros(8).zeros(8);
    matrix(tkhd);
    tkhd.u32_be(0).u32_be(0);
    const Bytes entry = box("camm", ByteWriter().zeros(6).u16_be(1).take());
    // A single run in each table covers the whole track, and a constant sample size needs no
    // per-sample list, so the head stays small whatever kCammSamples is.
    const auto stbl = [&](std::uint64_t offset) {
        return box("stbl", {full_box("stsd", 0, 0, cat({ByteWriter().u32_be(1).take(), entry})),
                            full_box("stts", 0, 0, ByteWriter().u32_be(1).u32_be(kCammSamples).u32_be(1).take()),
                            full_box("stsc", 0, 0, ByteWriter().u32_be(1).u32_be(1).u32_be(kCammSamples).u32_be(1).take()),
                            full_box("stsz", 0, 0, ByteWriter().u32_be(kSampleSize).u32_be(kCammSamples).take()),
                            full_box("co64", 0, 0, ByteWriter().u32_be(1).u64_be(offset).take())});
    };
    const auto file = [&](std::uint64_t offset) {
        const Bytes trak = box(
            "trak", {full_box("tkhd", 0, 1, tkhd.bytes()),
                     box("mdia", {full_box("mdhd", 0, 0, ByteWriter().u32_be(0).u32_be(0).u32_be(2000).u32_be(7'200'000).u16_be(0x55c4).u16_be(0).take()),
                                  full_box("hdlr", 0, 0, ByteWriter().zeros(4).text("meta").zeros(12).u8(0).take()),
                                  box("minf", {full_box("nmhd", 0, 0),
                                               box("dinf", full_box("dref", 0, 0, cat({ByteWriter().u32_be(1).take(), full_box("url ", 0, 1)}))),
                                               stbl(offset)})})});
        return cat({box("ftyp", ByteWriter().text("isom").u32_be(0).text("isom").take()),
                    box("moov", {full_box("mvhd", 0, 0, mvhd.bytes()), trak})});
    };
    // The chunk offset counts from the start of the file and so depends on the length of the head
    // that contains it. As co64 stores it in a fixed eight bytes, a first pass with offset 0 has
    // the final length. A head of 600 bytes with an argument of 16 would get offset 616.
    const std::uint64_t head_size = file(0).size();
    return file(head_size + chunk_offset_after_head);
}

CountingStream camm_hour() {
    // 16 is the length of the mdat header written below, so the chunk offset lands on the first
    // sample.
    const Bytes head = camm_head(16);
    ByteWriter samples;
    for (std::uint32_t i = 0; i < kCammSamples; ++i) {
        const float v = static_cast<float>(i % 1000) * 0.001f;
        // Even samples have type 2 (gyroscope) and odd ones type 3 (accelerometer). Sample 1500 is
        // type 2 with about 0.5, -0.5, 0.5.
        samples.u16_le(0).u16_le(i % 2 == 0 ? 2 : 3).f32_le(v).f32_le(-v).f32_le(0.5f);
    }
    const std::uint64_t media = 16 + samples.size();
    ByteWriter mdat;
    // A 32-bit size of 1 says that the real size follows the type as 64 bits. That size includes
    // the 16 header bytes: 115,200,016 here.
    mdat.u32_be(1).text("mdat").u64_be(media);
    CountingStream stream(head.size() + media);
    stream.put(0, head).put(head.size(), mdat.take()).put(head.size() + 16, samples.take());
    return stream;
}

void BM_CammHourOfSamples(benchmark::State& state) {
    static CountingStream stream = camm_hour();
    const std::uint64_t size = *stream.seek(SeekFrom::end(0));
    // Cleared after the seek that finds the size, so that seek does not count.
    stream.reads = stream.seeks = 0;
    for (auto _ : state) {
        (void)stream.rewind();
        // A new state for each iteration, so nothing found by the previous pass carries over.
        CammState camm;
        auto samples = camm::read_samples(camm, stream, size, [](double) {}, new_cancel_flag(), {});
        if (!samples) state.SkipWithError(samples.error().message.c_str());
        benchmark::DoNotOptimize(samples);
    }
    // The stream's counts add up over all iterations, so the divisor does too. If every inner read
    // took 8192 bytes, that would be one per 512 samples, about 0.002.
    const double per = static_cast<double>(state.iterations()) * kCammSamples;
    state.counters["reads_per_sample"] = static_cast<double>(stream.reads) / per;
    state.counters["seeks_per_sample"] = static_cast<double>(stream.seeks) / per;
    state.SetItemsProcessed(static_cast<std::int64_t>(per));
}
BENCHMARK(BM_CammHourOfSamples)->Unit(benchmark::kMillisecond)->Iterations(2);

// Device records, each followed by 1000 gyroscope and accelerometer entries, up to 200 MB.
Bytes kandao_file() {
    constexpr std::size_t kTarget = 200u << 20;
    ByteWriter w;
    // The size is tested before a record is added, so the last one may pass the target. A record
    // takes 19 + 30 + 20,000 = 20,049 bytes, which makes 10,461 records.
    for (std::uint64_t record = 0; w.size() < kTarget; ++record) {
        w.text("NARWAL_DEVICE_ID=").text(record % 2 == 0 ? "01" : "02");
        // The last number must equal the count of entries written by the loop below.
        w.text("GYROACC=").zeros(5).u32_le(2000).zeros(5).u32_le(8).u32_le(1000);
        // Times go up by 1000 per entry and run on across records: record 0 ends at 999,000 and
        // record 1 starts at 1,000,000, although the device number changes.
        for (std::uint64_t i = 0; i < 1000; ++i)
            w.u64_le(record * 1'000'000 + i * 1000).i16_le(1).i16_le(2).i16_le(3).i16_le(4).i16_le(5).i16_le(6);
    }
    w.zeros(17);
    return w.take();
}

void BM_Kandao200MB(benchmark::State& state) {
    static CountingStream stream = [] {
        Bytes file = kandao_file();
        // The size is read before the next line moves the bytes out of the vector.
        CountingStream s(file.size());
        s.put(0, std::move(file));
        return s;
    }();
    const std::uint64_t size = *stream.seek(SeekFrom::end(0));
    stream.reads = stream.seeks = 0;
    for (auto _ : state) {
        (void)stream.rewind();
        auto samples = kandao::read_samples(stream, size, [](double) {}, new_cancel_flag(), {});
        if (!samples) state.SkipWithError(samples.error().message.c_str());
        benchmark::DoNotOptimize(samples);
    }
    // The shift drops the part of the size beyond whole MiB, so the divisor is 200.
    state.counters["reads_per_MiB"] =
        static_cast<double>(stream.reads) / static_cast<double>(state.iterations()) / static_cast<double>(size >> 20);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_Kandao200MB)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
