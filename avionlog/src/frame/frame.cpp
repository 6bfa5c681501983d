/*
 * Recognises frame markers and decodes the event that follows an "E" marker. The first byte
 * selects the event type, and the payload is then read with the same integer readers as ordinary
 * fields. Positions, in errors as well as in `end`, count from the byte after the marker. `end` is
 * written only on success, so a caller must not use it after an error.
 */
#include "avionlog/frame/frame.hpp"

#include <cstring>

namespace avionlog::frame {

namespace {
constexpr char kLogEndText[] = "End of log";  // then a zero byte: 11 bytes
}

// A resynchronising stream also tests the byte behind a decoded frame with this, so a new frame
// kind has to be added here as well as in the stream's switch.
bool is_frame_marker(std::uint8_t byte) {
    return byte == kEvent || byte == kGps || byte == kHome || byte == kIntra || byte == kInter || byte == kSlow;
}

vbase::Result<BlackboxEvent, FrameDecodeError> read_event(std::span<const std::uint8_t> bytes, std::size_t& end) {
    using Error = FrameDecodeError;
    using data::read_signed_vb;
    using data::read_unsigned_vb;
    if (bytes.empty()) return vbase::err(Error::need_more(1));
    std::size_t pos = 1;
    const auto finish = [&](auto event) -> vbase::Result<BlackboxEvent, Error> {
        end = pos;
        return BlackboxEvent{event};
    };
// A macro because it has to return from `read_event` itself and declare `name` in the case's
// scope, which is why those cases have braces.
#define AVIONLOG_VB(name, reader)          \
    auto name = reader(bytes, pos);        \
    if (!name) return vbase::err(std::move(name).error())
    switch (bytes[0]) {
        case 0: {
            AVIONLOG_VB(v, read_unsigned_vb);
            return finish(BlackboxEvent::Type0{*v});
        }
        case 13: {
            if (pos >= bytes.size()) return vbase::err(Error::no_match(pos, bytes.size()));
            const std::uint8_t c = bytes[pos++];
            // The top bit selects a fixed four-byte value, least significant byte first; otherwise
            // a signed variable-length integer follows. Code byte 0x85 is reported as code 5 with
            // a raw value.
            if (c >= 128) {
                if (bytes.size() - pos < 4) return vbase::err(Error::need_more(4 - (bytes.size() - pos)));
                const std::uint32_t value = static_cast<std::uint32_t>(bytes[pos]) |
                                            static_cast<std::uint32_t>(bytes[pos + 1]) << 8 |
                                            static_cast<std::uint32_t>(bytes[pos + 2]) << 16 |
                                            static_cast<std::uint32_t>(bytes[pos + 3]) << 24;
                pos += 4;
                return finish(BlackboxEvent::Type13Raw{static_cast<std::uint8_t>(c & 0x7F), value});
            }
            AVIONLOG_VB(v, read_signed_vb);
            return finish(BlackboxEvent::Type13Signed{c, *v});
        }
        case 14: {
            AVIONLOG_VB(a, read_unsigned_vb);
            AVIONLOG_VB(b, read_unsigned_vb);
            return finish(BlackboxEvent::Type14{*a, *b});
        }
        case 15: {
            AVIONLOG_VB(v, read_unsigned_vb);
            return finish(BlackboxEvent::Type15{*v});
        }
        case 30: {
            AVIONLOG_VB(a, read_unsigned_vb);
            AVIONLOG_VB(b, read_unsigned_vb);
            return finish(BlackboxEvent::Type30{*a, *b});
        }
        case 40: {
            AVIONLOG_VB(v, read_unsigned_vb);
            return finish(BlackboxEvent::Type40{*v});
        }
        case 255: {
            // Compares only the bytes that are there, so a cut-off text is told apart from a wrong
            // one: "End o" matches 5 of 11 bytes and asks for 6 more, while "Enx" is a mismatch.
            const std::size_t available = std::min<std::size_t>(bytes.size() - pos, sizeof kLogEndText);
            if (std::memcmp(bytes.data() + pos, kLogEndText, available) != 0)
                return vbase::err(Error::no_match(pos, bytes.size()));
            if (available < sizeof kLogEndText) return vbase::err(Error::need_more(sizeof kLogEndText - available));
            pos += sizeof kLogEndText;
            return finish(BlackboxEvent::LogEnd{});
        }
        default: return vbase::err(Error::invalid(1, bytes.size()));
    }
#undef AVIONLOG_VB
}

}  // namespace avionlog::frame
