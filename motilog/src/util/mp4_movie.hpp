#pragma once
// The partial MP4 reading over the box parser: the movie's boxes
// of a video of any size, without reading its media data.
#include "isoboxer/isoboxer.hpp"
#include "motilog/io.hpp"
#include "motilog/util/mp4.hpp"

namespace motilog::util {

// Feeds the box parser from a telemetry byte source and maps I/O errors both ways.
struct IsoMovieReader {
    using Movie = isoboxer::MovieInfo;
    using Error = isoboxer::Error;

    vbase::Result<Movie, Error> read_movie(ByteSource& source);
    Error io_error(IoError error);
};

vbase::Result<isoboxer::MovieInfo, isoboxer::Error> read_mp4_without_mdat(SeekableStream& stream,
                                                                           std::uint64_t size);

}  // namespace motilog::util
