#pragma once
// What the frame stream of a black-box log yields: main, GPS and slow frames' values, and
// events.
#include "avionlog/frame/data.hpp"

#include <cstdint>
#include <span>
#include <variant>
#include <vector>

namespace avionlog {

// Event frames by their type byte; only `LogEnd` means anything to the reader.
struct BlackboxEvent {
    struct Type0 {
        std::uint32_t value;
    };
    struct Type13Raw {
        std::uint8_t code;  // the code byte without its top bit
        std::uint32_t value;
    };
    struct Type13Signed {
        std::uint8_t code;
        std::int32_t value;
    };
    struct Type14 {
        std::uint32_t first, second;
    };
    struct Type15 {
        std::uint32_t value;
    };
    struct Type30 {
        std::uint32_t first, second;
    };
    struct Type40 {
        std::uint32_t value;
    };
    struct LogEnd {};
    std::variant<Type0, Type13Raw, Type13Signed, Type14, Type15, Type30, Type40, LogEnd> kind;
};

struct BlackboxFrame {
    // I or P frame after prediction: one value per I field. A view of the log's value
    // buffer, valid until the next request.
    struct Main {
        std::span<const std::int64_t> values;
    };
    // G frame after prediction, one value per G field; a view like `Main`.
    struct Gps {
        std::span<const std::int64_t> values;
    };
    // S frame, as decoded; the caller's own.
    struct Slow {
        std::vector<std::int64_t> values;
    };
    struct Event {
        BlackboxEvent event;
    };
    std::variant<Main, Gps, Slow, Event> kind;
};

namespace frame {

// The event after an "E" marker, from `bytes` (the bytes after the marker); `end` receives
// the position after it.
vbase::Result<BlackboxEvent, FrameDecodeError> read_event(std::span<const std::uint8_t> bytes, std::size_t& end);

// The frame markers.
inline constexpr std::uint8_t kIntra = 'I', kInter = 'P', kSlow = 'S', kGps = 'G', kHome = 'H', kEvent = 'E';
bool is_frame_marker(std::uint8_t byte);

}  // namespace frame

}  // namespace avionlog
