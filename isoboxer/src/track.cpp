// The track box: tkhd, tref, edts/elst, mdia with mdhd, hdlr and minf.
#include "isoboxer/debug_text.hpp"
#include "isoboxer/readers_pvt.hpp"
#include "vbase/log.hpp"

namespace isoboxer {
namespace {

// Stands for an unknown media duration, whichever width the file stored it in.
constexpr std::uint64_t kAllOnes = ~std::uint64_t{0};

Result<TrackHeaderBox> read_track_header_box(BoxReader& box) {
    TrackHeaderBox tkhd;
    VTRY(const auto vf, read_fullbox_version_flags(box));
    // Both of the low two flag bits must be set for the track to count as enabled: flags 3 and 7
    // do, flags 1 does not.
    tkhd.disabled = (vf.flags & 3u) != 3u;
    if (vf.version > 1) return fail(Status::TkhdBadVersion);
    // Passes over the creation and modification times, two fields of 8 bytes in version 1 and of 4
    // bytes in version 0.
    VTRY_VOID(skip_bytes(box, vf.version == 1 ? 16 : 8));
    VTRY(tkhd.track_id, be_u32(box));
    VTRY_VOID(skip_bytes(box, 4));
    if (vf.version == 1) {
        VTRY(tkhd.duration, be_u64(box));
    } else {
        VTRY(const std::uint32_t d, be_u32(box));
        tkhd.duration = d;
    }
    // Layer, alternate group and volume, with the reserved fields around them, are not kept.
    VTRY_VOID(skip_bytes(box, 16));
    // The pointers stand in the order of the values in the file, which the loop below follows;
    // reordering them would put values into the wrong matrix fields.
    std::int32_t* const m[] = {&tkhd.matrix.a, &tkhd.matrix.b, &tkhd.matrix.u, &tkhd.matrix.c, &tkhd.matrix.d,
                               &tkhd.matrix.v, &tkhd.matrix.x, &tkhd.matrix.y, &tkhd.matrix.w};
    for (auto* value : m) {
        VTRY(const std::uint32_t raw, be_u32(box));
        *value = static_cast<std::int32_t>(raw);
    }
    // Width and height stay raw 16.16 fixed-point numbers: 1920 pixels is 0x07800000.
    VTRY(tkhd.width, be_u32(box));
    VTRY(tkhd.height, be_u32(box));
    return tkhd;
}

Result<void> read_tkhd(BoxReader& box, TrackInfo& track) {
    VTRY(auto tkhd, read_track_header_box(box));
    // Copied out of the header so that the id is at hand without going through the optional tkhd.
    track.track_id = tkhd.track_id;
    VLOG_DEBUG(kLogTarget, "{}", debug_text(tkhd));
    track.tkhd = std::move(tkhd);
    return {};
}

// ---- tref ----

Result<void> read_auxl(BoxReader& box, TrackReferenceBox& tref) {
    // The box has no count; its length tells how many 4-byte track ids it holds. 12 bytes left
    // give 3 ids, and 0 bytes give a reference with an empty list.
    const std::uint64_t n = box.bytes_left() / 4;
    AuxiliaryReference ref;
    VTRY_VOID(reserve_entries(ref.track_ids, n, box, 4));
    for (std::uint64_t i = 0; i < n; ++i) {
        VTRY(const std::uint32_t id, be_u32(box));
        VTRY_VOID(push(ref.track_ids, id));
    }
    return push(tref.references, std::move(ref));
}

constexpr std::array<ChildHandler<TrackReferenceBox>, 1> kTrefTable{{{BoxType::auxl, read_auxl}}};

Result<void> read_tref(BoxReader& box, TrackInfo& track) {
    // Filled locally and stored after the walk succeeds, so a failure leaves track.tref as it was.
    TrackReferenceBox tref;
    VTRY_VOID(reserve_entries(tref.references, 1, box, 8));
    VTRY_VOID(walk_children(box, kTrefTable, tref));
    track.tref = std::move(tref);
    return {};
}

// ---- edts ----

Result<EditListBox> read_edit_list_box(BoxReader& box) {
    VTRY(const auto vf, read_fullbox_version_flags(box));
    VTRY(const std::uint32_t count, be_u32(box));
    EditListBox elst;
    // Bytes per edit: 8 + 8 + 2 + 2 = 20 in version 1, where duration and time are 64-bit, and 4 +
    // 4 + 2 + 2 = 12 in version 0. Other versions are refused at their first edit.
    VTRY_VOID(reserve_entries(elst.edits, count, box, vf.version == 1 ? 20 : 12));
    for (std::uint32_t i = 0; i < count; ++i) {
        Edit edit;
        if (vf.version == 1) {
            VTRY(edit.segment_duration, be_u64(box));
            VTRY(const std::uint64_t t, be_u64(box));
            edit.media_time = static_cast<std::int64_t>(t);
        } else if (vf.version == 0) {
            VTRY(const std::uint32_t d, be_u32(box));
            edit.segment_duration = d;
            VTRY(const std::uint32_t t, be_u32(box));
            edit.media_time = static_cast<std::int32_t>(t);  // sign-extended: 0xFFFFFFFF stays -1
        } else {
            return fail(Status::ElstBadVersion);
        }
        VTRY(const std::uint16_t rate_int, be_u16(box));
        VTRY(const std::uint16_t rate_frac, be_u16(box));
        edit.media_rate_integer = static_cast<std::int16_t>(rate_int);
        edit.media_rate_fraction = static_cast<std::int16_t>(rate_frac);
        VTRY_VOID(push(elst.edits, edit));
    }
    VTRY_VOID(skip_box_remain(box));
    // Compares the whole flags value, so flags 3 does not count as looped.
    elst.looped = vf.flags == 1;
    return elst;
}

// Reduces the list to what the track can hold: an optional empty edit at the front, which delays
// the start, and the one edit after it. Edits {duration 500, media time -1} and {duration 3000,
// media time 1024} give empty_duration 500, edit_segment_duration 3000 and media_time 1024. Edits
// after those have no effect.
void apply_edit_list(const EditListBox& elst, TrackInfo& track) {
    // Set before the early returns, so it holds even when no edit is applied.
    track.looped = elst.looped;
    const std::size_t n = elst.edits.size();
    if (n == 0) {
        VLOG_DEBUG(kLogTarget, "empty edit list");
        return;
    }
    std::uint64_t empty_duration = 0;
    std::size_t used = 0;
    if (elst.edits[0].media_time == -1) {
        // An empty edit alone has no media to delay, so the edit fields of the track are left
        // untouched.
        if (n == 1) {
            VLOG_DEBUG(kLogTarget, "expected additional edit, ignoring edit list");
            return;
        }
        empty_duration = elst.edits[0].segment_duration;
        used = 1;
    }
    const Edit& edit = elst.edits[used];
    if (edit.media_time < 0) VLOG_DEBUG(kLogTarget, "unexpected negative media time in edit");
    track.empty_duration = empty_duration;
    track.edit_segment_duration = edit.segment_duration;
    // A negative time is clamped to 0 before the cast, which would otherwise turn -1 into a huge
    // unsigned start time.
    track.media_time =
        TrackValue{edit.media_time < 0 ? 0 : static_cast<std::uint64_t>(edit.media_time), track.index};
    if (n > 2) VLOG_DEBUG(kLogTarget, "ignoring edit list with {} entries", n);
    VLOG_DEBUG(kLogTarget, "{}", debug_text(elst));
}

Result<void> read_elst(BoxReader& box, TrackInfo& track) {
    VTRY(const auto elst, read_edit_list_box(box));
    apply_edit_list(elst, track);
    return {};
}

constexpr std::array<ChildHandler<TrackInfo>, 1> kEdtsTable{{{BoxType::elst, read_elst}}};

Result<void> read_edts(BoxReader& box, TrackInfo& track) { return walk_children(box, kEdtsTable, track); }

// ---- mdia ----

Result<void> read_mdhd(BoxReader& box, TrackInfo& track) {
    VTRY(const auto vf, read_fullbox_version_flags(box));
    MediaHeaderBox mdhd;
    if (vf.version == 1) {
        VTRY_VOID(skip_bytes(box, 16));
        VTRY(mdhd.timescale, be_u32(box));
        VTRY(mdhd.duration, be_u64(box));
    } else if (vf.version == 0) {
        VTRY_VOID(skip_bytes(box, 8));
        VTRY(mdhd.timescale, be_u32(box));
        VTRY(const std::uint32_t d, be_u32(box));
        // Widening alone would turn the 32-bit mark for an unknown duration into a real one of
        // 4294967295 ticks; mapped to kAllOnes, both versions meet the same test below.
        mdhd.duration = d == 0xFFFFFFFFu ? kAllOnes : d;
    } else {
        return fail(Status::MdhdBadVersion);
    }
    // The language code and the field after it are not kept.
    VTRY_VOID(skip_bytes(box, 4));
    VLOG_DEBUG(kLogTarget, "{}", debug_text(mdhd));
    if (mdhd.timescale == 0) {
        // One track without times, often a video or audio track a telemetry reader never
        // reads, must not cost the movie its other tracks.
        warn_status(Status::MdhdBadTimescale);
        // Resetting matters when an earlier mdhd of this track had set values; without it, old
        // times would stand beside the new fault.
        track.timescale.reset();
        track.duration.reset();
        track.timescale_fault = Status::MdhdBadTimescale;
        return {};
    }
    track.timescale_fault.reset();
    track.timescale = TrackValue{mdhd.timescale, track.index};
    // An unknown duration becomes an absent one, while the timescale stays usable.
    if (mdhd.duration == kAllOnes) track.duration.reset();
    else track.duration = TrackValue{mdhd.duration, track.index};
    return {};
}

// Sets the track type from the handler code. Nonzero flags or a nonzero version end the read with
// an error, while odd values in the predefined and reserved fields give just a warning. The name
// is checked for warnings and then dropped.
Result<void> read_hdlr(BoxReader& box, TrackInfo& track) {
    VTRY(const auto vf, read_fullbox_version_flags(box));
    if (vf.flags != 0) return fail_unsupported("expected flags to be 0");
    if (vf.version != 0) return fail(Status::HdlrUnsupportedVersion);
    VTRY(const std::uint32_t pre_defined, be_u32(box));
    if (pre_defined != 0) warn_status(Status::HdlrPredefinedNonzero);
    VTRY(const std::uint32_t handler, be_u32(box));
    const HandlerBox hdlr{FourCC::from_code(handler)};
    for (int i = 0; i < 3; ++i) {
        VTRY(const std::uint32_t reserved, be_u32(box));
        if (reserved != 0) warn_status(Status::HdlrReservedNonzero);
    }
    // A source that ends early leaves bytes unread, which the check after the child reports.
    VTRY(const Bytes name, read_to_end(box));
    if (!is_valid_utf8(name.data(), name.size())) {
        warn_status(Status::HdlrNameNotUtf8);
    } else if (std::find(name.begin(), name.end(), 0) == name.end()) {
        warn_status(Status::HdlrNameNoNul);
    }
    struct Mapping {
        const char* code;
        TrackType type;
    };
    constexpr Mapping kHandlers[] = {{"soun", TrackType::Audio},
                                     {"vide", TrackType::Video},
                                     {"pict", TrackType::Picture},
                                     {"auxv", TrackType::AuxiliaryVideo},
                                     {"meta", TrackType::Metadata}};
    // A code that is not in the list changes nothing, so the track keeps the type it had.
    for (const auto& m : kHandlers)
        if (hdlr.handler_type.text() == m.code) track.track_type = m.type;
    VLOG_DEBUG(kLogTarget, "{}", debug_text(hdlr));
    return {};
}

constexpr std::array<ChildHandler<TrackInfo>, 1> kMinfTable{{{BoxType::stbl, read_sample_table_box}}};

Result<void> read_minf(BoxReader& box, TrackInfo& track) { return walk_children(box, kMinfTable, track); }

constexpr std::array<ChildHandler<TrackInfo>, 3> kMdiaTable{{
    {BoxType::mdhd, read_mdhd},
    {BoxType::hdlr, read_hdlr},
    {BoxType::minf, read_minf},
}};

Result<void> read_mdia(BoxReader& box, TrackInfo& track) { return walk_children(box, kMdiaTable, track); }

constexpr std::array<ChildHandler<TrackInfo>, 4> kTrakTable{{
    {BoxType::tkhd, read_tkhd},
    {BoxType::tref, read_tref},
    {BoxType::edts, read_edts},
    {BoxType::mdia, read_mdia},
}};

}  // namespace

// The nested tables lead from trak through mdia and minf to stbl and hand the same TrackInfo down,
// each handler filling its own fields. `track.index` must be set before the call, because the edit
// list and mdhd readers copy it into the TrackValues they store. After an error the track may be
// partly filled.
Result<void> read_track_box(BoxReader& trak, TrackInfo& track) { return walk_children(trak, kTrakTable, track); }

}  // namespace isoboxer
