#include "hostile_corpus.hpp"

#include "avionlog_test/blackbox_writer.hpp"
#include "box_writer.hpp"
#include "insta360_support.hpp"
#include "support/dataflash_writer.hpp"
#include "support/esplog_writer.hpp"
#include "support/gpmf_writer.hpp"
#include "support/proto_writer.hpp"
#include "support/reader_support.hpp"
#include "support/scoped_filesystem.hpp"

#include "vbase/random.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

namespace motilog::alloc_testing {
namespace {

using namespace motilog::testing;

namespace iso = isoboxer::testing;

Bytes repeated(const Bytes& unit, std::uint64_t count) {
    Bytes out;
    out.reserve(unit.size() * count);
    for (std::uint64_t i = 0; i < count; ++i) out.insert(out.end(), unit.begin(), unit.end());
    return out;
}

// A movie of one metadata track, each sample a chunk of its own: ftyp, a media data box of
// the samples, a 64-bit one of `hole` zero bytes, then the movie box. `sizes` and `offsets`
// override the sizes and places the sample table states.
struct MetadataMovie {
    std::string handler_name;
    std::string entry;
    std::vector<Bytes> samples;
    std::uint64_t hole = 0;
    std::vector<std::uint32_t> sizes{};
    std::vector<std::uint32_t> offsets{};
    Bytes entry_content = Bytes(8, 0);
    Bytes moov_tail{};  // boxes of the movie after the track
    std::uint64_t more_entries = 0;  // empty 8-byte sample entries after the first
};

HostileFile metadata_movie(const MetadataMovie& movie) {
    const Bytes ftyp = iso::ftyp();
    Bytes data;
    std::vector<std::uint32_t> offsets, sizes;
    for (const Bytes& sample : movie.samples) {
        offsets.push_back(static_cast<std::uint32_t>(ftyp.size() + 8 + data.size()));
        sizes.push_back(static_cast<std::uint32_t>(sample.size()));
        data.insert(data.end(), sample.begin(), sample.end());
    }
    if (!movie.sizes.empty()) sizes = movie.sizes;
    if (!movie.offsets.empty()) offsets = movie.offsets;
    Bytes stts = iso::u32s({1, static_cast<std::uint32_t>(sizes.size()), 1});
    const Bytes entries = iso::cat({iso::box(movie.entry, movie.entry_content),
                                    repeated(iso::box(movie.entry, Bytes{}), movie.more_entries)});
    const Bytes stbl = iso::cat({iso::stsd(static_cast<std::uint32_t>(1 + movie.more_entries), entries),
                                 iso::full_box("stts", 0, 0, stts), iso::stsc({{1, 1, 1}}), iso::stsz(0, sizes),
                                 iso::stco(offsets)});
    const Bytes trak = iso::box("trak", {iso::tkhd(1), iso::box("mdia", {iso::mdhd(1000), iso::hdlr("meta", movie.handler_name),
                                                                         iso::box("minf", {iso::box("stbl", stbl)})})});
    HostileFile file;
    Bytes head = iso::cat({ftyp, iso::box("mdat", data)});
    const std::uint64_t wide_at = head.size();
    Bytes wide;
    iso::put_u32(wide, 1);
    iso::put_code(wide, "mdat");
    iso::put_u64(wide, 16 + movie.hole);
    head.insert(head.end(), wide.begin(), wide.end());
    const Bytes moov = iso::moov({iso::mvhd(), trak, movie.moov_tail});
    file.size = wide_at + 16 + movie.hole + moov.size();
    file.pieces.emplace_back(0, std::move(head));
    file.pieces.emplace_back(wide_at + 16 + movie.hole, moov);
    return file;
}

// A TYPE text that expands to 64 KiB and 16 small "?" items of their own keys.
Bytes complex_items() {
    Bytes items = text_item("TYPE", "f[65534]");
    for (char i = 0; i < 16; ++i)
        items = cat({items, gpmf_item(std::string("CPX") + static_cast<char>('A' + i), '?', 4, 1, Bytes(4, 0))});
    return items;
}

// Raw GPMF whose devices are a TYPE text that expands to 64 KiB and 16 small "?" items
// of their own keys each: every item's value would copy the whole expansion.
HostileFile gpmf_complex_items(std::uint64_t devices) {
    const Bytes device = container("DEVC", complex_items());
    Bytes file;
    for (std::uint64_t i = 0; i < devices; ++i) file.insert(file.end(), device.begin(), device.end());
    return HostileFile::whole(std::move(file));
}

// One device, then `mib` MiB of holes: a raw stream is read as it goes, never whole.
HostileFile gpmf_sparse_stream(std::uint64_t mib) {
    HostileFile file;
    file.size = mib << 20;
    file.pieces.emplace_back(0, container("DEVC", {text_item("DVNM", "Camera"), i16_item("SCAL", 1)}));
    return file;
}

// A Vuze clip whose calibration text is an alias bomb: `levels` levels of maps that each
// refer to the one before ten times.
HostileFile vuze_alias_bomb(std::uint64_t levels) {
    std::string laughs = "l0: &l0 \"lol\"\n";
    for (std::uint64_t i = 1; i <= levels; ++i) {
        laughs += "l" + std::to_string(i) + ": &l" + std::to_string(i) + " {";
        for (int j = 0; j < 10; ++j) laughs += (j ? ", " : "") + std::string(1, static_cast<char>('a' + j)) + ": *l" + std::to_string(i - 1);
        laughs += "}\n";
    }
    return HostileFile::whole(cat({box("modl", bytes_of("Vuze XR")), box("slno", bytes_of("1")),
                                   box("cali", bytes_of(laughs)), box("bmdt", {})}));
}

// Log markers with no line feed anywhere: every header runs to the end of the file.
HostileFile blackbox_markers(std::uint64_t count) {
    return HostileFile::whole(repeated(bytes_of("H Product:Blackbox flight data recorder by test"), count));
}

// Small logs without "End of log", their times running on from log to log.
HostileFile blackbox_unended_logs(std::uint64_t count) {
    avionlog_test::LogLayout layout;
    for (const char* name : {"loopIteration", "time", "gyroADC[0]", "gyroADC[1]", "gyroADC[2]"})
        layout.main.push_back(avionlog_test::MainField{name, true, avionlog_test::PNone, avionlog_test::SignedVB, avionlog_test::Previous, avionlog_test::SignedVB});
    Bytes file;
    for (std::uint64_t k = 0; k < count; ++k) {
        avionlog_test::BlackboxWriter w(layout);
        const auto t = static_cast<std::int64_t>(k) * 1000;
        w.intra({2 * t, t, 1, 2, 3});
        w.inter({2 * t + 1, t + 500, 1, 2, 3});
        file.insert(file.end(), w.bytes().begin(), w.bytes().end());
    }
    return HostileFile::whole(std::move(file));
}

// Boxes of 4 bytes, each header reaching into the next, before the four boxes of a Vuze clip.
HostileFile vuze_tiny_boxes(std::uint64_t count) {
    return HostileFile::whole(cat({repeated(ByteWriter().u32_be(4).take(), count), box("modl", bytes_of("Vuze XR")),
                                   box("slno", bytes_of("1")), box("cali", {}), box("bmdt", {})}));
}

// The same devices as samples of a movie's metadata track.
HostileFile gopro_movie_complex_items(std::uint64_t samples) {
    return metadata_movie({"GoPro MET", "gpmd", std::vector<Bytes>(samples, container("DEVC", complex_items()))});
}

// Frame-metadata samples (8 bytes of header, then items) of the same items.
HostileFile freefly_complex_items(std::uint64_t samples) {
    return metadata_movie({"com.freeflysystems.frame-metadata", "mett",
                           std::vector<Bytes>(samples, cat({Bytes(8, 0), complex_items()}))});
}

// A metadata track of two samples of `sample`, the last lying in the `mib` MiB of holes
// behind the media data and claiming them all, before the movie box.
HostileFile last_sample_over_the_hole(std::string handler_name, std::string entry, const Bytes& sample, std::uint64_t mib) {
    MetadataMovie movie{std::move(handler_name), std::move(entry), {sample, sample}, mib << 20};
    movie.sizes = {static_cast<std::uint32_t>(sample.size()), static_cast<std::uint32_t>(mib << 20)};
    return metadata_movie(movie);
}

// A camera motion track's gyroscope samples.
HostileFile camm_sample_over_the_hole(std::uint64_t mib) {
    const Bytes gyro = ByteWriter().u16_le(0).u16_le(2).f32_le(1).f32_le(0).f32_le(0).take();
    return last_sample_over_the_hole("CameraMetadataMotionHandler", "camm", gyro, mib);
}

// Protocol-buffer samples whose first field claims far more bytes than the sample holds,
// and a nested field that claims its parent's bytes over and over.
HostileFile dji_claimed_lengths(std::uint64_t samples) {
    Bytes nested;
    for (int i = 0; i < 200; ++i) nested = cat({ByteWriter().u8(0x0A).u8(0xFF).u8(0xFF).u8(0xFF).u8(0x0F).take(), nested});
    const Bytes sample = cat({ByteWriter().u8(0x0A).u8(0xFF).u8(0xFF).u8(0xFF).u8(0xFF).u8(0x0F).take(), nested});
    return metadata_movie({"DJI meta", "djmd", std::vector<Bytes>(samples, sample)});
}

// A frame's metadata message, its time alone.
Bytes dji_frame_message() {
    ProtoWriter header;
    header.varint(2, 1'000'000);
    ProtoWriter frame;
    frame.message(1, header);
    return ProtoWriter().message(3, frame).bytes();
}

// Samples of six bytes, each a clip metadata message of two empty fields: every one of them
// decodes to the whole clip metadata.
HostileFile dji_repeated_clip_meta(std::uint64_t samples) {
    const Bytes clip = ProtoWriter().bytes(1, {}).bytes(2, {}).bytes();
    const Bytes sample = ProtoWriter().bytes(1, clip).bytes();
    return metadata_movie({"DJI meta", "djmd", std::vector<Bytes>(samples, sample)});
}

// A movie box nested `depth` levels deep in boxes of its own kind, named as GoPro's. The
// headers are written outermost first, so that the nesting costs no copy per level.
HostileFile movie_deep_nesting(std::uint64_t depth) {
    const Bytes inner = iso::hdlr("meta", "GoPro MET");
    Bytes nested;
    nested.reserve(depth * 8 + inner.size());
    for (std::uint64_t i = 0; i < depth; ++i) {
        iso::put_u32(nested, static_cast<std::uint32_t>((depth - i) * 8 + inner.size()));
        iso::put_code(nested, "trak");
    }
    nested.insert(nested.end(), inner.begin(), inner.end());
    return HostileFile::whole(iso::cat({iso::ftyp(), iso::moov({nested})}));
}

// Trailer records of no bytes, each claiming the trailer's size in its tail.
HostileFile insta360_empty_records(std::uint64_t count) {
    std::vector<motilog::testing::insta360::Record> records(count, motilog::testing::insta360::Record{0x03, {}});
    return HostileFile::whole(motilog::testing::insta360::trailer_file(records, true));
}

// An IMU message table, then records of nothing but their three-byte headers.
HostileFile ardupilot_bare_records(std::uint64_t count) {
    DataFlashWriter log;
    log.fmt(0x80, "FMT", "BBnNZ", "Type,Length,Name,Format,Columns").fmt(10, "IMU", "QBffffff", "TimeUS,I,GyrX,GyrY,GyrZ,AccX,AccY,AccZ");
    return HostileFile::whole(cat({log.bytes(), repeated(bytes_of("\xA3\x95\x0A"), count)}));
}

// Settings, then blocks whose symbols run out at once.
HostileFile esplog_tiny_blocks(std::uint64_t count) {
    EspLogWriter log;
    log.settings(4).accel_count(1);
    for (std::uint64_t i = 0; i < count; ++i) log.block({0, 0, 0, 0, 0, 0}).duration(1000);
    return HostileFile::whole(log.bytes());
}

// The IMU block's two markers over and over, with nothing between them.
HostileFile kandao_repeated_headers(std::uint64_t count) {
    return HostileFile::whole(repeated(bytes_of("KANDAO_IMU_DATA=GYROACC="), count));
}

// Boxes of 4 bytes between the file type and the box that names the camera.
HostileFile qoocam_tiny_boxes(std::uint64_t count) {
    return HostileFile::whole(cat({box("ftyp", bytes_of("isom")), repeated(ByteWriter().u32_be(4).take(), count),
                                   box("free", bytes_of("QooCam EGO"))}));
}

// The brand, then bytes that are no record.
HostileFile senseflow_brand_only(std::uint64_t count) {
    return HostileFile::whole(cat({bytes_of(std::string("SenseFlow\0\0\0", 12)), Bytes(count, 0xFF)}));
}

// Bytes of 0x55 after two packet starts: every byte opens a packet that fails its check.
HostileFile witmotion_packet_starts(std::uint64_t count) {
    Bytes file(count, 0x55);
    file[1] = 0x51;
    return HostileFile::whole(std::move(file));
}

// `head`, then `unit` `count` times.
HostileFile text_then_repeats(std::string_view head, std::string_view unit, std::uint64_t count) {
    return HostileFile::whole(cat({bytes_of(head), repeated(bytes_of(unit), count)}));
}

// A text log's head, then one line of `unit` repeated: its fields are as many as its bytes.
HostileCase one_line(std::string name, std::string path, std::string camera, std::string_view head,
                     std::string_view unit, bool on_disk = false) {
    return {std::move(name), std::move(path), std::move(camera),
            [head, unit](std::uint64_t n) { return text_then_repeats(head, unit, n); }, 2 << 20, on_disk};
}

// A lens record text whose YAML is an alias bomb of `levels` levels of lists.
HostileFile cooke_alias_bomb(std::uint64_t levels) {
    std::string laughs = "RecordType: rt.header.lens.info\nl0: &l0 \"lol\"\n";
    for (std::uint64_t i = 1; i <= levels; ++i) {
        laughs += "l" + std::to_string(i) + ": &l" + std::to_string(i) + " [";
        for (int j = 0; j < 10; ++j) laughs += (j ? ", " : "") + std::string("*l") + std::to_string(i - 1);
        laughs += "]\n";
    }
    return HostileFile::whole(bytes_of(laughs));
}

// Frame blocks of 16,000 empty packs each (64 KB), behind which lie 4 GiB of holes.
HostileFile sony_empty_packs_before_holes(std::uint64_t blocks) {
    ByteWriter block;
    block.u8(0x00).u8(0x1C).zeros(26);
    for (std::uint32_t tag = 1; tag <= 16000; ++tag) block.u16_be(static_cast<std::uint16_t>(tag)).u16_be(0);
    return metadata_movie({"manufacturer=\"Sony\"", "rtmd", std::vector<Bytes>(blocks, block.take()), 4ULL << 30});
}

// A GPMF payload of one gyroscope reading with its stamp.
HostileFile gopro_sample_over_the_hole(std::uint64_t mib) {
    const Bytes payload = container("DEVC", {text_item("DVNM", "Camera"),
                                             container("STRM", {u64_item("STMP", 0), i16_item("SCAL", 1),
                                                                i16_triples("GYRO", {{1, 2, 3}})})});
    return last_sample_over_the_hole("GoPro MET", "gpmd", payload, mib);
}

// A frame's block of one pack.
HostileFile sony_sample_over_the_hole(std::uint64_t mib) {
    const Bytes block = ByteWriter().u8(0x00).u8(0x1C).zeros(26).u16_be(0x8000).u16_be(2).u16_be(1).take();
    return last_sample_over_the_hole("manufacturer=\"Sony\"", "rtmd", block, mib);
}

HostileFile dji_sample_over_the_hole(std::uint64_t mib) {
    return last_sample_over_the_hole("DJI meta", "djmd", dji_frame_message(), mib);
}

// A GoPro payload of `readings` gyroscope readings, stamped 0.
Bytes gopro_gyro_payload(std::uint16_t readings) {
    ByteWriter values;
    for (int i = 0; i < readings; ++i) values.i16_be(1).i16_be(2).i16_be(3);
    return container("DEVC", {text_item("DVNM", "Camera"),
                              container("STRM", {u64_item("STMP", 0), i16_item("SCAL", 1),
                                                 gpmf_item("GYRO", 's', 6, readings, values.take())})});
}

// A GoPro track of one payload of 1,000 gyroscope readings, then `tracks` empty track boxes of
// 8 bytes each.
HostileFile gopro_movie_of_empty_tracks(std::uint64_t tracks) {
    MetadataMovie movie{"GoPro MET", "gpmd", {gopro_gyro_payload(1000)}};
    movie.moov_tail = repeated(iso::box("trak", Bytes{}), tracks);
    return metadata_movie(movie);
}

// A GoPro track of one payload of 1,000 gyroscope readings whose sample description holds
// `entries` more empty entries of 8 bytes each.
HostileFile gopro_movie_of_many_sample_entries(std::uint64_t entries) {
    MetadataMovie movie{"GoPro MET", "gpmd", {gopro_gyro_payload(1000)}};
    movie.more_entries = entries;
    return metadata_movie(movie);
}

// The same track, then `tracks` track boxes whose sample descriptions hold as many empty
// entries as a track keeps: the two limits at once.
HostileFile gopro_movie_of_tracks_of_many_entries(std::uint64_t tracks) {
    MetadataMovie movie{"GoPro MET", "gpmd", {gopro_gyro_payload(1000)}};
    const Bytes stsd = iso::stsd(64, repeated(iso::box("gpmd", Bytes{}), 64));
    movie.moov_tail = repeated(iso::box("trak", {iso::box("mdia", {iso::box("minf", {iso::box("stbl", stsd)})})}), tracks);
    return metadata_movie(movie);
}

// `entries` table entries that all name one payload of 10,000 gyroscope readings.
HostileFile gopro_shared_payload(std::uint64_t entries) {
    const Bytes payload = gopro_gyro_payload(10000);
    MetadataMovie movie{"GoPro MET", "gpmd", {payload}};
    movie.sizes = std::vector<std::uint32_t>(entries, static_cast<std::uint32_t>(payload.size()));
    movie.offsets = std::vector<std::uint32_t>(entries, static_cast<std::uint32_t>(iso::ftyp().size() + 8));
    return metadata_movie(movie);
}

// A metadata track of `chunks` chunks whose offsets all name one run of three `record`s, the
// chunks holding three samples each: the run's bytes once, the table's `chunks` times over.
// Wide, the offsets are 64-bit.
HostileFile shared_chunks(const std::string& handler_name, const std::string& entry, const Bytes& entry_content,
                          const Bytes& record, std::uint64_t chunks, bool wide) {
    const Bytes ftyp = iso::ftyp();
    const Bytes mdat = iso::box("mdat", repeated(record, 3));
    const auto count = static_cast<std::uint32_t>(chunks);
    const auto at = static_cast<std::uint32_t>(ftyp.size() + 8);
    Bytes offsets;
    iso::put_u32(offsets, count);
    for (std::uint64_t k = 0; k < chunks; ++k) wide ? iso::put_u64(offsets, at) : iso::put_u32(offsets, at);
    const Bytes stbl = iso::cat({iso::stsd(1, iso::box(entry, entry_content)), iso::stts({{3 * count, 1}}),
                                 iso::stsc({{1, 3, 1}}), iso::stsz(static_cast<std::uint32_t>(record.size()), {}, 3 * count),
                                 iso::full_box(wide ? "co64" : "stco", 0, 0, offsets)});
    const Bytes trak = iso::box("trak", {iso::tkhd(1), iso::box("mdia", {iso::mdhd(1000), iso::hdlr("meta", handler_name),
                                                                         iso::box("minf", {iso::box("stbl", stbl)})})});
    return HostileFile::whole(iso::cat({ftyp, mdat, iso::moov({iso::mvhd(), trak})}));
}

// The formats whose readers walked such chunks once for each offset.
HostileFile camm_shared_chunks(std::uint64_t chunks) {
    const Bytes gyro = ByteWriter().u16_le(0).u16_le(2).f32_le(1).f32_le(0).f32_le(0).take();
    return shared_chunks("CameraMetadataMotionHandler", "camm", Bytes(8, 0), gyro, chunks, false);
}

HostileFile blackmagic_shared_chunks(std::uint64_t chunks) {
    const Bytes gyro = ByteWriter().u32_le(20).text("mogy").f32_le(0.5f).f32_le(0).f32_le(0).take();
    return shared_chunks("Blackmagic Design braw_codec_bitrate", "mebx", Bytes(8, 0), gyro, chunks, true);
}

HostileFile filmit_shared_chunks(std::uint64_t chunks) {
    const Bytes gyro = ByteWriter().f32_be(0.5f).f32_be(0).f32_be(0).u32_be(0).take();
    return shared_chunks("Gyro", "mett", bytes_of(std::string("application/gyro\0", 17)), gyro, chunks, false);
}

// IMU entries in a track named as a camera's clip.
HostileFile blackmagic_entry_over_the_hole(std::uint64_t mib) {
    const Bytes entry = ByteWriter().u32_le(1).f32_le(0.5f).f32_le(0).f32_le(0).u32_le(0).take();
    return last_sample_over_the_hole("Blackmagic Design braw_codec_bitrate", "mebx", entry, mib);
}

// A RED clip's header, then `frames` frame atoms that each declare 1 MiB and hold only their
// first bytes, the rest holes.
HostileFile red_frames_over_holes(std::uint64_t frames) {
    const auto atom = [](std::string_view type, const Bytes& body, std::uint32_t declared) {
        return ByteWriter().u32_be(declared ? declared : static_cast<std::uint32_t>(8 + body.size())).text(type).append(body).take();
    };
    const Bytes marker{0x72, 0x64, 0x78, 0x02, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x52, 0x45, 0x44, 0x20};
    const Bytes frame_rate = ByteWriter().u16_be(8).u8(0x20).u8(102).f32_be(24.0f).take();
    Bytes head = atom("RED2", cat({Bytes(60, 0), marker, ByteWriter().u16_be(8).take(), frame_rate}), 0);
    head.resize(4096, 0);
    HostileFile file;
    constexpr std::uint64_t kFrame = 1 << 20;
    file.size = head.size() + frames * kFrame;
    for (std::uint64_t k = 0; k < frames; ++k) {
        const Bytes block = ByteWriter().u16_be(5).u8(0x30).u8(59).u8(static_cast<std::uint8_t>(k)).take();
        file.pieces.emplace_back(head.size() + k * kFrame,
                                atom(std::string_view("RDI\x01", 4), cat({Bytes(86, 0), ByteWriter().u16_be(5).take(), block}),
                                     static_cast<std::uint32_t>(kFrame)));
    }
    file.pieces.emplace_back(0, std::move(head));
    return file;
}

// A metadata track whose table states one size, 1 byte, for all of its `samples` samples and
// puts them in one chunk: a few dozen bytes of table for as many samples as the chunk has
// bytes. Dense, the chunk's bytes are written; over holes, it lies in a media data box of
// holes.
HostileFile fixed_size_chunk(const std::string& handler_name, const std::string& entry, std::uint64_t samples,
                             bool dense) {
    const Bytes ftyp = iso::ftyp();
    const auto count = static_cast<std::uint32_t>(samples);
    const Bytes stbl = iso::cat({iso::stsd(1, iso::box(entry, Bytes(8, 0))), iso::stts({{count, 1}}),
                                 iso::stsc({{1, count, 1}}), iso::stsz(1, {}, count),
                                 iso::stco({static_cast<std::uint32_t>(ftyp.size() + 16)})});
    const Bytes trak = iso::box("trak", {iso::tkhd(1), iso::box("mdia", {iso::mdhd(1000), iso::hdlr("meta", handler_name),
                                                                         iso::box("minf", {iso::box("stbl", stbl)})})});
    Bytes head = ftyp;
    iso::put_u32(head, 1);
    iso::put_code(head, "mdat");
    iso::put_u64(head, 16 + samples);
    HostileFile file;
    file.size = head.size() + samples;
    if (dense) head.resize(head.size() + samples, 0);
    file.pieces.emplace_back(file.size, iso::moov({iso::mvhd(), trak}));
    file.size += file.pieces.back().second.size();
    file.pieces.emplace_back(0, std::move(head));
    return file;
}

// The rows of one format's fixed-size chunk, dense and over holes.
std::vector<HostileCase> fixed_size_chunk_cases(const std::string& name, const std::string& path,
                                                const std::string& camera, const std::string& handler_name,
                                                const std::string& entry) {
    const auto maker = [handler_name, entry](bool dense) {
        return [handler_name, entry, dense](std::uint64_t n) { return fixed_size_chunk(handler_name, entry, n, dense); };
    };
    return {{name + "FixedSizeChunk", path, camera, maker(true), 4 << 20},
            {name + "FixedSizeChunkOverHoles", path, camera, maker(false), 16 << 20}};
}

// `rows`, then those of the fixed-size chunks of the formats that read a metadata track.
std::vector<HostileCase> with_fixed_size_chunks(std::vector<HostileCase> rows) {
    for (const auto& more : {fixed_size_chunk_cases("GoPro", "clip.mp4", "GoPro", "GoPro MET", "gpmd"),
                             fixed_size_chunk_cases("Sony", "clip.mp4", "Sony", "manufacturer=\"Sony\"", "rtmd"),
                             fixed_size_chunk_cases("Dji", "clip.mp4", "DJI", "DJI meta", "djmd"),
                             fixed_size_chunk_cases("Camm", "clip.mp4", "CAMM", "CameraMetadataMotionHandler", "camm"),
                             fixed_size_chunk_cases("Blackmagic", "clip.braw", "Blackmagic RAW",
                                                    "Blackmagic Design braw_codec_bitrate", "mebx")})
        rows.insert(rows.end(), more.begin(), more.end());
    return rows;
}

HostileCase mxf_case(std::string name, std::string kind, std::uint64_t scale);

const HostileFile* g_served = nullptr;

IoResult<filesystem::OpenedFile> open_served(std::string_view) {
    return filesystem::OpenedFile{std::make_unique<CountingStream>(g_served->stream()), g_served->size};
}

std::unique_ptr<testing::ScopedFilesystemFunctions> g_functions;

}  // namespace

HostileFile python_mxf(const std::string& kind, std::uint64_t scale) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("vantorix-hostile-mxf-" + std::to_string(vbase::random_u64()) + ".pieces");
    const std::string command = "/usr/bin/python3 " VANTORIX_ALLOC_TEST_DIR "/make_hostile_mxf.py " + kind + " " +
                                std::to_string(scale) + " " + path.string();
    HostileFile file;
    if (std::system(command.c_str()) != 0) return file;
    std::ifstream in(path, std::ios::binary);
    const auto u64 = [&in] {
        std::uint8_t b[8] = {};
        in.read(reinterpret_cast<char*>(b), sizeof b);
        std::uint64_t v = 0;
        for (int i = 7; i >= 0; --i) v = v << 8 | b[i];
        return v;
    };
    file.size = u64();
    while (in.peek() != std::char_traits<char>::eof()) {
        const std::uint64_t offset = u64();
        Bytes bytes(static_cast<std::size_t>(u64()));
        in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        file.pieces.emplace_back(offset, std::move(bytes));
    }
    in.close();
    std::filesystem::remove(path);
    return file;
}

