/*
 * Renders parsed records as one-line text of the form "Name { field: value, ... }" for the
 * debug_text functions at the end. Everything is appended to one Out by a family of put overloads:
 * records go through record and fields, which call put again for each value, so nesting follows
 * the data. Generic overloads handle arrays, vectors, optionals and variants, and a type without a
 * matching put does not compile in these templates. Lists are written in full, so the text of a
 * MovieInfo grows with its sample tables.
 */
#include "isoboxer/debug_text.hpp"

#include "isoboxer/records.hpp"

#include <fmt/format.h>

namespace isoboxer {
namespace {

// There is no default label, so a compiler that checks switches over enums can point out a missing
// enumerator. The "?" is reached only by a value that matches none of the cases.
std::string_view name(TrackType t) {
    switch (t) {
        case TrackType::Audio: return "Audio";
        case TrackType::Video: return "Video";
        case TrackType::Picture: return "Picture";
        case TrackType::AuxiliaryVideo: return "AuxiliaryVideo";
        case TrackType::Metadata: return "Metadata";
        case TrackType::Unknown: return "Unknown";
    }
    return "?";
}

// Indexed by the numeric value of CodecType, so the order here must follow the enum: value 2
// prints "AAC". The lookup in put has no range check; a new codec needs its name added at the
// matching place.
constexpr std::string_view kCodecNames[] = {"Unknown", "MP3",  "AAC",           "FLAC",           "Opus", "H264",
                                            "MP4V",    "AV1",  "VP9",           "VP8",            "EncryptedVideo",
                                            "EncryptedAudio",  "LPCM", "ALAC",  "H263",           "HEVC"};

// Wrapping the string in a type of this namespace matters for lookup: argument-dependent lookup on
// Out finds the put overloads here even when the value is an integer or a standard container,
// which have no tie to this namespace.
struct Out {
    std::string s;
};

// A raw pointer would convert to bool and land here, printing "true". Field names avoid this
// because fields takes them as const char* and appends them itself.
void put(Out& o, bool v) { o.s += v ? "true" : "false"; }
// std::to_string promotes the byte to int, so 65 prints as "65"; appending the byte directly to
// the string would add the character "A". The separate overloads per width give each of these
// integer types an exact match.
void put(Out& o, std::uint8_t v) { o.s += std::to_string(v); }
void put(Out& o, std::uint16_t v) { o.s += std::to_string(v); }
void put(Out& o, std::int16_t v) { o.s += std::to_string(v); }
void put(Out& o, std::uint32_t v) { o.s += std::to_string(v); }
void put(Out& o, std::int32_t v) { o.s += std::to_string(v); }
void put(Out& o, std::uint64_t v) { o.s += std::to_string(v); }
void put(Out& o, std::int64_t v) { o.s += std::to_string(v); }
// The "{}" format gives the shortest digits that read back to the same double, so 0.1 prints as
// "0.1", where std::to_string would give "0.100000".
void put(Out& o, double v) { o.s += fmt::format("{}", v); }
void put(Out& o, const FourCC& v) { o.s += v.debug_text(); }
void put(Out& o, BoxType v) { o.s += debug_text(v); }
void put(Out& o, TrackType v) { o.s += name(v); }
void put(Out& o, CodecType v) { o.s += kCodecNames[static_cast<int>(v)]; }
void put(Out& o, const Error& v) { o.s += v.debug_text(); }
// The container overloads are declared here and defined after the record types. Containers can
// thus nest in either order, such as an optional in a vector or a vector in an optional, and the
// plain functions below can call put directly on a member.
template <typename T, std::size_t N>
void put(Out& o, const std::array<T, N>& v);
template <typename T>
void put(Out& o, const std::vector<T>& v);
template <typename T>
void put(Out& o, const std::optional<T>& v);
template <typename... T>
void put(Out& o, const std::variant<T...>& v);

// Arguments after the record name come in pairs, a field name and then its value, and are printed
// in that order. The declaration has to stand before the first plain function that calls it.
template <typename... Fields>
void record(Out& o, const char* record_name, const Fields&... fields);

// Single-value wrappers print as "Name(value)" without a field name, unlike the braces of record.
void put(Out& o, const MediaScaledTime& v) { o.s += fmt::format("MediaScaledTime({})", v.value); }
void put(Out& o, const Matrix& m) {
    record(o, "Matrix", "a", m.a, "b", m.b, "u", m.u, "c", m.c, "d", m.d, "v", m.v, "x", m.x, "y", m.y, "w", m.w);
}
void put(Out& o, const TrackHeaderBox& v) {
    record(o, "TrackHeaderBox", "track_id", v.track_id, "disabled", v.disabled, "duration", v.duration, "width",
           v.width, "height", v.height, "matrix", v.matrix);
}
void put(Out& o, const Edit& v) {
    record(o, "Edit", "segment_duration", v.segment_duration, "media_time", v.media_time, "media_rate_integer",
           v.media_rate_integer, "media_rate_fraction", v.media_rate_fraction);
}
void put(Out& o, const Sample& v) { record(o, "Sample", "sample_count", v.sample_count, "sample_delta", v.sample_delta); }
void put(Out& o, const SampleToChunk& v) {
    record(o, "SampleToChunk", "first_chunk", v.first_chunk, "samples_per_chunk", v.samples_per_chunk,
           "sample_description_index", v.sample_description_index);
}
// The version is part of the text because the same number can occur under both: 5 prints as
// "Version0(5)" or "Version1(5)".
void put(Out& o, const TimeOffsetValue& v) {
    o.s += fmt::format("{}({})", v.version == TimeOffsetValue::Version::Version0 ? "Version0" : "Version1", v.value);
}
void put(Out& o, const TimeOffset& v) {
    record(o, "TimeOffset", "sample_count", v.sample_count, "time_offset", v.time_offset);
}
void put(Out& o, const TrackValue& v) { record(o, "TrackValue", "value", v.value, "track_index", v.track_index); }
void put(Out& o, const AuxiliaryReference& v) { record(o, "AuxiliaryReference", "track_ids", v.track_ids); }
void put(Out& o, const TrackReferenceBox& v) { record(o, "TrackReferenceBox", "references", v.references); }
void put(Out& o, const SchemeTypeBox& v) {
    record(o, "SchemeTypeBox", "scheme_type", v.scheme_type, "scheme_version", v.scheme_version);
}
void put(Out& o, const TrackEncryptionBox& v) {
    record(o, "TrackEncryptionBox", "is_encrypted", v.is_encrypted, "iv_size", v.iv_size, "kid", v.kid,
           "crypt_byte_block_count", v.crypt_byte_block_count, "skip_byte_block_count", v.skip_byte_block_count,
           "constant_iv", v.constant_iv);
}
void put(Out& o, const ProtectionSchemeInfoBox& v) {
    record(o, "ProtectionSchemeInfoBox", "original_format", v.original_format, "scheme_type", v.scheme_type, "tenc",
           v.tenc);
}
void put(Out& o, const VPxConfigBox& v) {
    record(o, "VPxConfigBox", "profile", v.profile, "level", v.level, "bit_depth", v.bit_depth, "colour_primaries",
           v.colour_primaries, "chroma_subsampling", v.chroma_subsampling, "transfer_characteristics",
           v.transfer_characteristics, "matrix_coefficients", v.matrix_coefficients, "video_full_range_flag",
           v.video_full_range_flag, "codec_init", v.codec_init);
}
void put(Out& o, const AV1ConfigBox& v) {
    record(o, "AV1ConfigBox", "profile", v.profile, "level", v.level, "tier", v.tier, "bit_depth", v.bit_depth,
           "monochrome", v.monochrome, "chroma_subsampling_x", v.chroma_subsampling_x, "chroma_subsampling_y",
           v.chroma_subsampling_y, "chroma_sample_position", v.chroma_sample_position,
           "initial_presentation_delay_present", v.initial_presentation_delay_present,
           "initial_presentation_delay_minus_one", v.initial_presentation_delay_minus_one, "raw_config", v.raw_config);
}
// Each of these six codec configurations writes its own type name, because the generic variant
// overload adds no tag for the alternative it holds. Without the name, configurations that carry
// only data would look alike in codec_specific.
void put(Out& o, const AVCConfig& v) { o.s += "AVCConfig("; put(o, v.data); o.s += ")"; }
void put(Out& o, const ESDSConfig& v) { o.s += "ESDSConfig("; put(o, v.data); o.s += ")"; }
void put(Out& o, const H263Config& v) { o.s += "H263Config("; put(o, v.data); o.s += ")"; }
void put(Out& o, const HEVCConfig& v) { o.s += "HEVCConfig("; put(o, v.data); o.s += ")"; }
void put(Out& o, const VPxConfig& v) { o.s += "VPxConfig("; put(o, v.box); o.s += ")"; }
void put(Out& o, const AV1Config& v) { o.s += "AV1Config("; put(o, v.box); o.s += ")"; }
void put(Out& o, const VideoSampleEntry& v) {
    record(o, "VideoSampleEntry", "codec_type", v.codec_type, "data_reference_index", v.data_reference_index, "width",
           v.width, "height", v.height, "codec_specific", v.codec_specific, "protection_info", v.protection_info);
}
void put(Out& o, const ES_Descriptor& v) {
    record(o, "ES_Descriptor", "audio_codec", v.audio_codec, "audio_object_type", v.audio_object_type,
           "extended_audio_object_type", v.extended_audio_object_type, "audio_sample_rate", v.audio_sample_rate,
           "audio_channel_count", v.audio_channel_count, "codec_esds", v.codec_esds, "decoder_specific_data",
           v.decoder_specific_data);
}
void put(Out& o, const FLACMetadataBlock& v) { record(o, "FLACMetadataBlock", "block_type", v.block_type, "data", v.data); }
void put(Out& o, const FLACSpecificBox& v) { record(o, "FLACSpecificBox", "version", v.version, "blocks", v.blocks); }
void put(Out& o, const ChannelMappingTable& v) {
    record(o, "ChannelMappingTable", "stream_count", v.stream_count, "coupled_count", v.coupled_count,
           "channel_mapping", v.channel_mapping);
}
void put(Out& o, const OpusSpecificBox& v) {
    record(o, "OpusSpecificBox", "version", v.version, "output_channel_count", v.output_channel_count, "pre_skip",
           v.pre_skip, "input_sample_rate", v.input_sample_rate, "output_gain", v.output_gain,
           "channel_mapping_family", v.channel_mapping_family, "channel_mapping_table", v.channel_mapping_table);
}
void put(Out& o, const ALACSpecificBox& v) { record(o, "ALACSpecificBox", "version", v.version, "data", v.data); }
// The parameter is unnamed because nothing is read from it: the type alone decides the text, which
// has neither parentheses nor braces.
void put(Out& o, const MP3Config&) { o.s += "MP3"; }
void put(Out& o, const LPCMConfig&) { o.s += "LPCM"; }
void put(Out& o, const AudioSampleEntry& v) {
    record(o, "AudioSampleEntry", "codec_type", v.codec_type, "data_reference_index", v.data_reference_index,
           "channelcount", v.channelcount, "samplesize", v.samplesize, "samplerate", v.samplerate, "codec_specific",
           v.codec_specific, "protection_info", v.protection_info);
}
// As a non-template, this overload is preferred to the generic variant one and adds the "Audio("
// or "Video(" tag that the generic one would omit. Whatever is neither of the two prints as
// "Unknown" with no content.
void put(Out& o, const SampleEntry& v) {
    if (const auto* a = std::get_if<AudioSampleEntry>(&v)) { o.s += "Audio("; put(o, *a); o.s += ")"; }
    else if (const auto* e = std::get_if<VideoSampleEntry>(&v)) { o.s += "Video("; put(o, *e); o.s += ")"; }
    else o.s += "Unknown";
}
void put(Out& o, const StandardGenre& v) { o.s += fmt::format("StandardGenre({})", v.value); }
void put(Out& o, const CustomGenre& v) { o.s += "CustomGenre("; put(o, v.value); o.s += ")"; }
// Only the last branch shows the stored value, so every kind other than Clean and Inoffensive
// prints as "Explicit(n)", for example "Explicit(4)" for a value of 4.
void put(Out& o, const Advisory& v) {
    if (v.kind == AdvisoryKind::Clean) o.s += "Clean";
    else if (v.kind == AdvisoryKind::Inoffensive) o.s += "Inoffensive";
    else o.s += fmt::format("Explicit({})", v.value);
}
// Unknown must be tested before the lookup, since it has no entry in names and prints its raw
// value instead. The other types index the array by their numeric value, 0 for "Movie" up to 7 for
// "Booklet", so a new MediaType has to keep the two in step.
void put(Out& o, const MediaKind& v) {
    constexpr std::string_view names[] = {"Movie", "Normal", "AudioBook", "WhackedBookmark", "MusicVideo",
                                          "ShortFilm", "TVShow", "Booklet"};
    if (v.type == MediaType::Unknown) o.s += fmt::format("Unknown({})", v.value);
    else o.s += names[static_cast<int>(v.type)];
}
void put(Out& o, const MetadataBox& m) {
    record(o, "MetadataBox", "album", m.album, "artist", m.artist, "album_artist", m.album_artist, "comment",
           m.comment, "year", m.year, "title", m.title, "genre", m.genre, "track_number", m.track_number,
           "disc_number", m.disc_number, "total_tracks", m.total_tracks, "total_discs", m.total_discs, "composer",
           m.composer, "encoder", m.encoder, "encoded_by", m.encoded_by, "beats_per_minute", m.beats_per_minute,
           "copyright", m.copyright, "compilation", m.compilation, "advisory", m.advisory, "rating", m.rating,
           "grouping", m.grouping, "media_type", m.media_type, "podcast", m.podcast, "category", m.category,
           "keyword", m.keyword, "podcast_url", m.podcast_url, "podcast_guid", m.podcast_guid, "description",
           m.description, "long_description", m.long_description, "lyrics", m.lyrics, "tv_network_name",
           m.tv_network_name, "tv_show_name", m.tv_show_name, "tv_episode_name", m.tv_episode_name,
           "tv_episode_number", m.tv_episode_number, "tv_season", m.tv_season, "purchase_date", m.purchase_date,
           "gapless_playback", m.gapless_playback, "cover_art", m.cover_art, "owner", m.owner, "hd_video", m.hd_video,
           "sort_name", m.sort_name, "sort_album", m.sort_album, "sort_artist", m.sort_artist, "sort_album_artist",
           m.sort_album_artist, "sort_composer", m.sort_composer);
}
void put(Out& o, const UserdataBox& v) { record(o, "UserdataBox", "meta", v.meta); }
// Both outcomes are printed, so a stored failure shows as "Err(...)" with the error's own text
// instead of vanishing from the output. The error is read only in the branch where there is no
// value.
void put(Out& o, const Result<UserdataBox>& v) {
    if (v) { o.s += "Ok("; put(o, *v); o.s += ")"; }
    else { o.s += "Err("; put(o, v.error()); o.s += ")"; }
}
void put(Out& o, const MovieExtendsBox& v) { record(o, "MovieExtendsBox", "fragment_duration", v.fragment_duration); }
void put(Out& o, const ProtectionSystemSpecificHeaderBox& v) {
    record(o, "ProtectionSystemSpecificHeaderBox", "system_id", v.system_id, "kid", v.kid, "data", v.data,
           "box_content", v.box_content);
}
void put(Out& o, const TimeToSampleBox& v) { record(o, "TimeToSampleBox", "samples", v.samples); }
void put(Out& o, const SampleToChunkBox& v) { record(o, "SampleToChunkBox", "samples", v.samples); }
void put(Out& o, const SampleSizeBox& v) {
    record(o, "SampleSizeBox", "sample_size", v.sample_size, "sample_sizes", v.sample_sizes);
}
void put(Out& o, const ChunkOffsetBox& v) { record(o, "ChunkOffsetBox", "offsets", v.offsets); }
void put(Out& o, const SyncSampleBox& v) { record(o, "SyncSampleBox", "samples", v.samples); }
void put(Out& o, const CompositionOffsetBox& v) { record(o, "CompositionOffsetBox", "samples", v.samples); }
void put(Out& o, const SampleDescriptionBox& v) { record(o, "SampleDescriptionBox", "descriptions", v.descriptions); }
// The sample tables stsd, stts, stsc, stsz, stco, stss and ctts are printed with their entries,
// with no limit on length. Text for a long track is therefore large and costly to build.
void put(Out& o, const TrackInfo& t) {
    record(o, "TrackInfo", "index", t.index, "track_type", t.track_type, "track_id", t.track_id, "tkhd", t.tkhd,
           "looped", t.looped, "empty_duration", t.empty_duration, "edit_segment_duration", t.edit_segment_duration,
           "media_time", t.media_time, "timescale", t.timescale, "duration", t.duration, "tref", t.tref, "stsd",
           t.stsd, "stts", t.stts, "stsc", t.stsc, "stsz", t.stsz, "stco", t.stco, "stss", t.stss, "ctts", t.ctts);
}
void put(Out& o, const MovieInfo& m) {
    record(o, "MovieInfo", "timescale", m.timescale, "mvex", m.mvex, "tracks", m.tracks, "psshs", m.psshs, "userdata",
           m.userdata);
}

// The separator goes before each element except the first, so there is no trailing comma: three
// bytes 1, 2, 3 print as "[1, 2, 3]".
template <typename T, std::size_t N>
void put(Out& o, const std::array<T, N>& v) {
    o.s += "[";
    for (std::size_t i = 0; i < N; ++i) {
        if (i) o.s += ", ";
        put(o, v[i]);
    }
    o.s += "]";
}
// Same layout as the array overload, with the length taken at run time; an empty vector prints as
// "[]".
template <typename T>
void put(Out& o, const std::vector<T>& v) {
    o.s += "[";
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (i) o.s += ", ";
        put(o, v[i]);
    }
    o.s += "]";
}
// The "Some(...)" wrapper keeps an absent value apart from a present but empty one: an optional
// vector prints "None" when unset and "Some([])" when set to an empty list.
template <typename T>
void put(Out& o, const std::optional<T>& v) {
    if (!v) {
        o.s += "None";
        return;
    }
    o.s += "Some(";
    put(o, *v);
    o.s += ")";
}
// Prints the held alternative through its own put, with no mark of which one it was. The lambda is
// compiled for each alternative, so adding one to a variant printed here requires a put overload
// for it.
template <typename... T>
void put(Out& o, const std::variant<T...>& v) {
    std::visit([&](const auto& x) { put(o, x); }, v);
}

// Ends the recursion once the argument pairs are used up. A name left without a value matches
// neither overload, so an odd argument list fails to compile.
inline void fields(Out&, bool) {}
// Takes one name and value off the front and recurses on the rest. Only the call from record
// passes first as true, which keeps a comma from following the opening brace.
template <typename V, typename... Rest>
void fields(Out& o, bool first, const char* field, const V& value, const Rest&... rest) {
    if (!first) o.s += ", ";
    o.s += field;
    o.s += ": ";
    put(o, value);
    fields(o, false, rest...);
}

// The pack is called f here because a parameter named fields would hide the function that the body
// calls. A Sample with count 2 and delta 1024 gives "Sample { sample_count: 2, sample_delta: 1024
// }".
template <typename... Fields>
void record(Out& o, const char* record_name, const Fields&... f) {
    o.s += record_name;
    o.s += " { ";
    fields(o, true, f...);
    o.s += " }";
}

template <typename T>
std::string text(const T& v) {
    Out o;
    put(o, v);
    // o.s is a member of a local, not a local itself, so a plain return would copy the string; the
    // explicit move avoids that.
    return std::move(o.s);
}

}  // namespace

