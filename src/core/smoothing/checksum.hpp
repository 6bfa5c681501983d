#pragma once
// Checksums of smoothing parameters: SipHash-1-3 with both keys 0 over the parameters' bytes,
// each float as its IEEE-754 bit pattern in 8 little-endian bytes and each flag as one byte.
// Stored projects compare these values, so the byte layout is fixed.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vantorix_core::smoothing {

// SipHash-1-3 (one compression round, three finalisation rounds) keyed with (k0, k1).
std::uint64_t siphash13(std::span<const std::uint8_t> bytes, std::uint64_t k0 = 0, std::uint64_t k1 = 0);

// Collects the parameters in hashing order. Holds no more than the largest parameter set.
class ChecksumBuilder {
public:
    ChecksumBuilder& add(double value);
    ChecksumBuilder& add(bool flag);
    std::uint64_t finish() const;

private:
    std::array<std::uint8_t, 64> bytes_{};
    std::size_t size_ = 0;
};

}  // namespace vantorix_core::smoothing
