/*
 * Formats identifiers and forwards big-endian element reads to the cursor, which keeps the
 * position.
 */
#include "motilog/value_format.hpp"

namespace motilog {

std::string format_uuid(const tags_impl::Uuid& value) {
    const auto& [a, b, c, d] = value;
    // In a format string "{{" prints one brace, so the first word 0x1f gives "{0000001f-".
    return fmt::format("{{{:08x}-{:08x}-{:08x}-{:08x}}}", a, b, c, d);
}

std::string format_nothing(const tags_impl::NoValue&) { return {}; }

IoResult<std::uint8_t> read_u8(ByteCursor& cursor) { return cursor.read_u8(); }
IoResult<std::uint16_t> read_u16_be(ByteCursor& cursor) { return cursor.read_u16_be(); }
IoResult<std::uint32_t> read_u32_be(ByteCursor& cursor) { return cursor.read_u32_be(); }

}  // namespace motilog