// Calls record directly because BoxHeader has no put overload. The same holds for the file type,
// movie header, edit list, media header and handler boxes below, so placing one of them inside
// another printed record needs an overload first. An ftyp header of 24 bytes gives "BoxHeader {
// name: ftyp, size: 24, offset: 8, uuid: None }".
std::string debug_text(const BoxHeader& v) {
    Out o;
    record(o, "BoxHeader", "name", v.name, "size", v.size, "offset", v.offset, "uuid", v.uuid);
    return std::move(o.s);
}
std::string debug_text(const FileTypeBox& v) {
    Out o;
    record(o, "FileTypeBox", "major_brand", v.major_brand, "minor_version", v.minor_version, "compatible_brands",
           v.compatible_brands);
    return std::move(o.s);
}
std::string debug_text(const MovieHeaderBox& v) {
    Out o;
    record(o, "MovieHeaderBox", "timescale", v.timescale, "duration", v.duration);
    return std::move(o.s);
}
// A null pointer stands for an absent box. The result has the same "None" or "Some(...)" form as
// the optional overload, so callers holding only a pointer get matching text.
std::string debug_text_optional(const MovieExtendsBox* v) {
    if (!v) return "None";
    return "Some(" + text(*v) + ")";
}
std::string debug_text(const ProtectionSystemSpecificHeaderBox& v) { return text(v); }
// Takes the whole movie but prints only its userdata, giving the same text that field has inside
// the MovieInfo output.
std::string debug_text_userdata(const MovieInfo& movie) { return text(movie.userdata); }
std::string debug_text(const TrackHeaderBox& v) { return text(v); }
std::string debug_text(const EditListBox& v) {
    Out o;
    record(o, "EditListBox", "looped", v.looped, "edits", v.edits);
    return std::move(o.s);
}
std::string debug_text(const MediaHeaderBox& v) {
    Out o;
    record(o, "MediaHeaderBox", "timescale", v.timescale, "duration", v.duration);
    return std::move(o.s);
}
std::string debug_text(const HandlerBox& v) {
    Out o;
    record(o, "HandlerBox", "handler_type", v.handler_type);
    return std::move(o.s);
}
std::string debug_text(const TimeToSampleBox& v) { return text(v); }
std::string debug_text(const SampleToChunkBox& v) { return text(v); }
std::string debug_text(const SampleSizeBox& v) { return text(v); }
std::string debug_text(const ChunkOffsetBox& v) { return text(v); }
std::string debug_text(const SyncSampleBox& v) { return text(v); }
std::string debug_text(const CompositionOffsetBox& v) { return text(v); }
std::string debug_text(const SampleDescriptionBox& v) { return text(v); }
std::string debug_text(const ProtectionSchemeInfoBox& v) { return text(v); }
// Prints the bytes as decimal numbers, not as hex or text, and writes out the whole buffer.
std::string debug_text(const Bytes& v) { return text(v); }
std::string debug_text(const TrackInfo& v) { return text(v); }
std::string debug_text(const MovieInfo& v) { return text(v); }

}  // namespace isoboxer
