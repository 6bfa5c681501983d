/*
 * Declares a family of overloads that turn parsed records into text, so a log call can write
 * debug_text(x) and let the argument type pick the formatter. Two functions have names of their
 * own because their arguments do not fit that pattern.
 */
#pragma once
// Debug texts of the parser's records, used only in debug log lines:
// Name { field: value, ... }, lists in brackets, None / Some(value), variants as Name(payload).
#include "isoboxer/box.hpp"

#include <string>

namespace isoboxer {

// Forward declarations are enough because the functions below take these types by reference or
// pointer; code that reads the fields needs the full definitions.
struct BoxHeader;
struct FileTypeBox;
struct MovieHeaderBox;
struct MovieExtendsBox;
struct ProtectionSystemSpecificHeaderBox;
struct UserdataBox;
struct TrackHeaderBox;
struct EditListBox;
struct MediaHeaderBox;
struct HandlerBox;
struct TimeToSampleBox;
struct SampleToChunkBox;
struct SampleSizeBox;
struct ChunkOffsetBox;
struct SyncSampleBox;
struct CompositionOffsetBox;
struct SampleDescriptionBox;
struct ProtectionSchemeInfoBox;
struct MovieInfo;
struct TrackInfo;

std::string debug_text(const BoxHeader& v);
std::string debug_text(const FileTypeBox& v);
std::string debug_text(const MovieHeaderBox& v);
// Takes a pointer, since a reference cannot stand for an absent box.
std::string debug_text_optional(const MovieExtendsBox* v);
std::string debug_text(const ProtectionSystemSpecificHeaderBox& v);
// Takes the whole movie, so a plain overload would collide with debug_text(const MovieInfo&).
std::string debug_text_userdata(const MovieInfo& movie);
std::string debug_text(const TrackHeaderBox& v);
std::string debug_text(const EditListBox& v);
std::string debug_text(const MediaHeaderBox& v);
std::string debug_text(const HandlerBox& v);
std::string debug_text(const TimeToSampleBox& v);
std::string debug_text(const SampleToChunkBox& v);
std::string debug_text(const SampleSizeBox& v);
std::string debug_text(const ChunkOffsetBox& v);
std::string debug_text(const SyncSampleBox& v);
std::string debug_text(const CompositionOffsetBox& v);
std::string debug_text(const SampleDescriptionBox& v);
std::string debug_text(const ProtectionSchemeInfoBox& v);
std::string debug_text(const Bytes& v);
std::string debug_text(const TrackInfo& v);
std::string debug_text(const MovieInfo& v);

}  // namespace isoboxer
