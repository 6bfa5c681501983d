/*
 * Converts box type codes between their 32-bit number and their four bytes, turns those bytes into
 * text, and holds the table of known types. FourCC::from_code and FourCC::code undo each other.
 * The two text methods share one test, is_valid_utf8 over the four bytes, and differ only in what
 * they give when it fails. box_type_position searches the table, whose order fixes the positions
 * it returns.
 */
#include "isoboxer/box_type.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace isoboxer {

// Inserting or moving an entry changes the position of those after it. kKnownBoxTypeCount must
// grow with the list: with too few initializers the remaining entries would silently become code
// 0.
const std::array<BoxType, kKnownBoxTypeCount> kKnownBoxTypes = {BoxType::ftyp, BoxType::mdat, BoxType::pitm, BoxType::idat, BoxType::iinf, BoxType::infe, BoxType::iloc, BoxType::moov, BoxType::mvhd, BoxType::trak, BoxType::tkhd, BoxType::tref, BoxType::auxl, BoxType::edts, BoxType::mdia, BoxType::elst, BoxType::mdhd, BoxType::hdlr, BoxType::minf, BoxType::iref, BoxType::iprp, BoxType::ipco, BoxType::ipma, BoxType::colr, BoxType::ispe, BoxType::pasp, BoxType::pixi, BoxType::auxC, BoxType::clap, BoxType::irot, BoxType::imir, BoxType::a1op, BoxType::a1lx, BoxType::lsel, BoxType::stbl, BoxType::stsd, BoxType::stts, BoxType::stsc, BoxType::stsz, BoxType::stco, BoxType::co64, BoxType::stss, BoxType::avc1, BoxType::avc3, BoxType::avcC, BoxType::s263, BoxType::d263, BoxType::hev1, BoxType::hvc1, BoxType::hvcC, BoxType::mp4a, BoxType::mp4v, BoxType::esds, BoxType::vp08, BoxType::vp09, BoxType::vpcC, BoxType::av01, BoxType::av1C, BoxType::fLaC, BoxType::dfLa, BoxType::Opus, BoxType::dOps, BoxType::encv, BoxType::enca, BoxType::mvex, BoxType::mehd, BoxType::wave, BoxType::pssh, BoxType::schi, BoxType::tenc, BoxType::sinf, BoxType::frma, BoxType::schm, BoxType::dot_mp3, BoxType::ctts, BoxType::lpcm, BoxType::alac, BoxType::uuid, BoxType::meta, BoxType::mhdr, BoxType::keys, BoxType::ilst, BoxType::data, BoxType::name, BoxType::udta, BoxType::c_alb, BoxType::c_ART, BoxType::c_art, BoxType::aART, BoxType::c_cmt, BoxType::c_day, BoxType::c_nam, BoxType::c_gen, BoxType::gnre, BoxType::trkn, BoxType::disk, BoxType::c_wrt, BoxType::c_too, BoxType::c_enc, BoxType::tmpo, BoxType::cprt, BoxType::cpil, BoxType::covr, BoxType::rtng, BoxType::rate, BoxType::c_grp, BoxType::stik, BoxType::pcst, BoxType::catg, BoxType::keyw, BoxType::purl, BoxType::egid, BoxType::desc, BoxType::ldes, BoxType::c_lyr, BoxType::tvnn, BoxType::tvsh, BoxType::tven, BoxType::tvsn, BoxType::tves, BoxType::purd, BoxType::pgap, BoxType::ownr, BoxType::hdvd, BoxType::sonm, BoxType::soal, BoxType::soar, BoxType::soaa, BoxType::soco};

// Linear scan. A miss leaves found at the end, so the subtraction itself yields
// kKnownBoxTypeCount: ftyp gives 0, soco gives 128, an unlisted code gives 129.
std::size_t box_type_position(BoxType type) {
    const auto* found = std::find(kKnownBoxTypes.begin(), kKnownBoxTypes.end(), type);
    return static_cast<std::size_t>(found - kKnownBoxTypes.begin());
}

// Each cast keeps the low 8 bits of the shifted code, so 0x66747970 becomes 0x66, 0x74, 0x79,
// 0x70, the bytes of "ftyp".
FourCC FourCC::from_code(std::uint32_t code) {
    return FourCC{{static_cast<std::uint8_t>(code >> 24), static_cast<std::uint8_t>(code >> 16),
                   static_cast<std::uint8_t>(code >> 8), static_cast<std::uint8_t>(code)}};
}

// The bytes are widened to 32 unsigned bits before the shift; a plain uint8_t would promote to
// signed int, and 0xA9 shifted by 24 would reach its sign bit.
std::uint32_t FourCC::code() const {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
           std::uint32_t{bytes[3]};
}

std::string FourCC::text() const {
    if (!is_valid_utf8(bytes.data(), bytes.size())) return "null";
    return std::string(bytes.begin(), bytes.end());
}

std::string FourCC::debug_text() const {
    if (is_valid_utf8(bytes.data(), bytes.size())) return std::string(bytes.begin(), bytes.end());
    return fmt::format("[{}, {}, {}, {}]", bytes[0], bytes[1], bytes[2], bytes[3]);
}

// Decodes each sequence to its code point and then checks the range. C3 A9 gives (0x03 << 6) |
// 0x29 = 0xE9 and passes. Empty input is valid and data is not read.
bool is_valid_utf8(const std::uint8_t* data, std::size_t size) {
    std::size_t i = 0;
    while (i < size) {
        const std::uint8_t b = data[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        // min is the smallest code point that needs this length; a smaller result is an overlong
        // form, as C0 80 decodes to 0, below 0x80.
        std::size_t extra = 0;
        std::uint32_t cp = 0;
        std::uint32_t min = 0;
        if ((b & 0xE0) == 0xC0) { extra = 1; cp = b & 0x1F; min = 0x80; }
        else if ((b & 0xF0) == 0xE0) { extra = 2; cp = b & 0x0F; min = 0x800; }
        else if ((b & 0xF8) == 0xF0) { extra = 3; cp = b & 0x07; min = 0x10000; }
        else return false;
        // i is below size here, so the subtraction cannot wrap, and the check keeps the loop below
        // from reading past the end.
        if (extra > size - i - 1) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const std::uint8_t c = data[i + k];
            if ((c & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

}  // namespace isoboxer
