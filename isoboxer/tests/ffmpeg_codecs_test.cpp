// Sample entries of real files from Debian's ffmpeg, compared per codec with ffprobe.
#include "box_writer.hpp"
#include "media.hpp"
#include "sources.hpp"

#include "isoboxer/debug_text.hpp"
#include "isoboxer/unstable.hpp"

#include <gtest/gtest.h>

namespace isoboxer {
namespace {

using namespace testing;

// One generated file seen from both sides: the parser's result in movie and ffprobe's in streams.
// The tests pair them by position, track i with stream i.
struct Probed {
    std::string path;
    Bytes bytes;
    MovieInfo movie;
    vbase::Json streams;
};

// Makes the file, parses it from memory and asks ffprobe about it. It returns a value, so it can't
// use the ASSERT macros, which need a void function; callers turn an empty result into a fatal
// failure with ASSERT_TRUE(p).
std::optional<Probed> probe(const std::string& name, const std::string& args) {
    Probed p;
    p.path = make_media(name, args);
    if (p.path.empty()) return std::nullopt;
    p.bytes = read_file(p.path);
    auto movie = read_movie(p.bytes);
    if (!movie) {
        // The parse error is recorded here because the caller sees just an empty optional.
        ADD_FAILURE() << name << ": " << movie.error().debug_text();
        return std::nullopt;
    }
    p.movie = std::move(*movie);
    // -show_data is what makes ffprobe print the extradata bytes that extradata() decodes.
    p.streams = ffprobe_json("-show_streams -show_data", p.path)["streams"];
    return p;
}

// Throws if the track or its first description is absent, but stsd itself is dereferenced
// unchecked, so the track must have one.
const SampleEntry& first_entry(const Probed& p, std::size_t track) { return p.movie.tracks.at(track).stsd->descriptions.at(0); }
Bytes extradata(const Probed& p, std::size_t stream) {
    // A stream without extradata yields the empty string here rather than an exception.
    return parse_hex_dump(p.streams.at(stream).value("extradata", std::string()));
}

// The same record through every kind of source, and an index that agrees with ffprobe.
void expect_same_through_every_source(const Probed& p) {
    // Comparing the debug text covers what it prints of the whole movie at once and shows a
    // readable difference on failure.
    const std::string expected = debug_text(p.movie);
    for (const SourceKind kind : kAllSources) {
        const auto movie = read_movie_via(kind, p.bytes, p.path);
        // An ASSERT in this helper ends the helper alone; the calling test goes on with its next
        // case.
        ASSERT_TRUE(movie) << source_name(kind);
        EXPECT_EQ(debug_text(*movie), expected) << source_name(kind);
    }
    for (const TrackInfo& t : p.movie.tracks) {
        const auto index = unstable::build_sample_table(t);
        ASSERT_TRUE(index);
        // Every sample of a real file lies inside it, so its size bounds nothing.
        EXPECT_EQ(unstable::build_sample_table(t, {.source_size = p.bytes.size()}), index);
        // The track's index doubles as ffprobe's stream number, which holds while both list tracks
        // in file order.
        const auto packets = ffprobe_packets(p.path, t.index);
        // Has to be fatal: the loop below indexes both lists with the same k.
        ASSERT_EQ(index->size(), packets.size());
        for (std::size_t k = 0; k < packets.size(); ++k) {
            EXPECT_EQ((*index)[k].byte_start, packets[k].pos);
            // ffprobe gives a position and a size, the index a half-open range, so a sample at 48
            // with size 100 must be stored as 48 to 148.
            EXPECT_EQ((*index)[k].byte_end - (*index)[k].byte_start, packets[k].size);
        }
    }
}

// Dropping the other kind of stream leaves one track, so the tests can use track 0 and stream 0
// throughout.
const std::string kVideoOnly = kPicture + " -an";
const std::string kAudioOnly = kTone + " -vn";

// One encoder run and what must come of it: the codec the parser reports and the sample entry tag,
// which ffprobe confirms. HEVC appears twice because hvc1 and hev1 are different tags for one
// codec.
struct VideoCase {
    const char* file;
    std::string args;
    CodecType codec;
    std::string tag;
};

TEST(FfmpegCodecs, VideoConfigurationsEqualExtradata) {
    ISOBOXER_REQUIRE_FFMPEG();
    const std::vector<VideoCase> cases = {
        {"h264.mp4", kVideoOnly + " -c:v libx264", CodecType::H264, "avc1"},
        {"hevc_hvc1.mp4", kVideoOnly + " -c:v libx265 -x265-params log-level=error -tag:v hvc1", CodecType::HEVC, "hvc1"},
        {"hevc_hev1.mp4", kVideoOnly + " -c:v libx265 -x265-params log-level=error -tag:v hev1", CodecType::HEVC, "hev1"},
        {"av1.mp4", kVideoOnly + " -c:v libaom-av1 -cpu-used 8", CodecType::AV1, "av01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto p = probe(c.file, c.args);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->streams[0]["codec_tag_string"], c.tag);
        // std::get throws if the entry was parsed as another kind, which fails the test at this
        // point.
        const auto& v = std::get<VideoSampleEntry>(first_entry(*p, 0));
        EXPECT_EQ(v.codec_type, c.codec);
        EXPECT_EQ(v.width, p->streams[0]["width"].get<int>());
        EXPECT_EQ(v.height, p->streams[0]["height"].get<int>());
        const Bytes expected = extradata(*p, 0);
        // Without this check, two empty records would compare equal and prove nothing.
        ASSERT_FALSE(expected.empty());
        // The AVC and HEVC records are compared whole with ffprobe's extradata. AV1 also has
        // decoded fields, so its raw bytes and a few of those fields are checked. Another
        // alternative fails in the last branch, so a case can't pass with its configuration
        // unexamined.
        if (const auto* avc = std::get_if<AVCConfig>(&v.codec_specific)) EXPECT_EQ(avc->data, expected);
        else if (const auto* hevc = std::get_if<HEVCConfig>(&v.codec_specific)) EXPECT_EQ(hevc->data, expected);
        else if (const auto* av1 = std::get_if<AV1Config>(&v.codec_specific)) {
            EXPECT_EQ(av1->box.raw_config, expected);
            EXPECT_EQ(av1->box.bit_depth, 8);
            EXPECT_EQ(av1->box.profile, 0);  // "Main"
        } else ADD_FAILURE() << "unexpected configuration " << v.codec_specific.index();
        expect_same_through_every_source(*p);
    }
}

TEST(FfmpegCodecs, Vp9AgainstProbedColourFields) {
    ISOBOXER_REQUIRE_FFMPEG();
    // The colour options are given explicitly so that ffprobe has names to report and the box has
    // known codes to compare with.
    const auto p = probe("vp9.mp4", kVideoOnly + " -c:v libvpx-vp9 -color_primaries bt709 -color_trc bt709 -colorspace bt709");
    ASSERT_TRUE(p);
    const auto& s = p->streams[0];
    const auto& v = std::get<VideoSampleEntry>(first_entry(*p, 0));
    EXPECT_EQ(v.codec_type, CodecType::VP9);
    const auto& vpcc = std::get<VPxConfig>(v.codec_specific).box;
    // ffprobe reports the profile as text such as "Profile 0", so the number is put into the same
    // form.
    EXPECT_EQ("Profile " + std::to_string(vpcc.profile), s["profile"].get<std::string>());
    EXPECT_EQ(vpcc.bit_depth, s["pix_fmt"] == "yuv420p" ? 8 : 10);
    // bt709 is code 1 in each of the three colour tables.
    ASSERT_EQ(s["color_primaries"], "bt709");
    EXPECT_EQ(vpcc.colour_primaries, 1);
    EXPECT_EQ(vpcc.transfer_characteristics, 1);
    EXPECT_EQ(vpcc.matrix_coefficients, 1);
    EXPECT_EQ(vpcc.video_full_range_flag, s["color_range"] == "pc");
    EXPECT_EQ(vpcc.chroma_subsampling, 1);  // 4:2:0 co-located with luma
}

// The decoder specific information (tag 5) of a descriptor chain, found without decoding it.
std::optional<Bytes> find_decoder_specific_info(std::span<const std::uint8_t> data) {
    std::size_t pos = 0;
    // A descriptor needs at least a tag and one size byte, so a shorter tail ends the search.
    while (pos + 2 <= data.size()) {
        const std::uint8_t tag = data[pos++];
        std::size_t size = 0;
        for (int k = 0; k < 4 && pos < data.size(); ++k) {
            const std::uint8_t b = data[pos++];
            // Sizes come in groups of 7 bits, highest first, in at most four bytes. The bytes 80
            // 80 80 22 give 0, 0, 0 and then 0x22 = 34, and the clear top bit of 22 ends the loop.
            size = size * 128 + (b & 0x7F);
            if (!(b & 0x80)) break;
        }
        // A size running past the data ends the search, which also keeps the subspan below within
        // bounds.
        if (pos + size > data.size()) return std::nullopt;
        auto body = data.subspan(pos, size);
        if (tag == 5) return Bytes(body.begin(), body.end());
        if (tag == 3) {
            // The ES descriptor starts with a two-byte id and a flags byte. Flag 0x80 adds another
            // two-byte id, so the nested descriptors then start at 5 instead of 3.
            std::size_t skip = 3;
            if (body.size() > 2 && (body[2] & 0x80)) skip += 2;
            // std::min turns a body that is too short into an empty span, for which the nested
            // call returns nullopt.
            return find_decoder_specific_info(body.subspan(std::min(skip, body.size())));
        }
        // The decoder config has 13 fixed bytes before its nested descriptors: the object type and
        // 12 more, as decoder_config() in the fixtures writes them.
        if (tag == 4) return find_decoder_specific_info(body.subspan(std::min<std::size_t>(13, body.size())));
        // Descriptors with other tags are stepped over whole, without looking inside.
        pos += size;
    }
    return std::nullopt;
}

TEST(FfmpegCodecs, Mpeg4VisualDecoderSpecificInfo) {
    ISOBOXER_REQUIRE_FFMPEG();
    const auto p = probe("mpeg4.mp4", kVideoOnly + " -c:v mpeg4");
    ASSERT_TRUE(p);
    const auto& v = std::get<VideoSampleEntry>(first_entry(*p, 0));
    EXPECT_EQ(v.codec_type, CodecType::MP4V);
    // MPEG-4 video keeps its esds as bytes, so the tag 5 part has to be dug out before it can be
    // compared with the extradata.
    const auto dsi = find_decoder_specific_info(std::get<ESDSConfig>(v.codec_specific).data);
    ASSERT_TRUE(dsi);
    EXPECT_EQ(*dsi, extradata(*p, 0));
}

struct AudioCase {
    const char* file;
    std::string args;
    CodecType codec;
    // Index of the expected alternative in the entry's codec_specific variant. The two MP3 cases
    // differ here: 0 in MP4 but 4 in MOV.
    std::size_t config;
};

TEST(FfmpegCodecs, AudioEntriesAgainstFfprobe) {
    ISOBOXER_REQUIRE_FFMPEG();
    const std::vector<AudioCase> cases = {
        {"aac.mp4", kAudioOnly + " -c:a aac", CodecType::AAC, 0},
        {"aac.mov", kAudioOnly + " -c:a aac", CodecType::AAC, 0},
        {"aac_stereo_44k.mp4", kAudioOnly + " -c:a aac -ac 2 -ar 44100", CodecType::AAC, 0},
        {"mp3.mp4", kAudioOnly + " -c:a libmp3lame", CodecType::MP3, 0},
        {"mp3.mov", kAudioOnly + " -c:a libmp3lame", CodecType::MP3, 4},
        {"flac.mp4", kAudioOnly + " -c:a flac -strict -2", CodecType::FLAC, 1},
        {"opus.mp4", kAudioOnly + " -c:a libopus", CodecType::Opus, 2},
        {"alac.mp4", kAudioOnly + " -c:a alac", CodecType::ALAC, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto p = probe(c.file, c.args);
        ASSERT_TRUE(p);
        const auto& s = p->streams[0];
        const auto& a = std::get<AudioSampleEntry>(first_entry(*p, 0));
        EXPECT_EQ(a.codec_type, c.codec);
        // Fatal, because the branches below choose their checks by alternative; a wrong one would
        // otherwise run the wrong checks or none.
        ASSERT_EQ(a.codec_specific.index(), c.config);
        // ffprobe prints the sample rate as a JSON string but the channel count as a number.
        const auto rate = std::stoul(s["sample_rate"].get<std::string>());
        const auto channels = s["channels"].get<std::uint32_t>();
        // ffmpeg's MP4 mode writes the ISO template count 2 into AAC and MP3 entries; the
        // stored value is kept, and the AAC configuration carries the real count.
        const bool template_count = std::string(c.file).ends_with(".mp4") && (c.codec == CodecType::AAC || c.codec == CodecType::MP3);
        EXPECT_EQ(a.channelcount, template_count ? 2u : channels);
        EXPECT_EQ(a.samplerate, static_cast<double>(rate));
        const Bytes extra = extradata(*p, 0);
        if (const auto* esds = std::get_if<ES_Descriptor>(&a.codec_specific)) {
            EXPECT_EQ(esds->audio_codec, c.codec);
            // The decoder specific data and the values read from it are checked for AAC alone; MP3
            // in the same descriptor gets just the codec check above.
            if (c.codec == CodecType::AAC) {
                EXPECT_EQ(esds->decoder_specific_data, extra);
                EXPECT_EQ(esds->audio_sample_rate, rate);
                EXPECT_EQ(esds->audio_channel_count, channels);
                EXPECT_EQ(esds->audio_object_type, 2);  // LC
            }
        } else if (const auto* flac = std::get_if<FLACSpecificBox>(&a.codec_specific)) {
            ASSERT_FALSE(flac->blocks.empty());
            EXPECT_EQ(flac->blocks[0].data, extra);  // the 34-byte STREAMINFO
        } else if (const auto* opus = std::get_if<OpusSpecificBox>(&a.codec_specific)) {
            // ffmpeg hands dOps on as an OpusHead: little-endian fields after "OpusHead" and a version.
            ASSERT_GE(extra.size(), 19u);
            EXPECT_EQ(std::string(extra.begin(), extra.begin() + 8), "OpusHead");
            EXPECT_EQ(opus->output_channel_count, extra[9]);
            // Low byte first: 38 01 is 0x38 + 0x01 * 256 = 312.
            EXPECT_EQ(opus->pre_skip, extra[10] | (extra[11] << 8));
            // The top byte is widened to unsigned first, since shifting a value of 128 or more by
            // 24 would not fit a signed int.
            EXPECT_EQ(opus->input_sample_rate,
                      extra[12] | (extra[13] << 8) | (extra[14] << 16) | (std::uint32_t{extra[15]} << 24));
            // The gain is signed: FE FF must come out as -2, not 65534.
            EXPECT_EQ(opus->output_gain, static_cast<std::int16_t>(extra[16] | (extra[17] << 8)));
            EXPECT_EQ(opus->channel_mapping_family, extra[18]);
        } else if (const auto* alac = std::get_if<ALACSpecificBox>(&a.codec_specific)) {
            ASSERT_GE(extra.size(), 36u);
            // The extradata is the whole alac box. Its size, type and version with flags take 12
            // bytes, and the 24 bytes after them are the configuration that the parser keeps.
            EXPECT_EQ(alac->data, Bytes(extra.begin() + 12, extra.begin() + 36));
        }
        expect_same_through_every_source(*p);
    }
}

// Uncompressed audio is still an audio track although its entry isn't decoded, so the track type
// must not depend on a known entry format.
TEST(FfmpegCodecs, PcmEntriesAreUnknown) {
    ISOBOXER_REQUIRE_FFMPEG();
    for (const auto& [file, codec, tag] : {std::tuple{"sowt.mov", "pcm_s16le", "sowt"},
                                           std::tuple{"in24.mov", "pcm_s24be", "in24"},
                                           std::tuple{"fl64.mov", "pcm_f64be", "fl64"}}) {
        SCOPED_TRACE(file);
        const auto p = probe(file, kAudioOnly + " -c:a " + codec);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->streams[0]["codec_tag_string"], tag);
        EXPECT_EQ(p->movie.tracks[0].track_type, TrackType::Audio);
        EXPECT_TRUE(std::holds_alternative<UnknownEntry>(first_entry(*p, 0)));
    }
}

TEST(FfmpegCodecs, EncryptedEntries) {
    ISOBOXER_REQUIRE_FFMPEG();
    const std::string kid = "000102030405060708090a0b0c0d0e0f";
    const auto p = probe("cenc.mp4", kPicture + " " + kTone +
                                         " -c:v libx264 -c:a aac -encryption_scheme cenc-aes-ctr -encryption_key "
                                         "00112233445566778899aabbccddeeff -encryption_kid " + kid);
    ASSERT_TRUE(p);
    Bytes kid_bytes;
    // Two hex digits make one byte, so "0a" becomes 10 and the 32 digits become the 16 bytes
    // stored in tenc.
    for (std::size_t i = 0; i < kid.size(); i += 2)
        kid_bytes.push_back(static_cast<std::uint8_t>(std::stoi(kid.substr(i, 2), nullptr, 16)));
    const auto& v = std::get<VideoSampleEntry>(first_entry(*p, 0));
    const auto& a = std::get<AudioSampleEntry>(first_entry(*p, 1));
    // The codec type reports the encryption, while codec_specific still holds the configuration of
    // the codec underneath. The original format is found in the protection info below.
    EXPECT_EQ(v.codec_type, CodecType::EncryptedVideo);
    EXPECT_TRUE(std::holds_alternative<AVCConfig>(v.codec_specific));
    EXPECT_EQ(a.codec_type, CodecType::EncryptedAudio);
    // The pairs hold pointers so that the protection lists of both entries are checked in place,
    // without copying them.
    for (const auto& [info, format] : {std::pair{&v.protection_info, "avc1"}, std::pair{&a.protection_info, "mp4a"}}) {
        SCOPED_TRACE(format);
        // Fatal, because the next line takes element 0.
        ASSERT_EQ(info->size(), 1u);
        const auto& sinf = (*info)[0];
        EXPECT_EQ(sinf.original_format.text(), format);
        ASSERT_TRUE(sinf.scheme_type);
        EXPECT_EQ(sinf.scheme_type->scheme_type.text(), "cenc");
        ASSERT_TRUE(sinf.tenc);
        EXPECT_EQ(sinf.tenc->kid, kid_bytes);
        EXPECT_EQ(sinf.tenc->is_encrypted, 1);
    }
}

}  // namespace
}  // namespace isoboxer
