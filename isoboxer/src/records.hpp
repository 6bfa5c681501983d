#pragma once
// The records the parser reads a file into. Fields are in their declared order, which is
// also the order of their debug texts.
#include "isoboxer/box.hpp"
#include "isoboxer/box_type.hpp"
#include "isoboxer/error.hpp"

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace isoboxer {

enum class TrackType : std::uint8_t { Audio = 0, Video = 1, Picture = 2, AuxiliaryVideo = 3, Metadata = 4, Unknown = 5 };

enum class CodecType : std::uint8_t {
    Unknown, MP3, AAC, FLAC, Opus, H264, MP4V, AV1, VP9, VP8, EncryptedVideo, EncryptedAudio, LPCM, ALAC, H263, HEVC,
};

// ---- protection ----

struct SchemeTypeBox {
    FourCC scheme_type;
    std::uint32_t scheme_version = 0;
};

struct TrackEncryptionBox {
    std::uint8_t is_encrypted = 0;
    std::uint8_t iv_size = 0;
    Bytes kid;  // 16 bytes
    std::optional<std::uint8_t> crypt_byte_block_count;
    std::optional<std::uint8_t> skip_byte_block_count;
    std::optional<Bytes> constant_iv;
};

struct ProtectionSchemeInfoBox {
    FourCC original_format;  // four zero bytes without a frma
    std::optional<SchemeTypeBox> scheme_type;
    std::optional<TrackEncryptionBox> tenc;
};

struct ProtectionSystemSpecificHeaderBox {
    Bytes system_id;
    std::vector<Bytes> kid;
    Bytes data;
    Bytes box_content;  // the box rebuilt with a 32-bit size header
};

// ---- video entries ----

struct VPxConfigBox {
    std::uint8_t profile = 0;
    std::uint8_t level = 0;
    std::uint8_t bit_depth = 0;
    std::uint8_t colour_primaries = 0;
    std::uint8_t chroma_subsampling = 0;
    std::uint8_t transfer_characteristics = 0;
    std::optional<std::uint8_t> matrix_coefficients;  // version 1 only
    bool video_full_range_flag = false;
    Bytes codec_init;
};

struct AV1ConfigBox {
    std::uint8_t profile = 0;
    std::uint8_t level = 0;
    std::uint8_t tier = 0;
    std::uint8_t bit_depth = 8;
    bool monochrome = false;
    std::uint8_t chroma_subsampling_x = 0;
    std::uint8_t chroma_subsampling_y = 0;
    std::uint8_t chroma_sample_position = 0;
    bool initial_presentation_delay_present = false;
    std::uint8_t initial_presentation_delay_minus_one = 0;
    Bytes raw_config;  // the whole av1C content
};

struct AVCConfig { Bytes data; };   // avcC content, unparsed
struct ESDSConfig { Bytes data; };  // esds content after version and flags, unparsed
struct H263Config { Bytes data; };  // d263 content, unparsed
struct HEVCConfig { Bytes data; };  // hvcC content, unparsed
struct VPxConfig { VPxConfigBox box; };
struct AV1Config { AV1ConfigBox box; };

using VideoCodecConfig = std::variant<AVCConfig, VPxConfig, AV1Config, ESDSConfig, H263Config, HEVCConfig>;

struct VideoSampleEntry {
    CodecType codec_type = CodecType::Unknown;
    std::uint16_t data_reference_index = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    VideoCodecConfig codec_specific;
    std::vector<ProtectionSchemeInfoBox> protection_info;
};

// ---- audio entries ----

struct ES_Descriptor {
    CodecType audio_codec = CodecType::Unknown;
    std::optional<std::uint16_t> audio_object_type;
    std::optional<std::uint16_t> extended_audio_object_type;
    std::optional<std::uint32_t> audio_sample_rate;
    std::optional<std::uint16_t> audio_channel_count;
    Bytes codec_esds;
    Bytes decoder_specific_data;
};

struct FLACMetadataBlock {
    std::uint8_t block_type = 0;
    Bytes data;
};

struct FLACSpecificBox {
    std::uint8_t version = 0;
    std::vector<FLACMetadataBlock> blocks;
};

struct ChannelMappingTable {
    std::uint8_t stream_count = 0;
    std::uint8_t coupled_count = 0;
    Bytes channel_mapping;
};

struct OpusSpecificBox {
    std::uint8_t version = 0;
    std::uint8_t output_channel_count = 0;
    std::uint16_t pre_skip = 0;
    std::uint32_t input_sample_rate = 0;
    std::int16_t output_gain = 0;
    std::uint8_t channel_mapping_family = 0;
    std::optional<ChannelMappingTable> channel_mapping_table;
};

struct ALACSpecificBox {
    std::uint8_t version = 0;
    Bytes data;  // the 24- or 48-byte magic cookie
};

struct MP3Config {};
struct LPCMConfig {};

using AudioCodecConfig =
    std::variant<ES_Descriptor, FLACSpecificBox, OpusSpecificBox, ALACSpecificBox, MP3Config, LPCMConfig>;

struct AudioSampleEntry {
    CodecType codec_type = CodecType::Unknown;
    std::uint16_t data_reference_index = 0;
    std::uint32_t channelcount = 0;
    std::uint16_t samplesize = 0;
    double samplerate = 0.0;  // Hz
    AudioCodecConfig codec_specific;
    std::vector<ProtectionSchemeInfoBox> protection_info;
};

// An entry the parser does not read (every entry of a metadata track): its box type, the
// entry's format, by which a reader tells one kind of timed metadata from another.
struct UnknownEntry { FourCC format; };

using SampleEntry = std::variant<AudioSampleEntry, VideoSampleEntry, UnknownEntry>;

// ---- sample tables ----

// A track has a sample entry or a few. A crafted description may hold millions of empty
// entries, each of 8 bytes and each costing a record of hundreds: past this many, an entry is
// read as any other (its faults still fail the reading) but not kept. So many for each of the
// most tracks kept (kMaxTracks) still stays within a small allowance beyond the file's bytes.
inline constexpr std::uint64_t kMaxSampleEntries = 64;

struct SampleDescriptionBox {
    std::vector<SampleEntry> descriptions;  // the first kMaxSampleEntries
    std::uint64_t entries_passed_over = 0;  // the entries after them
};

struct Sample {
    std::uint32_t sample_count = 0;
    std::uint32_t sample_delta = 0;  // media timescale units
};
struct TimeToSampleBox { std::vector<Sample> samples; };

struct SampleToChunk {
    std::uint32_t first_chunk = 0;  // 1-based
    std::uint32_t samples_per_chunk = 0;
    std::uint32_t sample_description_index = 0;
};
struct SampleToChunkBox { std::vector<SampleToChunk> samples; };

struct SampleSizeBox {
    std::uint32_t sample_size = 0;            // shared by all samples when not 0
    std::vector<std::uint32_t> sample_sizes;  // empty unless sample_size is 0
};

struct ChunkOffsetBox { std::vector<std::uint64_t> offsets; };  // stco and co64 alike
struct SyncSampleBox { std::vector<std::uint32_t> samples; };   // 1-based, as stored

struct TimeOffsetValue {
    enum class Version : std::uint8_t { Version0, Version1 };
    Version version = Version::Version1;
    std::int64_t value = 0;  // a Version0 value is the u32 widened, a Version1 value the i32
    static TimeOffsetValue version0(std::uint32_t v) { return {Version::Version0, static_cast<std::int64_t>(v)}; }
    static TimeOffsetValue version1(std::int32_t v) { return {Version::Version1, v}; }
};

struct TimeOffset {
    std::uint32_t sample_count = 0;
    TimeOffsetValue time_offset;
};
struct CompositionOffsetBox { std::vector<TimeOffset> samples; };

// ---- track ----

struct Matrix {
    // a, b, c, d, x, y are 16.16 and u, v, w 2.30 fixed point, stored unconverted.
    std::int32_t a = 0, b = 0, u = 0, c = 0, d = 0, v = 0, x = 0, y = 0, w = 0;
};

struct TrackHeaderBox {
    std::uint32_t track_id = 0;
    bool disabled = false;
    std::uint64_t duration = 0;  // movie timescale units
    std::uint32_t width = 0;     // 16.16
    std::uint32_t height = 0;    // 16.16
    Matrix matrix;
};

struct AuxiliaryReference { std::vector<std::uint32_t> track_ids; };
struct TrackReferenceBox { std::vector<AuxiliaryReference> references; };

// A value counted in one track's media timescale; track_index is that track's index.
struct TrackValue {
    std::uint64_t value = 0;
    std::uint64_t track_index = 0;
};

struct TrackInfo {
    std::uint64_t index = 0;  // position in MovieInfo::tracks
    TrackType track_type = TrackType::Unknown;
    std::optional<std::uint32_t> track_id;
    std::optional<TrackHeaderBox> tkhd;
    std::optional<bool> looped;
    std::optional<std::uint64_t> empty_duration;         // movie timescale units
    std::optional<std::uint64_t> edit_segment_duration;  // movie timescale units
    std::optional<TrackValue> media_time;                // media timescale units, never negative
    std::optional<TrackValue> timescale;                 // media timescale, never 0
    std::optional<TrackValue> duration;                  // media timescale units
    // MdhdBadTimescale when the media header gave a timescale of 0: the track has no times
    // (no timescale, no duration), and only a reader that reads this track has to refuse it.
    std::optional<Status> timescale_fault;
    std::optional<TrackReferenceBox> tref;
    std::optional<SampleDescriptionBox> stsd;
    std::optional<TimeToSampleBox> stts;
    std::optional<SampleToChunkBox> stsc;
    std::optional<SampleSizeBox> stsz;
    std::optional<ChunkOffsetBox> stco;
    std::optional<SyncSampleBox> stss;
    std::optional<CompositionOffsetBox> ctts;

    // The names one of the telemetry readers uses for the same fields.
    TrackType kind() const { return track_type; }
    const std::optional<TrackHeaderBox>& track_header() const { return tkhd; }
    const std::optional<TimeToSampleBox>& time_to_sample() const { return stts; }
};

// ---- movie ----

struct MediaScaledTime { std::uint64_t value = 0; };

struct MovieExtendsBox { std::optional<MediaScaledTime> fragment_duration; };

enum class MediaType : std::uint8_t {
    Movie, Normal, AudioBook, WhackedBookmark, MusicVideo, ShortFilm, TVShow, Booklet, Unknown,
};
struct MediaKind {  // a MediaType with the stored byte for Unknown
    MediaType type = MediaType::Unknown;
    std::uint8_t value = 0;
    friend bool operator==(const MediaKind&, const MediaKind&) = default;
};

enum class AdvisoryKind : std::uint8_t { Clean, Inoffensive, Explicit };
struct Advisory {  // Explicit carries the stored byte
    AdvisoryKind kind = AdvisoryKind::Inoffensive;
    std::uint8_t value = 0;
    friend bool operator==(const Advisory&, const Advisory&) = default;
};

struct StandardGenre { std::uint8_t value = 0; };
struct CustomGenre { Bytes value; };
using Genre = std::variant<StandardGenre, CustomGenre>;

struct MetadataBox {
    std::optional<Bytes> album, artist, album_artist, comment, year, title;
    std::optional<Genre> genre;
    std::optional<std::uint8_t> track_number, disc_number, total_tracks, total_discs;
    std::optional<Bytes> composer, encoder, encoded_by;
    std::optional<std::uint8_t> beats_per_minute;
    std::optional<Bytes> copyright;
    std::optional<bool> compilation;
    std::optional<Advisory> advisory;
    std::optional<Bytes> rating, grouping;
    std::optional<MediaKind> media_type;
    std::optional<bool> podcast;
    std::optional<Bytes> category, keyword, podcast_url, podcast_guid, description, long_description, lyrics,
        tv_network_name, tv_show_name, tv_episode_name;
    std::optional<std::uint8_t> tv_episode_number, tv_season;
    std::optional<Bytes> purchase_date;
    std::optional<bool> gapless_playback;
    std::optional<std::vector<Bytes>> cover_art;
    std::optional<Bytes> owner;
    std::optional<bool> hd_video;
    std::optional<Bytes> sort_name, sort_album, sort_artist, sort_album_artist, sort_composer;
};

struct UserdataBox { std::optional<MetadataBox> meta; };

// A movie holds a few tracks. A crafted one may hold millions of empty track boxes, each of
// 8 bytes and each costing a track record of hundreds: past this many, a track box is read as
// any other (its faults still fail the reading) but not kept.
inline constexpr std::uint64_t kMaxTracks = 4096;

struct MovieInfo {
    std::optional<std::uint64_t> timescale;  // movie timescale, never 0
    std::optional<MovieExtendsBox> mvex;
    std::vector<TrackInfo> tracks;  // the first kMaxTracks
    std::uint64_t tracks_passed_over = 0;  // the track boxes after them
    std::vector<ProtectionSystemSpecificHeaderBox> psshs;
    // The outcome of the last udta box: its failure does not fail the movie.
    std::optional<Result<UserdataBox>> userdata;
};

// Only kept for the debug log.
struct FileTypeBox {
    FourCC major_brand;
    std::uint32_t minor_version = 0;
    std::vector<FourCC> compatible_brands;
};
struct MovieHeaderBox {
    std::uint32_t timescale = 0;
    std::uint64_t duration = 0;
};
struct EditListBox;
struct MediaHeaderBox {
    std::uint32_t timescale = 0;
    std::uint64_t duration = 0;  // all ones: unknown
};
struct HandlerBox { FourCC handler_type; };
struct Edit {
    std::uint64_t segment_duration = 0;  // movie timescale units
    std::int64_t media_time = 0;         // media timescale units; -1 is an empty edit
    std::int16_t media_rate_integer = 0;
    std::int16_t media_rate_fraction = 0;
};
struct EditListBox {
    bool looped = false;
    std::vector<Edit> edits;
};

}  // namespace isoboxer
