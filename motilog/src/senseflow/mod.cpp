/*
 * Recognises a log by its brand text, tried at a few starting positions, and passes the reading on
 * to the binary reader, whose result, error or not, is returned unchanged.
 */
#include "motilog/senseflow/mod.hpp"

#include "motilog/senseflow/binary.hpp"

#include <algorithm>
#include <string_view>

namespace motilog::senseflow {

std::optional<SenseFlowInfo> detect_file(std::span<const std::uint8_t> buffer) {
    constexpr std::string_view kBrand = "SenseFlow";
    // The last start tried is 3 and the brand is 9 long, so the comparison never reaches beyond
    // byte 11.
    if (buffer.size() < 13) return std::nullopt;
    for (std::size_t at = 0; at < 4; ++at) {
        if (std::equal(kBrand.begin(), kBrand.end(), buffer.begin() + static_cast<std::ptrdiff_t>(at),
                       [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }))
            return SenseFlowInfo{};
    }
    return std::nullopt;
}

IoResult<std::vector<TelemetrySample>> read_samples(ByteSource& stream, CancelFlag cancel, ParseOptions options) {
    auto result = binary::read_samples(stream, options);
    cancel.reset();
    return result;
}

}  // namespace motilog::senseflow
