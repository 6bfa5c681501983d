/*
 * Packs bytes low bits first into a bit queue and turns 13 or 14 bits at a time into two base-91
 * digits, low digit first, while decoding runs the queue the other way and must pick each pair's
 * width by the same test.
 */
#include "vantorix_core/util/base91.hpp"

#include <array>

namespace vantorix_core::util {

namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!#$%&()*+,./:;<=>?@[]^_`{|}~\"";
static_assert(kAlphabet.size() == 91);

constexpr std::uint8_t kNotInAlphabet = 91;

constexpr std::array<std::uint8_t, 256> make_decode_table() {
    std::array<std::uint8_t, 256> table{};
    for (auto& entry : table) entry = kNotInAlphabet;
    for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
    }
    return table;
}

constexpr auto kDecode = make_decode_table();

}  // namespace

std::string base91_encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size() * 16 / 13 + 2);
    std::uint32_t queue = 0;
    unsigned bits = 0;
    for (const std::uint8_t byte : bytes) {
        queue |= static_cast<std::uint32_t>(byte) << bits;
        bits += 8;
        if (bits > 13) {
            std::uint32_t value = queue & 8191;
            // Values above 88 leave room in 13 bits; the others take a 14th bit.
            if (value > 88) {
                queue >>= 13;
                bits -= 13;
            } else {
                // When the low 13 bits are at most 88, the 14-bit value is at most 8192 + 88 =
                // 8280 = 91 * 91 - 1, so two digits still hold it.
                value = queue & 16383;
                queue >>= 14;
                bits -= 14;
            }
            out.push_back(kAlphabet[value % 91]);
            out.push_back(kAlphabet[value / 91]);
        }
    }
    if (bits > 0) {
        out.push_back(kAlphabet[queue % 91]);
        // Up to 7 leftover bits can reach 127, so a single digit is enough only up to 90.
        if (bits > 7 || queue > 90) out.push_back(kAlphabet[queue / 91]);
    }
    return out;
}

std::vector<std::uint8_t> base91_decode(std::string_view text) {
    std::vector<std::uint8_t> out;
    out.reserve(text.size() * 14 / 16 + 1);
    std::uint32_t queue = 0;
    unsigned bits = 0;
    int pending = -1;  // first character of a pair, while its partner is awaited
    for (const char c : text) {
        // char may be signed; the cast keeps the table index within 0 to 255.
        const std::uint8_t digit = kDecode[static_cast<unsigned char>(c)];
        if (digit == kNotInAlphabet) continue;
        if (pending < 0) {
            pending = digit;
            continue;
        }
        const std::uint32_t value = static_cast<std::uint32_t>(pending) + digit * 91u;
        queue |= value << bits;
        bits += (value & 8191) > 88 ? 13 : 14;
        // A pair brings at least 13 bits, so one byte is certain; at most 7 bits stay for the next
        // pair.
        do {
            out.push_back(static_cast<std::uint8_t>(queue));
            queue >>= 8;
            bits -= 8;
        } while (bits > 7);
        pending = -1;
    }
    if (pending >= 0) out.push_back(static_cast<std::uint8_t>(queue | static_cast<std::uint32_t>(pending) << bits));
    return out;
}

}  // namespace vantorix_core::util
