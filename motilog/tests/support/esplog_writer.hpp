/*
 * Triples of symbols are compressed into a block, and the log writer frames such blocks and the
 * other records behind a text signature. The encoder takes its slot ranges from the decompressor's
 * own model functions, so both sides work from the same table. A record is a tag byte and a
 * payload without a length of its own. The block size and the sample count are records the caller
 * writes, and they are not checked against the data appended.
 */
#pragma once
// ESP logs for the tests: an rANS encoder over the Laplace model (15-bit slots, 32-bit
// state renormalised at 2^23, the final state written in the block's header) and the
// log's records.
#include "byte_writer.hpp"
#include "motilog/esplog/mini_decompressor.hpp"

#include <algorithm>
#include <array>
#include <vector>

namespace motilog::testing {

using EspSymbols = std::vector<std::array<int, 3>>;  // one triple of symbols per step

inline Bytes encode_esp_block(const EspSymbols& triples, unsigned shift, unsigned scale_index,
                              std::optional<unsigned> checksum = std::nullopt) {
    namespace md = esplog::mini_decompressor;
    const double b = md::scale_parameter(scale_index);
    constexpr std::uint32_t kLow = 1u << 23;
    std::vector<int> symbols;
    unsigned sum = 0;
    for (const auto& t : triples)
        for (int s : t) {
            symbols.push_back(s);
            // A negative symbol counts as its low byte, so -1 adds 255.
            sum += static_cast<std::uint8_t>(s & 0xFF);
        }
    std::uint32_t x = kLow;
    Bytes reversed;
    // rANS gives symbols back in the reverse of the order they went in, so encoding starts from
    // the last one.
    for (auto it = symbols.rbegin(); it != symbols.rend(); ++it) {
        // A symbol owns the slots from its cdf up to the next symbol's. That share must not be
        // zero: x_max would be 0 and the loop below could not end.
        const std::uint32_t start = md::cdf(b, *it);
        const std::uint32_t freq = md::cdf(b, *it + 1) - start;
        // The bound is 65536 * freq. Shedding low bytes until x is below it keeps the next state
        // under 2^31.
        const std::uint64_t x_max = static_cast<std::uint64_t>((kLow >> 15) << 8) * freq;
        while (x >= x_max) {
            reversed.push_back(static_cast<std::uint8_t>(x & 0xFF));
            x >>= 8;
        }
        // With x = 2^23, freq = 1024 and start = 2048, the quotient 8192 shifted by 15 is
        // 268435456, the remainder is 0, and the new state is 268437504.
        x = ((x / freq) << 15) + (x % freq) + start;
    }
    ByteWriter out;
    // The scale index has the low five bits and the checksum the top three: index 4 and sum 13
    // give 5 << 5 | 4 = 0xA4. An index above 31 would run into the checksum. Passing `checksum`
    // replaces the computed one, so a block can carry a wrong value.
    out.u8(static_cast<std::uint8_t>(shift)).u8(static_cast<std::uint8_t>(scale_index | (checksum.value_or(sum & 7) << 5)));
    out.u32_le(x);
    // The bytes were shed last symbol first, while a decoder refills its state from the front.
    std::reverse(reversed.begin(), reversed.end());
    return out.append(reversed).take();
}

class EspLogWriter {
public:
    EspLogWriter() { out_.text("EspLog0"); }
    EspLogWriter& settings(std::uint16_t block_size, std::uint8_t revision = 1) {
        out_.u8(1).u8(revision).u16_le(block_size);
        return *this;
    }
    EspLogWriter& block(const Bytes& encoded) {
        out_.u8(3).append(encoded);
        return *this;
    }
    EspLogWriter& duration(std::uint32_t us) {
        out_.u8(2).u32_le(us);
        return *this;
    }
    EspLogWriter& accel_count(std::uint8_t n) {
        out_.u8(4).u8(n).u8(0);
        return *this;
    }
    EspLogWriter& accel(const std::vector<std::array<std::int16_t, 3>>& samples) {
        out_.u8(5);
        for (const auto& a : samples) out_.i16_le(a[0]).i16_le(a[1]).i16_le(a[2]);
        return *this;
    }
    EspLogWriter& offset(std::int32_t us) {
        out_.u8(6).i32_le(us);
        return *this;
    }
    EspLogWriter& orientation(std::string_view text) {
        out_.u8(7).text(text);
        return *this;
    }
    EspLogWriter& raw(const Bytes& bytes) {
        out_.append(bytes);
        return *this;
    }
    Bytes bytes() const { return out_.bytes(); }

private:
    ByteWriter out_;
};

}  // namespace motilog::testing