namespace {

HostileCase mxf_case(std::string name, std::string kind, std::uint64_t scale) {
    return {std::move(name), "clip.mxf", "Sony", [kind](std::uint64_t n) { return python_mxf(kind, n); }, scale};
}

}  // namespace

ServedFile::ServedFile(const HostileFile& file, const std::string& path) {
    g_served = &file;
    static std::string served_path;
    served_path = path;
    g_functions = std::make_unique<testing::ScopedFilesystemFunctions>(filesystem::FilesystemFunctions{
        [](std::string_view p) { return std::string(p.substr(p.rfind('/') + 1)); },
        [](std::string_view) { return std::string("/"); },
        [](std::string_view) { return filesystem::FolderEntries{{served_path, "/" + served_path}}; }, &open_served});
}

ServedFile::~ServedFile() {
    g_functions.reset();
    g_served = nullptr;
}

const std::vector<HostileCase>& hostile_cases() {
    static const std::vector<HostileCase> cases = with_fixed_size_chunks({
        {"GpmfComplexItems", "clip.gpmf", "GoPro", gpmf_complex_items, 200},
        {"GpmfSparseStream", "clip.gpmf", "GoPro", gpmf_sparse_stream, 256},
        {"VuzeAliasBomb", "clip.mp4", "Vuze", vuze_alias_bomb, 9},
        {"VuzeTinyBoxes", "clip.mp4", "Vuze", vuze_tiny_boxes, 100000},
        {"BlackboxMarkers", "log.bbl", "BlackBox", blackbox_markers, 20000},
        {"BlackboxUnendedLogs", "log.bbl", "BlackBox", blackbox_unended_logs, 2000},
        one_line("BlackboxCsvOneLine", "log.csv", "BlackBox", "loopIteration,time,gyroADC[0]\n", "1,"),
        {"GoProMovieComplexItems", "clip.mp4", "GoPro", gopro_movie_complex_items, 200},
        {"FreeflyComplexItems", "clip.mov", "Freefly", freefly_complex_items, 200},
        {"CammSampleOverTheHole", "clip.mp4", "CAMM", camm_sample_over_the_hole, 512},
        {"GoProSharedPayload", "clip.mp4", "GoPro", gopro_shared_payload, 2000},
        {"GoProSampleOverTheHole", "clip.mp4", "GoPro", gopro_sample_over_the_hole, 512},
        {"GoProMovieOfEmptyTracks", "clip.mp4", "GoPro", gopro_movie_of_empty_tracks, 1'000'000, false,
         {1000, "track boxes after the movie's first 4096 passed over: 995905"}},
        {"GoProMovieOfManySampleEntries", "clip.mp4", "GoPro", gopro_movie_of_many_sample_entries, 600'000, false,
         {1000, "sample entries after a track's first 64 passed over: 599937"}},
        {"GoProMovieOfTracksOfManyEntries", "clip.mp4", "GoPro", gopro_movie_of_tracks_of_many_entries, 4095},
        {"SonyEmptyPacksBeforeHoles", "clip.mp4", "Sony", sony_empty_packs_before_holes, 40},
        {"SonySampleOverTheHole", "clip.mp4", "Sony", sony_sample_over_the_hole, 512},
        mxf_case("MxfAncOverTheHole", "anc_over_the_hole", 512),
        mxf_case("MxfDescriptorOverTheHole", "descriptor_over_the_hole", 128),
        mxf_case("MxfAncPacketsOverTheHole", "anc_packets_over_the_hole", 4000),
        mxf_case("MxfTinyAncElements", "tiny_anc_elements", 200000),
        mxf_case("MxfNearKeys", "near_keys", 1 << 20),
        {"BlackmagicEntryOverTheHole", "clip.braw", "Blackmagic RAW", blackmagic_entry_over_the_hole, 512},
        {"CammSharedChunks", "clip.mp4", "CAMM", camm_shared_chunks, 1'000'000, false, {3, "share bytes with"}},
        {"BlackmagicSharedChunks", "clip.braw", "Blackmagic RAW", blackmagic_shared_chunks, 1'000'000, false,
         {3, "share bytes with"}},
        {"FilmItSharedChunks", "clip.mp4", "Mobile app", filmit_shared_chunks, 1'000'000, false, {3, "share bytes with"}},
        {"RedFramesOverHoles", "clip.R3D", "RED RAW", red_frames_over_holes, 2000, true},
        {"DjiClaimedLengths", "clip.mp4", "DJI", dji_claimed_lengths, 2000},
        {"DjiSampleOverTheHole", "clip.mp4", "DJI", dji_sample_over_the_hole, 512},
        {"DjiRepeatedClipMeta", "clip.mp4", "DJI", dji_repeated_clip_meta, 100000},
        one_line("DjiCsvOneLine", "log.csv", "DJI", "Clock:Tick,IMU_ATTI(0):gyroX\n", "1,"),
        {"MovieDeepNesting", "clip.mp4", "GoPro", movie_deep_nesting, 100000},
        {"Insta360EmptyRecords", "clip.insv", "Insta360", insta360_empty_records, 100000},
        {"ArduPilotBareRecords", "log.bin", "ArduPilot", ardupilot_bare_records, 1 << 20},
        one_line("ArduPilotTextOneLine", "log.log", "ArduPilot",
                 "FMT, 128, 89, FMT, BBnNZ, Type,Length,Name,Format,Columns\nPARM, 1\nVSTB, ", "1,"),
        {"EspLogTinyBlocks", "log.bin", "EspLog", esplog_tiny_blocks, 200000},
        {"KandaoRepeatedHeaders", "clip.bin", "KanDao", kandao_repeated_headers, 100000},
        {"QooCamTinyBoxes", "clip.mp4", "KanDao", qoocam_tiny_boxes, 500000},
        {"SenseFlowBrandOnly", "log.bin", "SenseFlow", senseflow_brand_only, 2 << 20},
        {"WitMotionPacketStarts", "log.bin", "WitMotion", witmotion_packet_starts, 2 << 20},
        one_line("WitMotionTextOneLine", "log.txt", "WitMotion", "Time(s)\tAngleX(deg)\n", "1\t"),
        one_line("DesktopImuLogOneLine", "log.vcsv", "vcsv", "VANTORIX IMU LOG\nt,gx,gy,gz\n", "1,"),
        one_line("RunCamOneLine", "gyro.csv", "Runcam", "time,x,y,z\n", "1,"),
        {"CookeAliasBomb", "lens.yaml", "Cooke /i", cooke_alias_bomb, 9},
        one_line("SensorLoggerOneLine", "log.csv", "Mobile app",
                 "SamplingTime, AccelerationX, AccelerationY, AccelerationZ, GyroX, GyroY, GyroZ\n", "1,"),
        one_line("GfRecorderOneLine", "log.txt", "Mobile app", "Time Xg Yg Zg Pitch Roll Yaw\n", "1 "),
        one_line("GyroAppOneLine", "log.csv", "Mobile app",
                 "Time, Rotation Rate (X), Rotation Rate (Y), Rotation Rate (Z)\n", "1,"),
        one_line("SensorLoggerAndroidOneLine", "Gyroscope.csv", "Mobile app", "time,seconds_elapsed,z,y,x\n", "1,"),
        one_line("SensorRecordOneLine", "log.csv", "Mobile app", "Timestamp,Milliseconds,X,Y,Z\n", "1,"),
        one_line("OpenCameraSensorsOneLine", "clipgyro.csv", "Mobile app", "0,", "1,", true),
        {"FilmItTinySamples", "clip.mp4", "Mobile app",
         [](std::uint64_t n) {
             MetadataMovie movie{"Gyro", "mett", std::vector<Bytes>(n, Bytes(6, 0))};
             movie.entry_content = bytes_of(std::string("application/gyro\0", 17));
             return metadata_movie(movie);
         },
         100000},
    });
    return cases;
}

}  // namespace motilog::alloc_testing
