// The video segment property parser over arbitrary texts: the first byte picks the key, the
// rest is the host's text. A text that does not parse comes back unchanged, and decoded Base64
// encodes back to the text it came from.
#include "cuthostkit/types.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

std::string encode_base64(const std::vector<std::uint8_t>& bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::uint32_t bits = 0;
    int count = 0;
    for (const auto byte : bytes) {
        bits = (bits << 8) | byte;
        count += 8;
        while (count >= 6) {
            count -= 6;
            out += kAlphabet[(bits >> count) & 0x3F];
        }
    }
    if (count > 0) out += kAlphabet[(bits << (6 - count)) & 0x3F];
    return out;
}

std::string without_padding(std::string text) {
    while (!text.empty() && text.back() == '=') text.pop_back();
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const auto key = static_cast<cuthostkit::NodePropertyKey>(2 + data[0] % 90);
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const auto value = cuthostkit::parse_node_property(key, text);
    if (const auto* unparsed = std::get_if<cuthostkit::UnparsedText>(&value); unparsed && unparsed->text != text)
        std::abort();
    if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&value);
        bytes && encode_base64(*bytes) != without_padding(text))
        std::abort();
    return 0;
}
