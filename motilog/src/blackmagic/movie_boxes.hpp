#pragma once
// The box tree of a Blackmagic clip, read in one pass over its top-level boxes: the box
// parser gets the file type and movie boxes whole and every other top-level box (the media
// data above all) as its bare header, its bytes passed over by a seek. The parser reads
// nothing of those boxes but their headers, so the tree is the one it makes of the whole
// file, at the cost of the movie box alone, however long the clip.
#include "motilog/io.hpp"
#include "isoboxer/isoboxer.hpp"

#include <cstdint>

namespace motilog::blackmagic {

// Starts at offset 0; leaves the stream anywhere. When `size` is above the limit of the
// partial MP4 read (10 MiB), the walk ends before a top-level box that is cut off, runs past
// the end, has a size of 0 or a type of control bytes, as that read does: what follows is
// taken for garbage. Of a smaller stream the parser sees such a box first, and only when it
// fails on it is the stream read again, cut the same way. Fails with the parser's error,
// converted as every box parser error is.
IoResult<isoboxer::MovieInfo> read_movie_boxes(SeekableStream& stream, std::uint64_t size);

}  // namespace motilog::blackmagic
