// The sample table box: its tables, and the sample description box with its entries.
#include "isoboxer/debug_text.hpp"
#include "isoboxer/readers_pvt.hpp"
#include "vbase/log.hpp"

#include <algorithm>

namespace isoboxer {
namespace {

// Reads the tables that share one layout: version and flags, a 32-bit count, then `count` entries,
// which go into the vector that the member pointer `list` picks out of the new record.
// `entry_size` is the size of one entry in the file, so it must equal what `read_entry` consumes:
// 12 for the three 32-bit fields of stsc, for example. The version is read but not looked at, and
// bytes after the last entry are skipped. Any failed read leaves through VTRY, so no partly filled
// record gets out.
template <typename Record, typename Entry, typename ReadEntry>
Result<Record> read_table(BoxReader& box, std::vector<Entry> Record::*list, std::uint64_t entry_size,
                          ReadEntry read_entry) {
    VTRY_VOID(read_fullbox_version_flags(box));
    VTRY(const std::uint32_t count, be_u32(box));
    Record record;
    auto& entries = record.*list;
    VTRY_VOID(reserve_entries(entries, count, box, entry_size));
    for (std::uint32_t i = 0; i < count; ++i) {
        VTRY(Entry entry, read_entry(box));
        VTRY_VOID(push(entries, std::move(entry)));
    }
    VTRY_VOID(skip_box_remain(box));
    return record;
}

// Puts a finished table into the track. The log line has to come before the move, which may leave
// `record` empty. A value already in the slot is replaced, so of two boxes that fill the same slot
// the later one counts.
template <typename Record>
void store(std::optional<Record>& slot, Record record) {
    VLOG_DEBUG(kLogTarget, "{}", debug_text(record));
    slot = std::move(record);
}

Result<void> read_stts(BoxReader& box, TrackInfo& track) {
    VTRY(auto stts, read_table(box, &TimeToSampleBox::samples, 8, [](BoxReader& b) -> Result<Sample> {
        Sample s;
        VTRY(s.sample_count, be_u32(b));
        VTRY(s.sample_delta, be_u32(b));
        return s;
    }));
    store(track.stts, std::move(stts));
    return {};
}

Result<void> read_stsc(BoxReader& box, TrackInfo& track) {
    VTRY(auto stsc, read_table(box, &SampleToChunkBox::samples, 12, [](BoxReader& b) -> Result<SampleToChunk> {
        SampleToChunk s;
        VTRY(s.first_chunk, be_u32(b));
        VTRY(s.samples_per_chunk, be_u32(b));
        VTRY(s.sample_description_index, be_u32(b));
        return s;
    }));
    store(track.stsc, std::move(stsc));
    return {};
}

// Does not go through read_table because a common sample size stands in front of the count.
Result<void> read_stsz(BoxReader& box, TrackInfo& track) {
    VTRY_VOID(read_fullbox_version_flags(box));
    SampleSizeBox stsz;
    VTRY(stsz.sample_size, be_u32(box));
    VTRY(const std::uint32_t count, be_u32(box));
    // A common size of 0 means that the sizes are listed one by one. With sample_size 0 and count
    // 3, 12 more bytes are read; with sample_size 512 and count 3 nothing more is read, the list
    // stays empty and 512 holds for all samples. The count itself is not stored.
    if (stsz.sample_size == 0) {
        VTRY_VOID(reserve_entries(stsz.sample_sizes, count, box, 4));
        for (std::uint32_t i = 0; i < count; ++i) {
            VTRY(const std::uint32_t size, be_u32(box));
            VTRY_VOID(push(stsz.sample_sizes, size));
        }
    }
    VTRY_VOID(skip_box_remain(box));
    store(track.stsz, std::move(stsz));
    return {};
}

Result<void> read_stco(BoxReader& box, TrackInfo& track) {
    VTRY(auto stco, read_table(box, &ChunkOffsetBox::offsets, 4, [](BoxReader& b) -> Result<std::uint64_t> {
        VTRY(const std::uint32_t offset, be_u32(b));
        // Widened so that stco and co64 fill the same 64-bit list, and users of the offsets need
        // not know which box they came from.
        return std::uint64_t{offset};
    }));
    store(track.stco, std::move(stco));
    return {};
}

Result<void> read_co64(BoxReader& box, TrackInfo& track) {
    VTRY(auto co64, read_table(box, &ChunkOffsetBox::offsets, 8, [](BoxReader& b) { return be_u64(b); }));
    // Goes into the slot of stco on purpose: a track has one chunk offset table, whichever of the
    // two boxes carried it.
    store(track.stco, std::move(co64));
    return {};
}

Result<void> read_stss(BoxReader& box, TrackInfo& track) {
    VTRY(auto stss, read_table(box, &SyncSampleBox::samples, 4, [](BoxReader& b) { return be_u32(b); }));
    store(track.stss, std::move(stss));
    return {};
}

Result<void> read_ctts(BoxReader& box, TrackInfo& track) {
    VTRY(const auto vf, read_fullbox_version_flags(box));
    VTRY(const std::uint32_t count, be_u32(box));
    // Bounded by the box before anything is reserved (64-bit arithmetic).
    if (count > 0x1FFFFFFFu || std::uint64_t{count} * 8 > box.bytes_left()) return fail(Status::CttsBadSize);
    CompositionOffsetBox ctts;
    VTRY_VOID(reserve_entries(ctts.samples, count, box, 8));
    for (std::uint32_t i = 0; i < count; ++i) {
        // Tested inside the loop, so a table without entries passes whatever its version is.
        if (vf.version >= 2) return fail(Status::CttsBadVersion);
        TimeOffset entry;
        VTRY(entry.sample_count, be_u32(box));
        VTRY(const std::uint32_t raw, be_u32(box));
        // Version 0 offsets are read as signed too.
        entry.time_offset = TimeOffsetValue::version1(static_cast<std::int32_t>(raw));
        VTRY_VOID(push(ctts.samples, entry));
    }
    // Unlike the other tables, this one does not skip what is left of the box; the parser state is
    // checked instead.
    VTRY_VOID(check_parser_state(box));
    store(track.ctts, std::move(ctts));
    return {};
}

Result<void> read_stsd(BoxReader& box, TrackInfo& track) {
    // Relies on the track type that read_hdlr stored. The type decides which entry reader runs, so
    // hdlr has to be read before this box for the entries to be understood.
    VTRY(auto stsd, read_sample_description_box(box, track.track_type));
    store(track.stsd, std::move(stsd));
    return {};
}

constexpr std::array<ChildHandler<TrackInfo>, 8> kStblTable{{
    {BoxType::stsd, read_stsd},
    {BoxType::stts, read_stts},
    {BoxType::stsc, read_stsc},
    {BoxType::stsz, read_stsz},
    {BoxType::stco, read_stco},
    {BoxType::co64, read_co64},
    {BoxType::stss, read_stss},
    {BoxType::ctts, read_ctts},
}};

// Picks the entry reader by track type; still pictures and auxiliary video share the one for
// video. The other types give an Unsupported error, which read_sample_description_box turns into
// an UnknownEntry, so such a track does not fail the parse here.
Result<SampleEntry> read_entry(BoxReader& entry, TrackType track_type) {
    switch (track_type) {
        case TrackType::Audio: return read_audio_entry(entry);
        case TrackType::Video:
        case TrackType::Picture:
        case TrackType::AuxiliaryVideo: return read_video_entry(entry);
        case TrackType::Metadata: return fail_unsupported("metadata track");
        case TrackType::Unknown: break;
    }
    return fail_unsupported("unknown track type");
}

// The smallest sample entry box is its 8-byte header (an entry of a metadata track is not read).
constexpr std::uint64_t kMinEntryBytes = 8;

}  // namespace

Result<void> read_sample_table_box(BoxReader& stbl, TrackInfo& track) { return walk_children(stbl, kStblTable, track); }

Result<SampleDescriptionBox> read_sample_description_box(BoxReader& box, TrackType track_type) {
    VTRY(const auto vf, read_fullbox_version_flags(box));
    if (vf.flags != 0) VLOG_WARN(kLogTarget, "Unexpected `flags` value for SampleDescriptionBox (stsd): {}", vf.flags);
    VTRY(const std::uint32_t count, be_u32(box));
    SampleDescriptionBox stsd;
    // At most kMaxSampleEntries descriptions are stored, so a larger count from the file must not
    // reserve more than that.
    VTRY_VOID(reserve_entries(stsd.descriptions, std::min<std::uint64_t>(count, kMaxSampleEntries), box, kMinEntryBytes));
    // Entries kept and entries passed over both count towards `count`. With a count two above
    // kMaxSampleEntries and all entries present, the list fills up and entries_passed_over ends at
    // 2. The sum grows by one per turn, so the loop ends.
    while (stsd.descriptions.size() + stsd.entries_passed_over < count) {
        VTRY(auto entry_box, next_child_box(box));
        // Fewer child boxes than the count promises is not an error; the entries found so far
        // stand.
        if (!entry_box) break;
        auto entry = read_entry(*entry_box, track_type);
        if (!entry) {
            if (entry.error().kind() != ErrorKind::Unsupported) return vbase::err(std::move(entry).error());
            // Unsupported costs only this entry.
            VTRY_VOID(skip_bytes(*entry_box, entry_box->bytes_left()));
            // Keeps the place of the entry in the list, so that the descriptions after it keep
            // their positions, which stsc refers to by index.
            entry = SampleEntry{UnknownEntry{FourCC::from_type(entry_box->name())}};
        }
        // An entry over the limit has been read like the others by now, so an error in it still
        // fails the box; it is just not stored.
        if (stsd.descriptions.size() < kMaxSampleEntries)
            VTRY_VOID(push(stsd.descriptions, std::move(*entry)));
        else
            ++stsd.entries_passed_over;
        VTRY_VOID(check_parser_state(*entry_box));
    }
    VTRY_VOID(skip_box_remain(box));
    return stsd;
}

}  // namespace isoboxer
