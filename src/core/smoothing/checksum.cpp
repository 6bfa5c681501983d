/*
 * Packs doubles and flags into a fixed buffer and hashes the filled part to one 64-bit value, so
 * the order of the add calls is part of the result.
 */
#include "vantorix_core/smoothing/checksum.hpp"

#include "vbase/failure.hpp"

#include <bit>

namespace vantorix_core::smoothing {

namespace {

// b must stay within 1 to 63, since shifting a 64-bit value by 64 is undefined.
constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
    std::uint64_t v0, v1, v2, v3;

    void round() {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    }

    void compress(std::uint64_t m) {
        v3 ^= m;
        round();
        v0 ^= m;
    }
};

// Takes at most 8 bytes. The shifts make the result independent of the host's byte order, and n =
// 0 gives 0.
std::uint64_t load_le(const std::uint8_t* p, std::size_t n) {
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < n; ++i) word |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    return word;
}

}  // namespace

std::uint64_t siphash13(std::span<const std::uint8_t> bytes, std::uint64_t k0, std::uint64_t k1) {
    SipState s{k0 ^ 0x736f6d6570736575ull, k1 ^ 0x646f72616e646f6dull, k0 ^ 0x6c7967656e657261ull,
               k1 ^ 0x7465646279746573ull};
    const std::size_t n = bytes.size();
    // For the 50 bytes of DefaultAlgo, whole is 48, so the last word holds 2 bytes and the length
    // 50 in its top byte.
    const std::size_t whole = n - n % 8;
    for (std::size_t i = 0; i < whole; i += 8) s.compress(load_le(bytes.data() + i, 8));
    // The last word carries the remaining bytes and the length's low byte on top.
    s.compress(load_le(bytes.data() + whole, n - whole) | (static_cast<std::uint64_t>(n & 0xff) << 56));
    s.v2 ^= 0xff;
    s.round();
    s.round();
    s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

ChecksumBuilder& ChecksumBuilder::add(double value) {
    VCHECK(size_ + 8 <= bytes_.size(), "checksum input over {} bytes", bytes_.size());
    // Works on the bit pattern, so 0.0 and -0.0 feed different bytes to the hash.
    const auto bits = std::bit_cast<std::uint64_t>(value);
    for (int i = 0; i < 8; ++i) bytes_[size_++] = static_cast<std::uint8_t>(bits >> (8 * i));
    return *this;
}

ChecksumBuilder& ChecksumBuilder::add(bool flag) {
    VCHECK(size_ < bytes_.size(), "checksum input over {} bytes", bytes_.size());
    bytes_[size_++] = flag ? 1 : 0;
    return *this;
}

// Leaves the buffer as it is, so more values can be added afterwards.
std::uint64_t ChecksumBuilder::finish() const { return siphash13(std::span(bytes_.data(), size_)); }

}  // namespace vantorix_core::smoothing
