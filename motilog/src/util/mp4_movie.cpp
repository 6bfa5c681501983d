/*
 * Binds the header's generic MP4 reading to the isoboxer parser. The free function hands an
 * `IsoMovieReader` to the template, which calls back its `read_movie` with whichever byte source
 * it has chosen; an adapter passes the parser's reads on to that source and translates their
 * errors. Failures met while the source is being chosen go through `io_error` instead.
 */
#include "motilog/util/mp4_movie.hpp"

#include "motilog/probe.hpp"
#include "motilog/util/text.hpp"
#include "vbase/log.hpp"

namespace motilog::util {

namespace {

constexpr std::string_view kLogTarget = "motilog::util";

// Two kinds keep their identity; all others become "other", told apart afterwards only by their
// message.
isoboxer::IoError to_box_io_error(const IoError& error) {
    switch (error.kind) {
        case IoErrorKind::UnexpectedEof: return isoboxer::IoError::unexpected_eof(error.message);
        case IoErrorKind::OutOfMemory: return {isoboxer::IoErrorKind::OutOfMemory, error.message, nullptr};
        default: return isoboxer::IoError::other(error.message);
    }
}

class BoxSource final : public isoboxer::ByteSource {
public:
    explicit BoxSource(motilog::ByteSource& inner) : inner_(inner) {}
    vbase::Result<std::size_t, isoboxer::IoError> read(std::span<std::uint8_t> buffer) override {
        auto n = inner_.read(buffer);
        if (!n) return vbase::err(to_box_io_error(n.error()));
        return *n;
    }

private:
    motilog::ByteSource& inner_;
};

}  // namespace

vbase::Result<isoboxer::MovieInfo, isoboxer::Error> IsoMovieReader::read_movie(ByteSource& source) {
    BoxSource adapted(source);
    auto movie = isoboxer::read_movie(adapted);
    if (!movie) return movie;
    // Reached only after a successful parse, so a short clip that is parsed a second time after a
    // failure does not warn twice.
    if (movie->tracks_passed_over != 0)
        VLOG_WARN(kLogTarget, "{}: track boxes after the movie's first {} passed over: {}", file_label(file_being_read()),
                  isoboxer::kMaxTracks, movie->tracks_passed_over);
    std::uint64_t entries_passed_over = 0;
    for (const auto& track : movie->tracks)
        if (track.stsd) entries_passed_over += track.stsd->entries_passed_over;
    if (entries_passed_over != 0)
        VLOG_WARN(kLogTarget, "{}: sample entries after a track's first {} passed over: {}", file_label(file_being_read()),
                  isoboxer::kMaxSampleEntries, entries_passed_over);
    return movie;
}

isoboxer::Error IsoMovieReader::io_error(IoError error) {
    // The parser's own end-of-data error takes no message, so the text of `error` is dropped here.
    if (error.kind == IoErrorKind::UnexpectedEof) return isoboxer::Error::unexpected_eof();
    return isoboxer::Error::io(to_box_io_error(error));
}

vbase::Result<isoboxer::MovieInfo, isoboxer::Error> read_mp4_without_mdat(SeekableStream& stream,
                                                                           std::uint64_t size) {
    IsoMovieReader reader;
    // The third argument selects the template, so this does not call itself.
    return read_mp4_without_mdat(stream, size, reader);
}

}  // namespace motilog::util
