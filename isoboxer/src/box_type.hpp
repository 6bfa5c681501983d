#pragma once
// Box type codes: the four type bytes of a box header read as one big-endian number.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace isoboxer {

// Every 32-bit code is a valid BoxType: the 129 named ones are the codes the parser knows,
// any other value is the unknown box type carrying its raw code. Two box types are equal
// exactly when their codes are. A leading © is the single byte 0xA9 (prefix c_ here).
enum class BoxType : std::uint32_t {
    ftyp = 0x66747970,
    mdat = 0x6d646174,
    pitm = 0x7069746d,
    idat = 0x69646174,
    iinf = 0x69696e66,
    infe = 0x696e6665,
    iloc = 0x696c6f63,
    moov = 0x6d6f6f76,
    mvhd = 0x6d766864,
    trak = 0x7472616b,
    tkhd = 0x746b6864,
    tref = 0x74726566,
    auxl = 0x6175786c,
    edts = 0x65647473,
    mdia = 0x6d646961,
    elst = 0x656c7374,
    mdhd = 0x6d646864,
    hdlr = 0x68646c72,
    minf = 0x6d696e66,
    iref = 0x69726566,
    iprp = 0x69707270,
    ipco = 0x6970636f,
    ipma = 0x69706d61,
    colr = 0x636f6c72,
    ispe = 0x69737065,
    pasp = 0x70617370,
    pixi = 0x70697869,
    auxC = 0x61757843,
    clap = 0x636c6170,
    irot = 0x69726f74,
    imir = 0x696d6972,
    a1op = 0x61316f70,
    a1lx = 0x61316c78,
    lsel = 0x6c73656c,
    stbl = 0x7374626c,
    stsd = 0x73747364,
    stts = 0x73747473,
    stsc = 0x73747363,
    stsz = 0x7374737a,
    stco = 0x7374636f,
    co64 = 0x636f3634,
    stss = 0x73747373,
    avc1 = 0x61766331,
    avc3 = 0x61766333,
    avcC = 0x61766343,
    s263 = 0x73323633,
    d263 = 0x64323633,
    hev1 = 0x68657631,
    hvc1 = 0x68766331,
    hvcC = 0x68766343,
    mp4a = 0x6d703461,
    mp4v = 0x6d703476,
    esds = 0x65736473,
    vp08 = 0x76703038,
    vp09 = 0x76703039,
    vpcC = 0x76706343,
    av01 = 0x61763031,
    av1C = 0x61763143,
    fLaC = 0x664c6143,
    dfLa = 0x64664c61,
    Opus = 0x4f707573,
    dOps = 0x644f7073,
    encv = 0x656e6376,
    enca = 0x656e6361,
    mvex = 0x6d766578,
    mehd = 0x6d656864,
    wave = 0x77617665,
    pssh = 0x70737368,
    schi = 0x73636869,
    tenc = 0x74656e63,
    sinf = 0x73696e66,
    frma = 0x66726d61,
    schm = 0x7363686d,
    dot_mp3 = 0x2e6d7033,
    ctts = 0x63747473,
    lpcm = 0x6c70636d,
    alac = 0x616c6163,
    uuid = 0x75756964,
    meta = 0x6d657461,
    mhdr = 0x6d686472,
    keys = 0x6b657973,
    ilst = 0x696c7374,
    data = 0x64617461,
    name = 0x6e616d65,
    udta = 0x75647461,
    c_alb = 0xa9616c62,
    c_ART = 0xa9415254,
    c_art = 0xa9617274,
    aART = 0x61415254,
    c_cmt = 0xa9636d74,
    c_day = 0xa9646179,
    c_nam = 0xa96e616d,
    c_gen = 0xa967656e,
    gnre = 0x676e7265,
    trkn = 0x74726b6e,
    disk = 0x6469736b,
    c_wrt = 0xa9777274,
    c_too = 0xa9746f6f,
    c_enc = 0xa9656e63,
    tmpo = 0x746d706f,
    cprt = 0x63707274,
    cpil = 0x6370696c,
    covr = 0x636f7672,
    rtng = 0x72746e67,
    rate = 0x72617465,
    c_grp = 0xa9677270,
    stik = 0x7374696b,
    pcst = 0x70637374,
    catg = 0x63617467,
    keyw = 0x6b657977,
    purl = 0x7075726c,
    egid = 0x65676964,
    desc = 0x64657363,
    ldes = 0x6c646573,
    c_lyr = 0xa96c7972,
    tvnn = 0x74766e6e,
    tvsh = 0x74767368,
    tven = 0x7476656e,
    tvsn = 0x7476736e,
    tves = 0x74766573,
    purd = 0x70757264,
    pgap = 0x70676170,
    ownr = 0x6f776e72,
    hdvd = 0x68647664,
    sonm = 0x736f6e6d,
    soal = 0x736f616c,
    soar = 0x736f6172,
    soaa = 0x736f6161,
    soco = 0x736f636f,
};

inline constexpr std::size_t kKnownBoxTypeCount = 129;
// The known codes in their fixed order; position kKnownBoxTypeCount is the unknown type.
extern const std::array<BoxType, kKnownBoxTypeCount> kKnownBoxTypes;

constexpr BoxType box_type_from_fourcc(std::uint32_t code) { return static_cast<BoxType>(code); }
constexpr std::uint32_t to_fourcc(BoxType type) { return static_cast<std::uint32_t>(type); }
// The position of a known type in kKnownBoxTypes; kKnownBoxTypeCount for an unknown one.
std::size_t box_type_position(BoxType type);

// The four bytes of a code in file order.
struct FourCC {
    std::array<std::uint8_t, 4> bytes{};

    static FourCC from_code(std::uint32_t code);
    static FourCC from_type(BoxType type) { return from_code(to_fourcc(type)); }
    std::uint32_t code() const;
    // The bytes as text when they are valid UTF-8, else "null".
    std::string text() const;
    // The bytes as text when they are valid UTF-8, else "[169, 97, 108, 98]".
    std::string debug_text() const;

    friend bool operator==(const FourCC&, const FourCC&) = default;
};

inline std::string debug_text(BoxType type) { return FourCC::from_type(type).debug_text(); }

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(const std::uint8_t* data, std::size_t size);

}  // namespace isoboxer
