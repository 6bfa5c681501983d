/*
 * Feeds hand-built bytes to the reader and checks how sample entries, codec configurations,
 * descriptors and protection data come out. Most tests are tables: a row holds the bytes and the
 * expected fields or error, and one loop parses and compares. Entry tests go through first_entry,
 * which parses a whole movie around the entry; read_sinf builds on it for protection boxes, while
 * the descriptor tests call read_descriptors directly. The entry tests keep three results apart:
 * recognised, kept as UnknownEntry while the movie still parses, or failing the whole movie.
 */
#include "entry_fixtures.hpp"

#include "isoboxer/descriptors.hpp"
#include "isoboxer/isoboxer.hpp"
#include "vbase/log.hpp"

#include <gtest/gtest.h>

namespace isoboxer {
namespace {

using namespace testing;

// VTRY hands a parse error straight back to the caller. On success the description is moved out of
// the local movie, which must have a track whose stsd holds at least one description; the at calls
// throw if a list is empty.
Result<SampleEntry> first_entry(const std::string& handler, const Bytes& entry) {
    VTRY(auto movie, read_movie(single_entry_movie(handler, entry)));
    return std::move(movie.tracks.at(0).stsd->descriptions.at(0));
}

// What an entry ends as: Video/Audio with a codec and a configuration kind, Unknown, or an error.
struct Outcome {
    enum Kind { Video, Audio, Unknown, Failed } kind;
    CodecType codec = CodecType::Unknown;
    std::size_t config = 0;  // variant index of the configuration
    std::optional<Error> error = std::nullopt;
};
Outcome video(CodecType c, std::size_t config) { return {Outcome::Video, c, config}; }
Outcome audio(CodecType c, std::size_t config) { return {Outcome::Audio, c, config}; }
const Outcome kUnknown{Outcome::Unknown};
Outcome failed(Status s) { return {Outcome::Failed, CodecType::Unknown, 0, Error::invalid(s)}; }

// Positions in the codec_specific variants, which must follow the order in which the alternatives
// are declared there. Video and audio are numbered separately, so kAvc and kEsDescriptor are both
// 0 and mean something only together with the entry type.
constexpr std::size_t kAvc = 0, kVpx = 1, kAv1 = 2, kEsds = 3, kH263 = 4, kHevc = 5;
constexpr std::size_t kEsDescriptor = 0, kFlac = 1, kOpus = 2, kAlac = 3, kMp3 = 4, kLpcm = 5;

TEST(SampleEntries, AcceptanceMatrix) {
    const Bytes avcc = box("avcC", Bytes{1, 0x64, 0, 0x0A});
    const Bytes hvcc = box("hvcC", Bytes(23, 1));
    const Bytes d263 = box("d263", Bytes(7, 2));
    const Bytes video_esds = full_box("esds", 0, 0, Bytes(10, 3));
    const Bytes vpcc = full_box("vpcC", 1, 0, Bytes{0, 10, 0x80, 1, 1, 1, 0, 0});
    const Bytes vpcc_v2 = full_box("vpcC", 2, 0, Bytes(8, 0));
    const Bytes av1c = box("av1C", Bytes{0x81, 0, 0x0C, 0});
    // Differs from av1c in the top bit of the first byte, the marker. A clear marker turns the
    // entry into an UnknownEntry and does not fail the movie.
    const Bytes av1c_bad = box("av1C", Bytes{0x01, 0, 0x0C, 0});
    const Bytes pasp = box("pasp", u32s({1, 1}));
    const Bytes colr = box("colr", Bytes(11, 0));
    const Bytes vsinf = sinf_box("avc1");
    const Bytes aac = esds_box();
    const Bytes mp3 = esds_box(0x6B, {});
    const Bytes asinf = sinf_box("mp4a");
    const Bytes wave_aac = box("wave", {box("frma", Bytes{'m', 'p', '4', 'a'}), box("mp4a", zeros(4)), aac, u32s({8, 0})});  // 8-byte terminator
    const Bytes wave_mp3 = box("wave", {mp3});
    const Bytes wave_empty = box("wave", {box("frma", Bytes{'m', 'p', '4', 'a'})});
    // The descriptor claims 50 bytes and has 1, so esds cannot be read. The row expects
    // CheckParserStateErr rather than a descriptor error: the wave is given up with bytes still
    // unread, and those leftovers are what gets reported.
    const Bytes wave_bad_then_frma =
        box("wave", {full_box("esds", 0, 0, Bytes{3, 50, 0}), box("frma", Bytes{'m', 'p', '4', 'a'})});
    Bytes size0_child;
    put_u32(size0_child, 0);
    put_code(size0_child, "free");

    struct Row {
        const char* name;
        // The track's handler decides how the entry is read: the same avc1 bytes give a video
        // entry under vide and pict, and an UnknownEntry under soun.
        std::string handler;
        Bytes entry;
        Outcome outcome;
    };
    // Child order matters in several rows. In encv, av1C may replace an avcC, but avcC after av1C
    // fails. In enca, sinf after esds leaves EncryptedAudio, while esds after sinf leaves AAC. In
    // mp4a, a wave may replace an earlier esds, but an esds after a wave that gave a configuration
    // fails. A configuration box that does not suit the entry's code is an error, even for an
    // unknown code such as xyz1, whereas a missing one gives Unknown, except for .mp3 and lpcm,
    // which need no child.
    const std::vector<Row> rows = {
        {"avc1 avcC pasp colr", "vide", video_entry("avc1", cat({avcc, pasp, colr})), video(CodecType::H264, kAvc)},
        {"avc3 avcC", "vide", video_entry("avc3", avcc), video(CodecType::H264, kAvc)},
        {"avc1 alone", "vide", video_entry("avc1", {}), kUnknown},
        {"avc1 two avcC", "vide", video_entry("avc1", cat({avcc, avcc})), failed(Status::StsdBadVideoSampleEntry)},
        {"avc1 hvcC", "vide", video_entry("avc1", hvcc), failed(Status::StsdBadVideoSampleEntry)},
        {"hvc1 hvcC", "vide", video_entry("hvc1", hvcc), video(CodecType::HEVC, kHevc)},
        {"hev1 hvcC", "vide", video_entry("hev1", hvcc), video(CodecType::HEVC, kHevc)},
        {"vp09 vpcC", "vide", video_entry("vp09", vpcc), video(CodecType::VP9, kVpx)},
        {"vp08 vpcC", "vide", video_entry("vp08", vpcc), video(CodecType::VP8, kVpx)},
        {"vp09 vpcC v2", "vide", video_entry("vp09", vpcc_v2), kUnknown},
        {"av01 two av1C", "vide", video_entry("av01", cat({av1c, av1c})), video(CodecType::AV1, kAv1)},
        {"av01 bad marker", "vide", video_entry("av01", av1c_bad), kUnknown},
        {"av01 vpcC", "vide", video_entry("av01", vpcc), failed(Status::StsdBadVideoSampleEntry)},
        {"mp4v esds", "vide", video_entry("mp4v", video_esds), video(CodecType::MP4V, kEsds)},
        {"s263 d263", "vide", video_entry("s263", d263), video(CodecType::H263, kH263)},
        {"encv sinf avcC", "vide", video_entry("encv", cat({vsinf, avcc})), video(CodecType::EncryptedVideo, kAvc)},
        {"encv avcC av1C", "vide", video_entry("encv", cat({avcc, av1c})), video(CodecType::EncryptedVideo, kAv1)},
        {"encv av1C avcC", "vide", video_entry("encv", cat({av1c, avcc})), failed(Status::StsdBadVideoSampleEntry)},
        {"encv esds", "vide", video_entry("encv", video_esds), failed(Status::StsdBadVideoSampleEntry)},
        {"encv d263", "vide", video_entry("encv", d263), failed(Status::StsdBadVideoSampleEntry)},
        {"encv sinf only", "vide", video_entry("encv", vsinf), kUnknown},
        {"avc1 sinf", "vide", video_entry("avc1", cat({vsinf, avcc})), failed(Status::StsdBadVideoSampleEntry)},
        {"unknown code, plain children", "vide", video_entry("xyz1", cat({pasp, colr})), kUnknown},
        {"unknown code with hvcC", "vide", video_entry("xyz1", hvcc), failed(Status::StsdBadVideoSampleEntry)},
        {"video entry in a picture track", "pict", video_entry("avc1", avcc), video(CodecType::H264, kAvc)},

        {"mp4a esds", "soun", audio_entry("mp4a", aac), audio(CodecType::AAC, kEsDescriptor)},
        {"mp4a esds of MP3", "soun", audio_entry("mp4a", mp3), audio(CodecType::MP3, kEsDescriptor)},
        {"mp4a alone", "soun", audio_entry("mp4a", {}), kUnknown},
        {"mp4a two esds", "soun", audio_entry("mp4a", cat({aac, aac})), failed(Status::StsdBadAudioSampleEntry)},
        {".mp3 alone", "soun", audio_entry(".mp3", {}), audio(CodecType::MP3, kMp3)},
        {".mp3 esds", "soun", audio_entry(".mp3", aac), failed(Status::StsdBadAudioSampleEntry)},
        {"lpcm alone", "soun", audio_entry("lpcm", {}), audio(CodecType::LPCM, kLpcm)},
        {"fLaC dfLa", "soun", audio_entry("fLaC", dfla_box()), audio(CodecType::FLAC, kFlac)},
        {"Opus dOps", "soun", audio_entry("Opus", dops_box()), audio(CodecType::Opus, kOpus)},
        {"Opus dOps v1", "soun", audio_entry("Opus", dops_box(1)), kUnknown},
        {"alac alac", "soun", audio_entry("alac", full_box("alac", 0, 0, zeros(24))), audio(CodecType::ALAC, kAlac)},
        {"enca esds sinf", "soun", audio_entry("enca", cat({aac, asinf})), audio(CodecType::EncryptedAudio, kEsDescriptor)},
        {"enca sinf esds", "soun", audio_entry("enca", cat({asinf, aac})), audio(CodecType::AAC, kEsDescriptor)},
        {"enca dOps", "soun", audio_entry("enca", dops_box()), audio(CodecType::Opus, kOpus)},
        {"enca alac", "soun", audio_entry("enca", full_box("alac", 0, 0, zeros(24))),
         failed(Status::StsdBadAudioSampleEntry)},
        {"enca sinf only", "soun", audio_entry("enca", asinf), kUnknown},
        {"mp4a sinf", "soun", audio_entry("mp4a", cat({asinf, aac})), failed(Status::StsdBadAudioSampleEntry)},
        {"mp4a esds then wave", "soun", audio_entry("mp4a", cat({aac, wave_mp3})), audio(CodecType::MP3, kEsDescriptor)},
        {"mp4a wave then esds", "soun", audio_entry("mp4a", cat({wave_aac, aac})), failed(Status::StsdBadAudioSampleEntry)},
        {".mp3 wave replaces MP3", "soun", audio_entry(".mp3", wave_aac), audio(CodecType::AAC, kEsDescriptor)},
        {"sowt v1 wave", "soun", audio_entry("sowt", wave_aac, 1), audio(CodecType::AAC, kEsDescriptor)},
        {"wave without esds", "soun", audio_entry("mp4a", wave_empty), kUnknown},
        {"failed wave leaves bytes", "soun", audio_entry("mp4a", wave_bad_then_frma),
         failed(Status::CheckParserStateErr)},
        {"sowt alone", "soun", audio_entry("sowt", {}), kUnknown},
        {"version 3", "soun", audio_entry("mp4a", aac, 3), kUnknown},
        {"child of unknown size", "soun", audio_entry("mp4a", size0_child), kUnknown},
        {"video entry in a sound track", "soun", video_entry("avc1", avcc), kUnknown},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto entry = first_entry(row.handler, row.entry);
        if (row.outcome.kind == Outcome::Failed) {
            // A failed ASSERT ends the whole test at this row, because the accesses that follow
            // are valid on one side of the result only. A failed EXPECT lets the remaining rows
            // run.
            ASSERT_FALSE(entry);
            EXPECT_EQ(entry.error(), *row.outcome.error) << entry.error().debug_text();
            continue;
        }
        ASSERT_TRUE(entry) << entry.error().debug_text();
        switch (row.outcome.kind) {
            case Outcome::Video: {
                ASSERT_TRUE(std::holds_alternative<VideoSampleEntry>(*entry));
                const auto& v = std::get<VideoSampleEntry>(*entry);
                EXPECT_EQ(v.codec_type, row.outcome.codec);
                EXPECT_EQ(v.codec_specific.index(), row.outcome.config);
                EXPECT_EQ(v.width, 64);
                EXPECT_EQ(v.height, 48);
                break;
            }
            case Outcome::Audio: {
                ASSERT_TRUE(std::holds_alternative<AudioSampleEntry>(*entry));
                const auto& a = std::get<AudioSampleEntry>(*entry);
                EXPECT_EQ(a.codec_type, row.outcome.codec);
                EXPECT_EQ(a.codec_specific.index(), row.outcome.config);
                break;
            }
            default: EXPECT_TRUE(std::holds_alternative<UnknownEntry>(*entry));
        }
    }
}

TEST(SampleEntries, FieldsAndNextEntryAfterAnUnsupportedOne) {
    // Version 2 takes rate and channels from its extension; an unsupported entry costs only itself.
    Bytes v2 = zeros(6);
    put_u16(v2, 1);
    put_u16(v2, 2);
    append(v2, zeros(6));
    put_u16(v2, 3);
    put_u16(v2, 16);
    append(v2, zeros(4));
    put_u32(v2, 1u << 16);
    append(v2, zeros(4));
    // bit_cast gives the IEEE 754 bits of the double, which put_u64 writes big-endian: 96000.0
    // becomes 40 F7 70 followed by five zero bytes.
    put_u64(v2, std::bit_cast<std::uint64_t>(96000.0));
    put_u32(v2, 6);
    append(v2, zeros(20));
    append(v2, esds_box());
    // The unsupported version 3 entry stands first, so the two after it are found only if the
    // reader steps over it by its box size. The last entry's rate is 48000.5 in 16.16 fixed point,
    // as 0x8000 is half of 65536.
    const Bytes entries = cat({audio_entry("mp4a", esds_box(), 3), box("mp4a", v2),
                               audio_entry("mp4a", esds_box(), 0, (48000u << 16) | 0x8000)});
    const auto movie = read_movie(moov({trak(1, "soun", 48000, stsd(3, entries))}));
    ASSERT_TRUE(movie) << movie.error().debug_text();
    const auto& d = movie->tracks[0].stsd->descriptions;
    ASSERT_EQ(d.size(), 3u);
    EXPECT_TRUE(std::holds_alternative<UnknownEntry>(d[0]));
    const auto& e2 = std::get<AudioSampleEntry>(d[1]);
    EXPECT_EQ(e2.samplerate, 96000.0);
    EXPECT_EQ(e2.channelcount, 6u);
    EXPECT_EQ(std::get<AudioSampleEntry>(d[2]).samplerate, 48000.0);  // the fraction is dropped

    // Unrecognised children are logged once each, after the entry's own code.
    vbase::log::ScopedCapture capture;
    ASSERT_TRUE(first_entry("vide", video_entry("xyz1", cat({box("pasp", u32s({1, 1})), box("colr", zeros(4))}))));
    // Three messages: one for the code xyz1, then one each for pasp and colr. The capture starts
    // after the movie above was parsed, so messages from that parse are not counted.
    EXPECT_EQ(capture.find("Unsupported video codec, box").size(), 3u);
}

TEST(CodecConfigurations, VpcCBitVectorsOfEveryLayout) {
    // The two versions pack their bits differently. Version 0 has bit depth and primaries in the
    // third byte, then chroma subsampling (4 bits), transfer (3) and full range (1) in the fourth:
    // 0x82 0x1B gives depth 8, primaries 2, chroma 1, transfer 5, full range. Version 1 has depth
    // (4), chroma (3) and range (1) in the third byte, so 0xA3 gives depth 10, chroma 1, full
    // range; primaries, transfer and matrix then take a byte each.
    struct Case {
        std::uint8_t version;
        Bytes fields;  // after version and flags
        std::uint8_t profile, level, bit_depth, colour_primaries, chroma_subsampling, transfer;
        std::optional<std::uint8_t> matrix;
        bool full_range;
    };
    const std::vector<Case> cases = {
        {0, {1, 10, 0x82, 0x13, 0, 0}, 1, 10, 8, 2, 1, 1, std::nullopt, true},
        {1, {0, 0, 0xA3, 1, 1, 1, 0, 0}, 0, 0, 10, 1, 1, 1, 1, true},
        {1, {2, 31, 0x82, 1, 1, 1, 0, 0}, 2, 31, 8, 1, 1, 1, 1, false},
        {0, {0, 10, 0x81, 0x25, 0, 0}, 0, 10, 8, 1, 2, 2, std::nullopt, true},
        {1, {2, 31, 0xA3, 9, 16, 9, 0, 0}, 2, 31, 10, 9, 1, 16, 9, true},
        {0, {0, 0, 0x82, 0x1B, 0, 0}, 0, 0, 8, 2, 1, 5, std::nullopt, true},
    };
    for (const auto& c : cases) {
        const auto entry = first_entry("vide", video_entry("vp09", full_box("vpcC", c.version, 0, c.fields)));
        ASSERT_TRUE(entry) << entry.error().debug_text();
        const auto& v = std::get<VPxConfig>(std::get<VideoSampleEntry>(*entry).codec_specific).box;
        EXPECT_EQ(v.profile, c.profile);
        EXPECT_EQ(v.level, c.level);
        EXPECT_EQ(v.bit_depth, c.bit_depth);
        EXPECT_EQ(v.colour_primaries, c.colour_primaries);
        EXPECT_EQ(v.chroma_subsampling, c.chroma_subsampling);
        EXPECT_EQ(v.transfer_characteristics, c.transfer);
        EXPECT_EQ(v.matrix_coefficients, c.matrix);
        EXPECT_EQ(v.video_full_range_flag, c.full_range);
    }
    // Initialisation data of 3 bytes, then short data, then a trailing byte.
    const auto init = first_entry("vide", video_entry("vp09", full_box("vpcC", 1, 0, Bytes{0, 0, 0, 0, 0, 0, 0, 3, 7, 8, 9})));
    EXPECT_EQ(std::get<VPxConfig>(std::get<VideoSampleEntry>(*init).codec_specific).box.codec_init, (Bytes{7, 8, 9}));
    // The last two fixed bytes are a big-endian length. Declaring 3 bytes with 2 present fails
    // while reading the data; declaring 0 with 1 present fails afterwards, because a byte is left
    // in the box.
    EXPECT_EQ(first_entry("vide", video_entry("vp09", full_box("vpcC", 1, 0, Bytes{0, 0, 0, 0, 0, 0, 0, 3, 7, 8}))).error(),
              Error::invalid(Status::ReadBufErr));
    EXPECT_EQ(first_entry("vide", video_entry("vp09", full_box("vpcC", 1, 0, Bytes{0, 0, 0, 0, 0, 0, 0, 0, 1}))).error(),
              Error::invalid(Status::CheckParserStateErr));
}

TEST(CodecConfigurations, Av1CBitVectorsOfEveryLayout) {
    // The second byte holds profile (3 bits) and level (5): 0x45 is profile 2, level 5. The third
    // holds, from the top, tier, high bit depth, twelve bit, monochrome, two subsampling flags and
    // a 2-bit sample position: 0x9F gives tier 1, 8 bits, monochrome, subsampling 1 and 1,
    // position 3. Twelve bit counts only together with high bit depth, so 0x60 means 12, 0x40
    // means 10, and 0x20 alone stays at 8.
    struct Case {
        Bytes content;
        std::uint8_t profile, level, tier, bit_depth;
        bool mono;
        std::uint8_t sx, sy, position;
        // Bit 0x10 of the fourth byte. When it is clear the low four bits are ignored: 0x1A gives
        // a delay of 10, 0x0A gives 0.
        bool delay_present;
        std::uint8_t delay;
    };
    const std::vector<Case> cases = {
        {{0x81, 0x00, 0x0C, 0x00}, 0, 0, 0, 8, false, 1, 1, 0, false, 0},
        {{0x81, 0x08, 0x0C, 0x00}, 0, 8, 0, 8, false, 1, 1, 0, false, 0},
        {{0x81, 0x00, 0x60, 0x00}, 0, 0, 0, 12, false, 0, 0, 0, false, 0},
        {{0x81, 0x00, 0x40, 0x00}, 0, 0, 0, 10, false, 0, 0, 0, false, 0},
        {{0x81, 0x00, 0x20, 0x00}, 0, 0, 0, 8, false, 0, 0, 0, false, 0},
        {{0x81, 0x00, 0x00, 0x1A}, 0, 0, 0, 8, false, 0, 0, 0, true, 10},
        {{0x81, 0x00, 0x00, 0x0A}, 0, 0, 0, 8, false, 0, 0, 0, false, 0},
        {{0x81, 0x05, 0x7C, 0x1A}, 0, 5, 0, 12, true, 1, 1, 0, true, 10},
        {{0x81, 0x45, 0x9F, 0x00, 0x0A, 0x0B}, 2, 5, 1, 8, true, 1, 1, 3, false, 0},
    };
    for (const auto& c : cases) {
        const auto entry = first_entry("vide", video_entry("av01", box("av1C", c.content)));
        ASSERT_TRUE(entry) << entry.error().debug_text();
        const auto& a = std::get<AV1Config>(std::get<VideoSampleEntry>(*entry).codec_specific).box;
        EXPECT_EQ(a.profile, c.profile);
        EXPECT_EQ(a.level, c.level);
        EXPECT_EQ(a.tier, c.tier);
        EXPECT_EQ(a.bit_depth, c.bit_depth);
        EXPECT_EQ(a.monochrome, c.mono);
        EXPECT_EQ(a.chroma_subsampling_x, c.sx);
        EXPECT_EQ(a.chroma_subsampling_y, c.sy);
        EXPECT_EQ(a.chroma_sample_position, c.position);
        EXPECT_EQ(a.initial_presentation_delay_present, c.delay_present);
        EXPECT_EQ(a.initial_presentation_delay_minus_one, c.delay);
        // The raw copy covers the whole content, including bytes past the four fixed ones, such as
        // 0x0A 0x0B in the last row.
        EXPECT_EQ(a.raw_config, c.content);
    }
    // A clear marker bit (0x01) and version 2 (0x82) count as a format the reader does not
    // support, which costs the entry alone. Content under four bytes, tested next, fails the
    // movie.
    for (const Bytes& bad : {Bytes{0x01, 0, 0, 0}, Bytes{0x82, 0, 0, 0}})
        EXPECT_TRUE(std::holds_alternative<UnknownEntry>(*first_entry("vide", video_entry("av01", box("av1C", bad)))));
    for (const Bytes& short_one : {Bytes{0x81, 0, 0}, Bytes{}})
        EXPECT_EQ(first_entry("vide", video_entry("av01", box("av1C", short_one))).error(), Error::unexpected_eof());
}

TEST(CodecConfigurations, FlacOpusAndAlacBoxes) {
    struct Case {
        const char* name;
        std::string entry;
        Bytes child;
        std::optional<Error> error = std::nullopt;
    };
    // A FLAC block header is one byte with the last-block flag in its top bit and the type below,
    // then a 24-bit length: here type 0 with 34 bytes, then 0x84, type 4 with 2 bytes. The first
    // block already carries the flag, yet two blocks are expected, so reading goes on to the end
    // of the box.
    Bytes two_blocks = {0x80, 0, 0, 34};
    append(two_blocks, zeros(34));
    append(two_blocks, Bytes{0x84, 0, 0, 2, 9, 9});
    const Bytes dops = dops_box();
    // Drops the 8-byte header and wraps the content again with one more byte, so that the box size
    // covers it. Appending to the finished box would put the byte outside.
    const Bytes dops_trailing = box("dOps", cat({Bytes(dops.begin() + 8, dops.end()), Bytes{0}}));
    Bytes beyond = {0x00, 0, 0, 35};
    append(beyond, zeros(34));
    // The dfLa row with flag 1 has no blocks either but reports the flags, so flags are checked
    // first. For alac, 48 bytes after version and flags are accepted and 36 are refused.
    const std::vector<Case> cases = {
        {"dfLa with two blocks", "fLaC", full_box("dfLa", 0, 0, two_blocks)},
        {"dfLa first block not STREAMINFO", "fLaC", dfla_box(34, 0x04), Error::invalid(Status::DflaStreamInfoNotFirst)},
        {"dfLa STREAMINFO of 33", "fLaC", dfla_box(33), Error::invalid(Status::DflaStreamInfoBadSize)},
        {"dfLa without blocks", "fLaC", full_box("dfLa", 0, 0, {}), Error::invalid(Status::DflaMissingMetadata)},
        {"dfLa block beyond the box", "fLaC", full_box("dfLa", 0, 0, beyond), Error::invalid(Status::DflaBadMetadataBlockSize)},
        {"dfLa flags", "fLaC", full_box("dfLa", 0, 1, {}), Error::invalid(Status::DflaFlagsNonzero)},
        {"dOps family 1, six channels", "Opus", dops_box(0, 1, 6)},
        {"dOps family 255", "Opus", dops_box(0, 255, 1)},
        {"dOps trailing byte", "Opus", dops_trailing,
         Error::invalid(Status::CheckParserStateErr)},
        {"alac of 48", "alac", full_box("alac", 0, 0, zeros(48))},
        {"alac of 36", "alac", full_box("alac", 0, 0, zeros(36)), Error::invalid(Status::AlacBadMagicCookieSize)},
        {"alac flags", "alac", full_box("alac", 0, 1, zeros(24)), Error::invalid(Status::AlacFlagsNonzero)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto entry = first_entry("soun", audio_entry(c.entry, c.child));
        if (c.error) {
            ASSERT_FALSE(entry);
            EXPECT_EQ(entry.error(), *c.error);
        } else {
            ASSERT_TRUE(entry) << entry.error().debug_text();
            EXPECT_TRUE(std::holds_alternative<AudioSampleEntry>(*entry));
        }
    }
    // The table checks acceptance; the same input is parsed again here to look at the contents.
    // Block type 4 shows that the last-block flag was masked off 0x84.
    const auto flac = first_entry("soun", audio_entry("fLaC", full_box("dfLa", 0, 0, two_blocks)));
    const auto& blocks = std::get<FLACSpecificBox>(std::get<AudioSampleEntry>(*flac).codec_specific).blocks;
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[1].block_type, 4);
    const auto opus = first_entry("soun", audio_entry("Opus", dops_box(0, 1, 6)));
    const auto& o = std::get<OpusSpecificBox>(std::get<AudioSampleEntry>(*opus).codec_specific);
    EXPECT_EQ(o.output_gain, -2);
    EXPECT_EQ(o.channel_mapping_table->channel_mapping.size(), 6u);
}

// ---- descriptors ----

class BitWriter {
public:
    // Writes the low bits of value, highest first, and joins them to the previous field without
    // alignment. A zero byte is added whenever n_ is a multiple of 8, so an unfinished last byte
    // is padded with zeros. put(2, 5).put(4, 4).put(2, 4).put(0, 3) makes 00010 0100 0010 000, the
    // bytes 0x12 0x10. bits may be at most 32, the width of value.
    BitWriter& put(std::uint32_t value, unsigned bits) {
        for (unsigned i = bits; i-- > 0;) {
            if (n_ % 8 == 0) out_.push_back(0);
            if ((value >> i) & 1) out_.back() |= static_cast<std::uint8_t>(0x80 >> (n_ % 8));
            ++n_;
        }
        return *this;
    }
    Bytes bytes() const { return out_; }

private:
    Bytes out_;
    unsigned n_ = 0;
};

// Wraps dsi in a tag 5 descriptor inside a decoder config inside an ES descriptor, because
// read_descriptors starts from the outer descriptor. With the default object type the reader
// parses dsi as an AAC configuration.
Result<ES_Descriptor> parse_dsi(const Bytes& dsi, std::uint8_t oti = 0x40) {
    ES_Descriptor esds;
    VTRY_VOID(read_descriptors(es_descriptor(decoder_config(oti, descriptor(5, dsi))), esds));
    return esds;
}

TEST(Descriptors, AudioSpecificConfig) {
    struct Case {
        const char* name;
        Bytes dsi;
        std::optional<Error> error;
        std::uint16_t object_type = 0;
        std::optional<std::uint16_t> extended = std::nullopt;
        // The base rate as the reader maps it, not always the coded number. The HE-AAC row gives
        // 24000 from index 6, although its extension index 3 is 48000. Index 15 means that 24
        // explicit bits follow, and an explicit 44000 comes back as 44100.
        std::uint32_t rate = 0;
        // A number of channels, not the coded configuration: configuration 11 gives 7.
        // Configuration 0 moves the count into a program config element, whose row has a front
        // pair (2), a front single (1) and one LFE (1), making 4.
        std::uint16_t channels = 0;
    };
    const auto ga = [](BitWriter w) { return w.put(0, 3).bytes(); };  // frameLength, dependsOnCore, extension
    // Object type 31 is an escape: six more bits are added to 32, so 2 gives 34, which is refused.
    // Types 5 and 29 are both reported as extended type 5 and are followed by the extension rate
    // and the core type, here 2. The cut row ends after 8 bits: 5 for the type and 3 of the 4 for
    // the frequency index.
    const std::vector<Case> cases = {
        {"AAC LC", {0x12, 0x10}, std::nullopt, 2, std::nullopt, 44100, 2},
        {"HE-AAC", ga(BitWriter().put(5, 5).put(6, 4).put(2, 4).put(3, 4).put(2, 5)), std::nullopt, 2, 5, 24000, 2},
        {"HE-AAC with explicit extension rate",
         ga(BitWriter().put(29, 5).put(6, 4).put(2, 4).put(15, 4).put(48000, 24).put(2, 5)), std::nullopt, 2, 5, 24000, 2},
        {"escaped object type 34", BitWriter().put(31, 5).put(2, 6).put(4, 4).put(2, 4).put(0, 8).bytes(),
         Error::unsupported("unknown aac audio object type")},
        {"explicit 44000 Hz", ga(BitWriter().put(2, 5).put(15, 4).put(44000, 24).put(1, 4)), std::nullopt, 2,
         std::nullopt, 44100, 1},
        {"7350 Hz decodes as 8000", ga(BitWriter().put(2, 5).put(12, 4).put(2, 4)), std::nullopt, 2, std::nullopt, 8000, 2},
        {"frequency index 13", ga(BitWriter().put(2, 5).put(13, 4).put(2, 4)), Error::unsupported("unknown frequency")},
        {"channel configuration 11", ga(BitWriter().put(2, 5).put(3, 4).put(11, 4)), std::nullopt, 2, std::nullopt,
         48000, 7},
        {"channel configuration 13", ga(BitWriter().put(2, 5).put(3, 4).put(13, 4)),
         Error::unsupported("invalid channel configuration")},
        {"program config element",
         BitWriter().put(2, 5).put(3, 4).put(0, 4).put(0, 3)
             .put(0, 4).put(1, 2).put(3, 4)            // tag, object type, frequency index
             .put(2, 4).put(0, 4).put(0, 4).put(1, 2)  // two front elements, one LFE
             .put(0, 3).put(0, 4).put(0, 1).put(0, 1).put(0, 1)
             .put(1, 1).put(0, 4).put(0, 1).put(1, 4)  // a pair, then a single
             .put(2, 4).bytes(),
         std::nullopt, 2, std::nullopt, 48000, 4},
        {"cut short", {0x12}, Error::invalid(Status::BitReaderError)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto esds = parse_dsi(c.dsi);
        if (c.error) {
            ASSERT_FALSE(esds);
            EXPECT_EQ(esds.error(), *c.error) << esds.error().debug_text();
            continue;
        }
        ASSERT_TRUE(esds) << esds.error().debug_text();
        EXPECT_EQ(esds->audio_codec, CodecType::AAC);
        EXPECT_EQ(esds->audio_object_type, c.object_type);
        EXPECT_EQ(esds->extended_audio_object_type, c.extended);
        EXPECT_EQ(esds->audio_sample_rate, c.rate);
        EXPECT_EQ(esds->audio_channel_count, c.channels);
        EXPECT_EQ(esds->decoder_specific_data, c.dsi);
    }
}

TEST(Descriptors, ChainRules) {
    const Bytes lc = descriptor(5, {0x12, 0x10});
    struct Case {
        const char* name;
        Bytes payload;
        std::optional<Error> error;
        CodecType codec = CodecType::Unknown;
        // Checked through audio_sample_rate, which is set when specific info was parsed. The short
        // decoder config row shows the difference: its object type gives AAC, but there is no
        // rate.
        bool has_dsi = false;
    };
    // Descriptors nested deeper than the bound.
    Bytes deep = decoder_config(0x40, lc);
    for (int i = 0; i < 40; ++i) deep = es_descriptor(deep);
    // Size bytes carry 7 bits each, with the top bit meaning that another follows: three times
    // 0x80, then 0x05, make 5, exactly the bytes left.
    Bytes long_size{3, 0x80, 0x80, 0x80, 0x05, 0, 1, 0, 0, 0};
    // Flags in the ES descriptor select optional fields ahead of the nested descriptor, in this
    // order: 0x80 two bytes of dependence, 0x40 a length and URL, 0x20 two bytes of OCR. 0xE0 with
    // {0, 2, 1, 'u', 0, 7} uses all three; skipping a wrong amount would take a byte in the middle
    // for the next tag. A size that never ends, {6, 0x80, 0x80}, is accepted without effect,
    // whereas a size of 20 with 3 bytes left is an error.
    const std::vector<Case> cases = {
        {"two bytes change nothing", {3, 0}, std::nullopt},
        {"MP3 without specific info", es_descriptor(decoder_config(0x6B, {})), std::nullopt, CodecType::MP3},
        {"other object type", es_descriptor(decoder_config(0x68, {})), std::nullopt, CodecType::Unknown},
        {"short decoder config", es_descriptor(descriptor(4, {0x40, 1, 2})), std::nullopt, CodecType::AAC},
        {"URL alone skips its length", es_descriptor(decoder_config(0x40, lc), 0x40, {3, 'a', 'b', 'c'}), std::nullopt,
         CodecType::AAC, true},
        {"URL and OCR skip two more", es_descriptor(decoder_config(0x40, lc), 0x60, {3, 'a', 'b', 'c', 0, 7}),
         std::nullopt, CodecType::AAC, true},
        {"OCR alone", es_descriptor(decoder_config(0x40, lc), 0x20, {0, 7}), std::nullopt, CodecType::AAC, true},
        {"dependence, URL and OCR", es_descriptor(decoder_config(0x40, lc), 0xE0, {0, 2, 1, 'u', 0, 7}),
         std::nullopt, CodecType::AAC, true},
        {"size beyond the payload", Bytes{3, 20, 0, 1, 0}, Error::invalid(Status::EsdsBadDescriptor)},
        {"two specific infos", es_descriptor(decoder_config(0x40, cat({lc, lc}))),
         Error::invalid(Status::EsdsDecSpecificIntoTagQuantity)},
        {"nesting beyond the bound", deep, Error::invalid(Status::EsdsBadDescriptor)},
        {"size running to the end", Bytes{6, 0x80, 0x80}, std::nullopt},
        {"four continued size bytes count from the tag", long_size, std::nullopt},
        {"unknown tag skipped", cat({descriptor(6, {1, 2, 3}), es_descriptor(decoder_config(0x40, lc))}), std::nullopt,
         CodecType::AAC, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new descriptor for each row, since read_descriptors fills it in place and fields set
        // by one row would otherwise show up in the next.
        ES_Descriptor esds;
        const auto result = read_descriptors(c.payload, esds);
        if (c.error) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), *c.error) << result.error().debug_text();
            continue;
        }
        ASSERT_TRUE(result) << result.error().debug_text();
        EXPECT_EQ(esds.audio_codec, c.codec);
        EXPECT_EQ(esds.audio_sample_rate.has_value(), c.has_dsi);
    }
}

// ---- protection ----

Result<ProtectionSchemeInfoBox> read_sinf(const Bytes& sinf_children) {
    // avcC has to accompany sinf: an encv entry with sinf alone ends as UnknownEntry, and std::get
    // would throw.
    VTRY(auto entry, first_entry("vide", video_entry("encv", cat({box("sinf", sinf_children), box("avcC", {1})}))));
    return std::move(std::get<VideoSampleEntry>(entry).protection_info.at(0));
}

Bytes tenc(std::uint8_t version, std::uint8_t pattern, std::uint8_t encrypted, std::uint8_t iv_size,
           std::optional<Bytes> constant_iv = std::nullopt, std::size_t extra = 0) {
    // pattern packs encrypted blocks in the high half and skipped blocks in the low half: 0x19 is
    // 1 and 9, and version 0 leaves both unset. An absent constant_iv writes nothing, while an
    // empty one writes a length byte of 0, and the rows expect the reader to keep the two apart.
    // extra adds zero bytes inside the box.
    Bytes c{0, pattern, encrypted, iv_size};
    append(c, Bytes(16, 0x42));
    if (constant_iv) {
        c.push_back(static_cast<std::uint8_t>(constant_iv->size()));
        append(c, *constant_iv);
    }
    append(c, zeros(extra));
    return full_box("tenc", version, 0, c);
}

TEST(Protection, SchemeInformation) {
    struct Case {
        const char* name;
        Bytes children;
        std::optional<Error> error;
        // Called without a test for null on rows that succeed, so a row without an error needs a
        // check; error rows leave it empty.
        std::function<void(const ProtectionSchemeInfoBox&)> check = nullptr;
    };
    Bytes schm_uri;
    put_code(schm_uri, "cbcs");
    put_u32(schm_uri, 1);
    append(schm_uri, Bytes(8, 'u'));
    // A later schi replaces an earlier one completely, so a last schi without tenc leaves none,
    // while two tenc in one schi fail. Short data fails in two ways: ending inside the 16-byte key
    // ID gives ReadBufErr (20 bytes: 4 of version and flags, 4 of fields, 12 of the ID), ending
    // inside the fixed fields gives unexpected_eof (7 bytes). One byte too many in frma is an
    // error, but four spare bytes in tenc are accepted.
    const std::vector<Case> cases = {
        {"empty sinf", {}, std::nullopt,
         [](const auto& s) {
             EXPECT_EQ(s.original_format, FourCC{});
             EXPECT_FALSE(s.scheme_type);
             EXPECT_FALSE(s.tenc);
         }},
        {"two frma, the second kept", cat({box("frma", Bytes{'a', 'v', 'c', '1'}), box("frma", Bytes{'h', 'v', 'c', '1'})}),
         std::nullopt, [](const auto& s) { EXPECT_EQ(s.original_format.text(), "hvc1"); }},
        {"schm with a location text", full_box("schm", 0, 1, schm_uri), std::nullopt,
         [](const auto& s) {
             EXPECT_EQ(s.scheme_type->scheme_type.text(), "cbcs");
             EXPECT_EQ(s.scheme_type->scheme_version, 1u);
         }},
        {"tenc v0", box("schi", {tenc(0, 0x19, 1, 8)}), std::nullopt,
         [](const auto& s) {
             EXPECT_FALSE(s.tenc->crypt_byte_block_count);
             EXPECT_FALSE(s.tenc->constant_iv);
             EXPECT_EQ(s.tenc->kid, Bytes(16, 0x42));
         }},
        {"tenc v1 pattern", box("schi", {tenc(1, 0x19, 1, 8)}), std::nullopt,
         [](const auto& s) {
             EXPECT_EQ(s.tenc->crypt_byte_block_count, 1);
             EXPECT_EQ(s.tenc->skip_byte_block_count, 9);
         }},
        {"tenc v2 pattern", box("schi", {tenc(2, 0x51, 1, 8)}), std::nullopt,
         [](const auto& s) { EXPECT_EQ(s.tenc->crypt_byte_block_count, 5); }},
        {"constant IV of 16", box("schi", {tenc(1, 0, 1, 0, Bytes(16, 9))}), std::nullopt,
         [](const auto& s) { EXPECT_EQ(s.tenc->constant_iv, Bytes(16, 9)); }},
        {"constant IV of 0", box("schi", {tenc(1, 0, 1, 0, Bytes{})}), std::nullopt,
         [](const auto& s) { EXPECT_EQ(s.tenc->constant_iv, Bytes{}); }},
        {"not encrypted reads no IV; spare bytes released in schi", box("schi", {tenc(0, 0, 0, 0, std::nullopt, 4)}),
         std::nullopt, [](const auto& s) { EXPECT_FALSE(s.tenc->constant_iv); }},
        {"two schi, the last without tenc", cat({box("schi", {tenc(0, 0, 1, 8)}), box("schi")}), std::nullopt,
         [](const auto& s) { EXPECT_FALSE(s.tenc); }},
        {"tenc directly in sinf", tenc(0, 0, 1, 8), std::nullopt, [](const auto& s) { EXPECT_FALSE(s.tenc); }},
        {"two tenc", box("schi", {tenc(0, 0, 1, 8), tenc(0, 0, 1, 8)}), Error::invalid(Status::SchiQuantity)},
        {"frma of 5 bytes", box("frma", Bytes(5, 'a')), Error::invalid(Status::CheckParserStateErr)},
        {"tenc of 20 bytes", box("schi", {full_box("tenc", 0, 0, zeros(16))}), Error::invalid(Status::ReadBufErr)},
        {"tenc of 7 bytes", box("schi", {full_box("tenc", 0, 0, zeros(3))}), Error::unexpected_eof()},
        {"schm too short", full_box("schm", 0, 0, zeros(4)), Error::unexpected_eof()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto sinf = read_sinf(c.children);
        if (c.error) {
            ASSERT_FALSE(sinf);
            EXPECT_EQ(sinf.error(), *c.error) << sinf.error().debug_text();
            continue;
        }
        ASSERT_TRUE(sinf) << sinf.error().debug_text();
        c.check(*sinf);
    }
}

}  // namespace
}  // namespace isoboxer
