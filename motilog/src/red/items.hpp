#pragma once
// The metadata item blocks of RED files: big-endian items of a 16-bit size, a type code and
// an id, read into one JSON object by item name, with the focal length, lens name, pixel
// pitch and the object itself as tags.
#include "motilog/io.hpp"
#include "motilog/probe.hpp"

#include <cstdint>
#include <span>
#include <string>

namespace motilog::red {

// The name of an item id: "focal_length" for 107, "0xc8" for an id not in the table.
std::string item_name(std::uint8_t id);

// Decodes one block into `tags`; sets `info.model` and `info.frame_rate` from their items.
// Fails with UnexpectedEof "failed to fill whole buffer" when an item runs past the block
// or a number past its data; then no tag is added, while `info` keeps what it learnt.
IoResult<void> read_metadata_items(RedClipInfo& info, std::span<const std::uint8_t> block,
                                   tags_impl::GroupedTags& tags, const ParseOptions& options);

}  // namespace motilog::red
