/*
 * Declares the readers that the parser's source files call across file borders, each taking a
 * reader on its own box and returning a record or filling the one passed in.
 */
#pragma once
// The box readers below the movie entry; each takes its box's reader.
#include "isoboxer/box.hpp"
#include "isoboxer/records.hpp"

namespace isoboxer {

inline constexpr const char* kLogTarget = "isoboxer";

// The previous movie, if there is one, is continued and not replaced.
Result<MovieInfo> read_movie_box(BoxReader& moov, std::optional<MovieInfo> previous);
Result<void> read_track_box(BoxReader& trak, TrackInfo& track);
Result<void> read_sample_table_box(BoxReader& stbl, TrackInfo& track);
Result<SampleDescriptionBox> read_sample_description_box(BoxReader& stsd, TrackType track_type);
Result<UserdataBox> read_user_data(BoxReader& udta);
Result<MetadataBox> read_user_metadata(BoxReader& meta);
Result<ProtectionSystemSpecificHeaderBox> read_protection_system_header(BoxReader& pssh);

Result<SampleEntry> read_video_entry(BoxReader& entry);
Result<SampleEntry> read_audio_entry(BoxReader& entry);
Result<ProtectionSchemeInfoBox> read_protection_info(BoxReader& sinf);

}  // namespace isoboxer
