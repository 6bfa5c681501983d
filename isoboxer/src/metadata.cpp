// User data: udta, its meta box and the ilst item list.
#include "isoboxer/readers_pvt.hpp"

namespace isoboxer {
namespace {

using BytesField = std::optional<Bytes> MetadataBox::*;

// Ties an item code to the MetadataBox member that takes its payload, so read_item can store it
// through the member pointer without a case of its own. A further item kept as plain bytes needs
// just a row in the table.
struct TextItem {
    BoxType code;
    BytesField field;
};

// Two codes may lead to one field: c_ART and c_art both fill artist, so the one later in the file
// decides.
constexpr TextItem kTextItems[] = {
    {BoxType::c_alb, &MetadataBox::album},          {BoxType::c_ART, &MetadataBox::artist},
    {BoxType::c_art, &MetadataBox::artist},         {BoxType::aART, &MetadataBox::album_artist},
    {BoxType::c_cmt, &MetadataBox::comment},        {BoxType::c_day, &MetadataBox::year},
    {BoxType::c_nam, &MetadataBox::title},          {BoxType::c_wrt, &MetadataBox::composer},
    {BoxType::c_too, &MetadataBox::encoder},        {BoxType::c_enc, &MetadataBox::encoded_by},
    {BoxType::cprt, &MetadataBox::copyright},       {BoxType::rate, &MetadataBox::rating},
    {BoxType::c_grp, &MetadataBox::grouping},       {BoxType::catg, &MetadataBox::category},
    {BoxType::keyw, &MetadataBox::keyword},         {BoxType::purl, &MetadataBox::podcast_url},
    {BoxType::egid, &MetadataBox::podcast_guid},    {BoxType::desc, &MetadataBox::description},
    {BoxType::ldes, &MetadataBox::long_description}, {BoxType::c_lyr, &MetadataBox::lyrics},
    {BoxType::tvnn, &MetadataBox::tv_network_name}, {BoxType::tvsh, &MetadataBox::tv_show_name},
    {BoxType::tven, &MetadataBox::tv_episode_name}, {BoxType::purd, &MetadataBox::purchase_date},
    {BoxType::ownr, &MetadataBox::owner},           {BoxType::sonm, &MetadataBox::sort_name},
    {BoxType::soal, &MetadataBox::sort_album},      {BoxType::soar, &MetadataBox::sort_artist},
    {BoxType::soaa, &MetadataBox::sort_album_artist}, {BoxType::soco, &MetadataBox::sort_composer},
};

using FlagField = std::optional<bool> MetadataBox::*;
// The same pairing for items read as a yes or no through read_item_flag.
struct FlagItem {
    BoxType code;
    FlagField field;
};
constexpr FlagItem kFlagItems[] = {
    {BoxType::cpil, &MetadataBox::compilation},
    {BoxType::pcst, &MetadataBox::podcast},
    {BoxType::pgap, &MetadataBox::gapless_playback},
    {BoxType::hdvd, &MetadataBox::hd_video},
};

// Numeric items keep one byte of their value: the low byte of the field at that position.
std::optional<std::uint8_t> byte_at(const std::optional<Bytes>& value, std::size_t position) {
    // A value too short for the position counts as absent, not as an error: 3 bytes have positions
    // 0 to 2, so position 3 gives nullopt.
    if (!value || value->size() <= position) return std::nullopt;
    return (*value)[position];
}

// The stored byte goes along with the kind in each case, so an unlisted value is not lost: 3
// becomes Unknown with value 3.
MediaKind media_kind(std::uint8_t v) {
    switch (v) {
        case 0: return {MediaType::Movie, v};
        case 1: return {MediaType::Normal, v};
        case 2: return {MediaType::AudioBook, v};
        case 5: return {MediaType::WhackedBookmark, v};
        case 6: return {MediaType::MusicVideo, v};
        case 9: return {MediaType::ShortFilm, v};
        case 10: return {MediaType::TVShow, v};
        case 11: return {MediaType::Booklet, v};
        default: return {MediaType::Unknown, v};
    }
}

// Explicit is the fallback, not a listed value: 1 and 4 both end there, and the byte kept beside
// the kind tells them apart.
Advisory advisory(std::uint8_t v) {
    if (v == 2) return {AdvisoryKind::Clean, v};
    if (v == 0) return {AdvisoryKind::Inoffensive, v};
    return {AdvisoryKind::Explicit, v};
}

// Of several payloads the last one wins. No payload at all is a success holding nullopt, which
// callers must keep apart from a read error.
Result<std::optional<Bytes>> last_payload(BoxReader& item) {
    VTRY(auto payloads, read_item_data_payloads(item));
    if (payloads.empty()) return std::optional<Bytes>{};
    return std::optional<Bytes>(std::move(payloads.back()));
}

// One ilst item; false when the code names no item.
Result<bool> read_item(BoxReader& item, MetadataBox& meta) {
    const BoxType code = item.name();
    for (const auto& t : kTextItems) {
        if (t.code != code) continue;
        // The field is assigned even when there is no payload, so a repeated item without one
        // clears the value read before.
        VTRY(meta.*t.field, last_payload(item));
        return true;
    }
    for (const auto& f : kFlagItems) {
        if (f.code != code) continue;
        VTRY(meta.*f.field, read_item_flag(item));
        return true;
    }
    switch (code) {
        case BoxType::c_gen: {
            VTRY(auto value, last_payload(item));
            // c_gen and gnre share the genre field, so the later of the two decides, and it clears
            // the genre when it has no usable value.
            if (value) meta.genre = CustomGenre{std::move(*value)};
            else meta.genre.reset();
            return true;
        }
        case BoxType::gnre: {
            VTRY(const auto value, last_payload(item));
            // The number is read as two big-endian bytes of which the second is kept: 00 11 gives
            // 17.
            if (const auto b = byte_at(value, 1)) meta.genre = StandardGenre{*b};
            else meta.genre.reset();
            return true;
        }
        case BoxType::trkn:
        case BoxType::disk: {
            VTRY(const auto value, last_payload(item));
            if (!value) return true;  // no data box leaves both fields as they were
            auto& number = code == BoxType::trkn ? meta.track_number : meta.disc_number;
            auto& total = code == BoxType::trkn ? meta.total_tracks : meta.total_discs;
            // For the payload 00 00 00 03 00 0C the number is 3 and the total 12. A payload of
            // just 4 bytes still gives the number but clears the total.
            number = byte_at(value, 3);
            total = byte_at(value, 5);
            return true;
        }
        case BoxType::tmpo: {
            VTRY(const auto value, last_payload(item));
            meta.beats_per_minute = byte_at(value, 1);
            return true;
        }
        case BoxType::tvsn:
        case BoxType::tves: {
            VTRY(const auto value, last_payload(item));
            (code == BoxType::tvsn ? meta.tv_season : meta.tv_episode_number) = byte_at(value, 3);
            return true;
        }
        case BoxType::rtng: {
            VTRY(const auto value, last_payload(item));
            // This value is a single byte, hence position 0; a missing or empty payload clears the
            // field.
            if (const auto b = byte_at(value, 0)) meta.advisory = advisory(*b);
            else meta.advisory.reset();
            return true;
        }
        case BoxType::stik: {
            VTRY(const auto value, last_payload(item));
            if (const auto b = byte_at(value, 0)) meta.media_type = media_kind(*b);
            else meta.media_type.reset();
            return true;
        }
        case BoxType::covr: {
            // The one item whose read errors are dropped; the content check still follows.
            auto payloads = read_item_data_payloads(item);
            // Unlike the other items this one keeps all its payloads, in order. A successful read
            // without payloads leaves an empty list, while a failed one leaves no list.
            if (payloads) meta.cover_art = std::move(*payloads);
            else meta.cover_art.reset();
            return true;
        }
        // The item is still unread here, and false tells read_item_list to skip its content.
        default: return false;
    }
}

Result<void> read_item_list(BoxReader& ilst, MetadataBox& meta) {
    for (;;) {
        VTRY(auto item, next_child_box(ilst));
        if (!item) return {};
        VTRY(const bool known, read_item(*item, meta));
        // The skip has to come before the state check, which expects the item's content to be used
        // up.
        if (!known) VTRY_VOID(skip_box_content(*item));
        VTRY_VOID(check_parser_state(*item));
    }
}

constexpr std::array<ChildHandler<MetadataBox>, 1> kMetaTable{{{BoxType::ilst, read_item_list}}};

Result<void> read_meta_child(BoxReader& meta_box, UserdataBox& udta) {
    // The metadata is stored only once it has been read completely. A second meta box replaces the
    // first as a whole and is not merged with it.
    VTRY(auto meta, read_user_metadata(meta_box));
    udta.meta = std::move(meta);
    return {};
}

constexpr std::array<ChildHandler<UserdataBox>, 1> kUdtaTable{{{BoxType::meta, read_meta_child}}};

}  // namespace

Result<MetadataBox> read_user_metadata(BoxReader& meta_box) {
    // Always read as a full box: a meta without version and flags is misread from its
    // first child on, and the error stays in the user data.
    VTRY_VOID(read_fullbox_version_flags(meta_box));
    MetadataBox meta;
    // One MetadataBox serves the whole walk, so several ilst boxes add to the same record and
    // later items overwrite earlier ones.
    VTRY_VOID(walk_children(meta_box, kMetaTable, meta));
    return meta;
}

// A udta without a meta box is a success with an empty meta. An error returned here ends up in
// MovieInfo::userdata and does not fail the movie.
Result<UserdataBox> read_user_data(BoxReader& udta_box) {
    UserdataBox udta;
    VTRY_VOID(walk_children(udta_box, kUdtaTable, udta));
    return udta;
}

}  // namespace isoboxer
