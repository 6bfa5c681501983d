#pragma once
// The gyroscope blocks of ESP logs: deltas of three axes, range-coded (rANS, 32-bit state,
// 15-bit probabilities, byte-wise renormalisation at 2^23) under a Laplace model whose
// variance each block picks from a table of 16.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace motilog::esplog::mini_decompressor {

inline constexpr std::size_t kBufferSize = 8000;  // a block fits in it, header included
inline constexpr std::size_t kScaleCount = 16;
inline constexpr int kMinSymbol = -128;          // the escape
inline constexpr int kMaxSymbol = 128;
inline constexpr std::uint32_t kTotal = 1u << 15;  // the cumulative frequencies' total

using Triple = std::array<std::int32_t, 3>;

// The Laplace scale parameter of a table index (below 16): sqrt(2^(index - 6) × 0.5).
double scale_parameter(std::size_t index);

// The cumulative frequency of symbol `s` (-128 to 129) under scale `b`, from the model's
// formula (evaluated without fused multiply-add, with the standard exp).
std::uint32_t cdf(double b, int s);

// The symbol that owns `slot` (0 to 32767): cdf(s) <= slot < cdf(s + 1), searched with the
// formula at every step.
int decode_symbol(double b, std::uint32_t slot);

struct BlockResult {
    std::size_t consumed = 0;  // bytes from the start of the buffer
    std::size_t stored = 0;    // always the block's size
    Triple running{};          // the axes' values after the block
};

// Decodes `block.size()` samples from `buffer` (all kBufferSize bytes), starting from the
// running values; nothing on an escape symbol, a wrong checksum, a scale index of 16 or
// more, or a block that does not end within the buffer. The cumulative frequencies come
// from tables built once per scale from the same formula.
std::optional<BlockResult> decode_block(const Triple& running, std::span<const std::uint8_t, kBufferSize> buffer,
                                        std::span<Triple> block);

// The same decoding with the formula evaluated at every step; the reference of the tables.
std::optional<BlockResult> decode_block_uncached(const Triple& running,
                                                 std::span<const std::uint8_t, kBufferSize> buffer,
                                                 std::span<Triple> block);

}  // namespace motilog::esplog::mini_decompressor
