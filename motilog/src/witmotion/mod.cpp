/*
 * Tells the kind of a recording from a few bytes or words in a buffer, and hands a stream to the
 * reader for a given kind. `detect_file` tries the packet pattern first and the text layouts after
 * it; `read_samples` takes the same layout value and switches on it. The two share no state.
 */
#include "motilog/witmotion/mod.hpp"

#include "motilog/witmotion/binary.hpp"
#include "motilog/witmotion/txt.hpp"
#include "motilog/witmotion/txt2.hpp"
#include "motilog/witmotion/txt3.hpp"
#include "motilog/witmotion/txt4.hpp"

#include <algorithm>
#include <initializer_list>
#include <string_view>

namespace motilog::witmotion {

namespace {

// The search is byte for byte and case-sensitive, so "time" is not found in "Time". The cast lets
// a `char` above 0x7F compare equal to its byte where `char` is signed.
bool contains(std::span<const std::uint8_t> buffer, std::string_view word) {
    return std::search(buffer.begin(), buffer.end(), word.begin(), word.end(),
                       [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }) != buffer.end();
}

bool contains_all(std::span<const std::uint8_t> buffer, std::initializer_list<std::string_view> words) {
    return std::all_of(words.begin(), words.end(), [&](std::string_view w) { return contains(buffer, w); });
}

std::optional<WitMotionInfo> answer(WitmotionLayout layout) { return WitMotionInfo{std::nullopt, layout}; }

}  // namespace

// The size test comes before the indexing, as byte 11 exists only from 12 bytes up.
std::optional<WitMotionInfo> detect_file(std::span<const std::uint8_t> buffer) {
    // A time or acceleration packet first, and the next packet 11 bytes on.
    if (buffer.size() >= 12 && buffer[0] == 0x55 && (buffer[1] == 0x50 || buffer[1] == 0x51) && buffer[11] == 0x55)
        return answer(WitmotionLayout::Binary);
    // Must stay ahead of the next test: "Time(s)" and "AngleX(deg)" contain "Time" and "AngleX",
    // so a layout 1 header with "AngleY(deg)" would pass as layout 2.
    if (contains_all(buffer, {"Time(s)", "AngleX(deg)"})) return answer(WitmotionLayout::Txt);
    if (contains_all(buffer, {"Time", "AngleX", "AngleY"})) return answer(WitmotionLayout::Txt2);
    if (contains_all(buffer, {"time", "AsX", "AsY"})) return answer(WitmotionLayout::Txt3);
    if (contains_all(buffer, {"Time", "Angular velocity X", "Quaternions 0"})) return answer(WitmotionLayout::Txt4);
    return std::nullopt;
}

IoResult<std::vector<TelemetrySample>> read_samples(WitmotionLayout layout, SeekableStream& stream, std::uint64_t size,
                                                    CancelFlag cancel, ParseOptions options) {
    // Wrapping the switch in a lambda brings every return, errors too, past the reset below.
    auto result = [&]() -> IoResult<std::vector<TelemetrySample>> {
        switch (layout) {
            case WitmotionLayout::Binary: return binary::read_samples(stream, options);
            case WitmotionLayout::Txt: return txt::read_samples(stream, options);
            case WitmotionLayout::Txt2: return txt2::read_samples(stream, size, options);
            case WitmotionLayout::Txt3: return txt3::read_samples(stream, size, options);
            case WitmotionLayout::Txt4: return txt4::read_samples(stream, size, options);
        }
        // Reached only by a value that is none of the five enumerators.
        return vbase::err(IoError{IoErrorKind::InvalidInput, "unknown WitMotion layout", {}});
    }();
    cancel.reset();
    return result;
}

}  // namespace motilog::witmotion
