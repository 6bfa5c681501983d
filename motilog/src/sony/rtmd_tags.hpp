#pragma once
// The vocabulary of the real-time metadata packs: for each 16-bit local tag, its group, key,
// description and lazily decoded value, with the decoders and formatters of those values.
#include "motilog/io.hpp"
#include "motilog/tags_impl.hpp"

#include <cstdint>
#include <span>
#include <string>

namespace motilog::sony {

// A block's lens metadata as the array of Cooke /i records; fails when the records do not
// decode (fewer than 3 bytes, a refused record).
IoResult<tags_impl::Json> parse_cooke_value(ByteCursor& cursor);

}  // namespace motilog::sony

namespace motilog::sony::rtmd_tags {

// The description of one pack, its value bytes copied and not yet decoded; `native_id` is
// left for the caller. A tag the table does not list gives `UnknownGroup` 0 / `Unknown`
// tag with its raw bytes.
tags_impl::TagDescription rtmd_tag_table(std::uint16_t tag, std::span<const std::uint8_t> value);

// How many local tags the table lists.
std::size_t rtmd_tag_count();

// One big-endian IEEE 754 half as a float: zeros and subnormals included; an exponent of 31
// (infinity, NaN) fails with "Invalid f16".
IoResult<float> read_f16(ByteCursor& cursor);

}  // namespace motilog::sony::rtmd_tags
