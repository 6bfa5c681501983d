// Protection scheme information of encrypted sample entries: sinf, frma, schm, schi, tenc.
#include "isoboxer/readers_pvt.hpp"

namespace isoboxer {
namespace {

Result<void> read_frma(BoxReader& box, ProtectionSchemeInfoBox& sinf) {
    VTRY(const std::uint32_t code, be_u32(box));
    sinf.original_format = FourCC::from_code(code);
    return {};
}

Result<void> read_schm(BoxReader& box, ProtectionSchemeInfoBox& sinf) {
    VTRY_VOID(read_fullbox_version_flags(box));
    SchemeTypeBox schm;
    VTRY(const std::uint32_t code, be_u32(box));
    schm.scheme_type = FourCC::from_code(code);
    VTRY(schm.scheme_version, be_u32(box));
    // A scheme location text, whatever the flags say, is passed over unread.
    VTRY_VOID(skip_box_remain(box));
    // Stored only after the whole box was read; a later schm replaces it.
    sinf.scheme_type = schm;
    return {};
}

Result<TrackEncryptionBox> read_track_encryption_box(BoxReader& box) {
    TrackEncryptionBox tenc;
    VTRY(const auto vf, read_fullbox_version_flags(box));
    VTRY_VOID(skip_bytes(box, 1));
    // Version 0 has no pattern byte, so both block counts stay empty, which differs from a stored
    // pattern of 0.
    if (vf.version == 0) {
        VTRY_VOID(skip_bytes(box, 1));
    } else {
        VTRY(const std::uint8_t pattern, read_u8(box));
        // The high four bits are the encrypted blocks and the low four the skipped ones: 0x19
        // gives 1 and 9.
        tenc.crypt_byte_block_count = static_cast<std::uint8_t>(pattern >> 4);
        tenc.skip_byte_block_count = static_cast<std::uint8_t>(pattern & 0x0F);
    }
    VTRY(tenc.is_encrypted, read_u8(box));
    VTRY(tenc.iv_size, read_u8(box));
    VTRY(tenc.kid, read_buf(box, 16));
    // A constant IV follows only when samples are encrypted but carry no IV of their own. It
    // starts with its length byte; otherwise constant_iv stays empty.
    if (tenc.is_encrypted == 1 && tenc.iv_size == 0) {
        VTRY(const std::uint8_t n, read_u8(box));
        VTRY(tenc.constant_iv, read_buf(box, n));
    }
    return tenc;
}

struct SchemeInformation {
    std::optional<TrackEncryptionBox> tenc;
};

Result<void> read_tenc(BoxReader& box, SchemeInformation& schi) {
    // The limit is one tenc within a schi. Each schi starts with a fresh record, so a tenc in a
    // second schi is no duplicate and replaces the first.
    if (schi.tenc) return fail(Status::SchiQuantity);
    VTRY(schi.tenc, read_track_encryption_box(box));
    return {};
}

constexpr std::array<ChildHandler<SchemeInformation>, 1> kSchiTable{{{BoxType::tenc, read_tenc}}};

Result<void> read_schi(BoxReader& box, ProtectionSchemeInfoBox& sinf) {
    SchemeInformation schi;
    // A tenc longer than its fields is released with its bytes unread.
    VTRY_VOID(walk_children(box, kSchiTable, schi, ChildCheck::NoCheck));
    sinf.tenc = std::move(schi.tenc);  // the last schi decides, also without a tenc
    return {};
}

constexpr std::array<ChildHandler<ProtectionSchemeInfoBox>, 3> kSinfTable{{
    {BoxType::frma, read_frma},
    {BoxType::schm, read_schm},
    {BoxType::schi, read_schi},
}};

}  // namespace

// No child is required: an empty sinf gives a zero original_format and no scheme or tenc.
Result<ProtectionSchemeInfoBox> read_protection_info(BoxReader& sinf_box) {
    ProtectionSchemeInfoBox sinf;
    VTRY_VOID(walk_children(sinf_box, kSinfTable, sinf));
    return sinf;
}

}  // namespace isoboxer
