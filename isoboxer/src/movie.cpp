/*
 * Turns a byte source into a MovieInfo by walking the top-level boxes and passing known ones to
 * handlers listed in constexpr tables. Control runs from read_movie through read_top_level and
 * read_movie_box to the handlers of the moov children, which write into one shared MovieInfo.
 * Boxes are handled in file order: a later header, mvex or udta replaces the earlier one, while
 * tracks and protection headers add up. A handler's error ends the whole read, except that a user
 * data failure is stored in the result.
 */
#include "isoboxer/debug_text.hpp"
#include "isoboxer/isoboxer.hpp"
#include "isoboxer/readers_pvt.hpp"
#include "vbase/log.hpp"

namespace isoboxer {
namespace {

// ---- ftyp ----

Result<FileTypeBox> read_file_type_box(BoxReader& box) {
    FileTypeBox ftyp;
    VTRY(const std::uint32_t major, be_u32(box));
    ftyp.major_brand = FourCC::from_code(major);
    VTRY(ftyp.minor_version, be_u32(box));
    // Checked before the loop, so that it ends exactly at zero and never meets part of a brand: 10
    // bytes left fail, 12 give three brands.
    if (box.bytes_left() % 4 != 0) return fail(Status::FtypBadSize);
    VTRY_VOID(reserve_entries(ftyp.compatible_brands, box.bytes_left() / 4, box, 4));
    while (box.bytes_left() > 0) {
        VTRY(const std::uint32_t brand, be_u32(box));
        VTRY_VOID(push(ftyp.compatible_brands, FourCC::from_code(brand)));
    }
    return ftyp;
}

// ---- moov children ----

Result<void> read_mvhd(BoxReader& box, MovieInfo& movie) {
    VTRY(const auto vf, read_fullbox_version_flags(box));
    MovieHeaderBox mvhd;
    // Version 1 stores its leading times and its duration in 64 bits, version 0 in 32, so the
    // version must be settled before the timescale can be found.
    if (vf.version == 1) {
        VTRY_VOID(skip_bytes(box, 16));
    } else if (vf.version == 0) {
        VTRY_VOID(skip_bytes(box, 8));
    } else {
        return fail(Status::MvhdBadVersion);
    }
    VTRY(mvhd.timescale, be_u32(box));
    if (vf.version == 1) {
        VTRY(mvhd.duration, be_u64(box));
    } else {
        VTRY(const std::uint32_t d, be_u32(box));
        // All ones means an unknown duration. It is widened to 64-bit all ones, so that both
        // versions give the same marker and not 4294967295 for one of them.
        mvhd.duration = d == 0xFFFFFFFFu ? ~std::uint64_t{0} : d;
    }
    VTRY_VOID(skip_bytes(box, 80));
    VTRY_VOID(skip_box_remain(box));
    VLOG_DEBUG(kLogTarget, "{}", debug_text(mvhd));
    // Tested after the log line, so a refused header still shows up in the log, and before the
    // assignment, so MovieInfo::timescale is never 0. The duration goes no further than the log.
    if (mvhd.timescale == 0) return fail(Status::MvhdBadTimescale);
    movie.timescale = mvhd.timescale;
    return {};
}

Result<void> read_trak(BoxReader& box, MovieInfo& movie) {
    TrackInfo track;
    // Set before the track is read, so the index is already in the record while read_track_box
    // fills it. It matches the later position because nothing is added to the list in between.
    track.index = movie.tracks.size();
    VTRY_VOID(read_track_box(box, track));
    // The cap comes after the reading, so a faulty track box past it still fails the movie. Kept
    // tracks have indexes 0 to 4095.
    if (movie.tracks.size() >= kMaxTracks) {
        ++movie.tracks_passed_over;
        return {};
    }
    return push(movie.tracks, std::move(track));
}

Result<void> read_mehd(BoxReader& box, MovieExtendsBox& mvex) {
    VTRY(const auto vf, read_fullbox_version_flags(box));
    if (vf.version == 1) {
        VTRY(const std::uint64_t d, be_u64(box));
        mvex.fragment_duration = MediaScaledTime{d};
    } else if (vf.version == 0) {
        VTRY(const std::uint32_t d, be_u32(box));
        mvex.fragment_duration = MediaScaledTime{d};
    } else {
        return fail(Status::MehdBadVersion);
    }
    return {};
}

constexpr std::array<ChildHandler<MovieExtendsBox>, 1> kMvexTable{{{BoxType::mehd, read_mehd}}};

Result<void> read_mvex(BoxReader& box, MovieInfo& movie) {
    MovieExtendsBox mvex;
    // A mehd longer than its value is released with its bytes unread, and the next header is
    // read from the first of them.
    VTRY_VOID(walk_children(box, kMvexTable, mvex, ChildCheck::NoCheck));
    // Stored even without a mehd, so an mvex with no fragment_duration still shows that the box
    // was there.
    movie.mvex = std::move(mvex);
    VLOG_DEBUG(kLogTarget, "{}", debug_text_optional(&*movie.mvex));
    return {};
}

Result<void> read_pssh(BoxReader& box, MovieInfo& movie) {
    VTRY(auto record, read_protection_system_header(box));
    VLOG_DEBUG(kLogTarget, "{}", debug_text(record));
    return push(movie.psshs, std::move(record));
}

Result<void> read_udta(BoxReader& box, MovieInfo& movie) {
    movie.userdata.reset();
    // Holds the whole Result, error included, so a failed udta also replaces a good one read
    // before it.
    movie.userdata.emplace(read_user_data(box));
    VLOG_DEBUG(kLogTarget, "{}", debug_text_userdata(movie));
    // A failed user-data box costs only itself: the rest of it is discarded.
    if (!*movie.userdata) return skip_box_remain(box);
    return {};
}

// No child is required here: a moov without mvhd gives a movie whose timescale is empty.
constexpr std::array<ChildHandler<MovieInfo>, 5> kMoovTable{{
    {BoxType::mvhd, read_mvhd},
    {BoxType::trak, read_trak},
    {BoxType::mvex, read_mvex},
    {BoxType::pssh, read_pssh},
    {BoxType::udta, read_udta},
}};

}  // namespace

// A further moov continues the record of the one before, so its tracks are appended and their
// indexes go on counting. The previous record is moved in and is not handed back on failure.
Result<MovieInfo> read_movie_box(BoxReader& moov, std::optional<MovieInfo> previous) {
    MovieInfo movie = previous ? std::move(*previous) : MovieInfo{};
    VTRY_VOID(walk_children(moov, kMoovTable, movie));
    return movie;
}

Result<ProtectionSystemSpecificHeaderBox> read_protection_system_header(BoxReader& box) {
    // The content is taken whole and parsed from memory, because the same bytes are needed again
    // below to rebuild the box.
    VTRY(Bytes content, read_buf(box, box.bytes_left()));
    ProtectionSystemSpecificHeaderBox pssh;
    MemorySource cursor(content);
    VTRY(const std::uint8_t version, read_u8(cursor));
    VTRY_VOID(skip_bytes(cursor, 3));
    // Makes sure version and flags were really there: content of 2 bytes can't bring the position
    // to 4 and ends as end of data.
    if (cursor.position() < 4) return fail_eof();
    VTRY(pssh.system_id, read_buf(cursor, 16));
    if (version > 0) {
        VTRY(const std::uint32_t count, be_u32(cursor));
        VTRY_VOID(reserve_entries(pssh.kid, count, cursor, 16));
        for (std::uint32_t i = 0; i < count; ++i) {
            VTRY(Bytes kid, read_buf(cursor, 16));
            VTRY_VOID(push(pssh.kid, std::move(kid)));
        }
    }
    VTRY(const std::uint32_t data_size, be_u32(cursor));
    VTRY(pssh.data, read_buf(cursor, data_size));
    // The rebuilt header has a 32-bit size field, so a larger box is refused and not cut to its
    // low bits.
    if (box.head().size > 0xFFFFFFFFu) return fail_unsupported("integer conversion failed");
    VTRY_VOID(write_be_u32(pssh.box_content, static_cast<std::uint32_t>(box.head().size)));
    try {
        // Room for the size already written, the 4 type bytes and the content: 32 bytes of content
        // need 40. With this reserved, the appends below don't allocate.
        pssh.box_content.reserve(pssh.box_content.size() + 4 + content.size());
    } catch (const std::exception&) {
        return fail_oom();
    }
    for (const char c : {'p', 's', 's', 'h'}) pssh.box_content.push_back(static_cast<std::uint8_t>(c));
    pssh.box_content.insert(pssh.box_content.end(), content.begin(), content.end());
    return pssh;
}

namespace {

Result<MovieInfo> read_top_level(ByteSource& source) {
    struct TopLevel {
        std::optional<MovieInfo> movie;
        bool seen_ftyp = false;
    } top;
    constexpr std::array<ChildHandler<TopLevel>, 2> kTopTable{{
        {BoxType::ftyp,
         [](BoxReader& box, TopLevel& t) -> Result<void> {
             VTRY(const auto ftyp, read_file_type_box(box));
             VLOG_DEBUG(kLogTarget, "{}", debug_text(ftyp));
             // Only the log text depends on this; a file without ftyp is read all the same.
             t.seen_ftyp = true;
             return {};
         }},
        {BoxType::moov,
         [](BoxReader& box, TopLevel& t) -> Result<void> {
             // The optional stays engaged with a moved-from movie until the next line refills it.
             // That is never seen, as a failure here ends the whole read.
             VTRY(auto movie, read_movie_box(box, std::move(t.movie)));
             t.movie = std::move(movie);
             return {};
         }},
    }};
    // The walk never stops early: a later box that is cut or malformed fails the read.
    VTRY_VOID(walk_children(source, kTopTable, top, ChildCheck::Check, [&top](const BoxReader&) -> Result<void> {
        if (top.movie)
            VLOG_DEBUG(kLogTarget, "found moov {}, could stop pure 'moov' parser now",
                       top.seen_ftyp ? "and ftyp" : "but no ftyp");
        return {};
    }));
    // Can be decided only after the walk, since moov may be the last box of the file.
    if (!top.movie) return vbase::err(Error::moov_missing());
    return std::move(*top.movie);
}

}  // namespace

Result<MovieInfo> read_movie(ByteSource& source) {
    // Every list sized by the file is reserved through the capped helper; this keeps any
    // other allocation failure (a record, a log text) an error value as well.
    try {
        return read_top_level(source);
    } catch (const std::bad_alloc&) {
        return fail_oom();
    } catch (const std::length_error&) {
        return fail_oom();
    }
}

Result<MovieInfo> read_movie(std::span<const std::uint8_t> data) {
    MemorySource source(data);
    return read_movie(source);
}

}  // namespace isoboxer
