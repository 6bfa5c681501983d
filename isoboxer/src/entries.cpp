// Video and audio sample entries with their codec configuration boxes.
#include "isoboxer/debug_text.hpp"
#include "isoboxer/descriptors.hpp"
#include "isoboxer/readers_pvt.hpp"
#include "vbase/log.hpp"

#include <algorithm>
#include <bit>
#include <initializer_list>

namespace isoboxer {
namespace {

// Which entry types may hold a child, and whether a configuration already held refuses it
// (false: the child replaces it). A child refused here fails the entry with the status of
// its side before any byte of it is read.
struct Acceptance {
    BoxType child;
    std::initializer_list<BoxType> entries;  // empty: any entry
    bool refused_when_held;
};

// encv is listed with several configurations because an encrypted entry type does not name the
// codec underneath. A held configuration does not refuse sinf, whose records go to a list of their
// own.
const Acceptance kVideoAcceptance[] = {
    {BoxType::avcC, {BoxType::avc1, BoxType::avc3, BoxType::encv}, true},
    {BoxType::hvcC, {BoxType::hev1, BoxType::hvc1, BoxType::encv}, true},
    {BoxType::d263, {BoxType::s263}, true},
    {BoxType::esds, {BoxType::mp4v}, true},
    {BoxType::vpcC, {BoxType::vp08, BoxType::vp09, BoxType::encv}, true},
    {BoxType::av1C, {BoxType::av01, BoxType::encv}, false},
    {BoxType::sinf, {BoxType::encv}, false},
};

// alac appears on both sides: the entry and the configuration box inside it share one type code.
const Acceptance kAudioAcceptance[] = {
    {BoxType::esds, {BoxType::mp4a, BoxType::enca}, true},
    {BoxType::dfLa, {BoxType::fLaC, BoxType::enca}, true},
    {BoxType::dOps, {BoxType::Opus, BoxType::enca}, true},
    {BoxType::alac, {BoxType::alac}, true},
    {BoxType::wave, {}, false},
    {BoxType::sinf, {BoxType::enca}, false},
};

// The first rule for the child decides, so a second row for the same child would have no effect. A
// child without a rule is accepted, which leaves unknown boxes to the caller. avcC in a vp09 entry
// fails, and so does a second avcC in avc1, while a second av1C in av01 passes.
template <std::size_t N>
Result<void> accept(const Acceptance (&table)[N], BoxType entry, BoxType child, bool config_held, Status refusal) {
    for (const auto& rule : table) {
        if (rule.child != child) continue;
        const bool entry_ok = rule.entries.size() == 0 ||
                              std::find(rule.entries.begin(), rule.entries.end(), entry) != rule.entries.end();
        if (!entry_ok || (rule.refused_when_held && config_held)) return fail(refusal);
        return {};
    }
    return {};
}

// Appends, so an entry with several sinf boxes keeps a record for each in file order.
Result<void> append_protection(std::vector<ProtectionSchemeInfoBox>& list, BoxReader& sinf) {
    VTRY(auto record, read_protection_info(sinf));
    VLOG_DEBUG(kLogTarget, "{} (sinf)", debug_text(record));
    return push(list, std::move(record));
}

// ---- video ----

struct VideoState {
    // Filled by the child handlers and moved into the sample entry after the walk. The entry type
    // is kept here because the acceptance rules depend on it and a handler sees only the child.
    BoxType entry;
    std::optional<VideoCodecConfig> config;
    std::vector<ProtectionSchemeInfoBox> protection;
};

Result<void> accept_video(BoxReader& child, VideoState& s) {
    return accept(kVideoAcceptance, s.entry, child.name(), s.config.has_value(), Status::StsdBadVideoSampleEntry);
}

// Keeps the box content undecoded, wrapped in the Config type that tells the codecs apart. The
// configuration is assigned last, so a failed read leaves the state as it was.
template <typename Config>
Result<void> read_raw_config(BoxReader& child, VideoState& s, const char* label) {
    VTRY_VOID(accept_video(child, s));
    VTRY(Bytes bytes, read_buf(child, child.bytes_left()));
    VLOG_DEBUG(kLogTarget, "{} ({})", debug_text(bytes), label);
    s.config = Config{std::move(bytes)};
    return {};
}

// The descriptors are not decoded here, unlike on the audio side: the bytes after version and
// flags are kept as they are.
Result<void> read_video_esds(BoxReader& child, VideoState& s) {
    VTRY_VOID(accept_video(child, s));
    VTRY_VOID(read_fullbox_version_flags(child));
    VTRY(Bytes bytes, read_buf(child, child.bytes_left()));
    s.config = ESDSConfig{std::move(bytes)};
    return {};
}

// Versions 0 and 1 share the first two bytes and the trailing init data, but pack the colour
// fields between them differently.
Result<VPxConfigBox> read_vpx_config(BoxReader& box) {
    VTRY(const auto vf, read_fullbox_version_flags(box));
    if (vf.version > 1) return fail_unsupported("unknown vpcC version");
    VPxConfigBox vpcc;
    VTRY(vpcc.profile, read_u8(box));
    VTRY(vpcc.level, read_u8(box));
    VTRY(const std::uint8_t a, read_u8(box));
    vpcc.bit_depth = a >> 4;
    if (vf.version == 1) {
        // In version 1 the byte 0x82 means bit depth 8, chroma subsampling 1 and the full range
        // flag off; the three colour codes then take a byte each.
        vpcc.chroma_subsampling = (a >> 1) & 7;
        vpcc.video_full_range_flag = (a & 1) != 0;
        VTRY(vpcc.colour_primaries, read_u8(box));
        VTRY(vpcc.transfer_characteristics, read_u8(box));
        VTRY(vpcc.matrix_coefficients, read_u8(box));
    } else {
        // Version 0 keeps the colour code in the low half of the first byte and the rest in a
        // second one: 0x12 there gives subsampling 1, transfer 1 and the full range flag off. It
        // has no matrix coefficients, so that field is not assigned.
        vpcc.colour_primaries = a & 0x0F;
        VTRY(const std::uint8_t b, read_u8(box));
        vpcc.chroma_subsampling = b >> 4;
        vpcc.transfer_characteristics = (b >> 1) & 7;
        vpcc.video_full_range_flag = (b & 1) != 0;
    }
    VTRY(const std::uint16_t init_size, be_u16(box));
    VTRY(vpcc.codec_init, read_buf(box, init_size));
    return vpcc;
}

Result<AV1ConfigBox> read_av1_config(BoxReader& box) {
    // What arrives is parsed; content missing from the file fails the check afterwards.
    VTRY(Bytes raw, read_to_end(box));
    if (raw.empty()) return fail_eof();
    // The byte holds the marker bit and the version, so 0x81 means version 1 and any other version
    // is refused here too.
    if (raw[0] != 0x81) return fail_unsupported("missing av1C marker bit");
    // The fields below index up to raw[3]; the marker is tested first, so a short box with a wrong
    // first byte reports the marker.
    if (raw.size() < 4) return fail_eof();
    AV1ConfigBox av1c;
    // For example, the bytes 0x28 0x4C give profile 1, level 8, tier 0, 10 bits, not monochrome,
    // subsampled in both directions, sample position 0.
    av1c.profile = raw[1] >> 5;
    av1c.level = raw[1] & 0x1F;
    av1c.tier = raw[2] >> 7;
    const bool high_bitdepth = (raw[2] & 0x40) != 0;
    const bool twelve_bit = (raw[2] & 0x20) != 0;
    // The twelve-bit flag counts only together with the high bit depth flag; alone it still gives
    // 8.
    av1c.bit_depth = high_bitdepth ? (twelve_bit ? 12 : 10) : 8;
    av1c.monochrome = (raw[2] & 0x10) != 0;
    av1c.chroma_subsampling_x = (raw[2] >> 3) & 1;
    av1c.chroma_subsampling_y = (raw[2] >> 2) & 1;
    av1c.chroma_sample_position = raw[2] & 3;
    av1c.initial_presentation_delay_present = (raw[3] & 0x10) != 0;
    av1c.initial_presentation_delay_minus_one = av1c.initial_presentation_delay_present ? raw[3] & 0x0F : 0;
    // Moved last, because the fields above are read from it. It keeps the whole box content,
    // including what follows the four header bytes.
    av1c.raw_config = std::move(raw);
    return av1c;
}

// Handlers by child type; they run the acceptance check themselves before reading. Boxes not
// listed go to the fallback in read_video_entry.
const std::array<ChildHandler<VideoState>, 7> kVideoTable{{
    {BoxType::avcC, [](BoxReader& c, VideoState& s) { return read_raw_config<AVCConfig>(c, s, "avcc"); }},
    {BoxType::hvcC, [](BoxReader& c, VideoState& s) { return read_raw_config<HEVCConfig>(c, s, "hvcc"); }},
    {BoxType::d263, [](BoxReader& c, VideoState& s) { return read_raw_config<H263Config>(c, s, "h263DecSpecStruc"); }},
    {BoxType::esds, read_video_esds},
    {BoxType::vpcC,
     [](BoxReader& c, VideoState& s) -> Result<void> {
         VTRY_VOID(accept_video(c, s));
         VTRY(auto vpcc, read_vpx_config(c));
         s.config = VPxConfig{std::move(vpcc)};
         return {};
     }},
    {BoxType::av1C,
     [](BoxReader& c, VideoState& s) -> Result<void> {
         VTRY_VOID(accept_video(c, s));
         VTRY(auto av1c, read_av1_config(c));
         s.config = AV1Config{std::move(av1c)};  // a later av1C replaces any configuration
         return {};
     }},
    {BoxType::sinf,
     [](BoxReader& c, VideoState& s) -> Result<void> {
         VTRY_VOID(accept_video(c, s));
         return append_protection(s.protection, c);
     }},
}};

// The entry type alone decides the video codec, so an encv entry reports EncryptedVideo whatever
// configuration it holds.
std::optional<CodecType> video_codec(BoxType entry) {
    switch (entry) {
        case BoxType::avc1: case BoxType::avc3: return CodecType::H264;
        case BoxType::hev1: case BoxType::hvc1: return CodecType::HEVC;
        case BoxType::vp08: return CodecType::VP8;
        case BoxType::vp09: return CodecType::VP9;
        case BoxType::av01: return CodecType::AV1;
        case BoxType::mp4v: return CodecType::MP4V;
        case BoxType::s263: return CodecType::H263;
        case BoxType::encv: return CodecType::EncryptedVideo;
        default: return std::nullopt;
    }
}

// ---- audio ----

struct AudioState {
    BoxType entry;
    // Set while children are read, since an audio entry type need not settle the codec: mp4a can
    // hold AAC or MP3, which only its descriptors tell.
    CodecType codec = CodecType::Unknown;
    std::optional<AudioCodecConfig> config;
    std::vector<ProtectionSchemeInfoBox> protection;
};

Result<void> accept_audio(BoxReader& child, AudioState& s) {
    return accept(kAudioAcceptance, s.entry, child.name(), s.config.has_value(), Status::StsdBadAudioSampleEntry);
}

// The payload is moved into the record only after the walk, which reads from it. The record thus
// holds both the decoded fields and the raw bytes after version and flags.
Result<ES_Descriptor> read_es_descriptor_box(BoxReader& box) {
    VTRY_VOID(read_fullbox_version_flags(box));
    VTRY(Bytes payload, read_buf(box, box.bytes_left()));
    ES_Descriptor esds;
    VTRY_VOID(read_descriptors(payload, esds));
    esds.codec_esds = std::move(payload);
    return esds;
}

struct WaveState {
    // Assigned again by a later esds, so the last one in the wave box counts.
    std::optional<ES_Descriptor> esds;
};

const std::array<ChildHandler<WaveState>, 1> kWaveTable{{
    {BoxType::esds,
     [](BoxReader& c, WaveState& w) -> Result<void> {
         VTRY(w.esds, read_es_descriptor_box(c));
         return {};
     }},
}};

// An esds child is required. Its absence is an error here, but the wave handler in the audio table
// turns it into a warning.
Result<ES_Descriptor> read_wave_box(BoxReader& box) {
    WaveState wave;
    VTRY_VOID(walk_children(box, kWaveTable, wave, ChildCheck::NoCheck));
    if (!wave.esds) return fail(Status::EsdsBadAudioSampleEntry);
    return std::move(*wave.esds);
}

// Reads metadata blocks until the box is used up: a type byte, a 24-bit big-endian length, then
// the data. The header 00 00 00 22 announces type 0 with 34 bytes.
Result<FLACSpecificBox> read_flac_box(BoxReader& box) {
    VTRY(const auto vf, read_fullbox_version_flags(box));
    if (vf.version != 0) return fail_unsupported("unknown dfLa (FLAC) version");
    if (vf.flags != 0) return fail(Status::DflaFlagsNonzero);
    FLACSpecificBox flac;
    while (box.bytes_left() > 0) {
        VTRY(const std::uint8_t header, read_u8(box));
        std::uint32_t length = 0;
        for (int i = 0; i < 3; ++i) {
            VTRY(const std::uint8_t b, read_u8(box));
            length = (length << 8) | b;
        }
        // Compared with what is left in the box before reading, so a block cannot claim bytes
        // beyond it.
        if (length > box.bytes_left()) return fail(Status::DflaBadMetadataBlockSize);
        FLACMetadataBlock block;
        block.block_type = header & 0x7F;  // the last-block flag is not used: blocks run to the end of the box
        VTRY(block.data, read_buf(box, length));
        VTRY_VOID(push(flac.blocks, std::move(block)));
    }
    // The emptiness test must come first because the next two index blocks[0]. Type 0 is
    // STREAMINFO, which has a fixed size of 34 bytes.
    if (flac.blocks.empty()) return fail(Status::DflaMissingMetadata);
    if (flac.blocks[0].block_type != 0) return fail(Status::DflaStreamInfoNotFirst);
    if (flac.blocks[0].data.size() != 34) return fail(Status::DflaStreamInfoBadSize);
    return flac;
}

// Starts with a lone version byte, not the version and flags word of a full box. Its integers are
// big-endian, unlike those of the Opus header in Ogg.
Result<OpusSpecificBox> read_opus_box(BoxReader& box) {
    OpusSpecificBox opus;
    VTRY(opus.version, read_u8(box));
    if (opus.version != 0) return fail_unsupported("unknown dOps (Opus) version");
    VTRY(opus.output_channel_count, read_u8(box));
    VTRY(opus.pre_skip, be_u16(box));
    VTRY(opus.input_sample_rate, be_u32(box));
    VTRY(const std::uint16_t gain, be_u16(box));
    // The gain is signed: 0xFF00 becomes -256, which is -1 dB in the format's steps of 1/256 dB.
    opus.output_gain = static_cast<std::int16_t>(gain);
    VTRY(opus.channel_mapping_family, read_u8(box));
    // Family 0 has no mapping table in the box. Otherwise the table ends with one byte per output
    // channel, so its length comes from the count read above.
    if (opus.channel_mapping_family != 0) {
        ChannelMappingTable table;
        VTRY(table.stream_count, read_u8(box));
        VTRY(table.coupled_count, read_u8(box));
        VTRY(table.channel_mapping, read_buf(box, opus.output_channel_count));
        opus.channel_mapping_table = std::move(table);
    }
    return opus;
}

Result<ALACSpecificBox> read_alac_box(BoxReader& box) {
    VTRY(const auto vf, read_fullbox_version_flags(box));
    if (vf.version != 0) return fail_unsupported("unknown alac (ALAC) version");
    if (vf.flags != 0) return fail(Status::AlacFlagsNonzero);
    // The ALAC configuration alone takes 24 bytes; with channel layout information it takes 48.
    // The content is kept undecoded.
    if (box.bytes_left() != 24 && box.bytes_left() != 48) return fail(Status::AlacBadMagicCookieSize);
    ALACSpecificBox alac;
    VTRY(alac.data, read_buf(box, box.bytes_left()));
    return alac;
}

// Shared by the boxes whose type alone names the codec. Codec and configuration are set together
// after a successful read, so a failing box changes neither.
template <typename Record, typename Read>
Result<void> read_audio_config(BoxReader& c, AudioState& s, CodecType codec, Read read) {
    VTRY_VOID(accept_audio(c, s));
    VTRY(auto record, read(c));
    s.codec = codec;
    s.config = std::move(record);
    return {};
}

const std::array<ChildHandler<AudioState>, 6> kAudioTable{{
    {BoxType::esds,
     [](BoxReader& c, AudioState& s) -> Result<void> {
         // Does not use read_audio_config, because the codec is known only after the descriptors
         // are decoded. It is taken from the record before that is moved away.
         VTRY_VOID(accept_audio(c, s));
         VTRY(auto esds, read_es_descriptor_box(c));
         s.codec = esds.audio_codec;
         s.config = std::move(esds);
         return {};
     }},
    {BoxType::dfLa, [](BoxReader& c, AudioState& s) {
         return read_audio_config<FLACSpecificBox>(c, s, CodecType::FLAC, read_flac_box);
     }},
    {BoxType::dOps, [](BoxReader& c, AudioState& s) {
         return read_audio_config<OpusSpecificBox>(c, s, CodecType::Opus, read_opus_box);
     }},
    {BoxType::alac, [](BoxReader& c, AudioState& s) {
         return read_audio_config<ALACSpecificBox>(c, s, CodecType::ALAC, read_alac_box);
     }},
    {BoxType::wave,
     [](BoxReader& c, AudioState& s) -> Result<void> {
         // A failed wave box only warns; the check after it still applies.
         auto esds = read_wave_box(c);
         if (!esds) {
             VLOG_WARN(kLogTarget, "Failed to parse wave atom: {}", esds.error().debug_text());
             return {};
         }
         // No acceptance check runs here, so a readable wave box replaces a configuration already
         // held. An esds directly in the entry after it is refused, because one is held by then.
         s.codec = esds->audio_codec;
         s.config = std::move(*esds);
         return {};
     }},
    {BoxType::sinf,
     [](BoxReader& c, AudioState& s) -> Result<void> {
         VTRY_VOID(accept_audio(c, s));
         VTRY_VOID(append_protection(s.protection, c));
         s.codec = CodecType::EncryptedAudio;
         return {};
     }},
}};

}  // namespace

// Reads 78 fixed bytes (6 + 2 + 16 + 2 + 2 + 50), then the children. An unknown entry type is not
// refused by itself, but a codec configuration or sinf inside it is, as no video rule lists that
// type.
Result<SampleEntry> read_video_entry(BoxReader& entry) {
    const auto codec = video_codec(entry.name());
    if (!codec) VLOG_DEBUG(kLogTarget, "Unsupported video codec, box {} found", debug_text(entry.name()));
    VideoSampleEntry video;
    video.codec_type = codec.value_or(CodecType::Unknown);
    VTRY_VOID(skip_bytes(entry, 6));
    VTRY(video.data_reference_index, be_u16(entry));
    VTRY_VOID(skip_bytes(entry, 16));
    VTRY(video.width, be_u16(entry));
    VTRY(video.height, be_u16(entry));
    // Resolution, frame count, compressor name, depth and reserved fields. The children start
    // right after them, so the total skipped must stay exact.
    VTRY_VOID(skip_bytes(entry, 50));
    VideoState state{entry.name(), std::nullopt, {}};
    VTRY_VOID(walk_children(
        entry, kVideoTable, state, ChildCheck::Check, [](const BoxReader&) -> Result<void> { return {}; },
        [](BoxReader& child, VideoState& s) -> Result<void> {
            VTRY_VOID(accept_video(child, s));
            VLOG_DEBUG(kLogTarget, "Unsupported video codec, box {} found", debug_text(child.name()));
            return skip_box_content(child);
        }));
    // Without a configuration the entry is reduced to its type code; the fixed fields and any
    // protection records are dropped.
    if (!state.config) return SampleEntry{UnknownEntry{FourCC::from_type(entry.name())}};
    video.codec_specific = std::move(*state.config);
    video.protection_info = std::move(state.protection);
    return SampleEntry{std::move(video)};
}

// The fixed part is 28 bytes, and its version field decides how much follows before the children:
// nothing for 0, 16 bytes for 1, 36 for 2. A wrong length here would make the child walk start in
// the middle of a field.
Result<SampleEntry> read_audio_entry(BoxReader& entry) {
    AudioSampleEntry audio;
    VTRY_VOID(skip_bytes(entry, 6));
    VTRY(audio.data_reference_index, be_u16(entry));
    VTRY(const std::uint16_t version, be_u16(entry));
    VTRY_VOID(skip_bytes(entry, 6));
    VTRY(const std::uint16_t channels, be_u16(entry));
    audio.channelcount = channels;
    VTRY(audio.samplesize, be_u16(entry));
    VTRY_VOID(skip_bytes(entry, 4));
    VTRY(const std::uint32_t rate, be_u32(entry));
    // 0xAC440000 gives 44100.
    audio.samplerate = static_cast<double>(rate >> 16);  // 16.16: the fraction is dropped
    if (version == 1) {
        VTRY_VOID(skip_bytes(entry, 16));
    } else if (version == 2) {
        // Version 2 overrides the rate and channel count read above: the rate is a 64-bit float,
        // where the bits 0x40E5888000000000 are 44100.0, and the count has 32 bits.
        VTRY_VOID(skip_bytes(entry, 4));
        VTRY(const std::uint64_t bits, be_u64(entry));
        audio.samplerate = std::bit_cast<double>(bits);
        VTRY(audio.channelcount, be_u32(entry));
        VTRY_VOID(skip_bytes(entry, 20));
    } else if (version != 0) {
        return fail_unsupported("unsupported non-isom audio sample entry");
    }
    AudioState state{entry.name(), CodecType::Unknown, std::nullopt, {}};
    // These entry types name the codec themselves, so the configuration is set before the walk and
    // the entry is complete without any child box.
    if (entry.name() == BoxType::dot_mp3) {
        state.codec = CodecType::MP3;
        state.config = MP3Config{};
    } else if (entry.name() == BoxType::lpcm) {
        state.codec = CodecType::LPCM;
        state.config = LPCMConfig{};
    }
    VTRY_VOID(walk_children(
        entry, kAudioTable, state, ChildCheck::Check, [](const BoxReader&) -> Result<void> { return {}; },
        [](BoxReader& child, AudioState&) -> Result<void> {
            VLOG_DEBUG(kLogTarget, "Unsupported audio codec, box {} found", debug_text(child.name()));
            return skip_box_content(child);
        }));
    // As for video, an entry without a configuration is reduced to its type code. This covers an
    // entry whose wave box failed and that had no other configuration.
    if (!state.config) return SampleEntry{UnknownEntry{FourCC::from_type(entry.name())}};
    audio.codec_type = state.codec;
    audio.codec_specific = std::move(*state.config);
    audio.protection_info = std::move(state.protection);
    return SampleEntry{std::move(audio)};
}

}  // namespace isoboxer
