// Built with -ffp-contract=off: the model's frequencies must be the formula's exact doubles.
#include "motilog/esplog/mini_decompressor.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

namespace motilog::esplog::mini_decompressor {

namespace {

constexpr std::uint32_t kRenormLow = 1u << 23;
constexpr double kSpread = 32511.0;  // the total less one slot for each of the 257 symbols
constexpr std::size_t kHeader = 6;   // shift, scale and checksum, initial state
constexpr std::size_t kTableSize = 258;  // cdf of -128 to 129

// Cumulative distribution of a Laplace law centred on 0. Each side has its own branch, so for a
// positive b the exponent is never above 0, and the two meet at 0.5.
double laplace(double v, double b) {
    if (v < 0) return std::exp(v / b) * 0.5;
    return std::exp((-v) / b) * (-0.5) + 1.0;
}

using Table = std::array<std::uint32_t, kTableSize>;

// Each scale's table is filled on first use; call_once makes other threads wait until it is
// complete. The index must be below kScaleCount, which callers check first. The loop runs to 129
// because search also asks for the entry after symbol 128.
const Table& table(std::size_t index) {
    static std::array<Table, kScaleCount> tables;
    static std::array<std::once_flag, kScaleCount> built;
    std::call_once(built[index], [index] {
        const double b = scale_parameter(index);
        for (int s = kMinSymbol; s <= kMaxSymbol + 1; ++s) tables[index][s - kMinSymbol] = cdf(b, s);
    });
    return tables[index];
}

// The model as a function of the symbol: the formula or its table.
struct FormulaModel {
    double b;
    std::uint32_t operator()(int s) const { return cdf(b, s); }
};
struct TableModel {
    const Table* t;
    std::uint32_t operator()(int s) const { return (*t)[static_cast<std::size_t>(s - kMinSymbol)]; }
};

// Bisection with the owner of the slot strictly between low and high. A match is the sole way out,
// so it needs a slot below kTotal and a model that starts at 0 and never falls.
template <typename Model>
int search(const Model& model, std::uint32_t slot) {
    int low = kMinSymbol - 1, high = kMaxSymbol + 1;
    for (;;) {
        const int m = (low + high) / 2;  // truncated towards zero
        const std::uint32_t at = model(m);
        if (at <= slot && slot < model(m + 1)) return m;
        if (at > slot)
            high = m;
        else
            low = m;
    }
}

// Decodes whole triples until the block is full. On failure the block may already hold some
// samples, but the caller's running values are untouched, as the sums are kept in a copy.
template <typename Model>
std::optional<BlockResult> decode(const Model& model, const Triple& running, std::span<const std::uint8_t, kBufferSize> b,
                                  std::span<Triple> block) {
    // The byte packs two fields: 0xA6 gives scale index 6 and checksum 5.
    const std::uint32_t index = b[1] & 31u;
    const std::uint32_t checksum = b[1] >> 5;
    if (index >= kScaleCount) return std::nullopt;
    BlockResult out{kHeader, block.size(), running};
    if (block.empty()) {
        if (checksum != 0) return std::nullopt;
        return out;
    }
    const std::uint32_t shift = b[0] & 31u;
    std::uint32_t x = static_cast<std::uint32_t>(b[2]) | static_cast<std::uint32_t>(b[3]) << 8 |
                      static_cast<std::uint32_t>(b[4]) << 16 | static_cast<std::uint32_t>(b[5]) << 24;
    std::size_t p = kHeader;
    std::uint8_t sum = 0;
    std::size_t stored = 0;
    Triple value = running;
    while (stored < block.size()) {
        std::array<int, 3> symbols{};
        for (int& s : symbols) {
            const std::uint32_t slot = x & (kTotal - 1);
            s = search(model, slot);
            if (s == kMinSymbol) return std::nullopt;
            const std::uint32_t start = model(s);
            // The symbol's width times the high bits, plus the offset inside its range. At scale
            // index 6, x = 8398608 has slot 10000, owned by symbol 0 (8143 to 24623): 16481 * 256
            // + 1857 = 4220993, which is below 2^23, so one byte is pulled in.
            x = (model(s + 1) - start) * (x >> 15) + slot - start;
            while (x < kRenormLow) {
                if (p == kBufferSize) {
                    std::fprintf(stderr, "[motilog/src/esplog/mini_decompressor.cpp:87:21] bytes_eaten = %zu\n", p);
                    return std::nullopt;
                }
                x = (x << 8) | b[p++];
            }
        }
        bool skip = false;
        for (std::size_t axis = 0; axis < 3; ++axis) {
            const int s = symbols[axis];
            const auto low_byte = static_cast<std::uint8_t>(s & 0xFF);
            // The low byte as a signed delta, shifted with the bits beyond 32 lost.
            const auto delta = static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(low_byte)))
                               << shift;
            // Added as unsigned so that an axis wraps at the 32-bit limits, where signed overflow
            // would be undefined. Symbol 128 has the low byte 0x80 and so counts as -128; symbol
            // -128 itself stays free for the escape.
            value[axis] = static_cast<std::int32_t>(static_cast<std::uint32_t>(value[axis]) + delta);
            sum = static_cast<std::uint8_t>(sum + low_byte);
            skip = skip || s == 127 || s == -127;
        }
        // A 127 or -127 on any axis marks a partial step: the triple is added to the running
        // values but not stored. With shift 0, a change of 200 can arrive as 127 and then 73,
        // giving one sample.
        if (!skip) block[stored++] = value;
    }
    if ((sum & 7u) != checksum) return std::nullopt;
    out.consumed = p;
    out.running = value;
    return out;
}

}  // namespace

double scale_parameter(std::size_t index) {
    // A Laplace law has variance 2b², hence the half under the root. Index 7 gives variance 2 and
    // b = 1.
    const double variance = std::ldexp(1.0, static_cast<int>(index) - 6);
    return std::sqrt(variance * 0.5);
}

std::uint32_t cdf(double b, int s) {
    if (s < kMinSymbol + 1) return 0;
    if (s > kMaxSymbol) return kTotal;
    const double scaled = std::clamp(laplace(s - 0.5, b) * kSpread, 0.0, 4294967295.0);
    // Adding s + 128 gives every symbol at least one slot, however unlikely it is, so none has
    // zero width. At index 6, cdf(0) is 8015 + 128 = 8143.
    return static_cast<std::uint32_t>(scaled) + static_cast<std::uint32_t>(s + 128);
}

int decode_symbol(double b, std::uint32_t slot) { return search(FormulaModel{b}, slot); }

std::optional<BlockResult> decode_block(const Triple& running, std::span<const std::uint8_t, kBufferSize> buffer,
                                        std::span<Triple> block) {
    const std::uint32_t index = buffer[1] & 31u;
    // Checked before the call to table, which indexes its arrays without a check of its own.
    if (index >= kScaleCount) return std::nullopt;
    return decode(TableModel{&table(index)}, running, buffer, block);
}

std::optional<BlockResult> decode_block_uncached(const Triple& running,
                                                 std::span<const std::uint8_t, kBufferSize> buffer,
                                                 std::span<Triple> block) {
    const std::uint32_t index = buffer[1] & 31u;
    if (index >= kScaleCount) return std::nullopt;
    return decode(FormulaModel{scale_parameter(index)}, running, buffer, block);
}

}  // namespace motilog::esplog::mini_decompressor
