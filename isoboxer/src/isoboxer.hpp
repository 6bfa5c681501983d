#pragma once
// The MP4 box parser: reads the box tree of an ISO base media file (MP4, MOV) into a
// MovieInfo. It reads strictly forward and never seeks; it describes, never decrypts.
#include "isoboxer/box.hpp"
#include "isoboxer/box_type.hpp"
#include "isoboxer/error.hpp"
#include "isoboxer/records.hpp"
#include "isoboxer/source.hpp"

#include <span>

namespace isoboxer {

// Reads the top-level boxes from the source's position to its end. Every failure comes
// back as the error; nothing partial is returned.
Result<MovieInfo> read_movie(ByteSource& source);
Result<MovieInfo> read_movie(std::span<const std::uint8_t> data);

}  // namespace isoboxer
