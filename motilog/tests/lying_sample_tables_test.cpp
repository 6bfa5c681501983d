// Sample tables that disagree with themselves, through the probe of every reader that walks
// an MP4 track: each chunk that lies inside the file is read, whatever comes before it in the
// tables, and what is not read is told in one warning that names the file, the chunk and the
// true reason. The files are the box writer's: three chunks of a metadata track, their
// samples the readings of one format.
#include "motilog/probe.hpp"
#include "motilog/util/imu_samples.hpp"
#include "support/byte_writer.hpp"
#include "support/gpmf_writer.hpp"
#include "support/reader_support.hpp"
#include "vbase/log.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace motilog::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kChunks = 3;

// A format's metadata track: what names it, and the sample of `readings` gyroscope readings
// that is sample `k` of the track.
struct Format {
    std::string name;
    std::string path;
    std::string handler_name;
    std::string entry;
    Bytes entry_content;
    std::uint32_t samples_per_chunk;
    std::uint64_t readings_per_sample;
    std::function<Bytes(std::uint32_t k)> sample;
    std::string what;  // as the warnings name the samples
};

std::vector<Format> formats() {
    const auto gopro = [](std::uint32_t k) {
        ByteWriter values;
        for (int i = 0; i < 100; ++i) values.i16_be(static_cast<std::int16_t>(k)).i16_be(2).i16_be(3);
        return container("DEVC", {text_item("DVNM", "Camera"),
                                  container("STRM", {u64_item("STMP", std::uint64_t{k} * 100'000), i16_item("SCAL", 1),
                                                     gpmf_item("GYRO", 's', 6, 100, values.take())})});
    };
    const auto camm = [](std::uint32_t k) {
        return ByteWriter().u16_le(0).u16_le(2).f32_le(static_cast<float>(k)).f32_le(0).f32_le(0).take();
    };
    const auto blackmagic = [](std::uint32_t k) {
        return ByteWriter().u32_le(20).text("mogy").f32_le(static_cast<float>(k)).f32_le(0).f32_le(0).take();
    };
    const auto filmit = [](std::uint32_t k) {
        return ByteWriter().f32_be(static_cast<float>(k)).f32_be(0).f32_be(0).take();
    };
    return {
        {"GoPro", "lying.mp4", "GoPro MET", "gpmd", Bytes(8, 0), 2, 100, gopro, "metadata samples"},
        {"Camm", "lying.mp4", "CameraMetadataMotionHandler", "camm", Bytes(8, 0), 20, 1, camm, "samples"},
        {"Blackmagic", "lying.braw", "Blackmagic Design braw_codec_bitrate", "mebx", Bytes(8, 0), 20, 1, blackmagic,
         "IMU entries"},
        {"FilmIt", "lying.mp4", "Gyro", "mett", bytes_of(std::string("application/gyro\0", 17)), 20, 1, filmit,
         "samples"},
    };
}

struct StscEntry {
    std::uint32_t first_chunk, samples_per_chunk;
};

// How a row's tables lie; an empty field keeps the true table.
struct Lie {
    std::vector<StscEntry> stsc;
    std::map<std::uint32_t, std::uint64_t> chunk_offset;  // by chunk, from 0
    bool last_size_missing = false;
};

// The movie and track boxes a reader looks at, the rest of their fields 0.
Bytes movie_box(const Format& format, const Bytes& stbl) {
    const Bytes mvhd = full_box("mvhd", 0, 0, ByteWriter().zeros(8).u32_be(1000).zeros(84).take());
    ByteWriter tkhd;
    tkhd.zeros(8).u32_be(1).zeros(24);
    for (const std::uint32_t v : {0x10000u, 0u, 0u, 0u, 0x10000u, 0u, 0u, 0u, 0x40000000u}) tkhd.u32_be(v);
    tkhd.zeros(8);
    const Bytes mdhd = full_box("mdhd", 0, 0, ByteWriter().zeros(8).u32_be(1000).zeros(8).take());
    const Bytes hdlr =
        full_box("hdlr", 0, 0, ByteWriter().zeros(4).text("meta").zeros(12).text(format.handler_name).u8(0).take());
    return box("moov", {mvhd, box("trak", {full_box("tkhd", 0, 3, tkhd.take()),
                                           box("mdia", {mdhd, hdlr, box("minf", {box("stbl", stbl)})})})});
}

// ftyp, the media data of the three chunks, then the movie box: 64-bit chunk offsets, one
// size listed for each sample, every sample 100 ms long.
Bytes lying_movie(const Format& format, const Lie& lie) {
    const Bytes ftyp = box("ftyp", ByteWriter().text("isom").u32_be(0x200).text("isom").take());
    Bytes data;
    std::vector<std::uint64_t> offsets;
    std::vector<std::uint32_t> sizes;
    std::uint32_t k = 0;
    for (std::uint32_t c = 0; c < kChunks; ++c) {
        offsets.push_back(ftyp.size() + 8 + data.size());
        for (std::uint32_t s = 0; s < format.samples_per_chunk; ++s, ++k) {
            const Bytes sample = format.sample(k);
            sizes.push_back(static_cast<std::uint32_t>(sample.size()));
            data.insert(data.end(), sample.begin(), sample.end());
        }
    }
    for (const auto& [chunk, offset] : lie.chunk_offset) offsets[chunk] = offset;
    if (lie.last_size_missing) sizes.pop_back();
    std::vector<StscEntry> stsc = lie.stsc;
    if (stsc.empty()) stsc = {{1, format.samples_per_chunk}};

    ByteWriter stsd, stts, stsc_box, stsz, co64;
    stsd.u32_be(1).append(box(format.entry, format.entry_content));
    stts.u32_be(1).u32_be(k).u32_be(100);
    stsc_box.u32_be(static_cast<std::uint32_t>(stsc.size()));
    for (const StscEntry& e : stsc) stsc_box.u32_be(e.first_chunk).u32_be(e.samples_per_chunk).u32_be(1);
    stsz.u32_be(0).u32_be(static_cast<std::uint32_t>(sizes.size()));
    for (const std::uint32_t size : sizes) stsz.u32_be(size);
    co64.u32_be(static_cast<std::uint32_t>(offsets.size()));
    for (const std::uint64_t offset : offsets) co64.u64_be(offset);
    const Bytes stbl = cat({full_box("stsd", 0, 0, stsd.take()), full_box("stts", 0, 0, stts.take()),
                            full_box("stsc", 0, 0, stsc_box.take()), full_box("stsz", 0, 0, stsz.take()),
                            full_box("co64", 0, 0, co64.take())});
    return cat({ftyp, box("mdat", data), movie_box(format, stbl)});
}

TEST(LyingSampleTables, EveryChunkInsideTheFileIsReadAndTheRestNamedWithItsTrueReason) {
    constexpr std::uint64_t kFar = 1ULL << 40;
    constexpr std::uint64_t kNear64 = ~std::uint64_t{0} - 7;
    struct Row {
        std::string name;
        std::function<Lie(const Format&)> lie;
        std::uint64_t chunks_read;         // of the three, the last with one sample less when it is short
        bool last_sample_unread = false;
        // The warning, with {n} for the samples per chunk and {what} for the format's name of them.
        std::string warning;
    };
    const std::vector<Row> rows = {
        {"sample-to-chunk entries past the chunks",
         [](const Format& f) { return Lie{{{1, f.samples_per_chunk}, {2, f.samples_per_chunk}, {10, f.samples_per_chunk}}, {}, false}; },
         3, false, "track 1: a sample-to-chunk entry names chunk 10, past the 3 chunks of the chunk offset table"},
        {"a decreasing first chunk",
         [](const Format& f) { return Lie{{{1, f.samples_per_chunk}, {3, f.samples_per_chunk}, {2, f.samples_per_chunk}}, {}, false}; },
         3, false,
         "track 1: sample-to-chunk entries whose first chunk does not follow the one before them, passed over: 1, "
         "the first entry 3 (first chunk 2)"},
        {"a chunk offset past the end in mid-table", [&](const Format&) { return Lie{{}, {{1, kFar}}, false}; }, 2, false,
         "ends at {size}, before {n} of its {what} end, the first at 1099511627776 in chunk 2 of track 1: only the "
         "{what} wholly inside it are read"},
        {"a 64-bit chunk offset near 2^64", [&](const Format&) { return Lie{{}, {{1, kNear64}}, false}; }, 2, false,
         "ends at {size}, before {n} of its {what} end, the first at 18446744073709551608 in chunk 2 of track 1: "
         "only the {what} wholly inside it are read"},
        {"a sample size list one entry short", [](const Format&) { return Lie{{}, {}, true}; }, 3, true,
         "track 1: samples left without a size when the sample size table ends after {sizes} sizes, not read: 1, "
         "from chunk 3 on"},
    };
    for (const Format& format : formats()) {
        for (const Row& row : rows) {
            SCOPED_TRACE(format.name + ": " + row.name);
            const Bytes file = lying_movie(format, row.lie(format));
            const auto fill = [&](std::string text) {
                const auto put = [&](const std::string& key, const std::string& value) {
                    for (std::size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
                };
                put("{size}", std::to_string(file.size()));
                put("{n}", std::to_string(format.samples_per_chunk));
                put("{what}", format.what);
                put("{sizes}", std::to_string(kChunks * format.samples_per_chunk - 1));
                return text;
            };
            MemoryStream stream{Bytes(file)};
            vbase::log::ScopedCapture capture(vbase::log::Level::Warn);
            const auto input = detect_and_parse_stream(stream, file.size(), format.path, {}, new_cancel_flag(), {});
            ASSERT_TRUE(input.has_value()) << input.error().debug_text();
            util::ImuReadingFaults faults;
            if (input->samples) {
                EXPECT_TRUE(util::normalise_imu_samples(*input, "XYZ", &faults));
            }
            const std::uint64_t samples = row.chunks_read * format.samples_per_chunk - (row.last_sample_unread ? 1 : 0);
            EXPECT_EQ(faults.gyro_readings, samples * format.readings_per_sample);

            const auto warnings = capture.find(fill(row.warning));
            EXPECT_EQ(warnings.size(), 1u) << (capture.entries().empty() ? "" : capture.entries().front().message);
            if (!warnings.empty()) {
                EXPECT_TRUE(warnings[0].message.starts_with(format.path)) << warnings[0].message;
            }
            EXPECT_EQ(capture.entries().size(), 1u);
        }
    }
}

}  // namespace
}  // namespace motilog::testing
